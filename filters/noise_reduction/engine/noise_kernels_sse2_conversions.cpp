// SSE2 input conversions of the noise-reduction engine: 16 pixels per step on the 16-byte
// registers. Loads and stores are unaligned, so an upstream sample whose rows do not start on a
// 16-byte boundary converts like any other.
#include <emmintrin.h>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/packed_tail.h"

namespace {

template <PackedChromaRule Rule>
inline __m128i CombineChromaBytes(__m128i c0, __m128i c1) {
  // The nested averages weigh the rows about 3:1 toward the first one; the second-field rule
  // mirrors this. With c0 = 100 and c1 = 20, Field1 gives avg(100, 60) = 80, Field2 gives avg(60,
  // 20) = 40, and the plain rule gives 60.
  if (Rule == PackedChromaRule::Field1) return _mm_avg_epu8(c0, _mm_avg_epu8(c1, c0));
  if (Rule == PackedChromaRule::Field2) return _mm_avg_epu8(_mm_avg_epu8(c0, c1), c1);
  return _mm_avg_epu8(c0, c1);
}

// Thirty-two source bytes (sixteen pixels) into 16 luma bytes and 16 chroma bytes (U V U V ..).
template <bool LumaFirst>
inline void SplitPacked(const uint8_t* s, __m128i* luma, __m128i* chroma) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  // Each 16-bit lane holds a value of at most 255 after the mask or the shift, so the saturating
  // pack only narrows and never clips.
  const __m128i even = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
  const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  *luma = LumaFirst ? even : odd;
  *chroma = LumaFirst ? odd : even;
}

// Turns pairs of packed rows into two luma rows and one row each of U and V. The skips are the
// bytes between the end of one row and the start of the next, so a caller can walk every second
// row by adding a full pitch to each skip.
template <bool LumaFirst, PackedChromaRule Rule>
void PackedToPlanar(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                    int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                    uint8_t* v) {
  const int32_t sourcePitch = 2 * width + sourceSkip, lumaPitch = width + lumaSkip;
  // whole is the part of the width handled in steps of 16; a width of 360 gives 352 and leaves 8
  // pixels to the tail.
  const int32_t chromaPitch = width / 2 + chromaSkip, whole = width & ~15;
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  // A last row without a partner is not touched here, since its chroma could not be combined; the
  // caller has to write its luma.
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const uint8_t* s0 = source + r * sourcePitch;
    const uint8_t* s1 = s0 + sourcePitch;
    uint8_t* l0 = luma + r * lumaPitch;
    uint8_t* l1 = l0 + lumaPitch;
    uint8_t* outU = u + (r / 2) * chromaPitch;
    uint8_t* outV = v + (r / 2) * chromaPitch;
    for (int32_t x = 0; x < whole; x += 16) {
      // The hint asks for data 256 bytes ahead in both rows. A prefetch does not fault, so running
      // past the end of the picture near the last rows is harmless.
      _mm_prefetch(reinterpret_cast<const char*>(s0 + 2 * x + 256), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(s1 + 2 * x + 256), _MM_HINT_NTA);
      __m128i y0, y1, c0, c1;
      SplitPacked<LumaFirst>(s0 + 2 * x, &y0, &c0);
      SplitPacked<LumaFirst>(s1 + 2 * x, &y1, &c1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l0 + x), y0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l1 + x), y1);
      // The two rows are combined while U and V are still interleaved, so one operation serves
      // both; the mask and the shift below then separate them.
      const __m128i c = CombineChromaBytes<Rule>(c0, c1);
      const __m128i us = _mm_packus_epi16(_mm_and_si128(c, lowBytes), _mm_setzero_si128());
      const __m128i vs = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_setzero_si128());
      // Sixteen pixels yield eight samples per chroma plane, so only the low eight bytes are
      // stored. A full 16-byte store would write past the samples of this step.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(outU + x / 2), us);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(outV + x / 2), vs);
    }
    // The remaining pixels take the same byte order and chroma rule through the template
    // arguments, so the seam at column whole does not change the conversion.
    PackedPairTail<LumaFirst, Rule>(whole, width, s0, s1, l0, l1, outU, outV);
  }
}

}  // namespace

// False selects the byte order with chroma at even and luma at odd addresses; both rows of a pair
// count equally for chroma.
void UyvyToPlanarSse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Progressive>(rows, width, sourceSkip, lumaSkip,
                                                       chromaSkip, source, luma, u, v);
}
// Weights the chroma of the upper row of each pair more heavily than that of the lower.
void UyvyToPlanarField1Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Field1>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                  source, luma, u, v);
}
// Weights the chroma of the lower row of each pair more heavily, the mirror of the first-field
// variant.
void UyvyToPlanarField2Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<false, PackedChromaRule::Field2>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                  source, luma, u, v);
}
// True selects luma at even addresses; the row pairing and equal chroma weights match the
// progressive variant of the other byte order.
void Yuy2ToPlanarSse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                      int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                      uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Progressive>(rows, width, sourceSkip, lumaSkip,
                                                      chromaSkip, source, luma, u, v);
}
void Yuy2ToPlanarField1Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Field1>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                 source, luma, u, v);
}
void Yuy2ToPlanarField2Sse2(int32_t rows, int32_t width, int32_t sourceSkip, int32_t lumaSkip,
                            int32_t chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* u,
                            uint8_t* v) {
  PackedToPlanar<true, PackedChromaRule::Field2>(rows, width, sourceSkip, lumaSkip, chromaSkip,
                                                 source, luma, u, v);
}
