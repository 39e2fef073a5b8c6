// VC-1 overlap smoothing and in-loop filter at every level: the worked lines of their rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// Runs each test once per kernel level. The overlap tests use left and right as 8x8 blocks of
// 16-bit samples in row order; the loop filter tests use plane as bytes with a stride of 16.
class Vc1FilterTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  // 128 bytes are all 64 samples of a block, so checks away from the edge can expect 0. plane is
  // not cleared here: each loop filter test first writes the samples it checks.
  Vc1FilterTest() : k(GetParam()) {
    std::memset(left.data(), 0, 128);
    std::memset(right.data(), 0, 128);
  }
  TestKernels k;
  AlignedArray<int16_t, 64> left, right;
  AlignedArray<uint8_t, 16 * 32> plane;
};

// in[0] and in[1] lie before the edge, in[2] and in[3] after it. The rounding pair alternates
// between neighbouring lines, hence two expected results.
struct OverlapLine {
  int16_t in[4], even[4], odd[4];  // results with the pair (4, 3) and with (3, 4)
};
// The first line tells the rounding pairs apart: its first output is (7 * 0 + 4 + 4) >> 3 = 1 with
// rounding 4, but (7 * 0 + 4 + 3) >> 3 = 0 with 3. The flat lines must come back unchanged, and
// the one at 1000 shows that results are not clamped to 8 bits.
constexpr OverlapLine kOverlapLines[] = {
    {{0, 0, 0, 4}, {1, 0, 0, 3}, {0, 1, -1, 4}},
    {{0, 0, 8, 8}, {1, 2, 6, 7}, {1, 2, 6, 7}},
    {{-37, -37, -37, -37}, {-37, -37, -37, -37}, {-37, -37, -37, -37}},
    {{1000, 1000, 1000, 1000}, {1000, 1000, 1000, 1000}, {1000, 1000, 1000, 1000}},
};

TEST_P(Vc1FilterTest, OverlapLinesAlongAVerticalEdge) {
  for (const OverlapLine& line : kOverlapLines) {
    for (int r = 0; r < 8; ++r) {
      left[8 * r + 6] = line.in[0];
      left[8 * r + 7] = line.in[1];
      right[8 * r] = line.in[2];
      right[8 * r + 1] = line.in[3];
    }
    k.t().Vc1OverlapSmoothVertical(&k.object, left, right);
    for (int r = 0; r < 8; ++r) {
      const int16_t* e = r % 2 == 0 ? line.even : line.odd;
      EXPECT_EQ(e[0], left[8 * r + 6]) << r;
      EXPECT_EQ(e[1], left[8 * r + 7]) << r;
      EXPECT_EQ(e[2], right[8 * r]) << r;
      EXPECT_EQ(e[3], right[8 * r + 1]) << r;
      // Smoothing changes two columns on each side of the edge, so these two columns keep the
      // constructor's zeros through every line.
      EXPECT_EQ(0, left[8 * r]);
      EXPECT_EQ(0, right[8 * r + 2]);
    }
  }
}

TEST_P(Vc1FilterTest, OverlapLinesAcrossAHorizontalEdge) {
  // The kernel takes just the two rows above the edge, so upper is 16 samples. Across a horizontal
  // edge the rounding pair alternates by column, not by row.
  AlignedArray<int16_t, 16> upper;
  for (const OverlapLine& line : kOverlapLines) {
    std::memset(right.data(), 0, 128);
    for (int j = 0; j < 8; ++j) {
      upper[j] = line.in[0];
      upper[8 + j] = line.in[1];
      right[j] = line.in[2];
      right[8 + j] = line.in[3];
    }
    k.t().Vc1OverlapSmoothHorizontal(&k.object, upper, right);
    for (int j = 0; j < 8; ++j) {
      const int16_t* e = j % 2 == 0 ? line.even : line.odd;
      EXPECT_EQ(e[0], upper[j]);
      EXPECT_EQ(e[1], upper[8 + j]);
      EXPECT_EQ(e[2], right[j]);
      EXPECT_EQ(e[3], right[8 + j]);
      EXPECT_EQ(0, right[16 + j]);
    }
  }
}

