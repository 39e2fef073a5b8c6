// Integer SSE member of the H.264 4x4 quarter-sample luma prediction (slot 45) on the 8-byte
// multimedia registers, four samples in 16-bit lanes: the half samples from the 6-tap sums
// (which stay within -2550..10710), the centre half sample from the unclipped horizontal sums
// combined in 32 bits by multiply-add, and the quarter samples as byte averages, which round up
// as the standard's (a + b + 1) >> 1. Each output row holds 4 bytes of a compact 8-byte row.
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

// Four source bytes at p as words.
VYX_MMX_INLINE __m64 Words4(const uint8_t* p) {
  return _mm_unpacklo_pi8(MmxLoad4ToRegister(p), _mm_setzero_si64());
}

// a - 5 b + 20 c + 20 d - 5 e + f in 16-bit lanes.
VYX_MMX_INLINE __m64 Tap6(__m64 a, __m64 b, __m64 c, __m64 d, __m64 e, __m64 f) {
  const __m64 middle = _mm_mullo_pi16(_mm_add_pi16(c, d), _mm_set1_pi16(20));
  const __m64 inner = _mm_mullo_pi16(_mm_add_pi16(b, e), _mm_set1_pi16(5));
  return _mm_add_pi16(_mm_sub_pi16(middle, inner), _mm_add_pi16(a, f));
}

// A half sample from its 6-tap sum: (sum + 16) >> 5 clipped, in the low 4 bytes.
VYX_MMX_INLINE __m64 HalfFromSum(__m64 sum) {
  const __m64 v = _mm_srai_pi16(_mm_add_pi16(sum, _mm_set1_pi16(16)), 5);
  return _mm_packs_pu16(v, v);
}

// Unclipped horizontal sums of the half samples right of columns 0-3 of row p.
VYX_MMX_INLINE __m64 HorizontalSum(const uint8_t* p) {
  return Tap6(Words4(p - 2), Words4(p - 1), Words4(p), Words4(p + 1), Words4(p + 2), Words4(p + 3));
}

VYX_MMX_INLINE void FullRows(const uint8_t* src, int32_t s, __m64 out[4]) {
  for (int y = 0; y < 4; ++y) out[y] = MmxLoad4ToRegister(src + y * s);
}

VYX_MMX_INLINE void HorizontalHalf(const uint8_t* src, int32_t s, __m64 out[4]) {
  for (int y = 0; y < 4; ++y) out[y] = HalfFromSum(HorizontalSum(src + y * s));
}

VYX_MMX_INLINE void VerticalHalf(const uint8_t* src, int32_t s, __m64 out[4]) {
  __m64 rows[9];
  for (int y = 0; y < 9; ++y) rows[y] = Words4(src + (y - 2) * s);
  for (int y = 0; y < 4; ++y)
    out[y] = HalfFromSum(Tap6(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], rows[y + 4], rows[y + 5]));
}

// a x u + b x v for the word pairs of two rows, columns 0-1 and 2-3, as 32-bit sums.
VYX_MMX_INLINE void MultiplyAddPair(__m64 a, __m64 b, __m64 weights, __m64& low, __m64& high) {
  low = _mm_add_pi32(low, _mm_madd_pi16(_mm_unpacklo_pi16(a, b), weights));
  high = _mm_add_pi32(high, _mm_madd_pi16(_mm_unpackhi_pi16(a, b), weights));
}

VYX_MMX_INLINE void CentreHalf(const uint8_t* src, int32_t s, __m64 out[4]) {
  __m64 sums[9];
  for (int y = 0; y < 9; ++y) sums[y] = HorizontalSum(src + (y - 2) * s);
  const __m64 one = _mm_set1_pi16(1), minusFive = _mm_set1_pi16(-5), twenty = _mm_set1_pi16(20);
  const __m64 rounding = _mm_set1_pi32(512);
  for (int y = 0; y < 4; ++y) {
    __m64 low = rounding, high = rounding;
    MultiplyAddPair(sums[y], sums[y + 5], one, low, high);
    MultiplyAddPair(sums[y + 1], sums[y + 4], minusFive, low, high);
    MultiplyAddPair(sums[y + 2], sums[y + 3], twenty, low, high);
    const __m64 v = _mm_packs_pi32(_mm_srai_pi32(low, 10), _mm_srai_pi32(high, 10));
    out[y] = _mm_packs_pu16(v, v);
  }
}

VYX_MMX_INLINE void AverageInto(__m64 a[4], const __m64 b[4]) {
  for (int y = 0; y < 4; ++y) a[y] = MmxAverageBytes(a[y], b[y]);
}

}  // namespace

void DecoderKernelsIsse::McLumaQpel4x4(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                       int32_t srcStride, int32_t phase) {
  __m64 a[4], b[4];
  const int32_t s = srcStride;
  // The standard's two components of each quarter position (one for F, b, h and j).
  switch (phase & 15) {
    case 0: FullRows(src, s, a); break;
    case 1: FullRows(src, s, a); HorizontalHalf(src, s, b); AverageInto(a, b); break;
    case 2: HorizontalHalf(src, s, a); break;
    case 3: FullRows(src + 1, s, a); HorizontalHalf(src, s, b); AverageInto(a, b); break;
    case 4: FullRows(src, s, a); VerticalHalf(src, s, b); AverageInto(a, b); break;
    case 5: HorizontalHalf(src, s, a); VerticalHalf(src, s, b); AverageInto(a, b); break;
    case 6: HorizontalHalf(src, s, a); CentreHalf(src, s, b); AverageInto(a, b); break;
    case 7: HorizontalHalf(src, s, a); VerticalHalf(src + 1, s, b); AverageInto(a, b); break;
    case 8: VerticalHalf(src, s, a); break;
    case 9: VerticalHalf(src, s, a); CentreHalf(src, s, b); AverageInto(a, b); break;
    case 10: CentreHalf(src, s, a); break;
    case 11: CentreHalf(src, s, a); VerticalHalf(src + 1, s, b); AverageInto(a, b); break;
    case 12: FullRows(src + s, s, a); VerticalHalf(src, s, b); AverageInto(a, b); break;
    case 13: VerticalHalf(src, s, a); HorizontalHalf(src + s, s, b); AverageInto(a, b); break;
    case 14: CentreHalf(src, s, a); HorizontalHalf(src + s, s, b); AverageInto(a, b); break;
    default: VerticalHalf(src + 1, s, a); HorizontalHalf(src + s, s, b); AverageInto(a, b); break;
  }
  for (int y = 0; y < 4; ++y) {
    const int32_t bytes = _mm_cvtsi64_si32(a[y]);
    std::memcpy(dst + 8 * y, &bytes, 4);
  }
}
