// The MPEG-4 part 2 header parsers on hand-made VOL, GOV and VOP headers: increment lengths,
// frame durations, loaded matrices, time bases of B-VOPs and the refused tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg4_picture_decoder.h"

namespace {

// Builds a header bit by bit, most significant bit first, in native 32-bit words rather than in a
// byte stream. Put returns the object, so a header reads as one chain of value and width pairs in
// syntax order.
class Bits {
 public:
  // Writes the low n bits of value, highest of them first. Higher bits are dropped without notice,
  // so a width too small for its value yields a different header, and n = 0 writes nothing.
  Bits& Put(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      // A new zeroed word starts at each multiple of 32, so only the one bits need setting: bit 0
      // of the stream lands in bit 31 of the first word, bit 33 in bit 30 of the second.
      if (count_ % 32 == 0) words_.push_back(0);
      if ((value >> i) & 1) words_.back() |= 1u << (31 - count_ % 32);
      ++count_;
    }
    return *this;
  }
  // Points the decoder's reader at the bits, with zero words after them.
  void Load(Mpeg4PictureDecoder& d) {
    // The padded copy is a member, so the words given to the reader last as long as this object;
    // keep it alive until parsing ends. words_ itself stays unpadded.
    padded_ = words_;
    padded_.resize(padded_.size() + 24, 0);
    // The size is in bytes and counts the padding, so a parser that looks a little past the last
    // written bit still reads zeros inside the buffer.
    d.reader.Init(padded_.data(), int32_t(padded_.size() * 4));
  }

 private:
  std::vector<uint32_t> words_, padded_;
  int32_t count_ = 0;
};

// The defaults describe a plain progressive version 1 VOL that the parser accepts; a test changes
// just the fields it is about.
struct VolFields {
  int32_t resolution = 25;
  int32_t fixedIncrement = -1;  // -1: no fixed rate
  // Must agree with resolution when fixedIncrement is written: 25 needs 5 bits for 0 to 24, 30000
  // needs 15. A wrong width shifts every field after it.
  int32_t incrementBits = 5;    // as the writer knows it
  int32_t interlaced = 0;
  int32_t quantType = 0;
  std::vector<int32_t> intraValues;  // loaded when not empty (a 0 ends the list)
  int32_t dataPartitioned = 0;
  int32_t resyncDisable = 1;
  // Version 2 VOLs only: sprite_enable (2 bits) and its GMC fields.
  int32_t verid = 1, sprite = 0, points = 0, accuracy = 0, brightness = 0;
};

// Writes the fields in the order ParseVol reads them. The version decides the layout: with verid 1
// the sprite field is one bit and the quarter-sample, newpred and reduced-resolution bits are
// absent.
Bits WriteVol(const VolFields& f) {
  Bits b;
  b.Put(0, 1).Put(1, 8);  // random_accessible_vol, video_object_type_indication
  if (f.verid == 1) {
    b.Put(0, 1);
  } else {
    b.Put(1, 1).Put(uint32_t(f.verid), 4).Put(1, 3);
  }
  b.Put(1, 4).Put(0, 1);  // square pixels, no control parameters
  // Rectangular shape, then the time resolution between two marker bits.
  b.Put(0, 2).Put(1, 1).Put(uint32_t(f.resolution), 16).Put(1, 1);
  if (f.fixedIncrement >= 0) {
    b.Put(1, 1).Put(uint32_t(f.fixedIncrement), f.incrementBits);
  } else {
    b.Put(0, 1);
  }
  b.Put(1, 1).Put(352, 13).Put(1, 1).Put(288, 13).Put(1, 1);
  // The 1 after the interlaced flag disables overlapped block motion compensation.
  b.Put(uint32_t(f.interlaced), 1).Put(1, 1);
  if (f.verid == 1) {
    b.Put(0, 1);
  } else {
    b.Put(uint32_t(f.sprite), 2);
    if (f.sprite == 2) b.Put(uint32_t(f.points), 6).Put(uint32_t(f.accuracy), 2).Put(uint32_t(f.brightness), 1);
  }
  // The leading 0 says that samples have the usual 8 bits.
  b.Put(0, 1).Put(uint32_t(f.quantType), 1);
  if (f.quantType) {
    if (f.intraValues.empty()) {
      b.Put(0, 1);
    } else {
      b.Put(1, 1);
      for (int32_t v : f.intraValues) b.Put(uint32_t(v), 8);
    }
    // No inter matrix is loaded, so the parser has to fall back on its default.
    b.Put(0, 1);
  }
  if (f.verid != 1) b.Put(0, 1);  // quarter_sample
  // The leading 1 disables the complexity estimation header, which would otherwise follow here.
  b.Put(1, 1).Put(uint32_t(f.resyncDisable), 1).Put(uint32_t(f.dataPartitioned), 1);
  if (f.verid != 1) b.Put(0, 2);  // newpred, reduced resolution
  b.Put(0, 1);
  return b;
}

