/*
 * Checks how encoder parameters are validated, corrected and sorted into profiles and levels for
 * each format, and which header bytes VC-1 gets from them. Each test starts from Base, changes a
 * few fields and calls the code directly. Validation works in place, so the tests read corrected
 * values back from the same structure. Message texts are compared through Messages, which
 * redirects the debug output into one shared string while it lives.
 */
#include "encoder/core/param_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder/core/codec_private_data.h"
#include "encoder/core/enc_debug_print.h"

namespace {

// Global because the debug hook is a plain function that carries no context. It has one writer,
// Capture, and is emptied when a Messages object is made.
std::string g_messages;
void Capture(const char* text) { g_messages += text; }

// Installs Capture for its own lifetime and puts the previous hook back at the end, even when an
// ASSERT leaves the test early. The objects share one string, so a second one alive at the same
// time would empty the text of the first.
class Messages {
 public:
  Messages() : old_(SetEncDebugHook(Capture)) { g_messages.clear(); }
  ~Messages() { SetEncDebugHook(old_); }
  const std::string& text() const { return g_messages; }

 private:
  EncDebugHook old_;
};

// Interlaced 720x576 material in 4:2:0 with N = 15 and M = 3. It passes validation as MPEG-2
// without messages, so whatever a test sees comes from the fields it changed.
EncoderParams Base(int32_t format) {
  EncoderParams p;
  p.format = format;
  p.gopLength = 15;
  p.anchorDistance = 3;
  p.width = 720;
  p.height = 576;
  p.frameRateIndex = 6;
  p.bitRate = 8000000;
  p.vbvBufferSize = 112;
  p.chromaFormat = 1;
  p.progressiveSequence = 0;
  p.searchWidthH = 32;
  p.searchWidthV = 16;
  return p;
}

// One row per rule: what is changed, whether validation passes, the messages, and a check.
TEST(ValidateEncoderParams, RangesAndCorrectionsWithTheirMessages) {
  // With ok false the parameters are refused. With ok true they may still have been corrected, and
  // check then looks at the corrected values. The lambdas capture nothing, so they convert to
  // plain function pointers.
  struct Case {
    const char* name;
    void (*change)(EncoderParams*);
    bool ok;
    const char* messages;
    bool (*check)(const EncoderParams&);
  };
  // Some corrections are silent: M = 4 becomes 3 with no message, while N = 16 becomes 15, a
  // multiple of M = 3, with one. The search limits are (4 << 8) - 1 = 1023 and (4 << 5) - 1 = 127.
  const Case cases[] = {
      {"N zero", [](EncoderParams* p) { p->gopLength = 0; p->anchorDistance = 0; }, true,
       "N must be positive\n", [](const EncoderParams& p) { return p.gopLength == 1 && p.anchorDistance == 0; }},
      {"M four", [](EncoderParams* p) { p->anchorDistance = 4; }, true, "",
       [](const EncoderParams& p) { return p.anchorDistance == 3 && p.gopLength == 15; }},
      {"N not multiple", [](EncoderParams* p) { p->gopLength = 16; }, true,
       "N must be an integer multiple of M\n", [](const EncoderParams& p) { return p.gopLength == 15; }},
      {"N above 132", [](EncoderParams* p) { p->gopLength = 300; p->anchorDistance = 1; }, true, "",
       [](const EncoderParams& p) { return p.gopLength == 132; }},
      {"width 4081", [](EncoderParams* p) { p->width = 4081; }, false, "invalid frame size (4081x576)\n", nullptr},
      {"height 15", [](EncoderParams* p) { p->height = 15; }, false, "invalid frame size (720x15)\n", nullptr},
      {"chroma 7", [](EncoderParams* p) { p->chromaFormat = 7; }, true, "chroma_format must be in range 1...3\n",
       [](const EncoderParams& p) { return p.chromaFormat == 1; }},
      {"odd width", [](EncoderParams* p) { p->width = 721; }, false,
       "horizontal_size must be even (4:2:0 / 4:2:2)\n", nullptr},
      {"odd width 4:4:4", [](EncoderParams* p) { p->width = 721; p->chromaFormat = 3; }, true, "", nullptr},
      {"odd height", [](EncoderParams* p) { p->height = 575; }, false, "vertical_size must be even (4:2:0)\n", nullptr},
      {"odd height 4:2:2", [](EncoderParams* p) { p->height = 575; p->chromaFormat = 2; }, true, "", nullptr},
      {"rate index 12", [](EncoderParams* p) { p->frameRateIndex = 12; }, false, "invalid frame rate\n", nullptr},
      {"rate index -1", [](EncoderParams* p) { p->frameRateIndex = -1; }, false, "invalid frame rate\n", nullptr},
      {"bit rate 0", [](EncoderParams* p) { p->bitRate = 0; }, false, "bit_rate must be positive\n", nullptr},
      {"vbv 0", [](EncoderParams* p) { p->vbvBufferSize = 0; }, true,
       "vbv_buffer_size must be in range 1..(2^18-1)\n", [](const EncoderParams& p) { return p.vbvBufferSize == 64; }},
      {"video_format 9", [](EncoderParams* p) { p->videoFormat = 9; }, true, "",
       [](const EncoderParams& p) { return p.videoFormat == 5; }},
      {"MPEG-1 at 15 fps", [](EncoderParams* p) { p->format = 0; p->width = 352; p->height = 288; p->frameRateIndex = 3; },
       false, "MPEG-1 frame rate must be at least 23.976 fps\n", nullptr},
      {"MPEG-1 2816 lines", [](EncoderParams* p) { p->format = 0; p->height = 2816; }, false,
       "MPEG-1 vertical_size must be at most 2800\n", nullptr},
      {"MPEG-1 2800 lines", [](EncoderParams* p) { p->format = 0; p->height = 2800; }, true,
       "Warning: setting progressive_sequence = 1\n", nullptr},
      {"MPEG-2 2816 lines", [](EncoderParams* p) { p->height = 2816; }, true, "",
       [](const EncoderParams& p) { return p.derived.profileLevel == 0x44; }},
      {"MPEG-1 interlaced", [](EncoderParams* p) { p->format = 0; p->width = 352; p->height = 288; }, true,
       "Warning: setting progressive_sequence = 1\n", [](const EncoderParams& p) { return p.progressiveSequence == 1; }},
      {"search range MPEG-2 main", [](EncoderParams* p) { p->searchWidthH = 2000; p->searchWidthV = 200; }, true,
       "Warning: reducing max horizontal search width to ((4<<8)-1)\n"
       "Warning: reducing max vertical search width to ((4<<5)-1)\n",
       [](const EncoderParams& p) { return p.searchWidthH == 1023 && p.searchWidthV == 127; }},
  };
  for (const Case& c : cases) {
    // Fresh parameters for each row, since validation writes its corrections into them.
    EncoderParams p = Base(kFormatMpeg2);
    c.change(&p);
    Messages m;
    EXPECT_EQ(ValidateEncoderParams(&p, false), c.ok) << c.name;
    // The whole text is compared, so an extra message fails the row as much as a missing one.
    EXPECT_EQ(m.text(), c.messages) << c.name;
    // Rows without a check, among them the refused ones, have a null pointer here.
    if (c.check) {
      EXPECT_TRUE(c.check(p)) << c.name;
    }
  }
}

// The first half needs corrections to N and the search width and must stay silent. The second is
// refused for its size, and that message must appear even with quiet set.
TEST(ValidateEncoderParams, QuietSuppressesAllButTheRangeMessages) {
  Messages m;
  EncoderParams p = Base(kFormatMpeg2);
  p.gopLength = 16;
  p.searchWidthH = 5000;
  EXPECT_TRUE(ValidateEncoderParams(&p, true));
  // The text is still empty here, so the same Messages object can serve the second half.
  EXPECT_EQ(m.text(), "");
  p = Base(kFormatMpeg2);
  p.width = 5000;
  EXPECT_FALSE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(m.text(), "invalid frame size (5000x576)\n");
}

// Runs through ValidateEncoderParams and looks at the level word, bit rate and buffer size it
// leaves. A rate of 20000000 moves up to level 0x44, but with subMode 3 the level stays 0x48 and
// the rate is cut to 15000000 with a warning.
TEST(SelectMpeg2Level, MainAndHighLevel) {
  const struct {
    int32_t bitRate;
    int32_t subMode;
    int32_t level;
    int32_t bitRateAfter;
    bool warning;
  } cases[] = {
      {8000000, 0, 0x48, 8000000, false},
      {20000000, 0, 0x44, 20000000, false},
      {20000000, 3, 0x48, 15000000, true},
  };
  for (const auto& c : cases) {
    EncoderParams p = Base(kFormatMpeg2);
    p.bitRate = c.bitRate;
    p.subMode = c.subMode;
    // Above the limits of both levels, so the value read back is the limit itself: 112 for 0x48
    // and 597 for 0x44.
    p.vbvBufferSize = 1000;
    Messages m;
    ASSERT_TRUE(ValidateEncoderParams(&p, false));
    EXPECT_EQ(p.derived.profileLevel, c.level);
    EXPECT_EQ(p.bitRate, c.bitRateAfter);
    EXPECT_EQ(m.text().find("warning: bit_rate exceeds level limit\n") != std::string::npos, c.warning);
    EXPECT_EQ(p.vbvBufferSize, c.level == 0x48 ? 112 : 597);
  }
}

// The flag depends on macroblocks per second as well as on size. At rate index 8, 352x240 has 22 *
// 15 = 330 macroblocks, 9900 a second, and keeps the flag; 352x288 has 396, 11880 a second, and
// loses it.
TEST(SetMpeg1Constraints, ConstrainedParameterStreams) {
  const struct {
    int32_t width, height, rateIndex;
    int32_t flag;
  } cases[] = {{352, 240, 7, 1}, {352, 240, 8, 1}, {352, 288, 8, 0}, {352, 288, 6, 1}, {768, 576, 6, 0}};
  for (const auto& c : cases) {
    EncoderParams p = Base(kFormatMpeg1);
    p.width = c.width;
    p.height = c.height;
    p.frameRateIndex = c.rateIndex;
    p.bitRate = 1150000;
    p.vbvBufferSize = 20;
    // Wider than constrained streams may use, so the flag also shows as a cut from 127 to 63.
    p.searchWidthH = 127;
    ASSERT_TRUE(ValidateEncoderParams(&p, true));
    EXPECT_EQ(p.derived.constraintFlags, c.flag) << c.width << "x" << c.height << "@" << c.rateIndex;
    EXPECT_EQ(p.searchWidthH, c.flag ? 63 : 127);
  }
}

TEST(SelectMpeg4Level, FirstFittingRowInTableOrder) {
  EncoderParams p = Base(kFormatMpeg4);
  p.width = 352;
  p.height = 288;
  p.frameRateIndex = 8;
  p.bitRate = 384000;
  p.progressiveSequence = 1;
  // Far above the level's limit, so that the clamp to 40 shows.
  p.vbvBufferSize = 1000;
  p.anchorDistance = 1;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 3);  // Simple level 3, 11880 macroblocks/s
  EXPECT_EQ(p.vbvBufferSize, 40);
  // With B-VOPs the Simple rows are passed over: Advanced Simple level 3.
  p.anchorDistance = 3;
  // The first validation lowered this field to 40, so it is raised again before the second run.
  p.vbvBufferSize = 1000;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 243);
  p = Base(kFormatMpeg4);
  // A rate beyond all rows does not fail validation: the stream gets level word 245.
  p.bitRate = 100000000;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 245);  // nothing fits
}

