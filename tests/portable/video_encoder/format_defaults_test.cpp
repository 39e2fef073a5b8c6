/*
 * Checks the tables that supply starting values for each output format. GetFormatDefaults turns a
 * format code, a requested quality, source flags and CPU features into encoder settings and a
 * picture size. Audio and multiplexer defaults are then looked up from a settings record, which
 * the tests fill by hand so the tables can be checked apart. Bit rate ranges depend on the code
 * alone, and effort levels on quality and CPU. Unknown codes are covered throughout: the preset
 * lookup reports failure, while the other code lookups return general values.
 */
#include "filters/video_encoder/portable/format_defaults.h"

#include <gtest/gtest.h>

#include "module/portable/cpu_features.h"

namespace {

// Each set stands for one rung of the effort scale: 7 levels with kPlain, 9 with kIsse and 10 with
// kSse2.
constexpr uint32_t kPlain = kCpuMmx;
constexpr uint32_t kIsse = kCpuMmx | kCpuIntegerSse | kCpuSse;
constexpr uint32_t kSse2 = kIsse | kCpuSse2 | kCpuSse2Copy;
// The multiprocessor bit softens the quality cut for kind 3 sources: 65 where kSse2 alone gives
// 50.
constexpr uint32_t kSse2Mp = kSse2 | kCpuSse2Multiprocessor;

}  // namespace

// One table: every format code at the quality bands it has, from the page (source flags 0).
TEST(FormatDefaults, PresetTable) {
  struct Row {
    int32_t code, quality;
    int32_t vbr, bPictures, average, peak, width, height;
    uint32_t options;
  };
  // The requested quality picks a band, not an exact setting. For code 16, 24 still gives 352 x
  // 240 while 25 gives 352 x 480. Requests outside 0 to 100 are accepted: -5 lands in the lowest
  // band and 200 in the highest. In this table the 320 x 240 rows alone carry option 0x10.
  const Row rows[] = {
      {0, 10, 1, 2, 1500000, 3000000, 352, 240, 0},      {0, 50, 1, 2, 3000000, 5000000, 352, 480, 0},
      {0, 75, 1, 2, 6000000, 8000000, 720, 480, 0},      {16, 24, 1, 2, 1500000, 3000000, 352, 240, 0},
      {16, 25, 1, 2, 3000000, 5000000, 352, 480, 0},     {18, 100, 1, 2, 6000000, 8000000, 720, 480, 0},
      {1, 50, 0, 2, 1134000, 1134000, 352, 240, 0},      {17, 50, 1, 2, 2000000, 2376000, 480, 480, 0},
      {32, 0, 1, 0, 768000, 768000, 320, 240, 0x10},     {33, 74, 1, 0, 1000000, 2000000, 352, 480, 0},
      {33, 200, 1, 0, 3000000, 4000000, 640, 480, 0},    {34, 32, 1, 0, 192000, 384000, 320, 240, 0x10},
      {66, 33, 1, 0, 256000, 384000, 320, 240, 0x10},    {34, 66, 1, 0, 640000, 768000, 320, 240, 0x10},
      {48, -5, 1, 0, 448000, 640000, 320, 240, 0x10},    {64, 50, 1, 0, 1000000, 1200000, 352, 480, 0},
      {65, 90, 1, 0, 3000000, 4000000, 640, 480, 0},
  };
  for (const Row& r : rows) {
    VideoEncoderSettings s;
    PresetPictureSize size;
    ASSERT_TRUE(GetFormatDefaults(r.code, r.quality, 0, kSse2, &s, &size)) << r.code;
    EXPECT_EQ(s.formatCode, r.code);
    EXPECT_EQ(s.variableBitRate, r.vbr) << r.code << "/" << r.quality;
    EXPECT_EQ(s.bPictures, r.bPictures) << r.code << "/" << r.quality;
    EXPECT_EQ(s.averageBitRate, r.average) << r.code << "/" << r.quality;
    EXPECT_EQ(s.peakBitRate, r.peak) << r.code << "/" << r.quality;
    EXPECT_EQ(size.width, r.width) << r.code << "/" << r.quality;
    EXPECT_EQ(size.height, r.height) << r.code << "/" << r.quality;
    EXPECT_EQ(s.options, r.options) << r.code << "/" << r.quality;
    EXPECT_EQ(s.gopLength, 0);
    EXPECT_EQ(s.deinterlace, 0);
    EXPECT_EQ(s.aspect, 0u);
    // The quality word in the settings is separate from the requested quality: it stays 75 in
    // every row, whether the request was -5 or 200.
    EXPECT_EQ(s.quality, 75) << "SSE2, no source kind";
  }
}

