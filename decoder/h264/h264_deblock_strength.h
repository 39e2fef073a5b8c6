// Boundary strengths of a macroblock's edges, four segments at a time, from 16-bit masks of the
// blocks that hold coefficients and from the motion grids; and the threshold records by average
// QP for one slice's filter offsets, built once and looked up per edge.
//
// Masks have bit 4r + c for the luma 4x4 block in row r, column c of a macroblock. Strength words
// hold segment s in byte s, as the edge filters take them.
#pragma once
#include <algorithm>
#include <cstdint>

#include "decoder/h264/h264_mb_record.h"
#include "decoder/h264/h264_motion_strength.h"
#include "encoder/kernels/h264_deblock_tables.h"

// Bit i (0 to 3) set where byte i of v is not 0.
inline uint32_t H264NonZeroByteBits(uint32_t v) {
  // The high bit of each byte: set by the carry of the low seven bits or by the byte's own.
  const uint32_t high = (((v & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | v) & 0x80808080u;
  // Bits 0, 8, 16 and 24 gathered into bits 21 to 24 (the products do not overlap).
  return (((high >> 7) * 0x00204081u) >> 21) & 0xFu;
}

// Bit s of a 4-bit value moved to bit 8s: a strength word of 1 where the bit is set.
inline uint32_t H264SpreadBits(uint32_t bits) { return (bits * 0x00204081u) & 0x01010101u; }

// Column c of a mask (bits 4s + c) as bits s.
inline uint32_t H264MaskColumn(uint32_t mask, int32_t c) {
  const uint32_t v = (mask >> c) & 0x1111u;
  return (v | v >> 3 | v >> 6 | v >> 9) & 0xFu;
}
// Row r of a mask as bits s.
inline uint32_t H264MaskRow(uint32_t mask, int32_t r) { return (mask >> (4 * r)) & 0xFu; }

// The coded-block mask of a macroblock whose 4x4 counts start at counts, rows gridWidth apart. With
// the 8x8 transform a quadrant's four blocks count as coded when any of them is.
inline uint32_t H264CodedBlockMask(const uint8_t* counts, int32_t gridWidth, bool transform8x8) {
  uint32_t mask = 0;
  for (int32_t r = 0; r < 4; ++r) {
    const uint8_t* row = counts + r * gridWidth;
    const uint32_t v = static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                       static_cast<uint32_t>(row[2]) << 16 | static_cast<uint32_t>(row[3]) << 24;
    mask |= H264NonZeroByteBits(v) << (4 * r);
  }
  if (!transform8x8) return mask;
  // Each quadrant's OR lands on its first block (bits 0, 2, 8, 10), then fills the quadrant.
  const uint32_t any = (mask | mask >> 1 | mask >> 4 | mask >> 5) & 0x0505u;
  return any * 0x33u;
}

// The internal edges (1 to 3) of an inter macroblock across which its motion may change: bit e
// for vertical edge e, bit 4 + e for horizontal edge e. Elsewhere inside the macroblock the
// blocks share one partition's motion and bS is 0 without coefficients.
inline uint32_t H264InnerMotionEdges(const MbRecord& m, bool direct8x8Inference) {
  const int32_t shape = (m.typeFlags & kMbShapeMask) >> 4;  // 0 16x16, 1 16x8, 2 8x16, 3 8x8
  if (shape == 0) return 0;
  if (shape == 3 && (m.subShapes != 0 || (m.directMask != 0 && !direct8x8Inference))) return 0xEEu;
  return (shape != 1 ? 0x04u : 0u) | (shape != 2 ? 0x40u : 0u);
}

// The motion grids that the strengths compare: per list the picture index (0xFF none) and the
// vector (x low 16 bits, y high) of each 4x4 block.
struct H264MotionGrid {
  const uint8_t* picture[2];
  const int32_t* mv[2];
  bool fieldUnits;  // vectors in field units (field pictures): y counts double in frame units
};

// The motion strength (0 or 1) between grid blocks p and q whose motion is not the same.
inline uint32_t H264DifferentGridMotionStrength(const H264MotionGrid& g, int32_t p, int32_t q) {
  auto frameUnits = [&](int32_t v) {
    if (!g.fieldUnits) return v;
    return (v & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(2 * (v >> 16)) << 16);
  };
  const H264BlockMotion mp{{g.picture[0][p], g.picture[1][p]}, {frameUnits(g.mv[0][p]), frameUnits(g.mv[1][p])}};
  const H264BlockMotion mq{{g.picture[0][q], g.picture[1][q]}, {frameUnits(g.mv[0][q]), frameUnits(g.mv[1][q])}};
  return H264MotionStrength(mp, mq);
}

// The motion strength (0 or 1) between grid blocks p and q.
inline uint32_t H264GridMotionStrength(const H264MotionGrid& g, int32_t p, int32_t q) {
  // Most neighbouring blocks share their motion: 0 from four compares.
  if (g.mv[0][p] == g.mv[0][q] && g.mv[1][p] == g.mv[1][q] && g.picture[0][p] == g.picture[0][q] &&
      g.picture[1][p] == g.picture[1][q])
    return 0;
  return H264DifferentGridMotionStrength(g, p, q);
}

// How many neighbouring segments of an edge side lie in one partition of macroblock m and so
// share its motion: 4, 2 (segments 0-1 and 2-3) or 1. Along a vertical edge the segments are
// rows, along a horizontal edge columns.
inline int32_t H264MotionRun(const MbRecord& m, bool vertical, bool direct8x8Inference) {
  const int32_t shape = (m.typeFlags & kMbShapeMask) >> 4;  // 0 16x16, 1 16x8, 2 8x16, 3 8x8
  if (shape == 0 || shape == (vertical ? 2 : 1)) return 4;
  if (shape != 3) return 2;
  return m.subShapes != 0 || (m.directMask != 0 && !direct8x8Inference) ? 1 : 2;
}

// The run shared by both sides of an edge between p and q (the same record inside a macroblock).
inline int32_t H264EdgeMotionRun(const MbRecord& p, const MbRecord& q, bool vertical, bool direct8x8Inference) {
  return std::min(H264MotionRun(p, vertical, direct8x8Inference), H264MotionRun(q, vertical, direct8x8Inference));
}

__attribute__((always_inline)) inline bool H264SameGridMotion(const H264MotionGrid& g, int32_t p, int32_t q) {
  return (g.mv[0][p] == g.mv[0][q]) & (g.mv[1][p] == g.mv[1][q]) & (g.picture[0][p] == g.picture[0][q]) &
         (g.picture[1][p] == g.picture[1][q]);
}

// The motion strengths (0 or 1) of the segments s in bits uncoded between the blocks
// p + s * step and q + s * step, as a strength word; other segments 0. Segments in runs of
// `run` (4, 2 or 1) share their motion on both sides: the first of a run stands for all of it.
inline uint32_t H264EdgeMotionStrengths(const H264MotionGrid& g, uint32_t uncoded, int32_t p, int32_t q,
                                        int32_t step, int32_t run = 1) {
  if (run == 4) {
    // One partition on each side (the usual case between 16x16 and skipped macroblocks).
    if (H264SameGridMotion(g, p, q)) return 0;
    return H264DifferentGridMotionStrength(g, p, q) * H264SpreadBits(uncoded);
  }
  // Which segments (or runs) differ at all, without branches: most share their motion and stop
  // here.
  uint32_t differ = 0, runs = uncoded;
  if (run == 2) {
    differ = static_cast<uint32_t>(!H264SameGridMotion(g, p, q)) |
             static_cast<uint32_t>(!H264SameGridMotion(g, p + 2 * step, q + 2 * step)) << 2;
    runs = (uncoded | uncoded >> 1) & 0x5u;  // a run counts where any of its segments is uncoded
  } else {
    for (int32_t s = 0; s < 4; ++s)
      differ |= static_cast<uint32_t>(!H264SameGridMotion(g, p + s * step, q + s * step)) << s;
  }
  const uint32_t runSpread = run == 2 ? 0x0101u : 0x01u;
  uint32_t word = 0;
  for (differ &= runs; differ; differ &= differ - 1) {
    const int32_t s = __builtin_ctz(differ);
    word |= H264DifferentGridMotionStrength(g, p + s * step, q + s * step) * (runSpread << (8 * s));
  }
  return word & H264SpreadBits(uncoded);
}

// The strength word of an edge between two inter macroblocks of one kind (or inside one): 2 for
// segments with coefficients on either side (bits of coded), else the motion strength of the
// blocks p + s * step and q + s * step when motion is set, else 0; run as for
// H264EdgeMotionStrengths. Inlined at every edge: most edges end at the first test.
__attribute__((always_inline)) inline uint32_t H264InterEdgeStrengths(const H264MotionGrid& g, uint32_t coded,
                                                                      bool motion, int32_t p, int32_t q,
                                                                      int32_t step, int32_t run = 1) {
  const uint32_t word = H264SpreadBits(coded) << 1;
  if (!motion || coded == 0xF) return word;
  // One partition on each side with the same motion: the usual edge between skipped macroblocks.
  if (run == 4 && H264SameGridMotion(g, p, q)) return word;
  return word | H264EdgeMotionStrengths(g, ~coded & 0xFu, p, q, step, run);
}

// The strength word of an edge between a frame and a field macroblock, neither intra: 2 with
// coefficients, else 1.
inline uint32_t H264MixedEdgeStrengths(uint32_t coded) {
  return H264SpreadBits(coded) << 1 | H264SpreadBits(~coded & 0xFu);
}

// Threshold records by average QP for the filter offsets last selected. Rebuilt only when a
// slice brings other offsets; indexes above 51 (from damaged records) read entry 51.
class H264DeblockThresholds {
 public:
  void Select(int32_t alphaOffset, int32_t betaOffset) {
    if (built_ && alphaOffset == alphaOffset_ && betaOffset == betaOffset_) return;
    for (int32_t qp = 0; qp < 52; ++qp)
      records_[qp] = MakeH264DeblockParams(std::clamp(qp + alphaOffset, 0, 51), std::clamp(qp + betaOffset, 0, 51));
    alphaOffset_ = alphaOffset;
    betaOffset_ = betaOffset;
    built_ = true;
  }
  const H264DeblockParams& At(uint32_t qpAverage) const { return records_[std::min(qpAverage, 51u)]; }

 private:
  H264DeblockParams records_[52];
  int32_t alphaOffset_ = 0, betaOffset_ = 0;
  bool built_ = false;
};
