// The MPEG-4 part 2 header parsers on hand-made VOL, GOV and VOP headers: increment lengths,
// frame durations, loaded matrices, time bases of B-VOPs and the refused tools.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg4_picture_decoder.h"

namespace {

class Bits {
 public:
  Bits& Put(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      if (count_ % 32 == 0) words_.push_back(0);
      if ((value >> i) & 1) words_.back() |= 1u << (31 - count_ % 32);
      ++count_;
    }
    return *this;
  }
  // Points the decoder's reader at the bits, with zero words after them.
  void Load(Mpeg4PictureDecoder& d) {
    padded_ = words_;
    padded_.resize(padded_.size() + 24, 0);
    d.reader.Init(padded_.data(), int32_t(padded_.size() * 4));
  }

 private:
  std::vector<uint32_t> words_, padded_;
  int32_t count_ = 0;
};

struct VolFields {
  int32_t resolution = 25;
  int32_t fixedIncrement = -1;  // -1: no fixed rate
  int32_t incrementBits = 5;    // as the writer knows it
  int32_t interlaced = 0;
  int32_t quantType = 0;
  std::vector<int32_t> intraValues;  // loaded when not empty (a 0 ends the list)
  int32_t dataPartitioned = 0;
  int32_t resyncDisable = 1;
};

Bits WriteVol(const VolFields& f) {
  Bits b;
  b.Put(0, 1).Put(1, 8).Put(0, 1).Put(1, 4).Put(0, 1);  // ids, square pixels, no control
  b.Put(0, 2).Put(1, 1).Put(uint32_t(f.resolution), 16).Put(1, 1);
  if (f.fixedIncrement >= 0) {
    b.Put(1, 1).Put(uint32_t(f.fixedIncrement), f.incrementBits);
  } else {
    b.Put(0, 1);
  }
  b.Put(1, 1).Put(352, 13).Put(1, 1).Put(288, 13).Put(1, 1);
  b.Put(uint32_t(f.interlaced), 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(uint32_t(f.quantType), 1);
  if (f.quantType) {
    if (f.intraValues.empty()) {
      b.Put(0, 1);
    } else {
      b.Put(1, 1);
      for (int32_t v : f.intraValues) b.Put(uint32_t(v), 8);
    }
    b.Put(0, 1);
  }
  b.Put(1, 1).Put(uint32_t(f.resyncDisable), 1).Put(uint32_t(f.dataPartitioned), 1).Put(0, 1);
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
  for (int32_t i = 1; i < 64; ++i) EXPECT_EQ(d.intraMatrix[t.zigzag[i]], 16) << i;
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(d.interMatrix[i], t.defaultInterMatrix[i]) << i;
  // A list that begins with 0 keeps the default matrix.
  f.intraValues = {0};
  Bits zero = WriteVol(f);
  zero.Load(d);
  ASSERT_TRUE(d.ParseVol());
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(d.intraMatrix[i], t.defaultIntraMatrix[i]) << i;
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
  gov.Put(0, 5).Put(0, 6).Put(1, 1).Put(0, 6).Put(1, 1).Put(0, 1);
  gov.Load(d);
  ASSERT_TRUE(d.ParseGov());
  Bits p;  // P, modulo_time_base "10", increment 2, coded, rounding, thr, quant, f_code
  p.Put(1, 2).Put(2, 2).Put(1, 1).Put(2, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 3).Put(5, 5).Put(1, 3);
  p.Load(d);
  ASSERT_TRUE(d.ParseVop());
  EXPECT_EQ(d.codingType, 2);
  EXPECT_EQ(d.vopTime, 25 + 2);
  Bits bvop;  // B, modulo "0", increment 20
  bvop.Put(2, 2).Put(0, 1).Put(1, 1).Put(20, 5).Put(1, 1).Put(1, 1).Put(0, 3).Put(5, 5).Put(1, 3).Put(1, 3);
  bvop.Load(d);
  ASSERT_TRUE(d.ParseVop());
  EXPECT_EQ(d.codingType, 3);
  EXPECT_EQ(d.vopTime, 20);
  Bits zeroFcode;
  zeroFcode.Put(1, 2).Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 3).Put(5, 5).Put(0, 3);
  zeroFcode.Load(d);
  EXPECT_FALSE(d.ParseVop());
}

}  // namespace
