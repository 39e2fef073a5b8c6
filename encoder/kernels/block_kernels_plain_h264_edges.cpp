// Plain H.264 edge filters: the normal (bS 1-3) and strong (bS 4) sample filters of the
// in-loop deblocking filter, line by line with the bS byte of the line's segment.
#include <cstddef>
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_edge_bs.h"

namespace {

using P = BlockKernelsPlain;

// Smooths the step between samples on either side of a block edge. The members fetch the strengths
// once, pick one strength byte per segment and pass single lines to the luma or chroma line
// filter, with a step that crosses the edge. The record supplies alpha, beta and, at bytes 3 to 5,
// the clipping bounds for strengths 1 to 3. Filtering is in place, so where nearby edges share
// samples, the order of calls affects the result.
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t Clip(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(Clip(0, 255, v)); }
// Segment 0 is the lowest byte: for 0x04030201, segment 2 has strength 3.
inline int32_t StrengthOf(uint32_t bS, int segment) { return (bS >> (8 * segment)) & 0xFF; }

// One luma line: p_i at p0[-i·step], q_i at q0[i·step].
void FilterLumaLine(uint8_t* p0, uint8_t* q0, ptrdiff_t step, int32_t b, const uint8_t* record) {
  if (b == 0) return;
  const int32_t alpha = record[0], beta = record[1];
  // All eight samples are loaded before any write, so later formulas use unfiltered values. Four
  // samples on both sides must be readable, even for strengths below 4.
  const int32_t p0v = p0[0], p1 = p0[-step], p2 = p0[-2 * step], p3 = p0[-3 * step];
  const int32_t q0v = q0[0], q1 = q0[step], q2 = q0[2 * step], q3 = q0[3 * step];
  // The comparisons are strict, so an alpha or beta of 0 turns filtering off. Larger steps are
  // treated as picture detail and kept.
  if (!(Abs(p0v - q0v) < alpha && Abs(p1 - p0v) < beta && Abs(q1 - q0v) < beta)) return;
  const bool ap = Abs(p2 - p0v) < beta, aq = Abs(q2 - q0v) < beta;
  if (b < 4) {
    const int32_t tc0 = record[2 + b];
    const int32_t tc = tc0 + ap + aq;
    // With p1 = p0 = 60, q0 = q1 = 70 and tc = 3, the raw value is 34 >> 3 = 4, clipped to 3,
    // giving 63 and 67.
    const int32_t delta = Clip(-tc, tc, (4 * (q0v - p0v) + (p1 - q1) + 4) >> 3);
    p0[0] = Clip255(p0v + delta);
    q0[0] = Clip255(q0v - delta);
    // The bound is tc0, not the enlarged tc. The result lies between p1 and an average of samples,
    // so it needs no clipping to 255.
    if (ap) p0[-step] = static_cast<uint8_t>(p1 + Clip(-tc0, tc0, (p2 + ((p0v + q0v + 1) >> 1) - 2 * p1) >> 1));
    if (aq) q0[step] = static_cast<uint8_t>(q1 + Clip(-tc0, tc0, (q2 + ((p0v + q0v + 1) >> 1) - 2 * q1) >> 1));
    return;
  }
  const bool small = Abs(p0v - q0v) < (alpha >> 2) + 2;
  // Each side chooses on its own: three samples change if it is flat and the step is small,
  // otherwise only the nearest one. The weights sum to 8 or 4, so results stay in range.
  if (ap && small) {
    p0[0] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0v + 2 * q0v + q1 + 4) >> 3);
    p0[-step] = static_cast<uint8_t>((p2 + p1 + p0v + q0v + 2) >> 2);
    p0[-2 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0v + q0v + 4) >> 3);
  } else {
    p0[0] = static_cast<uint8_t>((2 * p1 + p0v + q1 + 2) >> 2);
  }
  if (aq && small) {
    q0[0] = static_cast<uint8_t>((p1 + 2 * p0v + 2 * q0v + 2 * q1 + q2 + 4) >> 3);
    q0[step] = static_cast<uint8_t>((p0v + q0v + q1 + q2 + 2) >> 2);
    q0[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0v + p0v + 4) >> 3);
  } else {
    q0[0] = static_cast<uint8_t>((2 * q1 + q0v + p1 + 2) >> 2);
  }
}

// One chroma line: p0, p1, q0, q1 only.
void FilterChromaLine(uint8_t* p0, uint8_t* q0, ptrdiff_t step, int32_t b, const uint8_t* record) {
  if (b == 0) return;
  const int32_t alpha = record[0], beta = record[1];
  const int32_t p0v = p0[0], p1 = p0[-step], q0v = q0[0], q1 = q0[step];
  if (!(Abs(p0v - q0v) < alpha && Abs(p1 - p0v) < beta && Abs(q1 - q0v) < beta)) return;
  if (b < 4) {
    // No p2 or q2 is examined, so the bound is always tc0 + 1.
    const int32_t tc = record[2 + b] + 1;
    const int32_t delta = Clip(-tc, tc, (4 * (q0v - p0v) + (p1 - q1) + 4) >> 3);
    p0[0] = Clip255(p0v + delta);
    q0[0] = Clip255(q0v - delta);
    return;
  }
  p0[0] = static_cast<uint8_t>((2 * p1 + p0v + q1 + 2) >> 2);
  q0[0] = static_cast<uint8_t>((2 * q1 + q0v + p1 + 2) >> 2);
}

}  // namespace

int32_t P::FilterLumaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                    uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  for (int x = 0; x < 16; ++x) FilterLumaLine(p0 + x, q0 + x, stride, StrengthOf(strengths, x >> 2), record);
  // The result is constant and does not tell whether any line changed.
  return 65535;
}

void P::FilterChromaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                   uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  // Stepping by whole rows stays within one component, so interleaved bytes need no separate
  // handling. Four bytes, two chroma pairs, share a strength.
  for (int x = 0; x < 16; ++x) FilterChromaLine(p0 + x, q0 + x, stride, StrengthOf(strengths, x >> 2), record);
}

void P::FilterLumaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                               uint32_t bS, const uint8_t* record, int32_t rows) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  // Eight rows still use all four strengths. Rows must not exceed 16, or the segment index would
  // pass 3 and shift beyond the 32-bit word.
  const int rowsPerSegment = rows == 8 ? 2 : 4;
  for (int y = 0; y < rows; ++y) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * stride;
    FilterLumaLine(p0 + offset, q0 + offset, 1, StrengthOf(strengths, y / rowsPerSegment), record);
  }
}

void P::FilterChromaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                 uint32_t bS, const uint8_t* record, int32_t rows) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  const int rowsPerSegment = rows == 4 ? 1 : 2;
  for (int y = 0; y < rows; ++y) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * stride;
    for (int k = 0; k < 2; ++k) {
      // A step of 2 reaches the neighbour of the same component, and k selects which component is
      // filtered.
      FilterChromaLine(p0 + offset + k, q0 + offset + k, 2, StrengthOf(strengths, y / rowsPerSegment), record);
    }
  }
}
