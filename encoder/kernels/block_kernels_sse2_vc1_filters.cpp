// SSE2 VC-1 overlap smoothing across horizontal edges and loop filter on horizontal edges:
// eight lines per 16-byte register of 16-bit lanes; a loop-filter register holds two segments,
// each decided by its third lane, so the counts are even. The chroma member loads and stores
// aligned 16-byte rows.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/vc1_filter_lanes.h"

namespace {

struct Sse2 {
  using V = __m128i;
  static V Zero() { return _mm_setzero_si128(); }
  static V Splat(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Shl3(V a) { return _mm_slli_epi16(a, 3); }
  static V Sar3(V a) { return _mm_srai_epi16(a, 3); }
  static V Sar1(V a) { return _mm_srai_epi16(a, 1); }
  static V Srl15(V a) { return _mm_srli_epi16(a, 15); }
  static V Mul5(V a) { return _mm_add_epi16(_mm_slli_epi16(a, 2), a); }
  static V Min(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm_max_epi16(a, b); }
  static V Abs(V a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
  static V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
};

inline __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Two segments' change: each one's third lane (lanes 2 and 6) spread over its four lanes.
inline __m128i SegmentChange(const __m128i* P, __m128i pquant) {
  __m128i filtered;
  const __m128i d = vc1_lanes::LoopFilterChange<Sse2>(P, pquant, filtered);
  const __m128i spread = _mm_shufflehi_epi16(_mm_shufflelo_epi16(filtered, 0xAA), 0xAA);
  return _mm_and_si128(_mm_and_si128(d, filtered), spread);
}

}  // namespace

void BlockKernelsSse2::Vc1OverlapSmoothHorizontal(BlockKernels*, int16_t* upper, int16_t* lower) {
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
  for (int32_t s = 0; s < count; s += 2, p += 8) {
    __m128i P[9];
    for (int i = 1; i <= 8; ++i) {
      P[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (i - 5) * stride)), zero);
    }
    const __m128i d = SegmentChange(P, pq);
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
    if (!(components & (odd ? 1 : 2))) continue;
    for (int32_t s = 0; s < count; s += 2) {
      uint8_t* q = p + 8 * s;
      __m128i P[9];
      for (int i = 1; i <= 8; ++i) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(q + (i - 5) * stride));
        P[i] = odd ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, low);
      }
      const __m128i d = SegmentChange(P, pq);
      const __m128i p4 = _mm_sub_epi16(P[4], d), p5 = _mm_add_epi16(P[5], d);
      __m128i* row4 = reinterpret_cast<__m128i*>(q - stride);
      __m128i* row5 = reinterpret_cast<__m128i*>(q);
      if (odd) {
        _mm_store_si128(row4, _mm_or_si128(_mm_and_si128(_mm_load_si128(row4), low), _mm_slli_epi16(p4, 8)));
        _mm_store_si128(row5, _mm_or_si128(_mm_and_si128(_mm_load_si128(row5), low), _mm_slli_epi16(p5, 8)));
      } else {
        _mm_store_si128(row4, _mm_or_si128(_mm_andnot_si128(low, _mm_load_si128(row4)), p4));
        _mm_store_si128(row5, _mm_or_si128(_mm_andnot_si128(low, _mm_load_si128(row5)), p5));
      }
    }
  }
}
