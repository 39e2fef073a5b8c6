// SSE2 H.264 luma edge filters. The horizontal edge takes its 16 columns in two 8-lane halves of
// 16-bit values, so every sum of the standard's filters is formed exactly; the vertical edge
// transposes its 16 rows in registers, runs the same filter on them and writes the columns back
// only when some column passed the threshold tests.
// The short loops over rows and registers are unrolled: left as loops, their arrays of vectors
// stay in memory.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_edge_bs.h"

namespace {

using S2 = BlockKernelsSse2;

inline __m128i Abs16(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}
inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Eight columns of one half, samples widened to 16 bits: p[i] is p_i, q[i] is q_i.
struct Half {
  __m128i p[4], q[4];
};

// The bytes of a word of four segment values as 16-bit lanes, one per column: segments 0 and 1
// (four columns each) in lo, segments 2 and 3 in hi.
inline void SegmentLanes(uint32_t word, __m128i& lo, __m128i& hi) {
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), _mm_setzero_si128());
  const __m128i pairs = _mm_unpacklo_epi16(words, words);  // s0 s0 s1 s1 s2 s2 s3 s3
  lo = _mm_unpacklo_epi32(pairs, pairs);
  hi = _mm_unpackhi_epi32(pairs, pairs);
}

// Filters a half in place; returns the lanes that passed the tests (all ones) or not (zero).
__attribute__((always_inline)) inline __m128i FilterHalf(Half& h, __m128i alpha, __m128i beta, __m128i active, __m128i tc0, bool strong) {
  const __m128i p0 = h.p[0], p1 = h.p[1], p2 = h.p[2], p3 = h.p[3];
  const __m128i q0 = h.q[0], q1 = h.q[1], q2 = h.q[2], q3 = h.q[3];
  const __m128i d0 = Abs16(p0, q0);
  __m128i pass = _mm_and_si128(_mm_cmpgt_epi16(alpha, d0), active);
  pass = _mm_and_si128(pass, _mm_cmpgt_epi16(beta, Abs16(p1, p0)));
  pass = _mm_and_si128(pass, _mm_cmpgt_epi16(beta, Abs16(q1, q0)));
  const __m128i ap = _mm_cmpgt_epi16(beta, Abs16(p2, p0));
  const __m128i aq = _mm_cmpgt_epi16(beta, Abs16(q2, q0));
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  if (strong) {
    const __m128i small = _mm_cmpgt_epi16(_mm_add_epi16(_mm_srai_epi16(alpha, 2), two), d0);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(p0, q0), p1);  // p1 + p0 + q0
    const __m128i sumQ = _mm_add_epi16(_mm_add_epi16(p0, q0), q1);  // q1 + q0 + p0
    const __m128i weak0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), p0), _mm_add_epi16(q1, two)), 2);
    const __m128i weakQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), q0), _mm_add_epi16(p1, two)), 2);
    // p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4 = 2 (p1 + p0 + q0) + p2 + q1 + 4, and so on.
    const __m128i strongP0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sum, sum), _mm_add_epi16(_mm_add_epi16(p2, q1), four)), 3);
    const __m128i strongP1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sum, p2), two), 2);
    const __m128i strongP2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p3, p3), _mm_add_epi16(_mm_add_epi16(p2, p2), p2)), _mm_add_epi16(sum, four)), 3);
    const __m128i strongQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sumQ, sumQ), _mm_add_epi16(_mm_add_epi16(q2, p1), four)), 3);
    const __m128i strongQ1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sumQ, q2), two), 2);
    const __m128i strongQ2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q3, q3), _mm_add_epi16(_mm_add_epi16(q2, q2), q2)), _mm_add_epi16(sumQ, four)), 3);
    const __m128i pFull = _mm_and_si128(pass, _mm_and_si128(ap, small));
    const __m128i qFull = _mm_and_si128(pass, _mm_and_si128(aq, small));
    h.p[0] = Select(pass, Select(pFull, strongP0, weak0), p0);
    h.p[1] = Select(pFull, strongP1, p1);
    h.p[2] = Select(pFull, strongP2, p2);
    h.q[0] = Select(pass, Select(qFull, strongQ0, weakQ0), q0);
    h.q[1] = Select(qFull, strongQ1, q1);
    h.q[2] = Select(qFull, strongQ2, q2);
    return pass;
  }
  // tc = tc0 + ap + aq (the masks are -1 where they hold).
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
  const __m128i negTc = _mm_sub_epi16(_mm_setzero_si128(), tc);
  const __m128i raw = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
  const __m128i delta = _mm_and_si128(Clamp16(raw, negTc, tc), pass);
  h.p[0] = _mm_add_epi16(p0, delta);  // clip1 comes with the unsigned saturating pack
  h.q[0] = _mm_sub_epi16(q0, delta);
  const __m128i negTc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
  const __m128i mid = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
  const __m128i dp1 = Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, mid), _mm_add_epi16(p1, p1)), 1), negTc0, tc0);
  const __m128i dq1 = Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, mid), _mm_add_epi16(q1, q1)), 1), negTc0, tc0);
  h.p[1] = _mm_add_epi16(p1, _mm_and_si128(dp1, _mm_and_si128(pass, ap)));
  h.q[1] = _mm_add_epi16(q1, _mm_and_si128(dq1, _mm_and_si128(pass, aq)));
  return pass;
}

