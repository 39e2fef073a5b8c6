// The engine with its picture analysis (searched quarter-sample vectors) coding H.264: ffmpeg
// decodes every picture of moving clips to the engine's reconstruction, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "module/portable/cpu_features.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

struct EngineCase {
  const char* name;
  int32_t anchorDistance;
  int32_t dx, dy;  // pan per frame
  int32_t bitRate;
  int32_t width = 352;
  int32_t height = 288;
  int32_t progressive = 1;
  // The left half stands still while the right half pans: along the seam a moving macroblock
  // has a still left neighbour, which makes its P_Skip vector zero while its predictor is not.
  bool stillLeftHalf = false;
  // The lower half is flat grey below the pan: every vector predicts it equally well, so the
  // analysis leaves vectors of any kind there and most B macroblocks become B_Skip, whose
  // derived vectors then only show through the later predictions and the deblocking.
  bool flatLowerHalf = false;
  // Interlaced material woven by ffmpeg from this source (the pan's values are not used):
  // the analysis codes its combed pairs as field pairs.
  const char* woven = nullptr;
};

class H264Engine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(H264Engine, SearchedVectorsDecodeToTheReconstruction) {
  const EngineCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 14;
  std::vector<YuvPicture> clip = c.woven ? MakeInterlacedPictures(c.woven, c.width, c.height, frames, 25)
                                         : MakeSyntheticPan(c.width, c.height, frames, c.dx, c.dy);
  ASSERT_EQ(static_cast<int32_t>(clip.size()), frames);
  if (c.stillLeftHalf) {
    for (YuvPicture& picture : clip) {
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width / 2; ++x) picture.y[y * c.width + x] = clip[0].y[y * c.width + x];
      for (int32_t y = 0; y < c.height / 2; ++y)
        for (int32_t x = 0; x < c.width / 4; ++x) {
          picture.u[y * c.width / 2 + x] = clip[0].u[y * c.width / 2 + x];
          picture.v[y * c.width / 2 + x] = clip[0].v[y * c.width / 2 + x];
        }
    }
  }
  if (c.flatLowerHalf) {
    for (YuvPicture& picture : clip) {
      std::fill(picture.y.begin() + picture.y.size() / 2, picture.y.end(), 128);
      std::fill(picture.u.begin() + picture.u.size() / 2, picture.u.end(), 128);
      std::fill(picture.v.begin() + picture.v.size() / 2, picture.v.end(), 128);
    }
  }
  DriverConfig config;
  config.format = kFormatH264;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.progressiveSequence = c.progressive;
  EncoderParams params = MakeDriverParams(config, nullptr);
  SetMotionEffort(&params, kEffortDefault);
  const AnalysedRun run = EncodeAnalysed(params, MakeRawFrames(clip, c.width, c.height, kFourCcI420, 25.0), kFourCcI420);
  ASSERT_TRUE(run.ok);
  const std::string path = TempPath(std::string(c.name) + ".264");
  WriteFile(path, run.stream);
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, c.width, c.height, &errors, "-threads 1 -f h264");
  std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), clip.size()) << errors;
  int32_t identical = 0, moving = 0, fractional = 0, bSkipped = 0, fieldInter = 0, fieldIntra = 0;
  int32_t fieldDirectB = 0, fieldSearchedB = 0;  // inter field macroblocks of B pictures
  for (const AnalysedPicture& picture : run.pictures) {
    ASSERT_LT(picture.frameNumber, static_cast<int32_t>(decoded.size()));
    const YuvPicture& d = decoded[picture.frameNumber];
    const YuvPicture& r = picture.reconstruction;
    const bool same = d.y == r.y && d.u == r.u && d.v == r.v;
    identical += same;
    EXPECT_TRUE(same) << "picture " << picture.frameNumber << " type " << picture.type << ": luma " << Psnr(d.y, r.y)
                      << " dB";
    for (const MacroblockRecord& m : picture.records) {
      if (c.woven && (m.flags & 0x20)) ++((m.flags & kMbIntra) ? fieldIntra : fieldInter);
      if (m.flags & kMbIntra) continue;
      if (c.woven && picture.type == 3 && (m.flags & 0x20)) ++((m.flags & 0x200) ? fieldDirectB : fieldSearchedB);
      // B_Skip (flags 0x100): the spatial direct prediction, which the decoder derives itself.
      bSkipped += picture.type == 3 && (m.flags & 0x100) != 0;
      moving += m.forwardVector != 0;
      fractional += ((VectorX(m.forwardVector) | VectorY(m.forwardVector)) & 3) != 0;
    }
  }
  const PairedPsnr p = MeasurePairedPsnr(decoded, clip);
  std::printf(
      "%s: %zu bytes, %d of %zu identical, %d macroblocks with a vector (%d of sub-sample phase), %d B_Skip, luma "
      "%.2f dB\n",
      c.name, run.stream.size(), identical, run.pictures.size(), moving, fractional, bSkipped, p.luma);
  EXPECT_GT(moving, 0);
  if (c.woven) {
    std::printf("%s: %d intra and %d inter field macroblocks; in B pictures %d direct and %d searched\n", c.name,
                fieldIntra, fieldInter, fieldDirectB, fieldSearchedB);
    EXPECT_GT(fieldIntra, 0);
    EXPECT_GT(fieldInter, 0);
    if (c.anchorDistance > 1) {
      EXPECT_GT(fieldDirectB, 0);
      EXPECT_GT(fieldSearchedB, 0);
    }
  }
  // (The single row of the vertical pan leaves residual everywhere.)
  if (c.anchorDistance > 1 && c.height > 16) EXPECT_GT(bSkipped, 0);
  // A whole-sample pan of P pictures needs no sub-sample phase; every other clip has some where
  // the estimator refines (SSE2 processors).
  if ((GetCpuFeatureFlags() & kCpuSse2) && (c.anchorDistance > 1 || c.bitRate < 1000000)) {
    EXPECT_GT(fractional, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, H264Engine,
                         ::testing::Values(EngineCase{"pan_m1", 1, 3, 1, 2000000}, EngineCase{"pan_m3", 3, 3, 1, 2000000},
                                           EngineCase{"pan_quarter_m3", 3, -5, 2, 1000000},
                                           EngineCase{"low_rate_m1", 1, 7, -3, 150000},
                                           EngineCase{"interlaced_576_m3", 3, 4, 2, 4000000, 720, 576, 0},
                                           EngineCase{"woven_576_m1", 1, 0, 0, 4000000, 720, 576, 0, false, false, "testsrc2"},
                                           EngineCase{"woven_576_m3", 3, 0, 0, 4000000, 720, 576, 0, false, false, "mandelbrot"},
                                           EngineCase{"still_left_half_m1", 1, 4, 0, 3000000, 352, 288, 1, true},
                                           EngineCase{"still_left_half_m3", 3, 4, 0, 3000000, 352, 288, 1, true},
                                           EngineCase{"flat_lower_half_m3", 3, 4, 0, 3000000, 352, 288, 1, false, true},
                                           // One macroblock row: its padding above and below
                                           // is filled too, and vectors reach into it.
                                           EngineCase{"one_row_vertical_pan_m3", 3, 1, 3, 400000, 352, 16}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
