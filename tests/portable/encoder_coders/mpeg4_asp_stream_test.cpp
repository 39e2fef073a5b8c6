// The Advanced Simple class (MPEG quantisation, the engine word set after Init): streams with
// the default and with loaded weighting matrices, read back field by field and decoded by
// ffmpeg to the engine's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/quant_matrices.h"
#include "tests/portable/encoder_coders/mpeg4_header_reader.h"
#include "tests/portable/encoder_coders/mpeg4_macroblock_reader.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

std::vector<uint8_t> Matrix(int32_t first, int32_t base, int32_t slope) {
  std::vector<uint8_t> m(64);
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t u = 0; u < 8; ++u) m[8 * v + u] = static_cast<uint8_t>(base + slope * (u + 2 * v));
  }
  m[0] = static_cast<uint8_t>(first);
  return m;
}

struct AspCase {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  int32_t rateMode;
  int32_t frames;
  bool customMatrices;
  bool interlaced = false;
};

class Mpeg4AspStream : public ::testing::TestWithParam<AspCase> {};

TEST_P(Mpeg4AspStream, LayerCarriesTheMatricesAndFfmpegDecodesToTheReconstruction) {
  const AspCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 352, height = 288;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", width, height, c.frames, 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  const std::vector<uint8_t> intra = Matrix(8, 10, 2), nonIntra = Matrix(20, 18, 1);
  DriverConfig config;
  config.format = kFormatMpeg4;
  config.width = width;
  config.height = height;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.rateMode = c.rateMode;
  config.bitRate = 2000000;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  config.fieldDct = c.interlaced;
  config.mpegQuantisation = true;
  config.keepRecords = true;
  if (c.customMatrices) {
    config.intraMatrix = intra.data();
    config.nonIntraMatrix = nonIntra.data();
  }
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));

  const Mpeg4Headers headers = ReadMpeg4Headers(driver.stream());
  ASSERT_TRUE(headers.ok);
  ASSERT_FALSE(headers.layers.empty());
  const Mpeg4VolFields& layer = headers.layers[0];
  EXPECT_EQ(layer.quantType, 1);
  EXPECT_GE(headers.profileLevel, 0xF0);  // Advanced Simple
  EXPECT_EQ(layer.objectTypeIndication, 17);
  EXPECT_EQ(layer.loadIntraMatrix, c.customMatrices ? 1 : 0);
  EXPECT_EQ(layer.loadNonIntraMatrix, c.customMatrices ? 1 : 0);
  if (c.customMatrices) {
    EXPECT_EQ(layer.intraMatrix, intra);
    EXPECT_EQ(layer.nonIntraMatrix, nonIntra);
  }
  const Mpeg4MacroblockCensus census = ReadMpeg4Macroblocks(driver.stream());
  EXPECT_TRUE(census.ok) << census.error;
  EXPECT_EQ(census.vops, c.frames);
  EXPECT_GT(census.acPredicted, 0);

  std::vector<uint8_t> stream = driver.stream();
  stream.resize(stream.size() - 4);  // the end code, which ffmpeg takes for a damaged header
  const std::string path = TempPath(std::string(c.name) + ".m4v");
  WriteFile(path, stream);
  // ffmpeg leaves out the mismatch control of MPEG-quantised intra blocks unless asked to be
  // bit-exact; with it and its integer inverse transform it follows the coder within 80 dB.
  std::string errors, intErrors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-f m4v");
  const std::vector<YuvPicture> decodedInt = DecodePictures(path, width, height, &intErrors, "-f m4v -idct int -flags bitexact");
  std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  ASSERT_EQ(decodedInt.size(), source.size()) << intErrors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  double worst = 1000, worstInt = 1000;
  int32_t identical = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    worst = std::min({worst, Psnr(decoded[i].y, recon[i].y), Psnr(decoded[i].u, recon[i].u),
                      Psnr(decoded[i].v, recon[i].v)});
    worstInt = std::min(worstInt, Psnr(decodedInt[i].y, recon[i].y));
    identical += decodedInt[i].y == recon[i].y && decodedInt[i].u == recon[i].u && decodedInt[i].v == recon[i].v;
  }
  EXPECT_GE(worst, 60.0);     // measured 60.62 dB
  EXPECT_GE(worstInt, 82.0);  // measured 82.06 dB
  std::printf("%s: %zu bytes, worst picture %.2f dB against the reconstruction, %d of %zu identical bit-exact with -idct int (worst luma %.2f dB)\n",
              c.name, driver.stream().size(), worst, identical, decoded.size(), worstInt);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4AspStream,
                         ::testing::Values(AspCase{"mpeg4_asp_ibbp", 3, 12, 0, 16, false},
                                           AspCase{"mpeg4_asp_ibbp_matrices", 3, 12, 0, 16, true},
                                           AspCase{"mpeg4_asp_ip_fixed_matrices", 1, 12, -3, 8, true},
                                           AspCase{"mpeg4_asp_field_dct_matrices", 3, 12, 0, 10, true, true}),
                         [](const ::testing::TestParamInfo<AspCase>& info) { return std::string(info.param.name); });

}  // namespace
