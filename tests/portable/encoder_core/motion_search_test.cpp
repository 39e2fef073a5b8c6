// Motion estimation on clips that pan by a known number of samples per frame: at a fixed
// quantiser the searched stream is much smaller than the zero-vector one at the same quality,
// and the vectors of the interior macroblocks are the pan itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/analysed_encode.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 24;
constexpr int32_t kQuantiser = 8;  // linear quantiser_scale

struct PanCase {
  const char* name;
  bool ffmpeg;  // the clip is made by ffmpeg (skipped without it)
  int32_t dx, dy;  // samples per frame
  int32_t m;       // anchor distance: 1 I and P only, 3 two B pictures between
};

std::vector<YuvPicture> MakeClip(const PanCase& c) {
  return c.ffmpeg ? MakeFfmpegPan(kWidth, kHeight, kFrames, c.dx, c.dy)
                  : MakeSyntheticPan(kWidth, kHeight, kFrames, c.dx, c.dy);
}

EncoderParams FixedQuantiserParams(int32_t m, uint32_t effort, int32_t quantiser) {
  DriverConfig c;
  c.format = kFormatMpeg2;
  c.width = kWidth;
  c.height = kHeight;
  c.gopLength = 15;
  c.anchorDistance = m;
  c.rateMode = -quantiser;
  c.bitRate = 8000000;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, effort);
  return p;
}

struct EqualQuality {
  double bytes = 0;  // zero-vector stream size at the PSNR asked for
  double psnr = 0;   // the PSNR it stands for
  int32_t quantisers[2] = {};
  double psnrs[2] = {};
};

// The zero-vector stream at the searched stream's quality: zero-vector runs at the even
// (linear) quantisers around the searched one until two of them bracket the PSNR, then the
// size between them, log-linear in PSNR. A bracket that cannot be closed at the finest
// quantiser gives that run's size, a lower bound of what the quality would cost.
EqualQuality ZeroVectorBytesAt(double target, int32_t m, const std::vector<RawFrame>& frames) {
  EqualQuality out;
  double previousBytes = 0, previousPsnr = 0;
  int32_t previousQ = 0;
  int32_t step = 0;
  for (int32_t q = kQuantiser; q >= 2 && q <= 62; q += step) {
    const AnalysedRun run = EncodeAnalysed(FixedQuantiserParams(m, kEffortZeroVectors, q), frames, kFourCcI420);
    if (!run.ok) return out;
    const double psnr = run.LumaPsnr(kWidth, kHeight);
    const double bytes = static_cast<double>(run.stream.size());
    if (step == 0) {
      step = psnr < target ? -2 : 2;
    } else if ((psnr < target) != (previousPsnr < target)) {
      const double t = (target - previousPsnr) / (psnr - previousPsnr);
      out.bytes = std::exp(std::log(previousBytes) + t * (std::log(bytes) - std::log(previousBytes)));
      out.psnr = target;
      out.quantisers[0] = previousQ;
      out.quantisers[1] = q;
      out.psnrs[0] = previousPsnr;
      out.psnrs[1] = psnr;
      return out;
    }
    previousBytes = bytes;
    previousPsnr = psnr;
    previousQ = q;
  }
  out.bytes = previousBytes;
  out.psnr = previousPsnr;
  out.quantisers[0] = out.quantisers[1] = previousQ;
  out.psnrs[0] = out.psnrs[1] = previousPsnr;
  return out;
}

// Interior macroblocks: a reference block there lies wholly inside the reference picture for
// every pan and distance of the table.
bool Interior(const AnalysedRun& run, int32_t mbX, int32_t mbY) {
  return mbX > 1 && mbY > 1 && mbX < run.mbWidth - 2 && mbY < run.mbHeight - 2;
}

class PanningClip : public ::testing::TestWithParam<PanCase> {};

