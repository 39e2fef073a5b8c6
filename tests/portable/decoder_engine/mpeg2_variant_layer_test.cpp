// The MPEG-2 variant's macroblock layer on hand-made bit strings: unary address increments, the
// median and its neighbour rules, and the macroblock header of each picture type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/portable/mpeg_picture_decoder.h"

namespace {

// Bits written as '0'/'1' text into the reader's big-endian words; what follows is 1 bits (no
// start code) unless startCodeAfter, which appends byte-aligned zeros and 0x000001.
class BitString {
 public:
  explicit BitString(const std::string& bits, bool startCodeAfter = false) {
    std::string all = bits;
    if (startCodeAfter) {
      while (all.size() % 8) all += '0';
      all += std::string(23, '0') + "1";
    }
    while (all.size() < 256) all += startCodeAfter ? '0' : '1';
    words_.assign(all.size() / 32 + 4, 0);
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '1') words_[i / 32] |= 0x80000000u >> (i % 32);
    }
    bytes_ = static_cast<int32_t>(all.size() / 8);
  }
  void Load(BitReader* reader) const { reader->Init(words_.data(), bytes_); }

 private:
  std::vector<uint32_t> words_;
  int32_t bytes_ = 0;
};

class VariantProbe : public MpegPictureDecoder {
 public:
  VariantProbe() : MpegPictureDecoder(0) {
    Init();
    streamKind = 2;
  }
  using MpegPictureDecoder::DecodeMacroblockHeaderPrivate;
  using MpegPictureDecoder::Macroblock;
};

struct IncrementCase {
  const char* bits;
  int32_t codingType;
  bool startCodeAfter;
  int32_t increment;
  int32_t consumed;
  int32_t errorCode;
};

TEST(Mpeg2VariantLayer, UnaryIncrements) {
  const IncrementCase cases[] = {
      {"0", 2, false, 1, 1, 0},        {"10", 2, false, 2, 2, 0},  {"110", 3, false, 3, 3, 0},
      {"1111111110", 2, false, 10, 10, 0},
      // I pictures have no increments: every macroblock is coded.
      {"0", 1, false, 1, 0, 0},        {"10", 1, false, 1, 0, 0},
      // The stuffing before a start code ends the slice, in every picture type.
      {"", 1, true, 0, 0, 1},          {"", 2, true, 0, 0, 1},     {"0", 3, true, 0, 0, 1},
  };
  for (const IncrementCase& c : cases) {
    VariantProbe d;
    d.codingType = c.codingType;
    const BitString bits(c.bits, c.startCodeAfter);
    bits.Load(&d.reader);
    EXPECT_EQ(d.DecodeAddressIncrementUnary(), c.increment) << c.bits << " type " << c.codingType;
    EXPECT_EQ(d.reader.BitsConsumed(), c.consumed) << c.bits << " type " << c.codingType;
    EXPECT_EQ(d.errorCode, c.errorCode) << c.bits << " type " << c.codingType;
  }
}

TEST(Mpeg2VariantLayer, MedianOfThree) {
  const int32_t cases[][4] = {{3, -2, 7, 3}, {-2, 7, 3, 3}, {7, 3, -2, 3}, {5, 5, -9, 5}, {0, 0, 0, 0}, {-4, -8, -6, -6}};
  for (const auto& c : cases) EXPECT_EQ(MedianOfThree(c[0], c[1], c[2]), c[3]) << c[0] << " " << c[1] << " " << c[2];
}