TEST(FormatDefaults, RowsFollowTheSourceLines) {
  VideoEncoderSettings s;
  PresetPictureSize size;
  ASSERT_TRUE(GetFormatDefaults(kCodeMpeg2Dvd, 80, kSourceLines576, kSse2, &s, &size));
  EXPECT_EQ(size.height, 576);
  // The lower digit describes the source lines and the upper one the source kind. 2 gives 288 rows
  // but 3 gives 240, although 3 contains the bit of 2, so the digit is compared as a whole value.
  ASSERT_TRUE(GetFormatDefaults(kCodeMpeg1VideoCd, 80, 0x12, kSse2, &s, &size));
  EXPECT_EQ(size.height, 288);
  ASSERT_TRUE(GetFormatDefaults(kCodeMpeg1VideoCd, 80, 0x13, kSse2, &s, &size));
  EXPECT_EQ(size.height, 240);
}

TEST(FormatDefaults, UnknownCodeWritesOnlyCodeAndVbr) {
  // 2, 19 and 67 each come right after a valid code, which catches a lookup that accepts ranges
  // where it should match single codes.
  for (int32_t code : {2, 19, 67, 99, -1}) {
    VideoEncoderSettings s = DefaultVideoEncoderSettings();
    PresetPictureSize size;
    // A nonzero value planted beforehand, so the 0 expected below proves that the size is cleared
    // even when the call fails.
    size.width = 5;
    EXPECT_FALSE(GetFormatDefaults(code, 50, 0, kSse2, &s, &size)) << code;
    EXPECT_EQ(s.formatCode, code);
    EXPECT_EQ(s.variableBitRate, 1);
    EXPECT_EQ(s.averageBitRate, 0);
    EXPECT_EQ(s.quality, 0);
    EXPECT_EQ(size.width, 0);
  }
}

TEST(FormatDefaults, SourceKindOptionsAndQuality) {
  struct Row {
    int32_t code;
    uint32_t source;
    uint32_t cpu;
    // This request affects the word in the last column only indirectly, through the picture size
    // it selects.
    int32_t quality;  // requested: chooses the size
    uint32_t options;
    int32_t qualityWord;
  };
  // Kind 4 yields quality 100 even on a plain CPU. The inverse telecine row without integer SSE
  // loses that option but keeps the crop. For kind 3 at 720 x 480, SSE2 gives 75 - 25 = 50 and the
  // multiprocessor bit 75 - 10 = 65.
  const Row rows[] = {
      // Inverse telecine for the MPEG-2 family from kinds 1 and 2, with integer SSE only.
      {kCodeMpeg2, 0x10, kSse2, 50, kOptionInverseTelecine, 75},
      {kCodeMpeg2Dvd, 0x20, kSse2, 50, kOptionInverseTelecine | kOptionCropOverscan, 75},
      {kCodeMpeg2Svcd, 0x10, kPlain, 50, kOptionCropOverscan, 0},
      {kCodeMpeg1, 0x10, kSse2, 50, 0, 75},
      // Crop for the disc formats from kinds 1-3; no pre-processing for kinds 3 and 4.
      {kCodeMpeg1VideoCd, 0x30, kSse2, 50, kOptionCropOverscan | kOptionNoPreprocessing, 75},
      {kCodeMpeg2Dvd, 0x40, kSse2, 50, kOptionNoPreprocessing, 100},
      {kCodeH264Generic, 0x40, kPlain, 10, kOptionNoPreprocessing | kOptionHandheldRate, 100},
      // Quality: without SSE2 less for large pictures; with SSE2 and kind 3 less for 704 x 480.
      {kCodeMpeg2, 0, kIsse, 80, 0, 0},    // 720 x 480: 75 - 35 - 40
      {kCodeMpeg2, 0, kIsse, 50, 0, 35},   // 352 x 480: 75 - 40
      {kCodeMpeg2, 0, kIsse, 10, 0, 75},   // 352 x 240
      {kCodeMpeg2, 0x30, kSse2, 80, kOptionNoPreprocessing, 50},
      {kCodeMpeg2, 0x30, kSse2Mp, 80, kOptionNoPreprocessing, 65},
      {kCodeMpeg2, 0x30, kSse2, 50, kOptionNoPreprocessing, 75},
  };
  for (const Row& r : rows) {
    VideoEncoderSettings s;
    PresetPictureSize size;
    ASSERT_TRUE(GetFormatDefaults(r.code, r.quality, r.source, r.cpu, &s, &size));
    EXPECT_EQ(s.options, r.options) << r.code << " source " << r.source;
    EXPECT_EQ(s.quality, r.qualityWord) << r.code << " source " << r.source << " cpu " << r.cpu;
  }
}

