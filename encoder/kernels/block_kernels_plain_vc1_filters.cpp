// Plain VC-1 overlap smoothing (16-bit reconstructed values) and in-loop filter (8-bit planes).
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// One line across an edge: x0, x1 before it, y0, y1 after it; the sums in 32 bits, the
// results kept to 16 bits without clamping.
inline void SmoothLine(int16_t& x0, int16_t& x1, int16_t& y0, int16_t& y1, int32_t r0,
                       int32_t r1) {
  const int32_t a = x0, b = x1, c = y0, d = y1;
  x0 = static_cast<int16_t>((7 * a + d + r0) >> 3);
  x1 = static_cast<int16_t>((-a + 7 * b + c + d + r1) >> 3);
  y0 = static_cast<int16_t>((a + b + 7 * c - d + r0) >> 3);
  y1 = static_cast<int16_t>((a + 7 * d + r1) >> 3);
}
// Even lines take the rounding pair (4, 3), odd lines (3, 4).
inline int32_t FirstRounding(int32_t line) { return (line & 1) ? 3 : 4; }

// The line filter on P1..P8 at p[-4·step] .. p[3·step] (P5 at p). True when the line counts as
// filtered, which is what lets the third line of a segment open the other three.
bool FilterLine(uint8_t* p, intptr_t step, int32_t pquant) {
  const int32_t p1 = p[-4 * step], p2 = p[-3 * step], p3 = p[-2 * step], p4 = p[-step];
  const int32_t p5 = p[0], p6 = p[step], p7 = p[2 * step], p8 = p[3 * step];
  const int32_t a0 = (2 * (p3 - p6) - 5 * (p4 - p5) + 4) >> 3;
  if (std::abs(a0) >= pquant) return false;
  const int32_t a1 = (2 * (p1 - p4) - 5 * (p2 - p3) + 4) >> 3;
  const int32_t a2 = (2 * (p5 - p8) - 5 * (p6 - p7) + 4) >> 3;
  const int32_t a3 = std::min(std::abs(a1), std::abs(a2));
  if (a3 >= std::abs(a0)) return false;
  const int32_t clip = (p4 - p5) / 2;
  if (clip == 0) return false;
  const int32_t change = (5 * (std::abs(a0) - a3)) >> 3;
  int32_t d = 0;
  if (clip > 0 && a0 < 0) d = std::min(change, clip);
  if (clip < 0 && a0 > 0) d = std::max(-change, clip);
  p[-step] = static_cast<uint8_t>(p4 - d);
  p[0] = static_cast<uint8_t>(p5 + d);
  return true;
}

// `count` segments of four lines; line j starts at first + j·along, and its samples lie `across`
// apart. The third line decides each segment.
void FilterSegments(uint8_t* first, intptr_t along, intptr_t across, int32_t pquant,
                    int32_t count) {
  for (int32_t s = 0; s < count; ++s) {
    uint8_t* segment = first + 4 * s * along;
    if (!FilterLine(segment + 2 * along, across, pquant)) continue;
    FilterLine(segment, across, pquant);
    FilterLine(segment + along, across, pquant);
    FilterLine(segment + 3 * along, across, pquant);
  }
}

}  // namespace

void BlockKernelsPlain::Vc1OverlapSmoothVertical(BlockKernels*, int16_t* left, int16_t* right) {
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t r0 = FirstRounding(k);
    SmoothLine(left[8 * k + 6], left[8 * k + 7], right[8 * k], right[8 * k + 1], r0, 7 - r0);
  }
}

void BlockKernelsPlain::Vc1OverlapSmoothRows(BlockKernels*, int16_t* left, int16_t* right,
                                             int32_t leftStep, int32_t rightStep, int32_t count,
                                             int32_t roundingPhase) {
  const int32_t r0 = roundingPhase ? 4 : 3;
  const intptr_t leftValues = leftStep >> 1, rightValues = rightStep >> 1;  // even steps
  for (int32_t k = 0; k < count; ++k) {
    int16_t* x = left + k * leftValues;
    int16_t* y = right + k * rightValues;
    SmoothLine(x[6], x[7], y[0], y[1], r0, 7 - r0);
  }
}

void BlockKernelsPlain::Vc1OverlapSmoothHorizontal(BlockKernels*, int16_t* upper,
                                                   int16_t* lower) {
  for (int32_t j = 0; j < 8; ++j) {
    const int32_t r0 = FirstRounding(j);
    SmoothLine(upper[j], upper[8 + j], lower[j], lower[8 + j], r0, 7 - r0);
  }
}

void BlockKernelsPlain::Vc1LoopFilterA(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                       int32_t count) {
  FilterSegments(p, 1, stride, pquant, count);
}

void BlockKernelsPlain::Vc1LoopFilterB(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                       int32_t components, int32_t count) {
  if (components & 2) FilterSegments(p, 2, stride, pquant, count);
  if (components & 1) FilterSegments(p + 1, 2, stride, pquant, count);
}

void BlockKernelsPlain::Vc1LoopFilterC(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                       int32_t count) {
  FilterSegments(p + 4, stride, 1, pquant, count);
}

void BlockKernelsPlain::Vc1LoopFilterD(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                       int32_t components, int32_t count) {
  if (components & 2) FilterSegments(p + 8, stride, 2, pquant, count);
  if (components & 1) FilterSegments(p + 9, stride, 2, pquant, count);
}
