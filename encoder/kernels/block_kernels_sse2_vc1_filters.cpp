// SSE2 VC-1 overlap smoothing and loop filter on horizontal edges: eight lines per 16-byte
// register of 16-bit lanes (along vertical edges the rows transposed into lanes and back); a loop-filter register holds two segments,
// each decided by its third lane, so the counts are even. The chroma member loads and stores
// aligned 16-byte rows.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/vc1_filter_lanes.h"

namespace {

// Smooths block edges in 16-bit coefficients and filters edges in 8-bit pixels, using this struct
// to supply the SSE2 operations to the shared lane templates. The templates expect one line across
// the edge per lane, so horizontal edges load rows directly, while vertical edges go through a
// transposition before and after. The loop filters widen pixels to 16 bits, obtain a masked change
// from SegmentChange and apply it with opposite signs to the two pixels beside the edge.
struct Sse2 {
  using V = __m128i;
  static V Zero() { return _mm_setzero_si128(); }
  static V Splat(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Shl3(V a) { return _mm_slli_epi16(a, 3); }
  static V Sar3(V a) { return _mm_srai_epi16(a, 3); }
  static V Sar1(V a) { return _mm_srai_epi16(a, 1); }
  // Yields 1 for a negative lane and 0 otherwise.
  static V Srl15(V a) { return _mm_srli_epi16(a, 15); }
  static V Mul5(V a) { return _mm_add_epi16(_mm_slli_epi16(a, 2), a); }
  static V Min(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm_max_epi16(a, b); }
  // The negation wraps, so -32768 stays -32768.
  static V Abs(V a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
  static V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  // Inverts the first operand: (~a) & b.
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
};

inline __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Two segments' change: each one's third lane (lanes 2 and 6) spread over its four lanes.
inline __m128i SegmentChange(const __m128i* P, __m128i pquant) {
  __m128i filtered;
  const __m128i d = vc1_lanes::LoopFilterChange<Sse2>(P, pquant, filtered);
  // 0xAA picks element 2 of each half for all four places. A line changes only if its own mask and
  // its segment's third mask are both set, so a clear lane 2 leaves lanes 0 to 3 untouched
  // whatever their own masks say.
  const __m128i spread = _mm_shufflehi_epi16(_mm_shufflelo_epi16(filtered, 0xAA), 0xAA);
  return _mm_and_si128(_mm_and_si128(d, filtered), spread);
}


// Eight rows of eight 16-bit values become columns, in place (its own inverse).
inline void Transpose8(__m128i* a) {
  __m128i b[8], c[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  // h selects source rows 0 to 3 or 4 to 7. Low and high halves alternate in b, so the matching
  // partner is two entries on; afterwards c[4 * h + n] holds columns 2n and 2n + 1 of those four
  // rows.
  for (int h = 0; h < 2; ++h) {
    for (int i = 0; i < 2; ++i) {
      c[4 * h + 2 * i] = _mm_unpacklo_epi32(b[4 * h + i], b[4 * h + i + 2]);
      c[4 * h + 2 * i + 1] = _mm_unpackhi_epi32(b[4 * h + i], b[4 * h + i + 2]);
    }
  }
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi64(c[i], c[i + 4]);
    a[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[i + 4]);
  }
}

// Up to eight lines across a vertical edge: each line's left values 4..7 and right values 0..3
// as one row, transposed so that x0, x1, y0, y1 are rows 2..5.
void SmoothVerticalLines(int16_t* const* x, int16_t* const* y, int n, __m128i r0, __m128i r1) {
  __m128i rows[8];
  for (int i = 0; i < 8; ++i) {
    // Lanes 0 to 3 take x[i][4..7] and lanes 4 to 7 take y[i][0..3], so rows 2 to 5 become the two
    // values on each side of the edge. Lines from n on are zero, and their pointers are never
    // read.
    rows[i] = i < n ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x[i] + 4)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y[i])))
                    : _mm_setzero_si128();
  }
  Transpose8(rows);
  vc1_lanes::Smooth<Sse2>(rows[2], rows[3], rows[4], rows[5], r0, r1);
  Transpose8(rows);
  for (int i = 0; i < n; ++i) {
    // All four values per side are written back, although only the two nearest the edge went
    // through Smooth. The 8-byte loads and stores need no alignment.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(x[i] + 4), rows[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y[i]), _mm_unpackhi_epi64(rows[i], rows[i]));
  }
}

}  // namespace

void BlockKernelsSse2::Vc1OverlapSmoothVertical(BlockKernels*, int16_t* left, int16_t* right) {
  int16_t* x[8];
  int16_t* y[8];
  for (int k = 0; k < 8; ++k) {
    x[k] = left + 8 * k;
    y[k] = right + 8 * k;
  }
  SmoothVerticalLines(x, y, 8, _mm_set_epi16(3, 4, 3, 4, 3, 4, 3, 4),
                      _mm_set_epi16(4, 3, 4, 3, 4, 3, 4, 3));
}

