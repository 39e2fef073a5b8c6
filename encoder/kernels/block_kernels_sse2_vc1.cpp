// SSE2 VC-1 interpolation: the bicubic half-sample entries and slots 59-62 in 16-bit lanes, two
// halves of eight per 16-byte output row. The horizontal pass of the two-dimensional filters
// would leave 16 bits, so it adds two half-sums p and q as (p >> 1) + (q >> 1) + (p & q & 1),
// which is exactly (p + q) >> 1, before the last shift by 6.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Interpolates 16-pixel-wide rows with four-tap or bilinear filters. Each row is widened to 16-bit
// lanes, weighted, rounded, shifted and packed back to bytes; the two-dimensional path filters
// vertically at four neighbouring columns, then combines those intermediates horizontally. Sources
// may be unaligned, but destination rows must be 16-byte aligned. The four-tap filters read one
// sample before and two after each position along the filtered direction, so those must be
// readable around the block.
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Splat(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// Sixteen samples as two registers of 16-bit lanes.
struct Lanes {
  __m128i lo, hi;
};
inline Lanes Widen(const uint8_t* p) {
  const __m128i v = LoadU(p), z = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)};
}
inline Lanes Add(Lanes a, Lanes b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
inline Lanes Mul(Lanes a, int32_t k) { return {_mm_mullo_epi16(a.lo, Splat(k)), _mm_mullo_epi16(a.hi, Splat(k))}; }
inline Lanes AddConst(Lanes a, int32_t k) { return {_mm_add_epi16(a.lo, Splat(k)), _mm_add_epi16(a.hi, Splat(k))}; }
template <int kShift>
inline Lanes Shift(Lanes a) { return {_mm_srai_epi16(a.lo, kShift), _mm_srai_epi16(a.hi, kShift)}; }
// The shift is only known at run time, so the count travels in a register instead of as an
// immediate.
inline Lanes ShiftBy(Lanes a, int32_t n) {
  const __m128i count = _mm_cvtsi32_si128(n);
  return {_mm_sra_epi16(a.lo, count), _mm_sra_epi16(a.hi, count)};
}
// Saturates to 0..255, which absorbs the overshoot of the negative taps: -1 becomes 0 and 300
// becomes 255.
inline __m128i Pack(Lanes a) { return _mm_packus_epi16(a.lo, a.hi); }

// Indexed by mode. Rows 1 and 3 mirror each other, and row 0 passes the sample at p through.
constexpr int32_t kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
// Base-2 logarithm of each row's tap sum: -4 + 53 + 18 - 3 = 64 gives 6, and -1 + 9 + 9 - 1 = 16
// gives 4. Must change together with kTaps.
constexpr int32_t kTapBits[4] = {0, 6, 4, 6};

// Four taps applied to samples step bytes apart, starting one step before p.
inline Lanes Filter(const uint8_t* p, intptr_t step, const int32_t* t) {
  // With the taps of kTaps the result stays between -7 * 255 = -1785 and 71 * 255 = 18105, so it
  // fits a signed lane.
  return Add(Add(Mul(Widen(p - step), t[0]), Mul(Widen(p), t[1])),
             Add(Mul(Widen(p + step), t[2]), Mul(Widen(p + 2 * step), t[3])));
}

// The intermediate of the vertical pass for the 16 columns from p.
inline Lanes Vertical(const uint8_t* p, int32_t stride, const int32_t* t, int32_t rounding, int32_t shift) {
  return ShiftBy(AddConst(Filter(p, stride, t), rounding), shift);
}

// Horizontal pass over intermediates at columns -1, 0, +1, +2: p from the first two taps, q from
// the last two plus the rounding; floor((p + q) / 128) without leaving 16 bits.
inline __m128i HorizontalOfIntermediates(const Lanes t[4], const int32_t* taps, int32_t rounding) {
  const Lanes p = Add(Mul(t[0], taps[0]), Mul(t[1], taps[1]));
  const Lanes q = AddConst(Add(Mul(t[2], taps[2]), Mul(t[3], taps[3])), rounding);
  auto half = [](__m128i a, __m128i b) {
    // When both values are odd, the two halves lost by the shifts make a whole one. For 3 and 5, 1
    // + 2 + 1 = 4 matches (3 + 5) >> 1; without this term it would be 3.
    const __m128i odd = _mm_and_si128(_mm_and_si128(a, b), Splat(1));
    return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)), odd), 6);
  };
  return _mm_packus_epi16(half(p.lo, q.lo), half(p.hi, q.hi));
}