struct IncrementCase {
  int32_t resolution, bits;
};
class IncrementLengths : public ::testing::TestWithParam<IncrementCase> {};

TEST_P(IncrementLengths, AreTheBitsResolutionMinusOneNeeds) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.resolution = GetParam().resolution;
  Bits b = WriteVol(f);
  b.Load(d);
  ASSERT_TRUE(d.ParseVol());
  EXPECT_EQ(d.timeBits, GetParam().bits);
}

// The cases sit around powers of two: 32 needs 5 bits for 31, while 33 needs 6 for 32. Resolution
// 1 leaves 0 to code, yet the increment still takes one bit.
INSTANTIATE_TEST_SUITE_P(Vol, IncrementLengths,
                         ::testing::Values(IncrementCase{30000, 15}, IncrementCase{25, 5},
                                           IncrementCase{1, 1}, IncrementCase{2, 1},
                                           IncrementCase{32, 5}, IncrementCase{33, 6},
                                           IncrementCase{65535, 16}));

TEST(Mpeg4Vol, FixedIncrementGivesTheFrameDuration) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.resolution = 30000;
  f.incrementBits = 15;
  f.fixedIncrement = 1001;
  Bits b = WriteVol(f);
  b.Load(d);
  ASSERT_TRUE(d.ParseVol());
  // The duration is in units of 100 ns: 1001 * 10000000 / 30000 = 333666.67, with the fraction cut
  // off.
  EXPECT_EQ(d.frameDuration, 333666);
  EXPECT_EQ(d.displayWidth, 352);
  EXPECT_EQ(d.displayHeight, 288);
}

TEST(Mpeg4Vol, LoadedMatrixRepeatsItsLastValueAfterAZero) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.quantType = 1;
  f.intraValues = {8, 16, 0};
  Bits b = WriteVol(f);
  b.Load(d);
  ASSERT_TRUE(d.ParseVol());
  EXPECT_EQ(d.intraMatrix[0], 8);
  // Values arrive in zigzag order but are stored by raster position, hence the index through the
  // table. The 0 ends the list and 16 fills the remaining positions.
  for (int32_t i = 1; i < 64; ++i) EXPECT_EQ(d.intraMatrix[t.zigzag[i]], 16) << i;
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(d.interMatrix[i], t.defaultInterMatrix[i]) << i;
  // A list that begins with 0 keeps the default matrix.
  f.intraValues = {0};
  // The same decoder parses again, so this also shows that the matrix loaded before is replaced
  // and does not linger.
  Bits zero = WriteVol(f);
  zero.Load(d);
  ASSERT_TRUE(d.ParseVol());
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(d.intraMatrix[i], t.defaultIntraMatrix[i]) << i;
  // Fixed values pin the tables themselves, which the comparisons above take as given.
  EXPECT_EQ(t.defaultIntraMatrix[0], 8);
  EXPECT_EQ(t.defaultIntraMatrix[63], 45);
  EXPECT_EQ(t.defaultInterMatrix[63], 33);
}

