// Small rules of the H.264 coder: the mb_qp_delta wrap, the chroma quantiser index, Median3 and
// the boundary-strength masks offered to the decoder.
#include <gtest/gtest.h>

#include "encoder/coders/h264/h264_deblock.h"
#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/core/macroblock_record.h"

namespace {

TEST(H264CoderRules, QpDeltaWrapsIntoTheCodedRangeAndKeepsTheDecodedQp) {
  // Neighbouring indices may differ by up to 39 (the coarsest step on a budget overrun, then
  // the row's own): every difference is written within -26..+25 and decodes to the same QP.
  for (int32_t previous = 0; previous <= 39; ++previous) {
    for (int32_t q = 0; q <= 39; ++q) {
      const int32_t delta = H264PictureCoder::WrapQpDelta(q - previous);
      EXPECT_GE(delta, -26);
      EXPECT_LE(delta, 25);
      const int32_t decodedQp = ((previous + 12) + delta + 52) % 52;  // subclause 7.4.5
      EXPECT_EQ(decodedQp, q + 12) << previous << " -> " << q;
    }
  }
  EXPECT_EQ(H264PictureCoder::WrapQpDelta(25), 25);
  EXPECT_EQ(H264PictureCoder::WrapQpDelta(26), -26);
  EXPECT_EQ(H264PictureCoder::WrapQpDelta(-26), -26);
  EXPECT_EQ(H264PictureCoder::WrapQpDelta(-27), 25);
  EXPECT_EQ(H264PictureCoder::WrapQpDelta(-39), 13);
}

TEST(H264CoderRules, ChromaIndexFollowsTable815) {
  // Index q is QP q + 12; below QP 30 chroma takes the luma QP.
  EXPECT_EQ(H264PictureCoder::ChromaIndex(0), 0);
  EXPECT_EQ(H264PictureCoder::ChromaIndex(17), 17);
  EXPECT_EQ(H264PictureCoder::ChromaIndex(18), 17);  // QP 30 -> 29
  EXPECT_EQ(H264PictureCoder::ChromaIndex(22), 20);  // QP 34 -> 32
  EXPECT_EQ(H264PictureCoder::ChromaIndex(39), 27);  // QP 51 -> 39
  EXPECT_EQ(H264PictureCoder::ChromaIndex(45), 27);
}

TEST(H264CoderRules, Median3) {
  EXPECT_EQ(Median3(1, 2, 3), 2);
  EXPECT_EQ(Median3(3, 1, 2), 2);
  EXPECT_EQ(Median3(-4, 9, 0), 0);
  EXPECT_EQ(Median3(5, 5, -1), 5);
  EXPECT_EQ(Median3(0, 0, 0), 0);
}

// Grid entries: (mode, total_coeff).
TEST(H264DeblockStrength, EdgeNonZeroMaskReadsOnlyTheCounts) {
  const uint8_t p[8] = {9, 0, 9, 0, 9, 2, 9, 0};
  const uint8_t q[8] = {9, 0, 9, 1, 9, 0, 9, 0};
  EXPECT_EQ(EdgeNonZeroMask(p, q, 1), 0x00FFFF00u);
  // Entries step apart: a grid row of four entries.
  uint8_t grid[2][32] = {};
  grid[0][2 * 4 * 3 + 1] = 1;  // p entry 3
  grid[1][2 * 4 * 1 + 1] = 5;  // q entry 1
  EXPECT_EQ(EdgeNonZeroMask(grid[0], grid[1], 4), 0xFF00FF00u);
}

TEST(H264DeblockStrength, MixedEdgePairsFullRateEntriesWithHalfRateOnes) {
  const uint8_t half[4] = {0, 1, 0, 0};
  const uint8_t full[8] = {};
  EXPECT_EQ(ComputeDeblockStrength(half, full, 1), 0x0000FFFFu);
  const uint8_t half2[4] = {0, 0, 0, 0};
  const uint8_t full2[8] = {0, 0, 0, 0, 0, 3, 0, 0};
  EXPECT_EQ(ComputeDeblockStrength(half2, full2, 1), 0x00FF0000u);
}

TEST(H264DeblockStrength, VectorsDifferByFourQuarterSamples) {
  EXPECT_EQ(VectorsDiffer(PackVector(0, 0), PackVector(4, 0), 0), 0xFFFFFFFFu);
  EXPECT_EQ(VectorsDiffer(PackVector(3, 3), PackVector(0, 0), 0), 0u);
  EXPECT_EQ(VectorsDiffer(PackVector(-2, 5), PackVector(1, 1), 0), 0xFFFFFFFFu);
  EXPECT_EQ(VectorsDiffer(PackVector(1, 1), PackVector(1, 1), 4), 0xFFFFFFFFu);
}

}  // namespace