// The filter on the 16 columns of the rows p0..p3 (rowP) and q0..q3 (rowQ); the rows it
// changes come back in place. Returns the 16-bit mask of the columns that passed (0: nothing
// changed).
__attribute__((always_inline)) inline int32_t FilterEdgeRows(__m128i rowP[4], __m128i rowQ[4],
                                                             uint32_t strengths,
                                                             const uint8_t* record) {
  const bool strong = strengths == 0x04040404u;
  const __m128i zero = _mm_setzero_si128();
  Half lo, hi;
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    lo.p[i] = _mm_unpacklo_epi8(rowP[i], zero);
    hi.p[i] = _mm_unpackhi_epi8(rowP[i], zero);
    lo.q[i] = _mm_unpacklo_epi8(rowQ[i], zero);
    hi.q[i] = _mm_unpackhi_epi8(rowQ[i], zero);
  }
  const __m128i alpha = _mm_set1_epi16(record[0]), beta = _mm_set1_epi16(record[1]);
  // tc0 straight from record byte 2 + bS (the word is clamped to 4): a test per segment would be
  // a branch on data, mispredicted on edges whose strengths vary. Byte 2 is 0, and lanes of bS 0
  // are masked off in any case.
  const uint32_t tc0Word = static_cast<uint32_t>(record[2 + (strengths & 0xFF)]) |
                           static_cast<uint32_t>(record[2 + ((strengths >> 8) & 0xFF)]) << 8 |
                           static_cast<uint32_t>(record[2 + ((strengths >> 16) & 0xFF)]) << 16 |
                           static_cast<uint32_t>(record[2 + (strengths >> 24)]) << 24;
  __m128i bLo, bHi, tc0Lo, tc0Hi;
  SegmentLanes(strengths, bLo, bHi);
  SegmentLanes(tc0Word, tc0Lo, tc0Hi);
  const __m128i activeLo = _mm_cmpgt_epi16(bLo, zero);
  const __m128i activeHi = _mm_cmpgt_epi16(bHi, zero);
  const __m128i passLo = FilterHalf(lo, alpha, beta, activeLo, tc0Lo, strong);
  const __m128i passHi = FilterHalf(hi, alpha, beta, activeHi, tc0Hi, strong);
  const int32_t mask = _mm_movemask_epi8(_mm_packs_epi16(passLo, passHi));
  if (mask == 0) return 0;
  #pragma GCC unroll 16
  for (int i = 0; i < 3; ++i) {
    rowP[i] = _mm_packus_epi16(lo.p[i], hi.p[i]);
    rowQ[i] = _mm_packus_epi16(lo.q[i], hi.q[i]);
  }
  return mask;
}

}  // namespace

int32_t S2::FilterLumaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                     uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return 0;
  const ptrdiff_t s = stride;
  __m128i rowP[4], rowQ[4];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    rowP[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(p0 - i * s));
    rowQ[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(q0 + i * s));
  }
  const int32_t mask = FilterEdgeRows(rowP, rowQ, strengths, record);
  if (mask == 0) return 0;
  const int changed = strengths == 0x04040404u ? 3 : 2;
  for (int i = 0; i < changed; ++i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p0 - i * s), rowP[i]);
    _mm_store_si128(reinterpret_cast<__m128i*>(q0 + i * s), rowQ[i]);
  }
  return mask;
}

