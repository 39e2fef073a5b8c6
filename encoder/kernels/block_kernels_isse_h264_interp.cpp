// Integer SSE H.264 sub-sample interpolation on the 8-byte multimedia registers. Chroma (slot
// 73): the four weighted samples of each byte as 16-bit products, summed in 16-bit lanes (every
// sum stays below 16384); the copy when both fractions are 0. Luma (slot 77): the full-sample
// copy; every other fraction is the plain member's.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using I = BlockKernelsIsse;

}  // namespace

void I::H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                       int32_t stride, int32_t frac) {
  if ((frac & 15) != 0) {
    BlockKernelsPlain::H264LumaSixTap(self, destination, source, stride, frac);
    return;
  }
  for (int y = 0; y < 8; ++y) MmxStore8(destination + 8 * y, MmxLoad8ToRegister(source + y * stride));
  _mm_empty();
}

void I::H264ChromaMc(BlockKernels*, uint8_t* destination, const uint8_t* source, int32_t stride,
                     int32_t frac) {
  const int32_t dx = frac & 0xFFFF, dy = (frac >> 16) & 0xFFFF;
  if (dx == 0 && dy == 0) {
    for (int y = 0; y < 4; ++y) MmxStore8(destination + 8 * y, MmxLoad8ToRegister(source + y * stride));
    _mm_empty();
    return;
  }
  const __m64 zero = _mm_setzero_si64();
  const __m64 w00 = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m64 w10 = _mm_set1_pi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m64 w01 = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * dy));
  const __m64 w11 = _mm_set1_pi16(static_cast<int16_t>(dx * dy));
  const __m64 rounding = _mm_set1_pi16(32);
  // Each row as bytes 0-7 and the bytes two further on (the next pair's same component).
  __m64 a = MmxLoad8ToRegister(source), b = MmxLoad8ToRegister(source + 2);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* below = source + (y + 1) * stride;
    const __m64 c = MmxLoad8ToRegister(below), d = MmxLoad8ToRegister(below + 2);
    __m64 low = _m_paddw(_m_pmullw(_mm_unpacklo_pi8(a, zero), w00), _m_pmullw(_mm_unpacklo_pi8(b, zero), w10));
    low = _m_paddw(low, _m_paddw(_m_pmullw(_mm_unpacklo_pi8(c, zero), w01), _m_pmullw(_mm_unpacklo_pi8(d, zero), w11)));
    __m64 high = _m_paddw(_m_pmullw(_mm_unpackhi_pi8(a, zero), w00), _m_pmullw(_mm_unpackhi_pi8(b, zero), w10));
    high = _m_paddw(high, _m_paddw(_m_pmullw(_mm_unpackhi_pi8(c, zero), w01), _m_pmullw(_mm_unpackhi_pi8(d, zero), w11)));
    MmxStore8(destination + 8 * y, _m_packuswb(_m_psrlwi(_m_paddw(low, rounding), 6), _m_psrlwi(_m_paddw(high, rounding), 6)));
    a = c;
    b = d;
  }
  _mm_empty();
}