// The high byte of the word is the profile and the low byte ten times the level: 0x42 is 66,
// Baseline, 0x4D is 77, Main, and 0x1E is 30, level 3. Interlaced coding with B pictures takes the
// second case out of Baseline.
TEST(SelectH264Level, LevelAndProfileWord) {
  EncoderParams p = Base(kFormatH264);
  p.bitRate = 4000000;
  p.progressiveSequence = 1;
  p.anchorDistance = 1;
  p.vbvBufferSize = 10000;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 0x421E);
  EXPECT_EQ(p.derived.constraintFlags, 0xE0);
  // The buffer size counts units of 16384 bits, so a limit of 10000000 bits becomes 610 after the
  // division.
  EXPECT_EQ(p.vbvBufferSize, 10000000 / 16384);
  EXPECT_EQ(p.derived.quarterPel, 1);
  p = Base(kFormatH264);
  p.bitRate = 4000000;
  p.progressiveSequence = 0;
  p.anchorDistance = 3;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 0x4D1E);
  EXPECT_EQ(p.derived.constraintFlags, 0x60);
}

TEST(SearchRangeCaps, PerFormatAndLevel) {
  Messages m;
  EncoderParams p = Base(kFormatMpeg1);
  p.width = 352;
  p.height = 288;
  p.frameRateIndex = 8;
  p.bitRate = 5000000;  // not constrained
  p.searchWidthH = 127;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  // At a constrained rate the width would have been cut to 63, as in the test above; the high bit
  // rate avoids that.
  EXPECT_EQ(p.searchWidthH, 127);  // cap (4 << 7) - 1 = 511

  p = Base(kFormatVc1);
  p.width = 176;
  p.height = 144;
  p.frameRateIndex = 6;
  p.bitRate = 96000;
  p.anchorDistance = 1;
  p.gopLength = 12;
  p.progressiveSequence = 1;
  p.searchWidthH = 127;
  p.searchWidthV = 8;
  // Drops whatever the first part left, so the comparison below sees the VC-1 run alone.
  g_messages.clear();
  ASSERT_TRUE(ValidateEncoderParams(&p, false));
  // The profile is in the bits from 4 up, so a word below 16 means Simple, profile 0.
  EXPECT_LT(p.derived.profileLevel, 16);
  EXPECT_EQ(p.searchWidthH, 63);
  EXPECT_EQ(m.text(), "Warning: reducing max horizontal search width to ((4<<4)-1)\n");
}

