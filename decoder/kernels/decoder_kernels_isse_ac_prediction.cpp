// Integer SSE members of the MPEG-4 AC prediction stores (slots 11 and 12): the block's values
// 1-7 of its first row or column times the quantiser, as exact 32-bit products of 16-bit
// multiplies. (Slots 13 and 14 keep the plain members: their exact p // quantiser over the
// 32-bit stores was slower in 16-bit lanes than the plain division.)
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

// Words of a block's first row (positions 0-7) or first column (0, 8, ..., 56).
template <int Step>
VYX_MMX_INLINE void LoadLine(const int16_t* block, __m64& low, __m64& high) {
  if (Step == 1) {
    low = MmxLoad8(block);
    high = MmxLoad8(block + 4);
  } else {
    low = _mm_set_pi16(block[24], block[16], block[8], block[0]);
    high = _mm_set_pi16(block[56], block[48], block[40], block[32]);
  }
}

// 16-bit words times the quantiser as 32-bit values: lanes 0-1, 2-3 of words.
VYX_MMX_INLINE void Widen(__m64 words, __m64 quantiser, __m64& first, __m64& second) {
  const __m64 low = _mm_mullo_pi16(words, quantiser), high = _mm_mulhi_pi16(words, quantiser);
  first = _mm_unpacklo_pi16(low, high);
  second = _mm_unpackhi_pi16(low, high);
}

// store[1..7] from the eight products (lane 0 dropped: store[0] is not the operation's).
VYX_MMX_INLINE void StoreProducts(int32_t* store, __m64 lowWords, __m64 highWords,
                                  __m64 quantiser) {
  __m64 s01, s23, s45, s67;
  Widen(lowWords, quantiser, s01, s23);
  Widen(highWords, quantiser, s45, s67);
  const int32_t s1 = _mm_cvtsi64_si32(_mm_srli_si64(s01, 32));
  std::memcpy(store + 1, &s1, sizeof s1);
  MmxStore8(store + 2, s23);
  MmxStore8(store + 4, s45);
  MmxStore8(store + 6, s67);
}

template <int Step>
VYX_MMX_INLINE void Scale(const int16_t* block, int32_t* store, int32_t quantiser) {
  __m64 low, high;
  LoadLine<Step>(block, low, high);
  StoreProducts(store, low, high, _mm_set1_pi16(static_cast<int16_t>(quantiser)));
}

// 16-bit multiplication covers quantisers that fit a signed word.
bool ScaleFits(int32_t quantiser) { return quantiser >= -32768 && quantiser <= 32767; }

}  // namespace

void DecoderKernelsIsse::ScaleAcPredRow(DecoderKernels* self, const int16_t* block,
                                        int32_t* store, int32_t quantiser) {
  if (!ScaleFits(quantiser)) return DecoderKernelsPlain::ScaleAcPredRow(self, block, store, quantiser);
  Scale<1>(block, store, quantiser);
}

void DecoderKernelsIsse::ScaleAcPredColumn(DecoderKernels* self, const int16_t* block,
                                           int32_t* store, int32_t quantiser) {
  if (!ScaleFits(quantiser)) return DecoderKernelsPlain::ScaleAcPredColumn(self, block, store, quantiser);
  Scale<8>(block, store, quantiser);
}
