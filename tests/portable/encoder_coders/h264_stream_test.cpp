// H.264 streams of the engine decoded by ffmpeg: every picture decodes without error and equals
// the engine's reconstruction byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// "x,y" of the first sample that differs, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      return std::to_string(i % width) + "," + std::to_string(i / width) + " (" + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]) + ")";
    }
  }
  return "none";
}

struct H264Case {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  int32_t rateMode;
  int32_t frames;
  int32_t width = 352;
  int32_t height = 288;
  int32_t progressive = 1;
  const char* source = "testsrc2";
};

class H264Stream : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264Stream, FfmpegDecodesEveryPictureToTheReconstruction) {
  const H264Case& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<YuvPicture> source;
  if (std::string(c.source) == "cut") {
    // Smooth pictures, then grain over the upper third from picture 3 on, at a low rate: intra
    // macroblocks in P pictures and quantiser steps inside the picture.
    source = MakeSmoothPictures(c.width, c.height, c.frames);
    uint32_t seed = 12345;
    for (size_t i = 3; i < source.size(); ++i) {
      for (size_t k = 0; k < source[i].y.size() / 3; ++k)
        source[i].y[k] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    }
  } else {
    source = MakeTestPictures(c.source, c.width, c.height, c.frames, 25);
  }
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.width > 352 ? 6000000 : (std::string(c.source) == "cut" ? 300000 : 1500000);
  config.rateMode = c.rateMode;
  config.progressiveSequence = c.progressive;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  ASSERT_FALSE(driver.stream().empty());
  const std::string path = TempPath(std::string(c.name) + ".264");
  WriteFile(path, driver.stream());
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, c.width, c.height, &errors, "-threads 1 -f h264");
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(recon.size(), source.size());
  int32_t identical = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const bool same = decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v;
    identical += same;
    EXPECT_TRUE(same) << "picture " << i << ": luma " << Psnr(decoded[i].y, recon[i].y) << " dB, chroma "
                      << Psnr(decoded[i].u, recon[i].u) << "/" << Psnr(decoded[i].v, recon[i].v)
                      << " dB, first luma difference at " << FirstDifference(decoded[i].y, recon[i].y, c.width)
                      << ", chroma " << FirstDifference(decoded[i].u, recon[i].u, c.width / 2);
  }
  if (std::getenv("VYX_H264_DEBUG")) {
    for (size_t i = 0; i < decoded.size(); ++i) {
      for (int32_t my = 0; my < c.height / 16; ++my)
        for (int32_t mx = 0; mx < c.width / 16; ++mx) {
          int32_t n = 0;
          for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
              const size_t o = static_cast<size_t>(16 * my + y) * c.width + 16 * mx + x;
              n += decoded[i].y[o] != recon[i].y[o];
            }
          if (n) std::printf("picture %zu mb %d,%d: %d samples\n", i, mx, my, n);
        }
    }
  }
  const PairedPsnr quality = MeasurePairedPsnr(decoded, source);
  std::printf("%s: %zu bytes, %d of %zu pictures identical, luma %.2f dB against the source\n", c.name,
              driver.stream().size(), identical, decoded.size(), quality.luma);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Stream,
                         ::testing::Values(H264Case{"h264_i", 1, 1, 0, 3}, H264Case{"h264_i_fixed", 1, 1, -4, 2},
                                           H264Case{"h264_ip", 1, 12, 0, 14}, H264Case{"h264_ibbp", 3, 12, 0, 14},
                                           H264Case{"h264_ip_mbaff_576", 1, 12, 0, 5, 720, 576, 0},
                                           H264Case{"h264_1080_cropped_ibbp", 3, 12, 0, 4, 1440, 1080},
                                           H264Case{"h264_scene_cut_low_rate", 1, 12, 0, 6, 352, 288, 1, "cut"}),
                         [](const ::testing::TestParamInfo<H264Case>& info) { return std::string(info.param.name); });

}  // namespace
