// The mask arithmetic of the deblocking strengths against plain per-block loops, and the threshold
// table against the records it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/h264/h264_deblock_strength.h"

namespace {

// Works upward from byte and mask helpers to coded masks, partition edges, whole edge words and
// the threshold table. Small domains are walked in full, while larger ones use fixed-seed random
// trials, so a failing trial comes back on the next run. A block mask keeps row r, column c in bit
// 4 * r + c, and an edge word keeps one strength byte per segment, segment 0 lowest. This function
// is the slow reference for coded masks: a plain nonzero test per block, widened to the whole
// quadrant under the 8x8 transform.
uint32_t SlowCodedMask(const uint8_t* counts, int32_t gw, bool transform8x8) {
  uint32_t mask = 0;
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      bool coded = counts[r * gw + c] != 0;
      if (transform8x8) {
        // Clearing the low bit gives the quadrant's first row and column, so its four blocks share
        // one answer. A lone count at row 3, column 2 has its origin at (2, 2) and sets bits 10,
        // 11, 14 and 15, mask 0xCC00.
        const int32_t r0 = r & ~1, c0 = c & ~1;
        coded = counts[r0 * gw + c0] || counts[r0 * gw + c0 + 1] || counts[(r0 + 1) * gw + c0] ||
                counts[(r0 + 1) * gw + c0 + 1];
      }
      if (coded) mask |= 1u << (4 * r + c);
    }
  return mask;
}

// Result bit b stands for byte b, counted from the low end. With value 0 at position 1 and 0x80
// elsewhere, the word is 0x80800080 and the expected bits are 1101: a neighbour must neither set
// nor hide the zero byte's bit.
TEST(H264DeblockStrength, NonZeroBytesForEveryValueInEveryPosition) {
  for (int32_t position = 0; position < 4; ++position)
    for (uint32_t value = 0; value < 256; ++value) {
      // The other bytes 0, then 0x80 and 1 (the carries' worst neighbours).
      for (uint32_t others : {0x00u, 0x80u, 0x01u, 0xFFu}) {
        uint32_t word = 0, expected = 0;
        for (int32_t b = 0; b < 4; ++b) {
          const uint32_t byte = b == position ? value : others;
          word |= byte << (8 * b);
          if (byte) expected |= 1u << b;
        }
        ASSERT_EQ(H264NonZeroByteBits(word), expected) << std::hex << word;
      }
    }
}

TEST(H264DeblockStrength, RowsColumnsAndSpreadForEveryMask) {
  for (uint32_t mask = 0; mask < 0x10000; ++mask)
    for (int32_t i = 0; i < 4; ++i) {
      // Both results are packed into the low four bits, whichever row or column was asked for.
      // Mask 0x0010 is the block at row 1, column 0, so row 1 gives 1 and column 0 gives 2.
      uint32_t row = 0, column = 0;
      for (int32_t s = 0; s < 4; ++s) {
        row |= ((mask >> (4 * i + s)) & 1) << s;
        column |= ((mask >> (4 * s + i)) & 1) << s;
      }
      ASSERT_EQ(H264MaskRow(mask, i), row) << mask << " row " << i;
      ASSERT_EQ(H264MaskColumn(mask, i), column) << mask << " column " << i;
    }
  for (uint32_t bits = 0; bits < 16; ++bits) {
    uint32_t word = 0;
    for (int32_t s = 0; s < 4; ++s) word |= ((bits >> s) & 1) << (8 * s);
    EXPECT_EQ(H264SpreadBits(bits), word);
    // Each byte of word is 0 or 1, so the subtraction cannot borrow between bytes: a set bit gives
    // strength 2, a clear one 1. For bits 5, word is 0x00010001 and the strengths are 0x01020102.
    EXPECT_EQ(H264MixedEdgeStrengths(bits), word * 2 + (0x01010101u - word));
  }
}

TEST(H264DeblockStrength, CodedMaskMatchesBlockLoop) {
  // Counts in a wider grid, so that rows are gw apart; sparse, as in real macroblocks.
  const int32_t gw = 12;
  std::mt19937 random(7);
  std::vector<uint8_t> grid(4 * gw);
  for (int32_t trial = 0; trial < 4000; ++trial) {
    for (uint8_t& count : grid) count = random() % 4 == 0 ? static_cast<uint8_t>(random() % 17) : 0;
    if (trial % 7 == 0) grid[random() % grid.size()] = 0x80;  // a lone high bit
    // Each offset starts a 4x4 window in the 12-wide grid. The last one ends at 8 + 3 * 12 + 3 =
    // 47, the grid's final byte, and counts of the neighbouring windows must not leak into the
    // mask.
    for (int32_t offset : {0, 4, 8})
      for (bool t8 : {false, true})
        ASSERT_EQ(H264CodedBlockMask(&grid[offset], gw, t8), SlowCodedMask(&grid[offset], gw, t8))
            << "trial " << trial << " offset " << offset << " 8x8 " << t8;
  }
}

