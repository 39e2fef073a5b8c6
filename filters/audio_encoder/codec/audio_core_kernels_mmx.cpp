// Integer SSE level: the channel split in MMX code (compiled with -mmmx).
#include <mmintrin.h>

#include <cstring>

#include "filters/audio_encoder/codec/audio_core_kernels.h"

namespace audio_kernels_mmx {

void SplitChannels(const int16_t* src, int16_t* left, int16_t* right, int count, int channels) {
  if (channels != 2) {
    std::memcpy(left, src, static_cast<size_t>(count) * 2);
    std::memset(right, 0, static_cast<size_t>(count) * 2);
    return;
  }
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m64 a, b;
    std::memcpy(&a, src + 2 * i, 8);      // L0 R0 L1 R1
    std::memcpy(&b, src + 2 * i + 4, 8);  // L2 R2 L3 R3
    const __m64 lo = _mm_unpacklo_pi16(a, b);  // L0 L2 R0 R2
    const __m64 hi = _mm_unpackhi_pi16(a, b);  // L1 L3 R1 R3
    const __m64 l = _mm_unpacklo_pi16(lo, hi);  // L0 L1 L2 L3
    const __m64 r = _mm_unpackhi_pi16(lo, hi);  // R0 R1 R2 R3
    std::memcpy(left + i, &l, 8);
    std::memcpy(right + i, &r, 8);
  }
  _mm_empty();
  for (; i < count; ++i) {
    left[i] = src[2 * i];
    right[i] = src[2 * i + 1];
  }
}

}  // namespace audio_kernels_mmx
