// What the H.264 edge-filter checks of both kernel objects share: a model of ISO/IEC 14496-10
// 8.7.2.3-8.7.2.4 that takes alpha, beta and tC0 from the standard's tables by indexA and indexB,
// not from the parameter entry the members read, and the planes, strengths and thresholds the
// cases draw.
#pragma once
#include <cstdint>
#include <cstring>

#include "encoder/kernels/h264_deblock_tables.h"
#include "tests/kernel_checker/checker.h"

namespace h264_edge_check {

constexpr int32_t kStride = 32;
constexpr int32_t kRows = 32;

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

struct Thresholds {
  int32_t indexA, indexB;
  int32_t alpha() const { return kH264Alpha[indexA]; }
  int32_t beta() const { return kH264Beta[indexB]; }
  int32_t tc0(int32_t bS) const { return kH264Tc0[indexA][bS - 1]; }
};

// 8.7.2.3 and 8.7.2.4 on one line of samples: s(i) addresses p_i for i < 0 (p0 = s(-1)) and
// q_i for i >= 0 (q0 = s(0)). True when the line passed filterSamplesFlag.
template <typename At>
bool ModelLine(At s, int32_t bS, bool chroma, const Thresholds& th) {
  if (bS == 0) return false;
  const int32_t p0 = s(-1), p1 = s(-2), q0 = s(0), q1 = s(1);
  const int32_t p2 = chroma ? 0 : s(-3), p3 = chroma ? 0 : s(-4), q2 = chroma ? 0 : s(2), q3 = chroma ? 0 : s(3);
  const int32_t alpha = th.alpha(), beta = th.beta();
  if (!(Abs(p0 - q0) < alpha && Abs(p1 - p0) < beta && Abs(q1 - q0) < beta)) return false;
  const bool ap = !chroma && Abs(p2 - p0) < beta, aq = !chroma && Abs(q2 - q0) < beta;
  if (bS < 4) {
    const int32_t tc0 = th.tc0(bS);
    const int32_t tc = chroma ? tc0 + 1 : tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4 + (p1 - q1) + 4) >> 3));
    s(-1) = static_cast<uint8_t>(Clip3(0, 255, p0 + delta));
    s(0) = static_cast<uint8_t>(Clip3(0, 255, q0 - delta));
    if (ap) s(-2) = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq) s(1) = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
    return true;
  }
  const bool close = Abs(p0 - q0) < ((alpha >> 2) + 2);
  if (!chroma && ap && close) {
    s(-1) = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    s(-2) = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
    s(-3) = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    s(-1) = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (!chroma && aq && close) {
    s(0) = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    s(1) = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
    s(2) = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    s(0) = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
  }
  return true;
}

// A plane of samples near a base value (extremes now and then), so that edges pass and fail
// the threshold tests in all combinations.
inline void FillPlane(checker::Rng& rng, uint8_t* plane) {
  const int32_t base = rng.Chance(4) ? (rng.Chance(2) ? rng.Range(0, 8) : rng.Range(247, 255)) : rng.Range(0, 255);
  // Deltas of -(mask + 1) / 2 .. mask / 2 around the base.
  constexpr uint32_t kMasks[8] = {0, 1, 3, 7, 15, 31, 63, 255};
  const uint32_t mask = kMasks[rng.Range(0, 7)];
  const int32_t step = rng.Chance(2) ? rng.Range(-40, 40) : 0;
  // Only the samples the edges read vary: rows 9-23 at columns 16-31 (horizontal edges) and
  // rows 0-31 at columns 12-19 (vertical edges); the rest stays at the base.
  std::memset(plane, base, kStride * kRows);
  auto fill = [&](int y, int x) {
    const uint32_t r = rng.Next();
    for (int k = 0; k < 4; ++k) {
      const int32_t side = (y >= 20) != (x + k >= 16) ? step : 0;
      const int32_t delta = static_cast<int32_t>((r >> (8 * k)) & mask) - static_cast<int32_t>((mask + 1) / 2);
      plane[y * kStride + x + k] = static_cast<uint8_t>(Clip3(0, 255, base + side + delta));
    }
  };
  for (int y = 9; y < 24; ++y) {
    for (int x = 16; x < 32; x += 4) fill(y, x);
  }
  for (int y = 0; y < 32; ++y) {
    fill(y, 12);
    fill(y, 16);
  }
}

