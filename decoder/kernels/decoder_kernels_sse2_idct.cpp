// SSE2 member of slot 0: the plain level's Chen-Wang transform, eight rows or columns at a time
// in 32-bit lanes, bit for bit. Each rotation of the butterfly, (W_a x + W_b y [+ 4] [>> 3]), is
// one multiply-add of interleaved 16-bit pairs, which gives the plain level's integers exactly;
// the shortcuts of the plain passes (rows and columns without AC values) equal the full formulas,
// so the SIMD passes need no branches. Blocks outside the first row and column take this path;
// the mask shortcuts are the plain ones.
#include <emmintrin.h>

#include "decoder/kernels/chen_wang_idct.h"
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

constexpr int16_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

inline __m128i Pair(int16_t a, int16_t b) {
  return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// a x + b y for the low and high four lanes of x and y.
struct Wide {
  __m128i lo, hi;
};
inline Wide Rotate(__m128i x, __m128i y, __m128i weights) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), weights),
          _mm_madd_epi16(_mm_unpackhi_epi16(x, y), weights)};
}
inline Wide Add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide Sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline Wide AddConst(Wide a, int32_t c) {
  const __m128i k = _mm_set1_epi32(c);
  return {_mm_add_epi32(a.lo, k), _mm_add_epi32(a.hi, k)};
}
template <int kShift>
inline Wide Shift(Wide a) { return {_mm_srai_epi32(a.lo, kShift), _mm_srai_epi32(a.hi, kShift)}; }
// 181 v = 128 v + 32 v + 16 v + 4 v + v, in wrapping 32-bit arithmetic as the plain code.
inline __m128i Times181(__m128i v) {
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5)),
                       _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2)), v));
}
inline Wide Times181(Wide a) { return {Times181(a.lo), Times181(a.hi)}; }

// The low 16 bits of each 32-bit lane, eight lanes into one register (the plain row pass
// stores its results as 16-bit values).
inline __m128i Narrow(Wide a) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a.lo, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(a.hi, 16), 16));
}

void Transpose(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4); r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5); r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6); r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7); r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pass over eight lanes: c[k] holds frequency k of every lane. Row pass: x0 = c0 2048 +
// 128, products unrounded, results >> 8, kept as 16 bits. Column pass: x0 = c0 256 + 8192,
// products (+ 4) >> 3, results >> 14 limited to -256..255.
template <bool kColumn>
void Pass(__m128i* c) {
  constexpr int16_t kDcScale = kColumn ? 256 : 2048;
  constexpr int32_t kDcRound = kColumn ? 8192 : 128;
  auto product = [](Wide w) { return kColumn ? Shift<3>(AddConst(w, 4)) : w; };
  const Wide x4 = product(Rotate(c[1], c[7], Pair(W1, W7)));
  const Wide x5 = product(Rotate(c[1], c[7], Pair(W7, static_cast<int16_t>(-W1))));
  const Wide x6 = product(Rotate(c[5], c[3], Pair(W5, W3)));
  const Wide x7 = product(Rotate(c[5], c[3], Pair(W3, static_cast<int16_t>(-W5))));
  const Wide x2 = product(Rotate(c[2], c[6], Pair(W6, static_cast<int16_t>(-W2))));
  const Wide x3 = product(Rotate(c[2], c[6], Pair(W2, W6)));
  const Wide x8 = AddConst(Rotate(c[0], c[4], Pair(kDcScale, kDcScale)), kDcRound);
  const Wide x0 = AddConst(Rotate(c[0], c[4], Pair(kDcScale, static_cast<int16_t>(-kDcScale))), kDcRound);
  const Wide s1 = Add(x4, x6), d4 = Sub(x4, x6), s6 = Add(x5, x7), d5 = Sub(x5, x7);
  const Wide s7 = Add(x8, x3), d8 = Sub(x8, x3), s3 = Add(x0, x2), d0 = Sub(x0, x2);
  const Wide r2 = Shift<8>(AddConst(Times181(Add(d4, d5)), 128));
  const Wide r4 = Shift<8>(AddConst(Times181(Sub(d4, d5)), 128));
  const Wide out[8] = {Add(s7, s1), Add(s3, r2), Add(d0, r4), Add(d8, s6),
                       Sub(d8, s6), Sub(d0, r4), Sub(s3, r2), Sub(s7, s1)};
  for (int k = 0; k < 8; ++k) {
    if (kColumn) {
      const Wide v = Shift<14>(out[k]);
      // Results of conforming blocks fit 16 bits; the pack then the limits.
      c[k] = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v.lo, v.hi), _mm_set1_epi16(255)),
                           _mm_set1_epi16(-256));
    } else {
      c[k] = Narrow(Shift<8>(out[k]));
    }
  }
}

}  // namespace

void DecoderKernelsSse2::InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask) {
  if (mask == 0 || (mask & 7) == 0 || (mask & 0x38) == 0) {
    DecoderKernelsPlain::InverseDct8x8(self, block, mask);
    return;
  }
  __m128i r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * k));
  Transpose(r);  // lanes are rows
  Pass<false>(r);
  Transpose(r);  // lanes are columns
  Pass<true>(r);
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * k), r[k]);
}