// In the expected byte, the low nibble holds vertical edges and the high nibble horizontal ones,
// with bit 2 of a nibble the middle edge. So 16x8 gives 0x40 and 8x16 gives 0x04. Bit 0 stays
// clear in both nibbles because that edge is the macroblock's border, not an inner one. One split
// quadrant, or one direct quadrant without inference, is enough for all inner edges in both
// directions, 0xEE.
TEST(H264DeblockStrength, InnerMotionEdgesByPartition) {
  struct Case {
    const char* what;
    uint16_t shape;
    uint8_t subShapes, directMask;
    bool inference;
    uint32_t expected;
  } cases[] = {
      {"16x16", 0, 0, 0, true, 0x00},
      {"16x8", 1, 0, 0, true, 0x40},
      {"8x16", 2, 0, 0, true, 0x04},
      {"8x8 whole quadrants", 3, 0, 0, true, 0x44},
      {"8x8 with 4x8", 3, 0x20, 0, true, 0xEE},
      {"direct, 8x8 inference", 3, 0, 0xF, true, 0x44},
      {"direct per block", 3, 0, 0x1, false, 0xEE},
  };
  for (const Case& c : cases) {
    MbRecord m{};
    m.typeFlags = static_cast<uint16_t>(c.shape << 4);
    m.subShapes = c.subShapes;
    m.directMask = c.directMask;
    EXPECT_EQ(H264InnerMotionEdges(m, c.inference), c.expected) << c.what;
  }
}

// Four p blocks and four q blocks, each with its own motion; the edge word against a segment
// by segment evaluation.
TEST(H264DeblockStrength, EdgeWordMatchesSegmentStrengths) {
  std::mt19937 random(11);
  for (bool fieldUnits : {false, true})
    for (int32_t trial = 0; trial < 3000; ++trial) {
      uint8_t pictures[2][8];
      int32_t vectors[2][8];
      for (int32_t list = 0; list < 2; ++list)
        for (int32_t b = 0; b < 8; ++b) {
          // Few picture values and vector components of -4 to 4 make matching pictures and small
          // differences frequent, so trials fall on both sides of the strength decision.
          pictures[list][b] = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random() % 3);
          const int32_t x = static_cast<int32_t>(random() % 9) - 4, y = static_cast<int32_t>(random() % 9) - 4;
          // A vector packs x in the low 16 bits and y in the high 16. The shift is done unsigned
          // because y may be negative, and the mask keeps a negative x from spilling into y.
          vectors[list][b] = (x & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
          // Indices 0 to 3 are the p blocks and 4 to 7 the q blocks facing them. The p side is
          // already filled when b reaches 4, so the copy reads finished values.
          if (b >= 4 && random() % 2) {  // often the same motion as the p block
            pictures[list][b] = pictures[list][b - 4];
            vectors[list][b] = vectors[list][b - 4];
          }
        }
      const H264MotionGrid grid{{pictures[0], pictures[1]}, {vectors[0], vectors[1]}, fieldUnits};
      const uint32_t coded = random() % 16;
      const bool motion = random() % 4 != 0;
      uint32_t expected = 0;
      for (int32_t s = 0; s < 4; ++s) {
        auto units = [&](int32_t v) {
          // The reference doubles y for field vectors and leaves x alone, so a vertical field
          // difference of 2 weighs as 4. The tested call gets the undoubled vectors and the flag
          // instead, and must reach the same strengths.
          return fieldUnits ? (v & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(2 * (v >> 16)) << 16) : v;
        };
        const H264BlockMotion p{{pictures[0][s], pictures[1][s]}, {units(vectors[0][s]), units(vectors[1][s])}};
        const H264BlockMotion q{{pictures[0][4 + s], pictures[1][4 + s]},
                                {units(vectors[0][4 + s]), units(vectors[1][4 + s])}};
        // Coefficients take precedence: a coded segment is 2 whatever its motion. An uncoded one
        // depends on the motion comparison, or is 0 when motion is switched off for the edge.
        const uint32_t bS = ((coded >> s) & 1) ? 2 : motion ? H264MotionStrength(p, q) : 0;
        expected |= bS << (8 * s);
      }
      ASSERT_EQ(H264InterEdgeStrengths(grid, coded, motion, 0, 4, 1), expected)
          << "trial " << trial << " field units " << fieldUnits;
    }
}

