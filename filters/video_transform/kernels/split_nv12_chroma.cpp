/*
 * Separates interleaved byte pairs into two planes, 16 source bytes at a time, by masking and
 * shifting 16-bit words.
 */
#include "filters/video_transform/kernels/split_nv12_chroma.h"

#include "encoder/kernels/mmx_extensions.h"

void SplitNv12Chroma(uint8_t* u, uint8_t* v, const uint8_t* interleaved, int32_t sourceBytes,
                     int32_t destinationPitch, int32_t sourcePitch, int32_t rows) {
  const int32_t whole = sourceBytes & ~15;
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = interleaved + r * sourcePitch;
    uint8_t* outU = u + r * destinationPitch;
    uint8_t* outV = v + r * destinationPitch;
    for (int32_t x = 0; x < whole; x += 16) {
      const __m64 a = MmxLoad8(in + x), b = MmxLoad8(in + x + 8);
      // Masked or shifted words stay within 0-255, so the saturating pack alters no value.
      MmxStore8(outU + x / 2, _mm_packs_pu16(_mm_and_si64(a, lowBytes), _mm_and_si64(b, lowBytes)));
      MmxStore8(outV + x / 2, _mm_packs_pu16(_mm_srli_pi16(a, 8), _mm_srli_pi16(b, 8)));
    }
  }
  // Releases the registers MMX shares with x87 floating point.
  _mm_empty();
}