// SMPTE 421M: Simple has Low and Medium only, Advanced goes to level 4.
TEST(ComputeVc1ProfileLevel, StaysInsideTheLevelsOfEachProfile) {
  // The result is 16 times the profile plus the level. Main Medium is 16 * 1 + 1 = 17 and Advanced
  // level 4 is 16 * 3 + 4 = 52.
  const struct {
    int32_t width, height, rateIndex, bitRate, m, progressive, subMode;
    int32_t result;
  } cases[] = {
      {176, 144, 3, 96000, 1, 1, 0, 0},      // Simple Low
      {176, 144, 6, 96000, 1, 1, 0, 1},      // Simple Medium
      {352, 288, 3, 384000, 1, 1, 0, 1},     // Simple Medium
      {352, 288, 3, 700000, 1, 1, 0, 16},    // beyond Simple Medium's rate: Main Low
      {720, 576, 6, 4000000, 3, 1, 0, 17},   // Main Medium
      {1920, 1088, 8, 20000000, 3, 1, 0, 18},  // Main High
      {720, 576, 6, 8000000, 3, 0, 0, 49},   // interlaced: Advanced L1
      {1920, 1088, 11, 40000000, 3, 0, 0, 52},  // Advanced L4
  };
  for (const auto& c : cases) {
    EncoderParams p = Base(kFormatVc1);
    p.width = c.width;
    p.height = c.height;
    p.frameRateIndex = c.rateIndex;
    p.bitRate = c.bitRate;
    p.anchorDistance = c.m;
    p.progressiveSequence = c.progressive;
    p.subMode = c.subMode;
    // Called directly, without validation, so the rows test the choice of level and no other
    // correction.
    EXPECT_EQ(ComputeVc1ProfileLevel(&p), c.result) << c.width << "x" << c.height << " " << c.bitRate;
  }
}