// A run is the number of consecutive segments along an edge that share one motion. In a 16x8
// macroblock a vertical edge crosses both partitions, giving 2, while a horizontal edge lies along
// one partition, giving 4.
TEST(H264DeblockStrength, MotionRunsByPartition) {
  struct Case {
    const char* what;
    uint16_t shape;
    uint8_t subShapes, directMask;
    bool inference;
    int32_t vertical, horizontal;  // the runs along a vertical and a horizontal edge
  } cases[] = {
      {"16x16", 0, 0, 0, true, 4, 4},
      {"16x8", 1, 0, 0, true, 2, 4},
      {"8x16", 2, 0, 0, true, 4, 2},
      {"8x8 whole quadrants", 3, 0, 0, true, 2, 2},
      {"8x8 with 8x4", 3, 0x01, 0, true, 1, 1},
      {"direct, 8x8 inference", 3, 0, 0xF, true, 2, 2},
      {"direct per block", 3, 0, 0x1, false, 1, 1},
  };
  for (const Case& c : cases) {
    MbRecord m{};
    m.typeFlags = static_cast<uint16_t>(c.shape << 4);
    m.subShapes = c.subShapes;
    m.directMask = c.directMask;
    EXPECT_EQ(H264MotionRun(m, true, c.inference), c.vertical) << c.what;
    EXPECT_EQ(H264MotionRun(m, false, c.inference), c.horizontal) << c.what;
  }
  MbRecord whole{}, halves{};
  halves.typeFlags = 1 << 4;  // 16x8
  // An edge between two macroblocks can use no longer run than its finer side allows, in either
  // argument order: 4 against 2 gives 2. Along a horizontal edge both sides have runs of 4, so 4
  // remains.
  EXPECT_EQ(H264EdgeMotionRun(whole, halves, true, true), 2);
  EXPECT_EQ(H264EdgeMotionRun(halves, whole, true, true), 2);
  EXPECT_EQ(H264EdgeMotionRun(halves, whole, false, true), 4);
}

// Sides whose motion comes in runs of 2 or 4 segments: the word from the first segment of each
// run equals the word from every segment.
TEST(H264DeblockStrength, EdgeWordOfRunsMatchesEverySegment) {
  std::mt19937 random(13);
  for (int32_t run : {2, 4})
    for (int32_t trial = 0; trial < 3000; ++trial) {
      uint8_t pictures[2][8];
      int32_t vectors[2][8];
      for (int32_t list = 0; list < 2; ++list)
        for (int32_t b = 0; b < 8; ++b) {
          // Ascending b matters, since each block copies its predecessor. The later copy from b -
          // 4 happens at run starts alone, so it cannot break a run: for run 2 those are blocks 4
          // and 6.
          if (b % run != 0) {  // the run's first block's motion
            pictures[list][b] = pictures[list][b - 1];
            vectors[list][b] = vectors[list][b - 1];
            continue;
          }
          pictures[list][b] = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random() % 3);
          const int32_t x = static_cast<int32_t>(random() % 9) - 4, y = static_cast<int32_t>(random() % 9) - 4;
          vectors[list][b] = (x & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
          if (b >= 4 && random() % 2) {
            pictures[list][b] = pictures[list][b - 4];
            vectors[list][b] = vectors[list][b - 4];
          }
        }
      const H264MotionGrid grid{{pictures[0], pictures[1]}, {vectors[0], vectors[1]}, trial % 2 != 0};
      const uint32_t coded = random() % 16;
      ASSERT_EQ(H264InterEdgeStrengths(grid, coded, true, 0, 4, 1, run),
                H264InterEdgeStrengths(grid, coded, true, 0, 4, 1, 1))
          << "trial " << trial << " run " << run << " coded " << coded;
    }
}

TEST(H264DeblockStrength, ThresholdTableFollowsTheOffsets) {
  H264DeblockThresholds table;
  // One table object serves all the pairs, and the return to 0, 0 at the end shows that nothing
  // from the earlier offsets lingers.
  for (auto offsets : {std::pair{0, 0}, std::pair{-12, 6}, std::pair{12, -12}, std::pair{0, 0}}) {
    table.Select(offsets.first, offsets.second);
    for (int32_t qp = 0; qp < 52; ++qp) {
      // The two offsets are added and clamped separately. With -12 and 6, QP 5 gives indices 0 and
      // 11; with 12 and -12, QP 45 gives 51 and 33.
      const H264DeblockParams expected = MakeH264DeblockParams(std::clamp(qp + offsets.first, 0, 51),
                                                               std::clamp(qp + offsets.second, 0, 51));
      for (int32_t i = 0; i < 8; ++i)
        ASSERT_EQ(table.At(static_cast<uint32_t>(qp)).bytes[i], expected.bytes[i])
            << "qp " << qp << " offsets " << offsets.first << "," << offsets.second << " byte " << i;
    }
  }
  // A damaged record's QP reads the last entry, never past the table.
  table.Select(0, 0);
  EXPECT_EQ(table.At(200).bytes[0], table.At(51).bytes[0]);
}

}  // namespace