// 16 rows: p3..p0 and q0..q3 of each row become the 16 columns of eight registers (p3, p2, p1,
// p0, q0, q1, q2, q3), filtered as a horizontal edge and transposed back only when a column
// passed; 8 rows go to the integer SSE member. Nothing of the object is read.
void S2::FilterLumaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0, int32_t stride,
                                uint32_t bS, const uint8_t* record, int32_t rows) {
  if (rows != 16) {
    BlockKernelsIsse::FilterLumaVerticalEdge(self, p0, q0, stride, bS, record, rows);
    return;
  }
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const ptrdiff_t s = stride;
  // Row y as the 8 bytes p3 p2 p1 p0 q0 q1 q2 q3.
  // Side by side (the usual case) a row is one 8-byte load and store.
  const bool adjacent = q0 == p0 + 1;
  __m128i r[16];
  #pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    if (adjacent) {
      r[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + y * s - 3));
      continue;
    }
    uint32_t p, q;
    std::memcpy(&p, p0 + y * s - 3, 4);
    std::memcpy(&q, q0 + y * s, 4);
    r[y] = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_cvtsi32_si128(static_cast<int>(q)));
  }
  __m128i a[8], b[8], columns[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // columns 0-3 of 4 rows
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // columns 4-7
  }
  #pragma GCC unroll 16
  for (int half = 0; half < 2; ++half) {  // columns 0-3, then 4-7
    const __m128i lo01 = _mm_unpacklo_epi32(b[half], b[2 + half]);   // rows 0-7, columns 2h, 2h+1
    const __m128i hi01 = _mm_unpackhi_epi32(b[half], b[2 + half]);
    const __m128i lo89 = _mm_unpacklo_epi32(b[4 + half], b[6 + half]);  // rows 8-15
    const __m128i hi89 = _mm_unpackhi_epi32(b[4 + half], b[6 + half]);
    const int c = 4 * half;
    columns[c] = _mm_unpacklo_epi64(lo01, lo89);
    columns[c + 1] = _mm_unpackhi_epi64(lo01, lo89);
    columns[c + 2] = _mm_unpacklo_epi64(hi01, hi89);
    columns[c + 3] = _mm_unpackhi_epi64(hi01, hi89);
  }
  __m128i rowP[4], rowQ[4];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) rowP[i] = columns[3 - i], rowQ[i] = columns[4 + i];
  if (FilterEdgeRows(rowP, rowQ, strengths, record) == 0) return;
  __m128i c[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) c[3 - i] = rowP[i], c[4 + i] = rowQ[i];
  #pragma GCC unroll 16
  for (int part = 0; part < 2; ++part) {  // rows 0-7, then 8-15
    __m128i e[4], f[4];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      e[i] = part ? _mm_unpackhi_epi8(c[2 * i], c[2 * i + 1]) : _mm_unpacklo_epi8(c[2 * i], c[2 * i + 1]);
    }
    f[0] = _mm_unpacklo_epi16(e[0], e[1]);  // rows 0-3, columns 0-3
    f[1] = _mm_unpackhi_epi16(e[0], e[1]);  // rows 4-7
    f[2] = _mm_unpacklo_epi16(e[2], e[3]);  // rows 0-3, columns 4-7
    f[3] = _mm_unpackhi_epi16(e[2], e[3]);
    const __m128i pairs[4] = {_mm_unpacklo_epi32(f[0], f[2]), _mm_unpackhi_epi32(f[0], f[2]),
                              _mm_unpacklo_epi32(f[1], f[3]), _mm_unpackhi_epi32(f[1], f[3])};
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      #pragma GCC unroll 16
      for (int j = 0; j < 2; ++j) {
        const int y = 8 * part + 2 * k + j;
        const __m128i shifted = j ? _mm_srli_si128(pairs[k], 8) : pairs[k];
        if (adjacent) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(p0 + y * s - 3), shifted);
          continue;
        }
        const uint32_t p = static_cast<uint32_t>(_mm_cvtsi128_si32(shifted));
        const uint32_t q = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(shifted, 4)));
        std::memcpy(p0 + y * s - 3, &p, 4);
        std::memcpy(q0 + y * s, &q, 4);
      }
    }
  }
}
