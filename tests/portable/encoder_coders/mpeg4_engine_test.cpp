// The engine with its picture analysis (real motion vectors) coding MPEG-4 part 2: ffmpeg
// decodes every VOP of a moving clip, the picture count is the input's and each picture is
// close to its source.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_coders/mpeg4_macroblock_reader.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

TEST(Mpeg4Engine, MovingClipWithSearchedVectorsDecodesCleanly) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 352, height = 288, frames = 24;
  // A pan by (3, 1) samples per frame: every interior vector is non-zero.
  const std::vector<YuvPicture> clip = MakeSyntheticPan(width, height, frames, 3, 1);
  for (int32_t m : {1, 3}) {
    DriverConfig c;
    c.format = kFormatMpeg4;
    c.width = width;
    c.height = height;
    c.frameRateIndex = 6;
    c.gopLength = 12;
    c.anchorDistance = m;
    c.bitRate = 3000000;
    c.statistics = false;
    RawInputDriver driver(c);
    driver.adjust = [](EncoderParams* p) { SetMotionEffort(p, kEffortDefault); };
    ASSERT_TRUE(driver.Encode(MakeRawFrames(clip, width, height, kFourCcI420, 25.0), kFourCcI420));
    std::vector<uint8_t> stream = driver.stream();
    const Mpeg4MacroblockCensus census = ReadMpeg4Macroblocks(stream);
    EXPECT_TRUE(census.ok) << census.error;
    EXPECT_EQ(census.vops, frames);
    std::printf("M %d census: escapes %lld %lld %lld ties %lld, direct %lld + %lld with delta, dquant %lld dbquant %lld, not coded %lld, co-located skipped %lld, intra %lld (%lld AC predicted), long vector codes %lld\n", m,
                static_cast<long long>(census.escapes[1]), static_cast<long long>(census.escapes[2]),
                static_cast<long long>(census.escapes[3]), static_cast<long long>(census.escapeTies),
                static_cast<long long>(census.directWithoutDelta), static_cast<long long>(census.directWithDelta),
                static_cast<long long>(census.dquant), static_cast<long long>(census.dbquant),
                static_cast<long long>(census.notCoded), static_cast<long long>(census.colocatedSkipped),
                static_cast<long long>(census.intra), static_cast<long long>(census.acPredicted),
                static_cast<long long>(census.longVectors));
    ASSERT_GE(stream.size(), 4u);
    stream.resize(stream.size() - 4);  // the sequence end code, which ffmpeg takes for a damaged header
    const std::string path = TempPath("mpeg4_engine.m4v");
    WriteFile(path, stream);
    std::string errors;
    const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-f m4v");
    std::remove(path.c_str());
    EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
    ASSERT_EQ(decoded.size(), clip.size()) << errors;
    const PairedPsnr p = MeasurePairedPsnr(decoded, clip);
    std::printf("M %d: %zu bytes, luma %.2f dB, worst picture %.2f dB, neighbours %.2f dB\n", m, stream.size(), p.luma,
                p.smallestLuma, p.neighbourLuma);
    // Measured 43.60 dB (M 1) and 43.46 dB (M 3) for the worst picture.
    EXPECT_GE(p.smallestLuma, 42.5) << "M " << m;
    EXPECT_LT(p.neighbourLuma, p.luma - 10.0);
  }
}

}  // namespace