void TwoDimensional(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    int32_t rows, int32_t hMode, int32_t vMode, int32_t rnd) {
  // The horizontal pass always shifts by 7, so this pass takes the rest of the combined gain:
  // modes 1 and 3 give 6 + 6 - 7 = 5, modes 2 and 2 give 1. Both modes must be 1 to 3, since a
  // mode of 0 would make the shift negative.
  const int32_t shift1 = kTapBits[hMode] + kTapBits[vMode] - 7;
  // One below half the divisor, plus rnd: 15 or 16 for a shift of 5. The horizontal rounding 64 -
  // rnd moves the opposite way.
  const int32_t r1 = (1 << (shift1 - 1)) + rnd - 1;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Lanes t[4];
    for (int k = 0; k < 4; ++k) t[k] = Vertical(src + k - 1, srcStride, kTaps[vMode], r1, shift1);
    Store(dst, HorizontalOfIntermediates(t, kTaps[hMode], 64 - rnd));
  }
}

// With kRnd 0 an exact half rounds down: a sum of 24 gives (24 + 7) >> 4 = 1. With kRnd 1 it gives
// 2.
template <int kRnd>
void HalfVertical(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Store(dst, Pack(Shift<4>(AddConst(Filter(src, srcStride, kTaps[2]), 7 + kRnd))));
  }
}

// Rounds the opposite way to HalfVertical: a sum of 24 gives 2 with kRnd 0 and 1 with kRnd 1.
template <int kRnd>
void HalfHorizontal(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Store(dst, Pack(Shift<4>(AddConst(Filter(src, 1, kTaps[2]), 8 - kRnd))));
  }
}

// Modes 1 and 3 only reach the one-dimensional slots; any mode but 1 takes the mode-3 taps.
inline const int32_t* QuarterTaps(int32_t mode) { return kTaps[mode == 1 ? 1 : 3]; }

}  // namespace

void Vc1BicubicPut16VSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfVertical<0>(s, d, ss, ds, r); }
void Vc1BicubicPut16VDnSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfVertical<1>(s, d, ss, ds, r); }
void Vc1BicubicPut16HSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfHorizontal<0>(s, d, ss, ds, r); }
void Vc1BicubicPut16HDnSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfHorizontal<1>(s, d, ss, ds, r); }
// Mode 2 in both directions makes the first shift 1 and its rounding equal to rnd.
void Vc1BicubicPut16XSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { TwoDimensional(s, d, ss, ds, r, 2, 2, 0); }
void Vc1BicubicPut16XDnSse2(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { TwoDimensional(s, d, ss, ds, r, 2, 2, 1); }

void BlockKernelsSse2::BilinearPacked(BlockKernels*, uint32_t weights, const uint8_t* src,
                                      uint8_t* dst, int32_t srcStride, int32_t dstStride,
                                      int32_t rows, int32_t rnd) {
  // The weights are packed lowest byte first, for src, src + 2 and the same two positions one row
  // down. The distance of 2 keeps even and odd bytes apart.
  const int32_t w0 = weights & 0xFF, w1 = (weights >> 8) & 0xFF;
  const int32_t w2 = (weights >> 16) & 0xFF, w3 = weights >> 24;
  // The shift by 4 gives unit gain when the weights sum to 16. With four weights of 4 and samples
  // 10, 20, 30 and 42 the sum is 408, so 8 gives 26 and 7 gives 25.
  const int32_t rounding = rnd != 0 ? 7 : 8;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    const Lanes sum = Add(Add(Mul(Widen(src), w0), Mul(Widen(src + 2), w1)),
                          Add(Mul(Widen(src + srcStride), w2), Mul(Widen(src + srcStride + 2), w3)));
    Store(dst, Pack(Shift<4>(AddConst(sum, rounding))));
  }
}

void BlockKernelsSse2::Vc1BicubicVertical(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                          int32_t srcStride, int32_t dstStride, int32_t rows,
                                          int32_t mode, int32_t rnd) {
  const int32_t* taps = QuarterTaps(mode);
  // A nonzero rnd rounds exact halves up here but down in Vc1BicubicHorizontal, where the two
  // constants are swapped.
  const int32_t rounding = rnd != 0 ? 32 : 31;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Store(dst, Pack(Shift<6>(AddConst(Filter(src, srcStride, taps), rounding))));
  }
}

void BlockKernelsSse2::Vc1BicubicHorizontal(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                            int32_t srcStride, int32_t dstStride, int32_t rows,
                                            int32_t mode, int32_t rnd) {
  const int32_t* taps = QuarterTaps(mode);
  const int32_t rounding = rnd != 0 ? 31 : 32;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Store(dst, Pack(Shift<6>(AddConst(Filter(src, 1, taps), rounding))));
  }
}

void BlockKernelsSse2::Vc1BicubicHV(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                    int32_t srcStride, int32_t dstStride, int32_t rows,
                                    int32_t hMode, int32_t vMode, int32_t rnd) {
  // Masking keeps the modes inside the four-row tables, and rnd is reduced to 0 or 1 because it is
  // added directly into both roundings.
  TwoDimensional(src, dst, srcStride, dstStride, rows, hMode & 3, vMode & 3, rnd != 0 ? 1 : 0);
}