TEST_P(Vc1FilterTest, RowsFromEvenAndOddLinesEqualTheVerticalEdge) {
  for (int i = 0; i < 64; ++i) {
    left[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    right[i] = static_cast<int16_t>((i * 53) % 180 - 90);
  }
  AlignedArray<int16_t, 64> left2, right2;
  std::memcpy(left2.data(), left.data(), 128);
  std::memcpy(right2.data(), right.data(), 128);
  k.t().Vc1OverlapSmoothVertical(&k.object, left, right);
  // The strides count bytes: 32 is two rows of 8 samples, so this call does the four even rows and
  // the next, starting one row down, the four odd ones. The last argument selects the rounding, 1
  // for even rows and 0 for odd.
  k.t().Vc1OverlapSmoothRows(&k.object, left2, right2, 32, 32, 4, 1);
  k.t().Vc1OverlapSmoothRows(&k.object, left2 + 8, right2 + 8, 32, 32, 4, 0);
  EXPECT_EQ(0, std::memcmp(left.data(), left2.data(), 128));
  EXPECT_EQ(0, std::memcmp(right.data(), right2.data(), 128));
}

// Eight samples across a vertical luma edge on every row of a 16-row run (4 segments).
struct FilterLine {
  uint8_t in[8];
  int32_t pquant;
  uint8_t out[8];
};
// With P1 to P8 as the samples, line one gives (2 * (P3 - P6) - 5 * (P4 - P5) + 4) >> 3 = 34 >> 3
// = 4. That is below pquant 8, so P4 and P5 move by 5 * 4 / 8 = 2; pquant 4 or 1 leaves them, as 4
// is not less. In line four the move would be 5 * 5 / 8 = 3, but half the step, 5 / 2 = 2, limits
// it.
constexpr FilterLine kFilterLines[] = {
    {{100, 100, 100, 100, 110, 110, 110, 110}, 8, {100, 100, 100, 102, 108, 110, 110, 110}},
    {{100, 100, 100, 100, 110, 110, 110, 110}, 4, {100, 100, 100, 100, 110, 110, 110, 110}},
    {{100, 100, 100, 100, 110, 110, 110, 110}, 1, {100, 100, 100, 100, 110, 110, 110, 110}},
    {{100, 100, 100, 90, 95, 94, 94, 94}, 31, {100, 100, 100, 92, 93, 94, 94, 94}},
    {{130, 130, 130, 110, 100, 100, 100, 100}, 8, {130, 130, 130, 110, 100, 100, 100, 100}},
};

TEST_P(Vc1FilterTest, LoopFilterLinesAtBothEdges) {
  for (const FilterLine& line : kFilterLines) {
    for (int r = 0; r < 16; ++r) std::memcpy(plane + 16 * r, line.in, 8);
    // The vertical-edge call takes the address of P1, four samples before the edge; the
    // horizontal-edge call below takes the row of P5, just after it. Four segments of four lines
    // cover all 16.
    k.t().Vc1LoopFilterC(&k.object, plane, 16, line.pquant, 4);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(0, std::memcmp(plane + 16 * r, line.out, 8)) << r;
    // The same line down 16 columns across a horizontal edge.
    for (int i = 0; i < 8; ++i) std::memset(plane + 16 * i, line.in[i], 16);
    k.t().Vc1LoopFilterA(&k.object, plane + 16 * 4, 16, line.pquant, 4);
    for (int i = 0; i < 8; ++i) {
      for (int c = 0; c < 16; ++c) EXPECT_EQ(line.out[i], plane[16 * i + c]);
    }
  }
}

// Row 2 is the third line of the single four-line segment. Its outcome holds for the other three,
// which are then filtered or left whatever their own samples say.
TEST_P(Vc1FilterTest, ThirdLineDecidesTheSegment) {
  const FilterLine& step = kFilterLines[0];      // filtered
  const FilterLine& sameSign = kFilterLines[4];  // counts as filtered, unchanged itself
  // Third line unchanged-but-filtered: the others are filtered.
  for (int r = 0; r < 4; ++r) std::memcpy(plane + 16 * r, r == 2 ? sameSign.in : step.in, 8);
  k.t().Vc1LoopFilterC(&k.object, plane, 16, 8, 1);
  EXPECT_EQ(0, std::memcmp(plane + 0, step.out, 8));
  EXPECT_EQ(0, std::memcmp(plane + 32, sameSign.out, 8));
  // Third line with |P4 - P5| <= 1: the segment stays.
  const uint8_t flat[8] = {100, 100, 100, 101, 100, 100, 100, 100};
  // Half of P4 - P5 = 1 truncates to 0, so there is nothing to correct in the third line, and the
  // step rows stay although they would be filtered on their own.
  for (int r = 0; r < 4; ++r) std::memcpy(plane + 16 * r, r == 2 ? flat : step.in, 8);
  k.t().Vc1LoopFilterC(&k.object, plane, 16, 8, 1);
  EXPECT_EQ(0, std::memcmp(plane + 0, step.in, 8));
}

TEST_P(Vc1FilterTest, ChromaComponentsTouchTheirOwnBytes) {
  const FilterLine& step = kFilterLines[0];
  for (int components = 0; components < 4; ++components) {
    for (int r = 0; r < 8; ++r) {
      // Chroma bytes are interleaved in pairs, so the edge lies between bytes 7 and 8 of a row.
      // Both components get the same step, which makes a filter that touches the wrong one
      // visible.
      for (int i = 0; i < 8; ++i) plane[16 * r + 2 * i] = plane[16 * r + 2 * i + 1] = step.in[i];
    }
    // Bit 2 of components enables the even bytes and bit 1 the odd ones; 0 must change nothing.
    // Two segments cover the 8 rows.
    k.t().Vc1LoopFilterD(&k.object, plane, 16, 8, components, 2);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ((components & 2) ? 102 : 100, plane[16 * r + 6]);
      EXPECT_EQ((components & 1) ? 102 : 100, plane[16 * r + 7]);
      EXPECT_EQ((components & 2) ? 108 : 110, plane[16 * r + 8]);
      EXPECT_EQ((components & 1) ? 108 : 110, plane[16 * r + 9]);
    }
    for (int i = 0; i < 8; ++i) std::memset(plane + 16 * i, step.in[i], 16);
    k.t().Vc1LoopFilterB(&k.object, plane + 16 * 4, 16, 8, components, 2);
    for (int c = 0; c < 16; ++c) {
      const bool on = (c % 2 == 0) ? (components & 2) : (components & 1);
      EXPECT_EQ(on ? 102 : 100, plane[16 * 3 + c]) << c;
      EXPECT_EQ(on ? 108 : 110, plane[16 * 4 + c]) << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Vc1FilterTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