// Lines in fours (the count is a multiple of 4), eight at a time while eight remain.
void BlockKernelsSse2::Vc1OverlapSmoothRows(BlockKernels*, int16_t* left, int16_t* right,
                                            int32_t leftStep, int32_t rightStep, int32_t count,
                                            int32_t roundingPhase) {
  // One rounding pair serves every line of the call, unlike the alternating pair of the block
  // versions.
  const __m128i r0 = Sse2::Splat(roundingPhase ? 4 : 3), r1 = Sse2::Splat(roundingPhase ? 3 : 4);
  // Steps arrive in bytes and are halved to count 16-bit values: 32 bytes are 16 values.
  const intptr_t leftValues = leftStep >> 1, rightValues = rightStep >> 1;
  // A count of 12 runs as eight lines and then four; a count below 4 does nothing.
  for (int32_t k = 0; k + 3 < count; k += 8) {
    const int n = count - k >= 8 ? 8 : 4;
    int16_t* x[8];
    int16_t* y[8];
    for (int i = 0; i < n; ++i) {
      x[i] = left + (k + i) * leftValues;
      y[i] = right + (k + i) * rightValues;
    }
    SmoothVerticalLines(x, y, n, r0, r1);
  }
}

void BlockKernelsSse2::Vc1OverlapSmoothHorizontal(BlockKernels*, int16_t* upper, int16_t* lower) {
  // upper addresses the second-to-last row above the edge and lower the first row below it, unlike
  // the vertical version, which takes the start of both blocks. All four rows must be 16-byte
  // aligned.
  __m128i x0 = Load(upper), x1 = Load(upper + 8), y0 = Load(lower), y1 = Load(lower + 8);
  vc1_lanes::Smooth<Sse2>(x0, x1, y0, y1, _mm_set_epi16(3, 4, 3, 4, 3, 4, 3, 4),
                          _mm_set_epi16(4, 3, 4, 3, 4, 3, 4, 3));
  Store(upper, x0);
  Store(upper + 8, x1);
  Store(lower, y0);
  Store(lower + 8, y1);
}

void BlockKernelsSse2::Vc1LoopFilterA(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t count) {
  const __m128i pq = Sse2::Splat(pquant), zero = _mm_setzero_si128();
  // A segment is four pixels, so each round covers two segments and eight bytes.
  for (int32_t s = 0; s < count; s += 2, p += 8) {
    __m128i P[9];
    for (int i = 1; i <= 8; ++i) {
      // p is the first row below the edge: P[1] to P[4] are the four rows above it and P[5] to
      // P[8] the four from p down. P[0] stays unset.
      P[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (i - 5) * stride)), zero);
    }
    const __m128i d = SegmentChange(P, pq);
    // Packing clamps the result to 0..255, and the 8-byte store leaves pixels beyond the two
    // segments alone.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p - stride), _mm_packus_epi16(_mm_sub_epi16(P[4], d), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_add_epi16(P[5], d), zero));
  }
}

void BlockKernelsSse2::Vc1LoopFilterB(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t components, int32_t count) {
  if (components < 1 || components > 3) return;
  const __m128i pq = Sse2::Splat(pquant), low = Sse2::Splat(0x00FF);
  for (int component = 0; component < 2; ++component) {
    const bool odd = component == 1;
    // Bit 1 of components selects the even bytes and bit 0 the odd bytes; 3 filters both.
    if (!(components & (odd ? 1 : 2))) continue;
    for (int32_t s = 0; s < count; s += 2) {
      // With two interleaved components a segment spans eight bytes, so two segments fill one
      // register and q advances by 16, keeping its alignment.
      uint8_t* q = p + 8 * s;
      __m128i P[9];
      for (int i = 1; i <= 8; ++i) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(q + (i - 5) * stride));
        P[i] = odd ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, low);
      }
      const __m128i d = SegmentChange(P, pq);
      // There is no clamp here. p4 and p5 have to stay within 0..255, because in the even case any
      // higher bits would be merged into the other component's bytes.
      const __m128i p4 = _mm_sub_epi16(P[4], d), p5 = _mm_add_epi16(P[5], d);
      __m128i* row4 = reinterpret_cast<__m128i*>(q - stride);
      __m128i* row5 = reinterpret_cast<__m128i*>(q);
      if (odd) {
        // The row is reloaded so that the other component's bytes, possibly just updated by the
        // first round, are kept while this component's bytes are replaced.
        _mm_store_si128(row4, _mm_or_si128(_mm_and_si128(_mm_load_si128(row4), low), _mm_slli_epi16(p4, 8)));
        _mm_store_si128(row5, _mm_or_si128(_mm_and_si128(_mm_load_si128(row5), low), _mm_slli_epi16(p5, 8)));
      } else {
        _mm_store_si128(row4, _mm_or_si128(_mm_andnot_si128(low, _mm_load_si128(row4)), p4));
        _mm_store_si128(row5, _mm_or_si128(_mm_andnot_si128(low, _mm_load_si128(row5)), p5));
      }
    }
  }
}