TEST(Mpeg4Vol, RefusesToolsItCannotDecode) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.dataPartitioned = 1;
  Bits b = WriteVol(f);
  b.Load(d);
  EXPECT_FALSE(d.ParseVol());
  EXPECT_EQ(d.volAccepted, 0);
}

TEST(Mpeg4Vol, TakesInterlacedVols) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.interlaced = 1;
  Bits b = WriteVol(f);
  b.Load(d);
  EXPECT_TRUE(d.ParseVol());
  EXPECT_EQ(d.interlaced, 1);
}

// GOV at 0 s; a P-VOP one second later; a B-VOP between them keeps the earlier time base.
TEST(Mpeg4Vop, BVopUsesTheEarlierTimeBase) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  Bits vol = WriteVol(f);
  vol.Load(d);
  ASSERT_TRUE(d.ParseVol());
  Bits gov;
  // Hours, minutes, marker, seconds, then the closed and broken-link flags.
  gov.Put(0, 5).Put(0, 6).Put(1, 1).Put(0, 6).Put(1, 1).Put(0, 1);
  gov.Load(d);
  ASSERT_TRUE(d.ParseGov());
  Bits p;  // P, modulo_time_base "10", increment 2, coded, rounding, thr, quant, f_code
  // The modulo bits "10" add one second, 25 ticks, to the GOV's time, and the increment adds 2.
  // The increment is 5 bits wide because the VOL parsed first has a resolution of 25.
  p.Put(1, 2).Put(2, 2).Put(1, 1).Put(2, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 3).Put(5, 5).Put(1, 3);
  p.Load(d);
  ASSERT_TRUE(d.ParseVop());
  EXPECT_EQ(d.codingType, 2);
  EXPECT_EQ(d.vopTime, 25 + 2);
  Bits bvop;  // B, modulo "0", increment 20
  // A B-VOP has no rounding bit and carries two f_codes, forward and backward.
  bvop.Put(2, 2).Put(0, 1).Put(1, 1).Put(20, 5).Put(1, 1).Put(1, 1).Put(0, 3).Put(5, 5).Put(1, 3).Put(1, 3);
  bvop.Load(d);
  ASSERT_TRUE(d.ParseVop());
  EXPECT_EQ(d.codingType, 3);
  // Counted from second 0, the base before the P-VOP moved it; the newer base would give 45.
  EXPECT_EQ(d.vopTime, 20);
  Bits zeroFcode;
  // A P-VOP that differs from the valid layout in its last field: an f_code of 0 is refused.
  zeroFcode.Put(1, 2).Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 3).Put(5, 5).Put(0, 3);
  zeroFcode.Load(d);
  EXPECT_FALSE(d.ParseVop());
}

struct SpriteVolCase {
  const char* name;
  int32_t sprite, points, accuracy, brightness;
  bool accepted;
};
class SpriteVols : public ::testing::TestWithParam<SpriteVolCase> {};

TEST_P(SpriteVols, TakeGmcWithUpToThreePointsOnly) {
  const SpriteVolCase& c = GetParam();
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.verid = 2;
  f.sprite = c.sprite;
  f.points = c.points;
  f.accuracy = c.accuracy;
  f.brightness = c.brightness;
  Bits b = WriteVol(f);
  b.Load(d);
  ASSERT_EQ(d.ParseVol(), c.accepted);
  // A refused VOL promises nothing about its fields, so they are compared only after acceptance.
  if (!c.accepted) return;
  EXPECT_EQ(d.spriteEnable, c.sprite);
  EXPECT_EQ(d.warpingPoints, c.points);
  EXPECT_EQ(d.warpingAccuracy, c.accuracy);
}

