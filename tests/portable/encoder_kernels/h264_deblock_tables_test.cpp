// The standard's chroma-QP, alpha/beta and tC0 tables held by their properties and the spot
// values the coder relies on, and the threshold records built from them.
#include <gtest/gtest.h>

#include <cmath>

#include "encoder/kernels/h264_deblock_tables.h"
#include "encoder/kernels/h264_edge_bs.h"

TEST(H264DeblockTables, ChromaQpFollowsQpUpTo29ThenSlowsTo39) {
  for (int i = 0; i < 30; ++i) EXPECT_EQ(i, kH264ChromaQp[i]) << i;
  // Starting at 30 makes the first step compare with entry 29, which the loop above has pinned, so
  // the two ranges join without a gap.
  for (int i = 30; i < 52; ++i) {
    EXPECT_LE(kH264ChromaQp[i], i);
    const int step = kH264ChromaQp[i] - kH264ChromaQp[i - 1];
    // The table may pause but never falls or skips a value: from 29 at index 29 to 39 at index 51,
    // exactly ten of the 22 steps are rises.
    EXPECT_TRUE(step == 0 || step == 1) << i;
  }
  EXPECT_EQ(29, kH264ChromaQp[30]);
  EXPECT_EQ(39, kH264ChromaQp[51]);
  EXPECT_EQ(34, kH264ChromaQp[36]);
}

TEST(H264DeblockTables, AlphaAndBetaGrowFromIndex16AlongTheirCurves) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(0, kH264Alpha[i]);
    EXPECT_EQ(0, kH264Beta[i]);
  }
  for (int i = 16; i < 52; ++i) {
    EXPECT_GE(kH264Alpha[i], kH264Alpha[i - 1]);
    EXPECT_GE(kH264Beta[i], kH264Beta[i - 1]);
    // This strict order holds only when both tables are read at the same index; separate indices
    // can reverse it.
    EXPECT_GT(kH264Alpha[i], kH264Beta[i]) << i;
    // alpha' ~ 0.8 (2^(i/6) - 1) within 1.5 %, beta' ~ i/2 - 7, alpha' clipped to 8 bits.
    const double alphaCurve = std::fmin(255.0, 0.8 * (std::pow(2.0, i / 6.0) - 1.0));
    // The tolerance is one unit for rounding plus 1.5 % of the curve. At index 28 the curve gives
    // about 19.5 and the table 20; at index 51 it gives about 289, clipped to 255.
    EXPECT_NEAR(alphaCurve, kH264Alpha[i], 1.0 + 0.015 * alphaCurve) << i;
    EXPECT_NEAR(i / 2.0 - 7.0, kH264Beta[i], 1.5) << i;
  }
  EXPECT_EQ(20, kH264Alpha[28]);
  EXPECT_EQ(7, kH264Beta[28]);
  EXPECT_EQ(255, kH264Alpha[51]);
  EXPECT_EQ(18, kH264Beta[51]);
}

TEST(H264DeblockTables, Tc0RisesWithIndexAndStrength) {
  for (int i = 0; i < 52; ++i) {
    for (int b = 0; b < 3; ++b) {
      if (i < 17) {
        EXPECT_EQ(0, kH264Tc0[i][b]) << i;
      }
      if (i > 0) {
        EXPECT_GE(kH264Tc0[i][b], kH264Tc0[i - 1][b]) << i;
      }
      if (b > 0) {
        EXPECT_GE(kH264Tc0[i][b], kH264Tc0[i][b - 1]) << i;
      }
    }
  }
  EXPECT_EQ(1, kH264Tc0[28][0]);
  EXPECT_EQ(1, kH264Tc0[28][1]);
  EXPECT_EQ(2, kH264Tc0[28][2]);
  EXPECT_EQ(13, kH264Tc0[51][0]);
  EXPECT_EQ(17, kH264Tc0[51][1]);
  EXPECT_EQ(25, kH264Tc0[51][2]);
  // Index 17 is the first that the loop above lets be non-zero, and the strongest column is
  // already 1 there.
  EXPECT_EQ(1, kH264Tc0[17][2]);
  EXPECT_EQ(1, kH264Tc0[23][0]);
}

TEST(H264DeblockTables, CoderRecordsHoldTheTablesAtEachQp) {
  // QP 12 to 51 makes 40 records. The assertion ends the test before the loop reads any record if
  // that count changes.
  ASSERT_EQ(40, kH264CoderDeblockEntries);
  for (int qp = 12; qp <= 51; ++qp) {
    const uint8_t* r = H264CoderDeblockParamsFor(qp).bytes;
    const uint8_t expected[8] = {kH264Alpha[qp], kH264Beta[qp], 0, kH264Tc0[qp][0], kH264Tc0[qp][1],
                                 kH264Tc0[qp][2], kH264Tc0[qp][2], 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], r[i]) << "QP " << qp << " byte " << i;
    // Records for QP 12 to 15 exist but hold zero thresholds; from 16 on both are non-zero.
    EXPECT_EQ(qp >= 16, r[0] != 0 && r[1] != 0) << qp;
  }
  const uint8_t qp28[8] = {20, 7, 0, 1, 1, 2, 2, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(qp28[i], H264CoderDeblockParamsFor(28).bytes[i]);
}

TEST(H264DeblockTables, RecordWithEitherThresholdZeroOpensNothing) {
  // The first index selects alpha and tC0, the second beta. Alpha at 30 is non-zero, yet the zero
  // beta at 10 clears byte 0 too, while the tC0 bytes keep their values.
  const H264DeblockParams betaZero = MakeH264DeblockParams(30, 10);
  EXPECT_EQ(0, betaZero.bytes[0]);
  EXPECT_EQ(0, betaZero.bytes[1]);
  EXPECT_EQ(kH264Tc0[30][2], betaZero.bytes[5]);
  const H264DeblockParams alphaZero = MakeH264DeblockParams(10, 30);
  EXPECT_EQ(0, alphaZero.bytes[0]);
  EXPECT_EQ(0, alphaZero.bytes[1]);
  // With both thresholds non-zero, each is stored unchanged from its own index.
  const H264DeblockParams split = MakeH264DeblockParams(20, 40);
  EXPECT_EQ(kH264Alpha[20], split.bytes[0]);
  EXPECT_EQ(kH264Beta[40], split.bytes[1]);
  EXPECT_LT(split.bytes[0], split.bytes[1]);  // alpha below beta: the decoder's offsets allow it
}

// Every byte value in every position, beside neighbours of 0, 4 and above 4: each byte lowered
// to 4 on its own.
TEST(H264DeblockTables, StrengthWordClampLowersEachByteTo4) {
  for (int position = 0; position < 4; ++position)
    for (uint32_t value = 0; value < 256; ++value)
      for (uint32_t others : {0u, 3u, 4u, 5u, 0x7Bu, 0xFFu}) {
        uint32_t word = 0, expected = 0;
        for (int b = 0; b < 4; ++b) {
          const uint32_t byte = b == position ? value : others;
          word |= byte << (8 * b);
          // For example, value 9 at position 1 among 3s turns 0x03030903 into 0x03030403; a carry
          // or borrow between bytes would show up in a neighbour.
          expected |= (byte > 4 ? 4 : byte) << (8 * b);
        }
        ASSERT_EQ(ClampH264BoundaryStrengths(word), expected) << std::hex << word;
      }
}