TEST_P(PanningClip, SearchedStreamIsSmallerAtEqualQualityAndVectorsFollowThePan) {
  const PanCase& c = GetParam();
  if (c.ffmpeg && !HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> clip = MakeClip(c);
  ASSERT_EQ(static_cast<int32_t>(clip.size()), kFrames);
  const std::vector<RawFrame> frames = MakeRawFrames(clip, kWidth, kHeight, kFourCcI420, 25.0);

  const AnalysedRun searched = EncodeAnalysed(FixedQuantiserParams(c.m, kEffortDefault, kQuantiser),
                                              frames, kFourCcI420);
  ASSERT_TRUE(searched.ok);
  ASSERT_EQ(searched.pictures.size(), clip.size());
  const double target = searched.LumaPsnr(kWidth, kHeight);
  const EqualQuality zero = ZeroVectorBytesAt(target, c.m, frames);
  ASSERT_GT(zero.bytes, 0);
  const double ratio = static_cast<double>(searched.stream.size()) / zero.bytes;
  std::printf("%s: searched %zu bytes at %.2f dB (quantiser %d); zero vectors %.0f bytes at %.2f dB "
              "(between quantiser %d at %.2f dB and %d at %.2f dB): %.1f %% smaller\n",
              c.name, searched.stream.size(), target, kQuantiser, zero.bytes, zero.psnr, zero.quantisers[0],
              zero.psnrs[0], zero.quantisers[1], zero.psnrs[1], 100.0 * (1.0 - ratio));
  EXPECT_NEAR(zero.psnr, target, 0.01);
  EXPECT_LE(ratio, 0.70);

  // The quality measured on the engine's reconstruction is the decoder's.
  if (HaveFfmpeg()) {
    std::string errors;
    const std::vector<YuvPicture> decoded = DecodeStream(searched.stream, kWidth, kHeight, &errors);
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_EQ(decoded.size(), clip.size());
    double ssd = 0;
    for (size_t i = 0; i < clip.size(); ++i) {
      for (size_t k = 0; k < clip[i].y.size(); ++k) {
        const double d = static_cast<double>(decoded[i].y[k]) - clip[i].y[k];
        ssd += d * d;
      }
    }
    const double decodedPsnr = 10 * std::log10(255.0 * 255.0 * kWidth * kHeight * kFrames / ssd);
    EXPECT_NEAR(decodedPsnr, target, 0.05);
  }

  // Vectors in half samples: a P picture d frames after its reference sees the pan d times;
  // a B picture sees it forward from the earlier and backward from the later anchor.
  int32_t checked = 0, wrong = 0;
  std::set<int32_t> anchors;
  for (const AnalysedPicture& p : searched.pictures) {
    if (p.type != 3) anchors.insert(p.frameNumber);
  }
  for (const AnalysedPicture& p : searched.pictures) {
    if (p.type == 1) continue;
    ASSERT_EQ(p.records.size(), static_cast<size_t>(searched.mbWidth * searched.mbHeight));
    // The anchors before and after the picture, display order.
    const auto next = anchors.upper_bound(p.frameNumber);
    const int32_t before = *std::prev(anchors.lower_bound(p.frameNumber));
    const int32_t forwardDistance = p.frameNumber - before;
    const int32_t backwardDistance = p.type == 3 ? *next - p.frameNumber : 0;
    for (int32_t y = 0; y < searched.mbHeight; ++y) {
      for (int32_t x = 0; x < searched.mbWidth; ++x) {
        if (!Interior(searched, x, y)) continue;
        const MacroblockRecord& r = p.records[static_cast<size_t>(y) * searched.mbWidth + x];
        ++checked;
        bool ok = !(r.flags & kMbIntra);
        if (ok && ((r.flags & kMbForward) || p.type == 2)) {
          ok = VectorX(r.forwardVector) == 2 * c.dx * forwardDistance &&
               VectorY(r.forwardVector) == 2 * c.dy * forwardDistance;
        }
        if (ok && (r.flags & kMbBackward)) {
          ok = VectorX(r.backwardVector) == -2 * c.dx * backwardDistance &&
               VectorY(r.backwardVector) == -2 * c.dy * backwardDistance;
        }
        if (!ok) {
          if (++wrong <= 5) {
            std::printf("  picture %d type %d mb (%d,%d): flags 0x%x forward (%d,%d) backward (%d,%d)\n",
                        p.frameNumber, p.type, x, y, r.flags, VectorX(r.forwardVector),
                        VectorY(r.forwardVector), VectorX(r.backwardVector), VectorY(r.backwardVector));
          }
        }
      }
    }
  }
  std::printf("%s: %d of %d interior macroblocks follow the pan\n", c.name, checked - wrong, checked);
  ASSERT_GT(checked, 0);
  EXPECT_EQ(wrong, 0);
}

// The effort without vector search, the reference of the size comparison, predicts every
// macroblock from the co-located block however the picture moves.
TEST(ZeroVectorEffort, EveryVectorIsZero) {
  const std::vector<YuvPicture> clip = MakeSyntheticPan(kWidth, kHeight, 10, 3, 2);
  const AnalysedRun run = EncodeAnalysed(FixedQuantiserParams(3, kEffortZeroVectors, kQuantiser),
                                         MakeRawFrames(clip, kWidth, kHeight, kFourCcI420, 25.0), kFourCcI420);
  ASSERT_TRUE(run.ok);
  int32_t predicted = 0;
  for (const AnalysedPicture& p : run.pictures) {
    if (p.type == 1) continue;
    for (const MacroblockRecord& r : p.records) {
      EXPECT_EQ(r.forwardVector, 0) << "picture " << p.frameNumber;
      EXPECT_EQ(r.backwardVector, 0) << "picture " << p.frameNumber;
      if (!(r.flags & kMbIntra)) ++predicted;
    }
  }
  // Where the soft shapes dominate, the co-located block still beats intra coding.
  std::printf("zero vectors: %d macroblocks predicted\n", predicted);
  EXPECT_GT(predicted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pans, PanningClip,
    ::testing::Values(PanCase{"synthetic_right_down_IP", false, 2, 1, 1},
                      PanCase{"synthetic_left_up_IBBP", false, -3, -2, 3},
                      PanCase{"ffmpeg_right_down_IP", true, 2, 1, 1},
                      PanCase{"ffmpeg_left_IBBP", true, -2, 0, 3}),
    [](const ::testing::TestParamInfo<PanCase>& info) { return std::string(info.param.name); });

}  // namespace
