// The rate control over long clips, judged from the coded stream alone: the variable-rate
// average reaches the requested rate, the constant-rate vbv_delay follows the arrival schedule,
// and a decoder's buffer neither underflows nor overflows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/stream_rate_probe.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 576;

// The Video Encoder's DVD settings at its default quality: MPEG-2, N = 15, M = 3, the DVD
// buffer, the pre-filter and the motion search of quality 75.
EncoderParams DvdParams(int32_t mode, int32_t average, int32_t peak) {
  DriverConfig c;
  c.format = kFormatMpeg2;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;
  c.gopLength = 15;
  c.anchorDistance = 3;
  c.rateMode = mode;
  c.bitRate = peak;
  c.subMode = kSubModeDvd;
  c.progressiveSequence = 0;
  EncoderParams p = MakeDriverParams(c, nullptr);
  p.averageBitRate = average;
  p.rateWeight1 = p.rateWeight2 = p.rateFactor = 1.0f;
  p.filterStrength = 1;
  p.filterThreshold = 10;
  p.adaptiveGop = 7;
  SetMotionEffort(&p, kEffortDefault);
  return p;
}

// Moving test pattern, with fresh grain in every frame for steady material that costs bits;
// without, the constant-rate buffer fills up.
std::string PatternGraph(int32_t grain) {
  return "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25,noise=alls=" +
         std::to_string(grain) + ":allf=t";
}

// Still colour bars: almost nothing to code, so a constant-rate buffer fills up to its top.
std::string StillBarsGraph() {
  return "smptebars=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25";
}

// Codes the same clip with each set of parameters at once (the clip is made once) and returns
// the streams.
std::vector<std::vector<uint8_t>> EncodeClip(const std::vector<EncoderParams>& params, const std::string& graph,
                                             int32_t frames, std::vector<int32_t>* engineUnderflows) {
  std::vector<std::unique_ptr<StreamingEncoder>> encoders;
  for (const EncoderParams& p : params) encoders.push_back(std::make_unique<StreamingEncoder>(p));
  FfmpegFrameStream clip(graph, kWidth, kHeight, frames);
  std::vector<uint8_t> frame;
  std::vector<std::vector<uint8_t>> streams;
  for (int32_t i = 0; i < frames; ++i) {
    if (!clip.Next(&frame)) return streams;
    for (auto& e : encoders) e->Encode(frame, i + 1 == frames);
  }
  for (auto& e : encoders) {
    if (!e->ok()) return {};
  }
  for (auto& e : encoders) {
    streams.push_back(e->stream());
    if (engineUnderflows) engineUnderflows->push_back(e->vbvUnderflows());
  }
  return streams;
}

// Thirty seconds of steady material at three averages under the DVD peak of 8 Mbit/s: each
// average within 5 % of the request, every picture header saying variable rate, and a decoder
// buffer filled at the peak rate never short of a picture. The grainy pattern costs more than
// the rate's first guess of the quantiser, the clean one (at 6 Mbit/s) less.
TEST(RateAverage, VariableRateReachesTheAverageWithinTheBuffer) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 750;
  const struct {
    int32_t grain;
    std::vector<int32_t> averages;
  } clips[] = {{6, {2000000, 4000000, 6000000}}, {0, {6000000}}};
  for (const auto& clip : clips) {
    std::vector<EncoderParams> params;
    for (int32_t a : clip.averages) params.push_back(DvdParams(1, a, 8000000));
    std::vector<int32_t> underflows;
    const std::vector<std::vector<uint8_t>> streams = EncodeClip(params, PatternGraph(clip.grain), frames, &underflows);
    ASSERT_EQ(streams.size(), params.size());
    for (size_t k = 0; k < streams.size(); ++k) {
      const int32_t average = clip.averages[k];
      const ParsedStream s = ParseMpegVideo(streams[k]);
      ASSERT_EQ(s.pictures.size(), static_cast<size_t>(frames));
      EXPECT_EQ(s.bitRate, 8000000);
      const double rate = static_cast<double>(streams[k].size()) * 8 * 25 / frames;
      std::printf("grain %d, average %d: %.0f bit/s (%+.2f %%)\n", clip.grain, average, rate,
                  100 * (rate / average - 1));
      EXPECT_NEAR(rate / average, 1.0, 0.05) << "grain " << clip.grain << ", " << average;
      for (const ParsedPicture& p : s.pictures) ASSERT_EQ(p.vbvDelay, 0xFFFF);
      const BufferCheck b = SimulateDecoderBuffer(s, 25.0, false);
      EXPECT_EQ(b.underflows, 0) << average;
      EXPECT_EQ(underflows[k], 0) << average;
    }
  }
}

