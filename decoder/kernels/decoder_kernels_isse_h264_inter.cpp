// Integer SSE members of the H.264 inter prediction: the averages of two compact 8-wide
// predictions into the picture, rounding up by the byte-average instruction, and the 2x2
// eighth-sample chroma interpolation in 16-bit lanes (the weighted sums stay below 2^14).
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

VYX_MMX_INLINE void AverageRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t stride,
                                int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) MmxStore8(dst + y * stride, MmxAverageBytes(MmxLoad8(a + 8 * y), MmxLoad8(b + 8 * y)));
}

// Four interleaved chroma bytes (two Cb/Cr pairs) at p and the pairs one to the right, widened.
VYX_MMX_INLINE void LoadChromaRow(const uint8_t* p, __m64& here, __m64& right) {
  here = _mm_unpacklo_pi8(MmxLoad4ToRegister(p), _mm_setzero_si64());
  right = _mm_unpacklo_pi8(MmxLoad4ToRegister(p + 2), _mm_setzero_si64());
}

}  // namespace

void DecoderKernelsIsse::McChroma2x2(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t srcStride, uint32_t fraction) {
  const int32_t dx = fraction & 0xFFFF, dy = fraction >> 16;
  const __m64 a = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m64 b = _mm_set1_pi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m64 c = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * dy));
  const __m64 d = _mm_set1_pi16(static_cast<int16_t>(dx * dy));
  const __m64 rounding = _mm_set1_pi16(32);
  __m64 top, topRight;
  LoadChromaRow(src, top, topRight);
  for (int32_t y = 0; y < 2; ++y) {
    __m64 bottom, bottomRight;
    LoadChromaRow(src + (y + 1) * srcStride, bottom, bottomRight);
    __m64 sum = _mm_add_pi16(_mm_mullo_pi16(top, a), _mm_mullo_pi16(topRight, b));
    sum = _mm_add_pi16(sum, _mm_add_pi16(_mm_mullo_pi16(bottom, c), _mm_mullo_pi16(bottomRight, d)));
    sum = _mm_srli_pi16(_mm_add_pi16(sum, rounding), 6);
    const int32_t bytes = _mm_cvtsi64_si32(_mm_packs_pu16(sum, sum));
    std::memcpy(dst + 8 * y, &bytes, 4);
    top = bottom;
    topRight = bottomRight;
  }
}

void DecoderKernelsIsse::AverageToPicture8x8(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                             const uint8_t* b, int32_t stride) {
  AverageRows(dst, a, b, stride, 8);
}

void DecoderKernelsIsse::AverageToPicture8x4(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                             const uint8_t* b, int32_t stride) {
  AverageRows(dst, a, b, stride, 4);
}
