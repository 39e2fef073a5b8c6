// The SSE2 members of the audio core kernels.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "filters/audio_encoder/codec/audio_core_kernels.h"

namespace audio_kernels_sse2 {

int32_t ApplySignsMax(int32_t* magnitudes, const float* coefficients, int count) {
  __m128i largest = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitudes + i));
    const __m128i greater = _mm_cmpgt_epi32(m, largest);
    largest = _mm_or_si128(_mm_and_si128(greater, m), _mm_andnot_si128(greater, largest));
    // All ones where the sign bit is set: (m ^ s) - s negates those lanes.
    const __m128i sign = _mm_srai_epi32(_mm_castps_si128(_mm_loadu_ps(coefficients + i)), 31);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitudes + i), _mm_sub_epi32(_mm_xor_si128(m, sign), sign));
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
  int32_t result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; i < count; ++i) {
    result = std::max(result, magnitudes[i]);
    uint32_t bits;
    std::memcpy(&bits, coefficients + i, sizeof(bits));
    if (bits >> 31) magnitudes[i] = -magnitudes[i];
  }
  return result;
}

}  // namespace audio_kernels_sse2