// Constant rate below what a full DVD buffer can express in vbv_delay (0xFFFE ticks are
// 0.728 s), on material that lets the buffer fill up: every picture's vbv_delay must be the time from its start code's arrival to its
// decoding time on the arrival schedule, and the buffer must neither run dry nor overflow.
TEST(RateAverage, ConstantRateVbvDelayFollowsTheArrivalSchedule) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 200;
  const int32_t rates[] = {1000000, 2000000};
  std::vector<EncoderParams> params;
  for (int32_t r : rates) {
    params.push_back(DvdParams(0, r, r));
    params.back().vbvBufferSize = 112;  // the DVD buffer, 1835008 bits
  }
  std::vector<int32_t> underflows;
  const std::vector<std::vector<uint8_t>> streams = EncodeClip(params, StillBarsGraph(), frames, &underflows);
  ASSERT_EQ(streams.size(), params.size());
  for (size_t k = 0; k < streams.size(); ++k) {
    const ParsedStream s = ParseMpegVideo(streams[k]);
    ASSERT_EQ(s.pictures.size(), static_cast<size_t>(frames));
    EXPECT_EQ(s.vbvBits, 112 * 16384);
    const BufferCheck b = SimulateDecoderBuffer(s, 25.0, true);
    std::printf("rate %d: first vbv_delay %d, worst delay error %lld ticks, peak fill %.3f\n", rates[k],
                s.pictures[0].vbvDelay, static_cast<long long>(b.worstDelayError), b.peakFill);
    EXPECT_EQ(b.delayMismatches, 0) << rates[k];
    EXPECT_LE(b.worstDelayError, 1) << rates[k];
    EXPECT_EQ(b.underflows, 0) << rates[k];
    EXPECT_EQ(b.overflows, 0) << rates[k];
    EXPECT_EQ(underflows[k], 0) << rates[k];
    for (const ParsedPicture& p : s.pictures) EXPECT_LT(p.vbvDelay, 0xFFFF);
  }
}

// Heavy grain at rates far too low for it: the pictures reach the per-macroblock limits that
// keep each one within what the buffer holds at its decoding time, so that the decoder's
// buffer never runs dry (the engine's own model says the same).
TEST(RateAverage, ConstantRateOnMaterialTooHardForTheRateKeepsTheBuffer) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 100;
  const struct {
    int32_t rate, vbvUnits;  // 0: the size the engine computes
  } cases[] = {{1000000, 0}, {1000000, 20}, {2000000, 0}, {2000000, 112}};
  std::vector<EncoderParams> params;
  for (const auto& c : cases) {
    params.push_back(DvdParams(0, c.rate, c.rate));
    params.back().vbvBufferSize = c.vbvUnits;
  }
  std::vector<int32_t> underflows;
  const std::vector<std::vector<uint8_t>> streams = EncodeClip(params, PatternGraph(40), frames, &underflows);
  ASSERT_EQ(streams.size(), params.size());
  for (size_t k = 0; k < streams.size(); ++k) {
    const ParsedStream s = ParseMpegVideo(streams[k]);
    ASSERT_EQ(s.pictures.size(), static_cast<size_t>(frames));
    const BufferCheck b = SimulateDecoderBuffer(s, 25.0, true);
    EXPECT_EQ(b.underflows, 0) << cases[k].rate << " " << cases[k].vbvUnits;
    EXPECT_EQ(b.overflows, 0) << cases[k].rate << " " << cases[k].vbvUnits;
    EXPECT_EQ(b.delayMismatches, 0) << cases[k].rate << " " << cases[k].vbvUnits;
    EXPECT_EQ(underflows[k], 0) << cases[k].rate << " " << cases[k].vbvUnits;
  }
}

}  // namespace
