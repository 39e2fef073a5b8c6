// SSE2 member of slot 0: blocks outside the first row and column take the AP-922 transform
// (ap922_idct.h), the integer-SSE member's values in 16-byte lanes; the mask shortcuts are the
// plain ones. Each row's outputs are exact 32-bit sums of pairwise multiply-adds, so any order
// of those sums gives the integer-SSE member's row values.
#include <emmintrin.h>

#include "decoder/kernels/ap922_column_pass.h"
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

struct Sse2Ops {
  static __m128i Adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
  static __m128i Subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
  static __m128i MulHigh(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
  static __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
  static __m128i Shift6(__m128i a) { return _mm_srai_epi16(a, ap922::kColumnShift); }
  static __m128i Splat(int16_t v) { return _mm_set1_epi16(v); }
};

inline __m128i Weights(int table, int pair, int half) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&ap922::kRowWeights.w[table][pair][8 * half]));
}

// Outputs 0 to 7 of one row: coefficient pair j broadcast to the four 32-bit lanes, times the
// multipliers of four outputs at a time.
inline __m128i RowPass(__m128i x, int table) {
  const __m128i p[4] = {_mm_shuffle_epi32(x, 0x00), _mm_shuffle_epi32(x, 0x55),
                        _mm_shuffle_epi32(x, 0xAA), _mm_shuffle_epi32(x, 0xFF)};
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    __m128i s = _mm_madd_epi16(p[0], Weights(table, 0, h));
    for (int j = 1; j < 4; ++j) s = _mm_add_epi32(s, _mm_madd_epi16(p[j], Weights(table, j, h)));
    half[h] = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(ap922::kRowRound)), ap922::kRowShift);
  }
  return _mm_packs_epi32(half[0], half[1]);
}

}  // namespace

void DecoderKernelsSse2::InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask) {
  if (mask == 0 || (mask & 7) == 0 || (mask & 0x38) == 0) {
    DecoderKernelsPlain::InverseDct8x8(self, block, mask);
    return;
  }
  __m128i r[8];
  for (int k = 0; k < 8; ++k) {
    r[k] = RowPass(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * k)), ap922::kRowTable[k]);
  }
  ap922::ColumnPass<Sse2Ops>(r);
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * k), r[k]);
}