INSTANTIATE_TEST_SUITE_P(
    Vol, SpriteVols,
    ::testing::Values(SpriteVolCase{"none", 0, 0, 0, 0, true},
                      SpriteVolCase{"gmc_three_points", 2, 3, 3, 0, true},
                      SpriteVolCase{"gmc_one_point", 2, 1, 0, 0, true},
                      SpriteVolCase{"gmc_no_point", 2, 0, 1, 0, true},
                      SpriteVolCase{"static_sprite", 1, 0, 0, 0, false},
                      SpriteVolCase{"gmc_four_points", 2, 4, 3, 0, false},
                      SpriteVolCase{"gmc_brightness_change", 2, 3, 3, 1, false}),
    [](const ::testing::TestParamInfo<SpriteVolCase>& info) { return std::string(info.param.name); });

// A warping-point difference as the sprite trajectory codes it: its length code, its bits
// (negative values offset by 2^length - 1), a marker.
void PutTrajectoryValue(Bits& b, int32_t v) {
  // The length is the number of bits in the magnitude: 0 for 0, 2 for 3, 14 for 16383, the largest
  // magnitude the table of codes covers.
  int32_t length = 0;
  while ((std::abs(v) >> length) != 0) ++length;
  static const char* kLengthCodes[15] = {"00",     "010",     "011",      "100",       "101",
                                         "110",    "1110",    "11110",    "111110",    "1111110",
                                         "11111110", "111111110", "1111111110", "11111111110",
                                         "111111111110"};
  for (const char* c = kLengthCodes[length]; *c; ++c) b.Put(uint32_t(*c - '0'), 1);
  // Positive values start with a 1 bit and negative ones with a 0, which tells the signs apart: at
  // length 2, 3 is sent as 3 and -3 as -3 + 4 - 1 = 0. Zero sends no bits here.
  if (length > 0) b.Put(uint32_t(v > 0 ? v : v + (1 << length) - 1), length);
  b.Put(1, 1);
}

// An S-VOP of a three-point VOL: every difference of every length comes back, and the VOP's
// quantiser and f_code after them are read where they are.
TEST(Mpeg4Vop, SVopKeepsItsThreeWarpingPoints) {
  Mpeg4PictureDecoder d(0);
  d.Init();
  VolFields f;
  f.verid = 2;
  f.sprite = 2;
  f.points = 3;
  f.accuracy = 3;
  Bits vol = WriteVol(f);
  vol.Load(d);
  ASSERT_TRUE(d.ParseVol());
  // Each row holds du and dv in turn for three points. Pairs such as 31 and -32, or 4095 and
  // -4096, lie on either side of a change in length.
  const int32_t values[][6] = {{0, 1, -1, 2, -3, 4},
                               {-7, 8, 31, -32, 100, -200},
                               {16383, -16383, 4095, -4096, 5, -6}};
  for (const auto& v : values) {
    Bits sv;  // S, modulo "0", increment 3, coded, rounding 1, thr 0
    sv.Put(3, 2).Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 1).Put(1, 1).Put(0, 3);
    for (int32_t k = 0; k < 6; ++k) PutTrajectoryValue(sv, v[k]);
    sv.Put(9, 5).Put(2, 3);
    sv.Load(d);
    ASSERT_TRUE(d.ParseVop());
    EXPECT_EQ(d.codingType, 4);
    EXPECT_EQ(d.roundingType, 1);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(d.warpDu[k], v[2 * k]) << k;
      EXPECT_EQ(d.warpDv[k], v[2 * k + 1]) << k;
    }
    // These fields follow the trajectory directly, so one bit too many or too few read from any
    // difference would spoil them.
    EXPECT_EQ(d.vopQuant, 9);
    EXPECT_EQ(d.fcodeForward, 2);
  }
  // Without GMC an S-VOP is refused.
  Mpeg4PictureDecoder plain(0);
  // A fresh decoder, so that no GMC state from the VOL above can make the S-VOP acceptable.
  plain.Init();
  Bits pv = WriteVol(VolFields{});
  pv.Load(plain);
  ASSERT_TRUE(plain.ParseVol());
  Bits sv;
  sv.Put(3, 2).Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 3).Put(9, 5).Put(1, 3);
  sv.Load(plain);
  EXPECT_FALSE(plain.ParseVop());
}

}  // namespace