TEST(Mpeg2VariantLayer, NeighbourRecords) {
  const int32_t width = 5;
  std::vector<int32_t> columns(4 * width);
  for (int32_t i = 0; i < 4 * width; ++i) columns[i] = 100 + i;
  const int32_t* zero = SelectVariantNeighbours(columns.data(), 0, 0, width).left;
  ASSERT_EQ(zero[0] | zero[1] | zero[2] | zero[3], 0);
  auto column = [&](int32_t x) { return columns.data() + 4 * x; };
  struct Case {
    int32_t x, y;
    const int32_t *left, *above, *aboveRight;
  };
  const Case cases[] = {
      {0, 0, zero, zero, zero},                      // row 0, column 0: nothing to predict from
      {2, 0, column(1), column(1), column(1)},       // row 0: the left one stands for the others
      {4, 0, column(3), column(3), zero},            // row 0, last column: no above-right
      {0, 3, zero, column(0), column(1)},            // column 0: no left
      {2, 3, column(1), column(2), column(3)},       // inside
      {4, 3, column(3), column(4), zero},            // last column: no above-right
  };
  for (const Case& c : cases) {
    const VariantNeighbours n = SelectVariantNeighbours(columns.data(), c.x, c.y, width);
    EXPECT_EQ(n.left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(n.above, c.above) << c.x << "," << c.y;
    EXPECT_EQ(n.aboveRight, c.aboveRight) << c.x << "," << c.y;
  }
}

TEST(Mpeg2VariantLayer, MedianPredictionPlusTheDecodedDifference) {
  // Forward x from 3, -2, 7 (median 3), forward y from 1, 1, -5 (median 1); backward from the
  // second half of each record.
  const int32_t left[4] = {3, 1, -6, 0}, above[4] = {-2, 1, 4, 0}, aboveRight[4] = {7, -5, 2, 0};
  struct Case {
    int32_t s;
    const char* bits;  // motion codes (f_code 1): "1" is 0, "010" +1, "011" -1, "0010" +2
    int32_t x, y;
  };
  const Case cases[] = {{0, "11", 3, 1}, {0, "010" "011", 4, 0}, {1, "0010" "1", 4, 0}, {1, "011" "010", 1, 1}};
  for (const Case& c : cases) {
    VariantProbe d;
    d.codingType = 3;
    const BitString bits(c.bits);
    bits.Load(&d.reader);
    d.PredictMotionVectorMedian(c.s, 0, 0, left, above, aboveRight);
    EXPECT_EQ(d.errorCode, 0) << c.bits;
    EXPECT_EQ(d.Predictor(0, c.s, 0), c.x) << c.bits;
    EXPECT_EQ(d.Predictor(0, c.s, 1), c.y) << c.bits;
    EXPECT_EQ(d.Predictor(1, c.s, 0), c.x) << c.bits;
    EXPECT_EQ(d.Predictor(1, c.s, 1), c.y) << c.bits;
  }
}

struct HeaderCase {
  const char* name;
  int32_t codingType;
  int32_t framePredFrameDct;
  const char* bits;
  int32_t pattern;  // -1: the header is refused
  int32_t type;
  int32_t dctType;
  int32_t consumed;
  int32_t errorCode;
};

TEST(Mpeg2VariantLayer, MacroblockHeaders) {
  const HeaderCase cases[] = {
      // I: mcbpc "1" (intra, cbpc 0), cbpy "11" (all luma blocks).
      {"i_intra", 1, 1, "1" "11", 60, 0x01, 0, 3, 0},
      // I: mcbpc "010" (intra, cbpc 2), cbpy "0011" (no luma block), dct_type 1.
      {"i_intra_field_dct", 1, 0, "010" "0011" "1", 2, 0x01, 1, 8, 0},
      // P: mcbpc "1" (inter, cbpc 0), cbpy "11" inverted to no luma block, frame motion.
      {"p_inter_nothing_coded", 2, 0, "1" "11" "0" "0", 0, 0x0A, 0, 5, 0},
      {"p_inter_field_motion_refused", 2, 0, "1" "11" "0" "1", -1, 0x0A, 0, 5, 4},
      // P: mcbpc "00011" (intra, cbpc 0), cbpy "0011" (none).
      {"p_intra", 2, 1, "00011" "0011", 0, 0x01, 0, 9, 0},
      // P: mcbpc "011" (inter with quantiser, cbpc 0), cbpy "11" -> none, quantiser 5.
      {"p_inter_quant", 2, 1, "011" "11" "00101", 0, 0x1A, 0, 10, 0},
      // P: mcbpc "0011" (inter, cbpc 1), cbpy "0011" inverted to all luma blocks.
      {"p_inter_all", 2, 1, "0011" "0011", 61, 0x0A, 0, 8, 0},
      // B: macroblock_type "0011" (forward, pattern), coded_block_pattern "111" (60).
      {"b_forward", 3, 1, "0011" "111", 60, 0x0A, 0, 7, 0},
      // B: "00011" intra, whose pattern is read too; dct_type 1, no motion bit.
      {"b_intra", 3, 0, "00011" "111" "1", 60, 0x01, 1, 9, 0},
      // B: "10" interpolated without pattern: nothing else but the motion bit.
      {"b_interpolated", 3, 0, "10" "0" "0", 0, 0x0C, 0, 4, 0},
      // Invalid codes.
      {"p_bad_mcbpc", 2, 1, "000000000", -1, 0, 0, 0, 4},
      {"b_bad_type", 3, 1, "000000", -1, 0, 0, 0, 4},
  };
  for (const HeaderCase& c : cases) {
    VariantProbe d;
    d.codingType = c.codingType;
    d.framePredFrameDct = c.framePredFrameDct;
    const BitString bits(c.bits);
    bits.Load(&d.reader);
    VariantProbe::Macroblock mb;
    const int32_t pattern = d.DecodeMacroblockHeaderPrivate(mb);
    EXPECT_EQ(pattern, c.pattern) << c.name;
    EXPECT_EQ(d.errorCode, c.errorCode) << c.name;
    EXPECT_EQ(d.reader.BitsConsumed(), c.consumed) << c.name;
    if (c.pattern >= 0) {
      EXPECT_EQ(mb.type, c.type) << c.name;
      EXPECT_EQ(mb.dctType, c.dctType) << c.name;
      EXPECT_EQ(mb.motionType, 2) << c.name;
    }
  }
}

}  // namespace