// bS words: bytes 0-3, or 4 in every byte, or every byte 4 or above, or all 0.
inline uint32_t RandomStrengths(checker::Rng& rng, uint32_t* modelWord) {
  uint32_t word = 0;
  switch (rng.Range(0, 7)) {
    case 0: case 1: word = 0x04040404u; break;
    case 2: for (int s = 0; s < 4; ++s) word |= static_cast<uint32_t>(rng.Range(4, 255)) << (8 * s); break;
    case 3: word = 0; break;
    default: for (int s = 0; s < 4; ++s) word |= static_cast<uint32_t>(rng.Range(0, 3)) << (8 * s); break;
  }
  *modelWord = (word & 0xFF) >= 4 ? 0x04040404u : word;
  return word;
}

inline Thresholds RandomThresholds(checker::Rng& rng) {
  if (rng.Chance(4)) return {rng.Range(0, 51), rng.Range(0, 51)};
  const int32_t qp = rng.Range(12, 51);
  return {qp, qp};
}

inline const H264DeblockParams& RecordFor(const Thresholds& th, H264DeblockParams& own) {
  if (th.indexA == th.indexB && th.indexA >= kH264CoderDeblockFirstQp) return H264CoderDeblockParamsFor(th.indexA);
  own = MakeH264DeblockParams(th.indexA, th.indexB);
  return own;
}

enum class Edge { LumaHorizontal, ChromaHorizontal, LumaVertical, ChromaVertical };

// Filters the model's copy of the plane (stride kStride) at p0Start and q0Start as the edge's
// member would; returns the lines that passed the tests (bit per line).
inline int32_t ModelEdge(uint8_t* expected, Edge edge, int32_t p0Start, int32_t q0Start,
                         int32_t rows, uint32_t modelWord, const Thresholds& th) {
  const bool horizontal = edge == Edge::LumaHorizontal || edge == Edge::ChromaHorizontal;
  const bool chroma = edge == Edge::ChromaHorizontal || edge == Edge::ChromaVertical;
  int32_t passed = 0;
  for (int line = 0; line < (horizontal ? 16 : rows); ++line) {
    int32_t segment;
    if (horizontal) segment = line / 4;
    else if (edge == Edge::LumaVertical) segment = rows == 16 ? line / 4 : line / 2;
    else segment = rows == 8 ? line / 2 : line;
    const int32_t b = (modelWord >> (8 * segment)) & 0xFF;
    for (int k = 0; k < (horizontal || !chroma ? 1 : 2); ++k) {
      const int32_t pBase = horizontal ? p0Start + line : p0Start + line * kStride + k;
      const int32_t qBase = horizontal ? q0Start + line : q0Start + line * kStride + k;
      const int32_t step = horizontal ? kStride : (chroma ? 2 : 1);
      if (ModelLine([&](int i) -> uint8_t& {
                      return i < 0 ? expected[pBase + (i + 1) * step] : expected[qBase + i * step];
                    },
                    b, chroma, th)) {
        passed |= 1 << line;
      }
    }
  }
  return passed;
}

// One drawn case: thresholds and their parameter entry, the bS word (and the word the model
// reads), the plane (with the model's copy already filtered) and the edge's position in it.
struct EdgeCase {
  Thresholds th;
  H264DeblockParams own;
  const uint8_t* record;
  uint32_t bS, modelWord;
  int32_t rows, p0Start, q0Start, passed;
  bool apart;
};

inline void DrawEdgeCase(checker::Rng& rng, Edge edge, checker::GuardedBuffer& plane,
                         uint8_t* expected, EdgeCase& c) {
  c.th = RandomThresholds(rng);
  c.record = RecordFor(c.th, c.own).bytes;
  c.bS = RandomStrengths(rng, &c.modelWord);
  plane.ArmGuards();
  FillPlane(rng, plane.data());
  std::memcpy(expected, plane.data(), kStride * kRows);
  const bool horizontal = edge == Edge::LumaHorizontal || edge == Edge::ChromaHorizontal;
  const bool chroma = edge == Edge::ChromaHorizontal || edge == Edge::ChromaVertical;
  // q0 at column 16; p0 next to it, or (as for field macroblock pairs) rows away from it.
  c.apart = rng.Chance(8);
  c.rows = edge == Edge::LumaVertical ? (rng.Chance(2) ? 16 : 8)
           : edge == Edge::ChromaVertical ? (rng.Chance(2) ? 8 : 4) : 0;
  c.q0Start = (horizontal ? 20 : 16) * kStride + 16;
  c.p0Start = horizontal ? (c.apart ? 12 * kStride + 16 : c.q0Start - kStride)
                         : (c.apart ? 16 : c.q0Start) - (chroma ? 2 : 1);
  c.passed = ModelEdge(expected, edge, c.p0Start, c.q0Start, c.rows, c.modelWord, c.th);
}

}  // namespace h264_edge_check
