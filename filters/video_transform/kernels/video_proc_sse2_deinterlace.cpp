// The SSE2 field de-interlacer: the integer SSE rule on 16 bytes at a time when the fields, the
// destination and their strides are 16-byte aligned; otherwise the integer SSE member.
#include <emmintrin.h>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

// Picks bitwise, so each mask byte must be all ones or all zeros, as the byte compares deliver.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Keeps b where it lies between a and a2; otherwise mirrors it at the nearer bound, going no
// further than their rounded-up mean. With a = 100 and a2 = 120, b = 95 gives 105, b = 125 gives
// 115, and b = 60 would give 140 but stops at 110.
inline __m128i InnerSixteen(__m128i a, __m128i a2, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_min_epu8(a, a2), hi = _mm_max_epu8(a, a2), middle = _mm_avg_epu8(lo, hi);
  // Saturating subtraction leaves zero on the side b does not cross, so at most one of the two
  // distances is non-zero per byte.
  const __m128i below = _mm_subs_epu8(lo, b), above = _mm_subs_epu8(b, hi);
  const __m128i lowered = _mm_min_epu8(_mm_adds_epu8(lo, below), middle);
  const __m128i raised = _mm_max_epu8(_mm_subs_epu8(hi, above), middle);
  const __m128i inRangeBelow = _mm_cmpeq_epi8(below, zero);
  const __m128i inRangeAbove = _mm_cmpeq_epi8(above, zero);
  return Select(inRangeBelow, Select(inRangeAbove, b, raised), lowered);
}

// Takes b where it differs from a by at most 3, else a: beside a = 50, b = 53 stays but 54 yields
// 50.
inline __m128i LastSixteen(__m128i a, __m128i b) {
  // One of the two saturated differences is zero, so the OR is the absolute difference.
  const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  const __m128i near =
      _mm_cmpeq_epi8(_mm_subs_epu8(difference, _mm_set1_epi8(3)), _mm_setzero_si128());
  return Select(near, b, a);
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace

void VideoProcKernelsSse2::DeinterlaceFields(const VideoProcKernels* self, const uint8_t* fieldA,
                                             const uint8_t* fieldB, uint8_t* destination,
                                             int32_t width, int32_t rowsPerField,
                                             int32_t fieldStride, int32_t destinationStride) {
  // Aligned strides carry the alignment of the first rows to all later ones, which the aligned
  // loads and streaming stores below require.
  if (!Aligned16(fieldA) || !Aligned16(fieldB) || !Aligned16(destination) ||
      (fieldStride & 15) != 0 || (destinationStride & 15) != 0) {
    VideoProcKernelsIsse::DeinterlaceFields(self, fieldA, fieldB, destination, width,
                                            rowsPerField, fieldStride, destinationStride);
    return;
  }
  // Keeps a row from spilling into the next output row.
  if (width > destinationStride) width = destinationStride;
  if (width <= 0) return;
  const int32_t groups = width & ~15;
  for (int32_t i = 0; i < rowsPerField; ++i) {
    const uint8_t* a = fieldA + i * fieldStride;
    const uint8_t* b = fieldB + i * fieldStride;
    // On the last row this points past field A's rows, so it may be read only when last is false.
    const uint8_t* a2 = a + fieldStride;
    uint8_t* even = destination + 2 * i * destinationStride;
    uint8_t* odd = even + destinationStride;
    const bool last = i + 1 == rowsPerField;
    for (int32_t x = 0; x < groups; x += 16) {
      const __m128i va = _mm_load_si128(reinterpret_cast<const __m128i*>(a + x));
      const __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b + x));
      const __m128i out =
          last ? LastSixteen(va, vb)
               : InnerSixteen(va, _mm_load_si128(reinterpret_cast<const __m128i*>(a2 + x)), vb);
      // Field A passes unchanged to the even rows; only the odd rows are decided per byte.
      _mm_stream_si128(reinterpret_cast<__m128i*>(even + x), va);
      _mm_stream_si128(reinterpret_cast<__m128i*>(odd + x), out);
    }
    for (int32_t x = groups; x < width; ++x) {
      even[x] = a[x];
      odd[x] = last ? DeinterlaceLastByte(a[x], b[x]) : DeinterlaceByte(a[x], a2[x], b[x], true);
    }
  }
  _mm_sfence();
}
