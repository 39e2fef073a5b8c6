/*
 * Checks the bits that the MPEG header and block writers produce against codes written out by
 * hand. A test fills the parameters, lets one writer function run on a fresh Writer, and then
 * takes the result either as whole bytes or as the exact bit string. Headers followed by further
 * data are read back field by field with a TestBitReader, whose skipped widths must add up to the
 * syntax before the field of interest. Each Writer serves one output, since reading the result
 * flushes it.
 */
#include "encoder/core/mpeg_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/core/mpeg_block_writers.h"
#include "tests/portable/encoder_core/recording_sink.h"

namespace {

// Joins a BitWriter to a word buffer and a recording sink. The members are built before the
// constructor body runs, so words and sink exist when bw takes their addresses.
struct Writer {
  Writer() {
    bw.Attach(words.data());
    bw.Reset(&sink);
  }
  std::vector<uint8_t> Finish() {
    bw.Flush(true);
    return sink.stream;
  }
  std::string Bits() {
    // The length must be taken before Finish, because the flush pads to a whole byte. Full pending
    // words count 32 bits each and the open word its used bits: 11 bits written leave freeBits at
    // 21, and 32 - 21 = 11. Words already passed to the sink are not counted, so this suits short
    // outputs.
    const int32_t n = static_cast<int32_t>(32 * (bw.PendingBytes() / 4) + (32 - bw.freeBits()));
    Finish();
    return BitString(sink.stream, 0, static_cast<size_t>(n));
  }
  std::vector<uint32_t> words = std::vector<uint32_t>(kBitWriterBufferWords + 2);
  RecordingSink sink;
  BitWriter bw;
};

EncoderParams Mpeg2Params() {
  EncoderParams p;
  p.format = kFormatMpeg2;
  p.width = 720;
  p.height = 576;
  p.frameRateIndex = 6;
  p.bitRate = 8000000;
  p.vbvBufferSize = 112;
  p.chromaFormat = 1;
  p.derived.profileLevel = 0x48;
  p.derived.aspectCode = 3;
  return p;
}

// The pairs have distinct values, so a swapped or dropped byte shows. The table has four rows, the
// last two zero, so pairs must not exceed 4.
EncodeFrame CaptionFrame(int32_t pairs) {
  EncodeFrame f;
  f.pictureType = 1;
  f.captionCount = pairs;
  const uint8_t bytes[4][2] = {{0xA0, 0xA1}, {0xB0, 0xB1}};
  for (int32_t i = 0; i < pairs; ++i) {
    f.captions[i][0] = bytes[i][0];
    f.captions[i][1] = bytes[i][1];
  }
  return f;
}

TEST(PictureUserData, AtscFormForMpeg2AndDvd) {
  for (int32_t subMode : {kSubModeNone, kSubModeDvd}) {
    Writer w;
    EncoderParams p = Mpeg2Params();
    p.subMode = subMode;
    WritePictureUserData(&w.bw, p, CaptionFrame(2));
    // 0xC2 holds the pair count 2 in its low five bits. Each pair is preceded by 0xFC, and a
    // single 0xFF closes the list.
    EXPECT_EQ(w.Finish(), (std::vector<uint8_t>{0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, 0xC2, 0xFF, 0xFC, 0xA0, 0xA1,
                                                0xFC, 0xB0, 0xB1, 0xFF}));
  }
}

TEST(PictureUserData, ShortFormElsewhereAndNothingWithoutPairs) {
  const struct {
    int32_t format, subMode;
  } cases[] = {{kFormatMpeg2, kSubModeSvcd}, {kFormatMpeg2, kSubModeVideoCd}, {kFormatMpeg1, 0}, {kFormatMpeg2Variant, 0}};
  for (const auto& c : cases) {
    Writer w;
    EncoderParams p = Mpeg2Params();
    p.format = c.format;
    p.subMode = c.subMode;
    WritePictureUserData(&w.bw, p, CaptionFrame(2));
    EXPECT_EQ(w.Finish(), (std::vector<uint8_t>{0, 0, 1, 0xB2, 0x11, 0x06, 0xA0, 0xA1, 0xB0, 0xB1}));
  }
  // Without pairs not even the start code may appear.
  Writer w;
  WritePictureUserData(&w.bw, Mpeg2Params(), CaptionFrame(0));
  EXPECT_TRUE(w.Finish().empty());
}

TEST(SequenceHeader, HalvedRatesUseTheExtensionInMpeg2Only) {
  EncoderParams p = Mpeg2Params();
  p.frameRateIndex = 1;  // 12.5 fps
  Writer w;
  WriteMpegSequenceHeader(&w.bw, p);
  const std::vector<uint8_t> s = w.Finish();
  TestBitReader r(s);
  r.Read(32 + 24 + 4);
  EXPECT_EQ(r.Read(4), 3u);  // 25 fps
  EXPECT_EQ(r.Read(18), 20000u);
  // Sequence extension: frame_rate_extension_d is the last field, 1.
  size_t ext = 12;
  while (!(s[ext] == 0 && s[ext + 1] == 0 && s[ext + 2] == 1 && s[ext + 3] == 0xB5)) ++ext;
  TestBitReader e(s, ext);
  e.Read(32);
  EXPECT_EQ(e.Read(4), 1u);
  EXPECT_EQ(e.Read(8), 0x48u);
  // Skips the 31 bits between the profile and frame_rate_extension_d. The decoder divides by that
  // field plus 1, so 25 fps with a value of 1 gives 12.5.
  e.Read(1 + 2 + 2 + 2 + 12 + 1 + 8 + 1 + 2);
  EXPECT_EQ(e.Read(5), 1u);
  // A display extension follows at once.
  size_t display = ext + 4;
  while (!(s[display] == 0 && s[display + 1] == 0 && s[display + 2] == 1 && s[display + 3] == 0xB5)) ++display;
  EXPECT_EQ(s[display + 4] >> 4, 2);
}

TEST(SequenceHeader, BitRateRoundsUpAndSplitsIntoTheExtension) {
  // The unit is 400 bit/s, rounded up, so 401 already needs 2.
  EXPECT_EQ(MpegBitRateValue(1), 1);
  EXPECT_EQ(MpegBitRateValue(400), 1);
  EXPECT_EQ(MpegBitRateValue(401), 2);
  EXPECT_EQ(MpegBitRateValue(80000000), 200000);
  EncoderParams p = Mpeg2Params();
  p.bitRate = 80000000;  // 200000 = 0x30D40: 18 low bits 0x30D40 & 0x3FFFF, extension 0
  p.vbvBufferSize = 2000;
  Writer w;
  WriteSequenceExtension(&w.bw, p);
  const std::vector<uint8_t> s = w.Finish();
  TestBitReader r(s);
  r.Read(32 + 4 + 8 + 1 + 2 + 2 + 2);
  EXPECT_EQ(r.Read(12), 0u);
  r.Read(1);
  EXPECT_EQ(r.Read(8), 1u);  // 2000 >> 10
}

TEST(SliceHeader, VerticalPositionExtensionAbove2800Lines) {
  // Rows count from 0 and the start code from 1, so row 174 gives 0xAF. A height of exactly 2800
  // still has no extension. At 2816, row 130 puts 130 >> 7 = 1 in three extra bits before the
  // quantiser 5 (00101), which makes 0x25.
  const struct {
    int32_t format, height, row;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {kFormatMpeg2, 2800, 174, {0, 0, 1, 0xAF, 0x28}},
      {kFormatMpeg2, 2816, 130, {0, 0, 1, 0x03, 0x25, 0x00}},  // 130 & 127 = 2, then 001, 01001, 0
      {kFormatMpeg1, 2800, 3, {0, 0, 1, 0x04, 0x28}},
  };
  for (const auto& c : cases) {
    Writer w;
    EncoderParams p = Mpeg2Params();
    p.format = c.format;
    p.height = c.height;
    WriteSliceHeader(&w.bw, p, c.row, 5);
    EXPECT_EQ(w.Finish(), c.bytes) << c.height << " " << c.row;
  }
}

TEST(PictureHeader, Mpeg1HasNoCodingExtensionAndTakesItsFCodes) {
  EncoderParams p = Mpeg2Params();
  p.format = kFormatMpeg1;
  EncodeFrame f;
  f.pictureType = 3;
  f.temporalReference = 5;
  f.fCode[0][0] = 2;
  f.fCode[1][0] = 3;
  Writer w;
  WriteMpegPictureHeader(&w.bw, p, f, 0x1234);
  // 0x00000100, TR 0000000101, type 011, vbv 0x1234, 0 010, 0 011, extra 0
  EXPECT_EQ(w.Bits(), "00000000000000000000000100000000" "0000000101" "011" "0001001000110100" "0010" "0011" "0");
  p.format = kFormatMpeg2;
  Writer w2;
  WriteMpegPictureHeader(&w2.bw, p, f, 0x1234);
  const std::vector<uint8_t> s = w2.Finish();
  // In MPEG-2 both f_code fields here are fixed at 111, whatever the frame holds. The header ends
  // after 70 bits, padded to 9 bytes, so the coding extension's start code fills bytes 9 to 12.
  EXPECT_EQ(BitString(s, 32 + 10 + 3 + 16, 9), "011101110");
  EXPECT_EQ(s[11], 1);
  EXPECT_EQ(s[12], 0xB5);
}

// Block writers: escapes, first coefficients, end of block.
std::vector<int32_t> IdentityScan() {
  // Scan position equals block index, so the tests can read runs directly from the index they set.
  std::vector<int32_t> s(64);
  for (int32_t i = 0; i < 64; ++i) s[i] = i;
  return s;
}

TEST(BlockWriters, Mpeg1EscapesOfLargeLevels) {
  const std::vector<int32_t> scan = IdentityScan();
  for (int32_t level : {200, -200}) {
    int16_t block[64] = {};
    block[3] = static_cast<int16_t>(level);  // a run of 3
    Writer w;
    WriteInterCoefficientsMpeg1(&w.bw, block, scan.data(), 0, 3);
    // Escape, run 3 in six bits, level, end of block. Beyond 127 MPEG-1 adds a leading byte: 0
    // then 200, or 128 then 256 - 200 = 56. MPEG-2 uses 12 bits of two's complement instead.
    const std::string expect = std::string("000001") + "000011" + (level > 0 ? "00000000" "11001000" : "10000000" "00111000") + "10";
    EXPECT_EQ(w.Bits(), expect) << level;
    Writer w2;
    WriteInterCoefficientsMpeg2(&w2.bw, block, scan.data(), 0, 3);
    EXPECT_EQ(w2.Bits(), std::string("000001") + "000011" + (level > 0 ? "000011001000" : "111100111000") + "10");
  }
}

TEST(BlockWriters, FirstCoefficientCodes) {
  const std::vector<int32_t> scan = IdentityScan();
  int16_t block[64] = {};
  block[0] = -1;
  Writer w;
  WriteInterCoefficientsMpeg2(&w.bw, block, scan.data(), 0, 0);
  // A first coefficient of magnitude 1 with no run is just 1 and the sign, a code that would clash
  // with the end of block later on.
  EXPECT_EQ(w.Bits(), "11" "10");
  block[0] = 2;
  Writer w2;
  WriteInterCoefficientsMpeg2(&w2.bw, block, scan.data(), 0, 0);
  EXPECT_EQ(w2.Bits(), "01000" "10");
}

TEST(BlockWriters, IntraDcOnlyBlocks) {
  const std::vector<int32_t> scan = IdentityScan();
  int16_t block[64] = {};
  Writer w;
  WriteIntraAcB14(&w.bw, block, scan.data(), 1, 0, 0, 0);
  // The DC size is 0, so its code stands without difference bits: 100 for luma here, 00 for chroma
  // below. The end of block differs by table, 10 or 0110.
  EXPECT_EQ(w.Bits(), "100" "10");
  Writer w2;
  WriteIntraAcB15(&w2.bw, block, scan.data(), 1, 0, 0, 1);
  EXPECT_EQ(w2.Bits(), "00" "0110");
}

TEST(BlockWriters, AddressIncrementEscapes) {
  // An escape stands for 33, but 33 itself has its own code, so 66 takes one escape and 67 takes
  // two.
  const struct {
    int32_t n;
    const char* bits;
  } cases[] = {{1, "1"}, {33, "00000011000"}, {34, "00000001000" "1"}, {66, "00000001000" "00000011000"},
               {67, "00000001000" "00000001000" "1"}};
  for (const auto& c : cases) {
    Writer w;
    WriteAddressIncrement(&w.bw, c.n);
    EXPECT_EQ(w.Bits(), c.bits) << c.n;
  }
}

TEST(BlockWriters, MotionVectorWrapAndCodes) {
  // For fCode 1 the range is -16 to 15 and values outside it wrap by 32; each higher fCode doubles
  // both and adds a residual bit.
  const struct {
    int32_t delta, fCode;
    const char* bits;
  } cases[] = {
      {0, 1, "1"},
      {1, 1, "010"},
      {-1, 1, "011"},
      {-16, 1, "00000011001"},  // -high stays: motion_code 16, negative
      {16, 1, "00000011001"},   // wraps to -16
      {-17, 1, "00000011010"},  // wraps to +15
      {3, 2, "0010" "0"},       // r_size 1: a = 4, m = 2, residual 0
      {4, 2, "0010" "1"},
  };
  for (const auto& c : cases) {
    Writer w;
    WriteMotionVectorMpeg(&w.bw, c.delta, c.fCode);
    EXPECT_EQ(w.Bits(), c.bits) << c.delta << " f" << c.fCode;
  }
}

TEST(BlockWriters, ExtendedMotionVectorsReachMagnitude32) {
  // For fCode 2 the differences 32 and -32 are equal modulo 64 and must share one code. Odd values
  // such as 17 have a code of their own, with no residual bit after it.
  const struct {
    int32_t delta, fCode;
    const char* bits;
  } cases[] = {{0, 2, "1"}, {-32, 2, "0000000000101"}, {32, 2, "0000000000101"}, {17, 2, "00000010110"}};
  for (const auto& c : cases) {
    Writer w;
    WriteMotionVectorExtended(&w.bw, c.delta, c.fCode);
    EXPECT_EQ(w.Bits(), c.bits) << c.delta;
  }
}

TEST(BlockWriters, CodedBlockPatternZeroIsTheLongCode) {
  Writer w;
  WriteCodedBlockPattern(&w.bw, 0);
  EXPECT_EQ(w.Bits(), "000000001");
}

}  // namespace
