// The MPEG-2 variant (format 2), which no decoder reads: the test reader parses every slice of
// its I, P and B pictures, which must agree macroblock by macroblock with the coder's records
// (modes, skips, patterns, vectors) and end exactly at each row's last macroblock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/portable/encoder_coders/mpeg2_variant_reader.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

struct VariantCase {
  const char* name;
  int32_t anchorDistance;
  int32_t rateMode;
  int32_t frames;
  bool interlaced;
};

class Mpeg2VariantStream : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Mpeg2VariantStream, TheReaderWalksEveryMacroblockToTheCodersRecords) {
  const VariantCase& c = GetParam();
  const int32_t width = 352, height = 288;
  DriverConfig config;
  config.format = kFormatMpeg2Variant;
  config.width = width;
  config.height = height;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.rateMode = c.rateMode;
  config.bitRate = 2000000;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  config.fieldDct = c.interlaced;
  config.keepRecords = true;
  // Vectors of their own in P and B pictures, so that the median prediction has work.
  const int32_t mbWidth = width / 16, mbHeight = height / 16;
  config.adjustRecords = [&](EncodeFrame* f, int32_t, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      MacroblockRecord& r = f->macroblocks[k];
      if (r.flags & kMbIntra) continue;
      const int32_t x = k % mbWidth, y = k / mbWidth;
      // The references of this format have no padding: vectors stay inside the picture.
      if (x == 0 || y == 0 || x == mbWidth - 1 || y == mbHeight - 1) continue;
      if (f->pictureType == 2 && (x + y) % 3 == 0) {
        r.flags |= kMbForward;
        r.forwardVector = PackVector((x % 5) - 2, (y % 3) - 1);
      }
      if (f->pictureType == 3 && (x + y) % 4 == 1) {
        r.flags = (r.flags & ~(kMbForward | kMbBackward)) | (y % 2 ? kMbForward : kMbBackward);
        r.forwardVector = PackVector(x % 3, -1);
        r.backwardVector = PackVector(-(x % 3), 1);
      }
    }
  };
  const std::vector<YuvPicture> source = MakeSyntheticPictures(width, height, c.frames);
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const VariantStream s = ReadMpeg2VariantStream(driver.stream(), width, height);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.chromaFormat, 0);
  const std::vector<DriverPictureRecord>& order = driver.codingOrder();
  ASSERT_EQ(s.pictures.size(), order.size());
  int64_t skipped = 0, intra = 0, vectors = 0, levels = 0, quantised = 0, types[4] = {};
  for (size_t p = 0; p < order.size(); ++p) {
    const VariantPicture& picture = s.pictures[p];
    ASSERT_EQ(picture.type, order[p].type) << p;
    ++types[picture.type];
    const std::vector<MacroblockRecord>& records = order[p].records;
    ASSERT_EQ(records.size(), picture.macroblocks.size());
    for (size_t k = 0; k < records.size(); ++k) {
      const VariantMacroblock& m = picture.macroblocks[k];
      const MacroblockRecord& r = records[k];
      const std::string where = "picture " + std::to_string(p) + " macroblock " + std::to_string(k);
      const int32_t directions = kMbForward | kMbBackward;
      if (m.skipped) {
        ++skipped;
        EXPECT_EQ(r.flags & kMbIntra, 0) << where;
        EXPECT_EQ(r.flags & directions, m.flags & directions) << where;
      } else {
        EXPECT_EQ(m.flags, r.flags & (kMbIntra | kMbPattern | directions | kMbQuant)) << where;
        if (!(m.flags & kMbIntra)) EXPECT_EQ(m.pattern != 0, (r.flags & kMbPattern) != 0) << where;
        intra += (m.flags & kMbIntra) != 0;
        quantised += (m.flags & kMbQuant) != 0;
        levels += m.levels;
      }
      if (r.flags & kMbForward) {
        EXPECT_EQ(m.forward[0], VectorX(r.forwardVector)) << where;
        EXPECT_EQ(m.forward[1], VectorY(r.forwardVector)) << where;
        vectors += r.forwardVector != 0;
      }
      if (r.flags & kMbBackward) {
        EXPECT_EQ(m.backward[0], VectorX(r.backwardVector)) << where;
        EXPECT_EQ(m.backward[1], VectorY(r.backwardVector)) << where;
        vectors += r.backwardVector != 0;
      }
    }
  }
  EXPECT_GT(types[1], 0);
  EXPECT_GT(types[2], 0);
  if (c.anchorDistance > 1) EXPECT_GT(types[3], 0);
  EXPECT_GT(intra, 0);
  if (c.rateMode >= 0) EXPECT_GT(skipped, 0);  // the fixed quantiser codes every moving macroblock
  EXPECT_GT(vectors, 0);
  EXPECT_GT(levels, 0);
  std::printf("%s: %zu bytes, %lld skipped, %lld intra, %lld with a quantiser, %lld non-zero vectors, %lld levels\n",
              c.name, driver.stream().size(), static_cast<long long>(skipped), static_cast<long long>(intra),
              static_cast<long long>(quantised), static_cast<long long>(vectors), static_cast<long long>(levels));
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg2VariantStream,
                         ::testing::Values(VariantCase{"variant_ip_fixed", 1, -4, 8, false},
                                           VariantCase{"variant_ibbp", 3, 0, 13, false},
                                           VariantCase{"variant_ibbp_interlaced", 3, 0, 10, true}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

}  // namespace
