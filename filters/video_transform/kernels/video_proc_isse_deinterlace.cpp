// The integer SSE field de-interlacer: byte minimum, maximum and rounded average on 8-byte
// registers, so the middle bound is avg(lo, hi) on both sides (one above the plain member's
// below the range when hi - lo is odd). Bytes beyond the last whole group of 8 run the same rule
// singly.
#include "filters/video_transform/kernels/mmx_transpose.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

inline __m64 Select(__m64 mask, __m64 yes, __m64 no) {
  return _mm_or_si64(_mm_and_si64(mask, yes), _mm_andnot_si64(mask, no));
}

// Destination byte of an inner row for eight b between a and a2.
inline __m64 InnerEight(__m64 a, __m64 a2, __m64 b) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 lo = MmxMinBytes(a, a2), hi = MmxMaxBytes(a, a2), middle = MmxAverageBytes(lo, hi);
  const __m64 below = _mm_subs_pu8(lo, b), above = _mm_subs_pu8(b, hi);
  const __m64 lowered = MmxMinBytes(_mm_adds_pu8(lo, below), middle);
  const __m64 raised = MmxMaxBytes(_mm_subs_pu8(hi, above), middle);
  const __m64 isBelow = _mm_xor_si64(_mm_cmpeq_pi8(below, zero), _mm_set1_pi8(-1));
  const __m64 isAbove = _mm_xor_si64(_mm_cmpeq_pi8(above, zero), _mm_set1_pi8(-1));
  return Select(isBelow, lowered, Select(isAbove, raised, b));
}

// Last row: b where |a - b| < 4, else a.
inline __m64 LastEight(__m64 a, __m64 b) {
  const __m64 difference = _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
  const __m64 near = _mm_cmpeq_pi8(_mm_subs_pu8(difference, _mm_set1_pi8(3)), _mm_setzero_si64());
  return Select(near, b, a);
}

}  // namespace

void VideoProcKernelsIsse::DeinterlaceFields(const VideoProcKernels*, const uint8_t* fieldA,
                                             const uint8_t* fieldB, uint8_t* destination,
                                             int32_t width, int32_t rowsPerField,
                                             int32_t fieldStride, int32_t destinationStride) {
  if (width > destinationStride) width = destinationStride;
  if (width <= 0) return;
  const int32_t groups = width & ~7;
  for (int32_t i = 0; i < rowsPerField; ++i) {
    const uint8_t* a = fieldA + i * fieldStride;
    const uint8_t* b = fieldB + i * fieldStride;
    const uint8_t* a2 = a + fieldStride;
    uint8_t* even = destination + 2 * i * destinationStride;
    uint8_t* odd = even + destinationStride;
    const bool last = i + 1 == rowsPerField;
    for (int32_t x = 0; x < groups; x += 8) {
      const __m64 va = MmxLoad8(a + x), vb = MmxLoad8(b + x);
      MmxStreamStore8(even + x, va);
      MmxStreamStore8(odd + x, last ? LastEight(va, vb) : InnerEight(va, MmxLoad8(a2 + x), vb));
    }
    for (int32_t x = groups; x < width; ++x) {
      even[x] = a[x];
      odd[x] = last ? DeinterlaceLastByte(a[x], b[x]) : DeinterlaceByte(a[x], a2[x], b[x], true);
    }
  }
  StoreFence();
  _mm_empty();
}