TEST(SelectVc1Level, AdvancedLevelFourCapsTheBufferFromItsOwnRow) {
  EncoderParams p = Base(kFormatVc1);
  p.width = 1920;
  p.height = 1088;
  p.frameRateIndex = 11;
  p.bitRate = 40000000;
  // Larger than the level allows, so that the limit of 16500 shows in the result.
  p.vbvBufferSize = 100000;
  ASSERT_TRUE(ValidateEncoderParams(&p, true));
  EXPECT_EQ(p.derived.profileLevel, 52);
  EXPECT_EQ(p.vbvBufferSize, 16500);
  EXPECT_EQ(p.derived.quarterPel, 1);
}

TEST(GetCodecPrivateData, OnlyVc1AndStructCFields) {
  uint8_t data[kCodecPrivateDataMaxBytes] = {};
  EncoderParams p = Base(kFormatMpeg2);
  // A format other than VC-1 here yields no private data, shown by a length of 0.
  EXPECT_EQ(GetCodecPrivateData(&p, data), 0);
  p = Base(kFormatVc1);
  p.frameRateIndex = 8;
  p.bitRate = 4000000;
  p.progressiveSequence = 1;
  // The four-byte form and the field positions below are those of Simple and Main, so the profile
  // is confirmed first.
  ASSERT_EQ(ComputeVc1ProfileLevel(&p) >> 4, 1);
  ASSERT_EQ(GetCodecPrivateData(&p, data), 4);
  EXPECT_EQ(ReadBitsAt(0, 2, data), 1u);   // Main
  EXPECT_EQ(ReadBitsAt(4, 3, data), 7u);   // FRMRTQ
  // The field has five bits, so 31 is the most it can hold and 62 would not fit.
  EXPECT_EQ(ReadBitsAt(7, 5, data), 31u);  // BITRTQ 62 clamped
  EXPECT_EQ(ReadBitsAt(15, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(16, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(22, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(25, 3, data), 2u);  // MAXBFRAMES = M - 1
  EXPECT_EQ(ReadBitsAt(28, 2, data), 2u);
  EXPECT_EQ(ReadBitsAt(31, 1, data), 1u);
}

// The signalled coded size is the real even size where the decoder derives the coder's
// macroblock count from it (1080 lines, not 1088), else the padded one.
TEST(GetCodecPrivateData, AdvancedCodedSizeIsTheDisplaySizeWhereItCanBe) {
  // With false an odd number of macroblock rows is allowed: 720 lines are 45 rows and stay 720.
  // With true 560 lines, 35 rows, need a 36th and are signalled as 36 * 16 = 576.
  EXPECT_EQ(Vc1SignalledCodedSize(1080, false), 1080);
  EXPECT_EQ(Vc1SignalledCodedSize(1080, true), 1080);  // 68 macroblock rows, an even count
  EXPECT_EQ(Vc1SignalledCodedSize(570, true), 570);    // 36 rows
  EXPECT_EQ(Vc1SignalledCodedSize(560, true), 576);    // 35 rows, coded as 36
  EXPECT_EQ(Vc1SignalledCodedSize(561, false), 562);   // even
  EXPECT_EQ(Vc1SignalledCodedSize(720, false), 720);
}

// Base is interlaced, which makes the stream Advanced. The 19 bytes are a zero byte, the sequence
// header from bit 8 with start code 0x10F, and the entry point from bit 96 with start code 0x10E.
TEST(GetCodecPrivateData, AdvancedSequenceHeaderAndEntryPoint) {
  uint8_t data[kCodecPrivateDataMaxBytes];
  EncoderParams p = Base(kFormatVc1);
  p.bitRate = 8000000;
  ASSERT_EQ(GetCodecPrivateData(&p, data), 19);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(ReadBitsAt(8, 32, data), 0x10Fu);
  EXPECT_EQ(ReadBitsAt(40, 2, data), 3u);
  EXPECT_EQ(ReadBitsAt(42, 3, data), 1u);
  // Sizes are sent as half the size minus one: 720 / 2 - 1 = 359 and 576 / 2 - 1 = 287.
  EXPECT_EQ(ReadBitsAt(56, 12, data), 359u);
  EXPECT_EQ(ReadBitsAt(68, 12, data), 287u);
  EXPECT_EQ(ReadBitsAt(80, 2, data), 3u);  // PULLDOWN, INTERLACE
  EXPECT_EQ(ReadBitsAt(84, 2, data), 2u);  // reserved 1, PSF 0 (decoders refuse PSF streams)
  EXPECT_EQ(ReadBitsAt(88, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(96, 32, data), 0x10Eu);
  EXPECT_EQ(ReadBitsAt(129, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(133, 1, data), 1u);  // FASTUVMC with B pictures
  EXPECT_EQ(ReadBitsAt(145, 1, data), 1u);
  EXPECT_EQ(ReadBitsAt(146, 6, data), 0u);
}

TEST(WriteBitsAt, SetsAndClearsBitsFromTheTop) {
  uint8_t bytes[3] = {0xFF, 0x00, 0xFF};
  // Bit positions count from the top of the first byte. Writing 00001111 at bit 4 clears the low
  // half of byte 0 and sets the high half of byte 1, and the return value 4 + 8 = 12 is the next
  // free position.
  EXPECT_EQ(WriteBitsAt(4, 8, 0x0F, bytes), 12);
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[1], 0xF0);
  // A count of 0 writes nothing and returns the position unchanged.
  EXPECT_EQ(WriteBitsAt(12, 0, 1, bytes), 12);
  EXPECT_EQ(bytes[2], 0xFF);
}

}  // namespace
