// MPEG-4 part 2 streams of the engine decoded by ffmpeg: every VOP decodes without error, the
// picture count equals the input's and each decoded picture matches the engine's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/encoder_coders/mpeg4_macroblock_reader.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

struct Mpeg4Case {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  int32_t rateMode;
  int32_t frames;
  bool interlaced = false;  // field DCT in every other macroblock
  int32_t width = 352;
  int32_t height = 288;
};

class Mpeg4Stream : public ::testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4Stream, FfmpegDecodesEveryVopToTheReconstruction) {
  const Mpeg4Case& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = c.width, height = c.height;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", width, height, c.frames, 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatMpeg4;
  config.width = width;
  config.height = height;
  config.frameRateIndex = 6;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = width > 352 ? 6000000 : 2000000;
  config.rateMode = c.rateMode;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  config.fieldDct = c.interlaced;
  config.aspectX = 4;
  config.aspectY = 3;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  ASSERT_FALSE(driver.stream().empty());
  const std::string path = TempPath(std::string(c.name) + ".m4v");
  // The stream closes with visual_object_sequence_end_code, which ffmpeg's decoder receives as
  // a packet of its own and reports as a damaged header; it is checked here and left out there.
  std::vector<uint8_t> stream = driver.stream();
  ASSERT_GE(stream.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(stream.end() - 4, stream.end()), (std::vector<uint8_t>{0, 0, 1, 0xB1}));
  stream.resize(stream.size() - 4);
  WriteFile(path, stream);
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-f m4v");
  // ffmpeg's integer inverse transform: where it agrees with the engine's the pictures are
  // identical; the share is reported.
  std::string intErrors;
  const std::vector<YuvPicture> decodedInt = DecodePictures(path, width, height, &intErrors, "-f m4v -idct int");
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(recon.size(), source.size());
  double worst = 1000;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const double luma = Psnr(decoded[i].y, recon[i].y);
    const double chroma = std::min(Psnr(decoded[i].u, recon[i].u), Psnr(decoded[i].v, recon[i].v));
    worst = std::min({worst, luma, chroma});
    EXPECT_GE(luma, 50.0) << "picture " << i;
    EXPECT_GE(chroma, 50.0) << "picture " << i;
  }
  int32_t identical = 0;
  double worstInt = 1000;
  for (size_t i = 0; i < decodedInt.size() && i < recon.size(); ++i) {
    identical += decodedInt[i].y == recon[i].y && decodedInt[i].u == recon[i].u && decodedInt[i].v == recon[i].v;
    worstInt = std::min(worstInt, Psnr(decodedInt[i].y, recon[i].y));
    // Measured 82.3 dB or more at every kernel level: no drift to the GOP's end.
    EXPECT_GE(Psnr(decodedInt[i].y, recon[i].y), 80.0) << "picture " << i << ", -idct int";
  }
  EXPECT_EQ(decodedInt.size(), source.size()) << intErrors;
  int32_t intra = 0, acPredicted = 0;
  for (const DriverPictureRecord& r : driver.codingOrder()) {
    intra += r.intraMacroblocks;
    acPredicted += r.acPredicted;
  }
  // The macroblock layer read back agrees with the coder's records.
  const Mpeg4MacroblockCensus census = ReadMpeg4Macroblocks(driver.stream());
  EXPECT_TRUE(census.ok) << census.error;
  EXPECT_EQ(census.vops, c.frames);
  EXPECT_EQ(census.intra, intra);
  EXPECT_EQ(census.acPredicted, acPredicted);
  std::printf("%s census: DC sizes luma", c.name);
  for (int64_t n : census.luminanceDcSizes) std::printf(" %lld", static_cast<long long>(n));
  std::printf(", escapes %lld %lld %lld ties %lld, direct %lld + %lld with delta, dquant %lld dbquant %lld, not coded %lld, co-located skipped %lld\n",
              static_cast<long long>(census.escapes[1]), static_cast<long long>(census.escapes[2]),
              static_cast<long long>(census.escapes[3]), static_cast<long long>(census.escapeTies),
              static_cast<long long>(census.directWithoutDelta), static_cast<long long>(census.directWithDelta),
              static_cast<long long>(census.dquant), static_cast<long long>(census.dbquant),
              static_cast<long long>(census.notCoded), static_cast<long long>(census.colocatedSkipped));
  // AC prediction is taken where it pays: measured in 10.5 % (720x576) to 22 % of the intra
  // macroblocks of this source.
  EXPECT_GE(10 * acPredicted, intra) << acPredicted << " of " << intra;
  std::printf("%s: %zu bytes, worst picture %.2f dB against the reconstruction, %d of %zu identical with -idct int (worst luma %.2f dB), AC prediction in %d of %d intra macroblocks\n",
              c.name, driver.stream().size(), worst, identical, decoded.size(), worstInt, acPredicted, intra);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4Stream,
                         ::testing::Values(Mpeg4Case{"mpeg4_i", 1, 1, -4, 4}, Mpeg4Case{"mpeg4_i_fixed_10", 1, 1, -10, 2},
                                           Mpeg4Case{"mpeg4_ibbp_fixed_1", 3, 12, -1, 7}, Mpeg4Case{"mpeg4_ip", 1, 12, 0, 24}, Mpeg4Case{"mpeg4_ibbp", 3, 12, 0, 24},
                                           Mpeg4Case{"mpeg4_ip_fixed", 1, 12, -4, 12},
                                           Mpeg4Case{"mpeg4_ibbp_gop_over_a_second", 3, 250, 0, 40},
                                           Mpeg4Case{"mpeg4_ibbp_field_dct", 3, 12, 0, 16, true},
                                           Mpeg4Case{"mpeg4_ibbp_576_field_dct", 3, 12, 0, 8, true, 720, 576}),
                         [](const ::testing::TestParamInfo<Mpeg4Case>& info) { return std::string(info.param.name); });

}  // namespace
