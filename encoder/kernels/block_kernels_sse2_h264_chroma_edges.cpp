// SSE2 H.264 chroma edge filters. The horizontal edge takes its 16 interleaved bytes in two
// 8-lane halves of 16-bit values and keeps nothing in the scratch, so the decoder's kernel object
// can share it; the vertical edge takes four rows of both components per pass. The strong filter
// runs only for the word that is 4 in every byte (callers split mixed words).
// The short loops over rows and registers are unrolled: left as loops, their arrays of vectors
// stay in memory.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_edge_bs.h"
#include "encoder/kernels/h264_edge_lanes.h"

namespace {

using S2 = BlockKernelsSse2;

struct Sse2 {
  using V = __m128i;
  static V Zero() { return _mm_setzero_si128(); }
  static V Splat(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Sar1(V a) { return _mm_srai_epi16(a, 1); }
  static V Sar2(V a) { return _mm_srai_epi16(a, 2); }
  static V Sar3(V a) { return _mm_srai_epi16(a, 3); }
  static V Shl2(V a) { return _mm_slli_epi16(a, 2); }
  static V Min(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm_max_epi16(a, b); }
  static V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
};

inline int32_t StrengthOf(uint32_t strengths, int segment) { return (strengths >> (8 * segment)) & 0xFF; }
// tc0 + 1 of a bS byte from 1 to 4 (4 only inside a word that is not all 4: record byte 6).
// Without a test on b (a branch on data): lanes of bS 0 are masked off in any case.
inline int32_t Tc1Of(const uint8_t* record, int32_t b) { return record[2 + b] + 1; }

// Lanes 0-3 the first value, lanes 4-7 the second.
inline __m128i Halves(int32_t first, int32_t second) {
  return _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(first)), _mm_set1_epi16(static_cast<int16_t>(second)));
}
// Lane pairs (Cb, Cr) of four rows.
inline __m128i RowPairs(int32_t a, int32_t b, int32_t c, int32_t d) {
  return _mm_set_epi16(static_cast<int16_t>(d), static_cast<int16_t>(d), static_cast<int16_t>(c),
                       static_cast<int16_t>(c), static_cast<int16_t>(b), static_cast<int16_t>(b),
                       static_cast<int16_t>(a), static_cast<int16_t>(a));
}

inline __m128i LoadWords4(const uint8_t* p) {
  uint32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128());
}
// Words of two rows (low and high half) back to bytes at a and b.
inline void StoreRows(uint8_t* a, uint8_t* b, __m128i words) {
  const __m128i bytes = _mm_packus_epi16(words, words);
  const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
  std::memcpy(a, &lo, 4);
  std::memcpy(b, &hi, 4);
}

}  // namespace

void S2::FilterChromaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                    uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const __m128i zero = _mm_setzero_si128();
  const __m128i rowP1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p0 - s));
  const __m128i rowP0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p0));
  const __m128i rowQ0 = _mm_load_si128(reinterpret_cast<const __m128i*>(q0));
  const __m128i rowQ1 = _mm_load_si128(reinterpret_cast<const __m128i*>(q0 + s));
  const __m128i alpha = Sse2::Splat(record[0]), beta = Sse2::Splat(record[1]);
  int32_t b[4];
  #pragma GCC unroll 16
  for (int seg = 0; seg < 4; ++seg) b[seg] = StrengthOf(strengths, seg);
  __m128i newP0[2], newQ0[2];
  #pragma GCC unroll 16
  for (int half = 0; half < 2; ++half) {
    const __m128i p1 = half ? _mm_unpackhi_epi8(rowP1, zero) : _mm_unpacklo_epi8(rowP1, zero);
    const __m128i q1 = half ? _mm_unpackhi_epi8(rowQ1, zero) : _mm_unpacklo_epi8(rowQ1, zero);
    __m128i p = half ? _mm_unpackhi_epi8(rowP0, zero) : _mm_unpacklo_epi8(rowP0, zero);
    __m128i q = half ? _mm_unpackhi_epi8(rowQ0, zero) : _mm_unpacklo_epi8(rowQ0, zero);
    const int32_t first = b[2 * half], second = b[2 * half + 1];
    const __m128i active = _mm_cmpgt_epi16(Halves(first, second), zero);
    const __m128i pass = h264_lanes::Pass<Sse2>(p1, p, q, q1, alpha, beta, active);
    h264_lanes::Chroma<Sse2>(p1, p, q, q1, Halves(Tc1Of(record, first), Tc1Of(record, second)), pass, strong);
    newP0[half] = p;
    newQ0[half] = q;
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(p0), _mm_packus_epi16(newP0[0], newP0[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(q0), _mm_packus_epi16(newQ0[0], newQ0[1]));
}

// Four rows per pass: lanes Cb and Cr of each row in turn.
void S2::FilterChromaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                  uint32_t bS, const uint8_t* record, int32_t rows) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const int rowsPerSegment = rows == 4 ? 1 : 2;
  const __m128i alpha = Sse2::Splat(record[0]), beta = Sse2::Splat(record[1]);
  for (int y = 0; y < rows; y += 4) {
    int32_t b[4];
    #pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) b[j] = StrengthOf(strengths, (y + j) / rowsPerSegment);
    if ((b[0] | b[1] | b[2] | b[3]) == 0) continue;
    const __m128i active = _mm_cmpgt_epi16(RowPairs(b[0], b[1], b[2], b[3]), _mm_setzero_si128());
    const __m128i tc1 = RowPairs(Tc1Of(record, b[0]), Tc1Of(record, b[1]), Tc1Of(record, b[2]), Tc1Of(record, b[3]));
    uint8_t* p = p0 + static_cast<ptrdiff_t>(y) * s - 2;  // p1 Cb, p1 Cr, p0 Cb, p0 Cr
    uint8_t* q = q0 + static_cast<ptrdiff_t>(y) * s;      // q0 Cb, q0 Cr, q1 Cb, q1 Cr
    const __m128i pAB = _mm_unpacklo_epi32(LoadWords4(p), LoadWords4(p + s));
    const __m128i pCD = _mm_unpacklo_epi32(LoadWords4(p + 2 * s), LoadWords4(p + 3 * s));
    const __m128i qAB = _mm_unpacklo_epi32(LoadWords4(q), LoadWords4(q + s));
    const __m128i qCD = _mm_unpacklo_epi32(LoadWords4(q + 2 * s), LoadWords4(q + 3 * s));
    const __m128i P1 = _mm_unpacklo_epi64(pAB, pCD), Q1 = _mm_unpackhi_epi64(qAB, qCD);
    __m128i P0 = _mm_unpackhi_epi64(pAB, pCD), Q0 = _mm_unpacklo_epi64(qAB, qCD);
    const __m128i pass = h264_lanes::Pass<Sse2>(P1, P0, Q0, Q1, alpha, beta, active);
    h264_lanes::Chroma<Sse2>(P1, P0, Q0, Q1, tc1, pass, strong);
    StoreRows(p, p + s, _mm_unpacklo_epi32(P1, P0));
    StoreRows(p + 2 * s, p + 3 * s, _mm_unpackhi_epi32(P1, P0));
    StoreRows(q, q + s, _mm_unpacklo_epi32(Q0, Q1));
    StoreRows(q + 2 * s, q + 3 * s, _mm_unpackhi_epi32(Q0, Q1));
  }
}