TEST(FormatDefaults, AudioDefaults) {
  struct Row {
    int32_t code, average;
    AudioDefaults expected;
  };
  // The audio rate steps up with the video rate, and the rows sit right at the steps. Which side a
  // limit belongs to depends on the format: code 32 at exactly 800000 still gets 96000, whereas
  // code 48 at 800000 already gets 128000. Code 34 changes between 384000 and 384001. Unknown code
  // 99 gives the same result as 16.
  const Row rows[] = {
      {1, 1150000, {1, 2, 44100, 224000, {}}},  {17, 2000000, {2, 2, 44100, 224000, {}}},
      {18, 6000000, {3, 2, 48000, 256000, {}}}, {32, 800000, {7, 0, 32000, 96000, {}}},
      {64, 800001, {7, 0, 0, 128000, {}}},      {33, 3000000, {5, 0, 0, 160000, {}}},
      {65, 500000, {5, 0, 32000, 96000, {}}},   {34, 384000, {7, 0, 24000, 64000, {}}},
      {34, 384001, {7, 0, 24000, 96000, {}}},   {48, 799999, {6, 0, 22050, 96000, {}}},
      {48, 800000, {6, 0, 0, 128000, {}}},      {48, 2000000, {6, 0, 0, 160000, {}}},
      {66, 384000, {7, 0, 48000, 96000, {}}},   {66, 400000, {7, 0, 48000, 128000, {}}},
      {16, 4000000, {0, 0, 0, 224000, {}}},     {99, 4000000, {0, 0, 0, 224000, {}}},
  };
  for (const Row& r : rows) {
    VideoEncoderSettings s;
    // These two fields are the ones the rows vary; the rest of the record keeps its initial
    // values.
    s.formatCode = r.code;
    s.averageBitRate = r.average;
    const AudioDefaults a = GetAudioDefaults(s);
    EXPECT_EQ(a.target, r.expected.target) << r.code << "/" << r.average;
    EXPECT_EQ(a.discFormat, r.expected.discFormat) << r.code;
    EXPECT_EQ(a.sampleRate, r.expected.sampleRate) << r.code << "/" << r.average;
    EXPECT_EQ(a.bitRate, r.expected.bitRate) << r.code << "/" << r.average;
    for (int32_t w : a.reserved) EXPECT_EQ(w, 0);
  }
}

TEST(FormatDefaults, MuxDefaults) {
  const int32_t codes[] = {0, 1, 16, 17, 18, 32, 33, 34, 48, 64, 65, 66, 99};
  // Entry i belongs to codes[i], so both arrays and the loop's 13 must change together. Codes that
  // differ by 32, such as 33 and 65, share a mode, and the unknown 99 shares mode 0 with 0 and 16.
  const int32_t modes[] = {0, 1, 0, 2, 3, 7, 5, 8, 6, 7, 5, 8, 0};
  for (int i = 0; i < 13; ++i) {
    VideoEncoderSettings s;
    s.formatCode = codes[i];
    EXPECT_EQ(GetMuxDefaults(s).mode, modes[i]) << codes[i];
  }
}

TEST(FormatDefaults, BitrateRanges) {
  struct Row {
    int32_t code, minimum, maximum, step;
  };
  // An unknown code is not refused but gets the widest range with the finest step. These steps
  // need not match those of QueryParameterRange: code 16 has 50000 here, while kind 2, which maps
  // to it, has 10000 there.
  const Row rows[] = {{0, 500000, 20000000, 50000},  {16, 500000, 20000000, 50000}, {1, 800000, 4000000, 2000},
                      {17, 1000000, 8000000, 4000},  {18, 1000000, 15000000, 50000}, {32, 128000, 8000000, 8000},
                      {33, 128000, 8000000, 8000},   {48, 128000, 8000000, 8000},    {64, 128000, 8000000, 8000},
                      {65, 128000, 8000000, 8000},   {34, 128000, 2000000, 8000},    {66, 128000, 2000000, 8000},
                      {99, 64000, 30000000, 400}};
  for (const Row& r : rows) {
    const BitrateRange b = GetBitrateRange(r.code);
    EXPECT_EQ(b.minimum, r.minimum) << r.code;
    EXPECT_EQ(b.maximum, r.maximum) << r.code;
    EXPECT_EQ(b.step, r.step) << r.code;
  }
}

TEST(FormatDefaults, EffortLevels) {
  EXPECT_EQ(EffortLevelCount(kPlain), 7);
  EXPECT_EQ(EffortLevelCount(kIsse), 9);
  EXPECT_EQ(EffortLevelCount(kSse2), 10);
  // The level is quality x level count / 100, rounded down and capped at the last level: 100 x 10
  // / 100 = 10 becomes 9.
  EXPECT_EQ(EffortLevel(100, kSse2), 9);
  // 894 is 512 + 256 + 126, that is bits 9 and 8 and bits 1 to 6; bit 7 is not set.
  EXPECT_EQ(EffortBits(100, kSse2), 894u);
  EXPECT_EQ(EffortLevel(74, kPlain), 5);  // 74 x 7 / 100
  EXPECT_EQ(EffortBits(74, kPlain), 30u);
  EXPECT_EQ(EffortLevel(100, kPlain), 6);  // at most L - 1
  EXPECT_EQ(EffortLevel(0, kSse2), 0);
  EXPECT_EQ(EffortBits(0, kSse2), 1u);
  EXPECT_EQ(EffortLevel(-1, kIsse), 8);  // unsigned: wraps to the top level
  // 50 x 9 / 100 is 4.5, cut to 4.
  EXPECT_EQ(EffortLevel(50, kIsse), 4);
}
