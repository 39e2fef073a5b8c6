// Integer SSE VC-1 interpolation: the bicubic half-sample entries and slots 59-62 in 16-bit
// lanes of the 8-byte multimedia registers, four registers per 16-byte output row. The
// horizontal pass of the two-dimensional filters adds its half-sums p and q as
// (p >> 1) + (q >> 1) + (p & q & 1) so that no lane leaves 16 bits.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

inline __m64 Load8(const uint8_t* p) { return MmxLoad8ToRegister(p); }
inline void Store8(uint8_t* p, __m64 v) { MmxStore8(p, v); }
inline __m64 Splat(int32_t v) { return _mm_set1_pi16(static_cast<int16_t>(v)); }

// Sixteen samples as four registers of four 16-bit lanes.
struct Lanes {
  __m64 v[4];
};
// Reads exactly 16 bytes; v[0] holds samples 0 to 3 and v[3] holds samples 12 to 15.
inline Lanes Widen(const uint8_t* p) {
  const __m64 a = Load8(p), b = Load8(p + 8), z = _mm_setzero_si64();
  return {{_mm_unpacklo_pi8(a, z), _mm_unpackhi_pi8(a, z), _mm_unpacklo_pi8(b, z), _mm_unpackhi_pi8(b, z)}};
}
// The register index is passed to f so that a two-operand step such as Add can fetch the matching
// register of its other operand.
template <typename F>
inline Lanes Map(const Lanes& a, F f) {
  return {{f(a.v[0], 0), f(a.v[1], 1), f(a.v[2], 2), f(a.v[3], 3)}};
}
inline Lanes Add(const Lanes& a, const Lanes& b) {
  return Map(a, [&](__m64 x, int i) { return _m_paddw(x, b.v[i]); });
}
inline Lanes Mul(const Lanes& a, int32_t k) {
  const __m64 m = Splat(k);
  return Map(a, [&](__m64 x, int) { return _m_pmullw(x, m); });
}
inline Lanes AddConst(const Lanes& a, int32_t k) {
  const __m64 c = Splat(k);
  return Map(a, [&](__m64 x, int) { return _m_paddw(x, c); });
}
inline Lanes ShiftBy(const Lanes& a, int32_t n) {
  return Map(a, [&](__m64 x, int) { return _m_psrawi(x, n); });
}
// The unsigned saturating pack is the final clamp to 0..255. The negative taps make it necessary,
// since a filtered value can fall below 0 or exceed 255.
inline void StoreRow(uint8_t* dst, const Lanes& a) {
  Store8(dst, _m_packuswb(a.v[0], a.v[1]));
  Store8(dst + 8, _m_packuswb(a.v[2], a.v[3]));
}

// The rows sum to 1, 64, 16 and 64, which kTapBits gives as powers of two (0, 6, 4, 6). Row 3 is
// row 1 mirrored.
constexpr int32_t kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
constexpr int32_t kTapBits[4] = {0, 6, 4, 6};

// Reads from one step before p to two steps after it, even where a tap is 0. The widest sums are
// 71 · 255 = 18105 and -7 · 255 = -1785, so the lanes hold them.
inline Lanes Filter(const uint8_t* p, intptr_t step, const int32_t* t) {
  return Add(Add(Mul(Widen(p - step), t[0]), Mul(Widen(p), t[1])),
             Add(Mul(Widen(p + step), t[2]), Mul(Widen(p + 2 * step), t[3])));
}

void TwoDimensional(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    int32_t rows, int32_t hMode, int32_t vMode, int32_t rnd) {
  // The second pass always shifts by 7, so the first removes the rest: modes 2 and 2 give 4 + 4 -
  // 7 = 1, modes 1 and 1 give 5. Both modes must be 1 to 3, because a zero mode makes this shift
  // negative.
  const int32_t shift1 = kTapBits[hMode] + kTapBits[vMode] - 7;
  // With shift1 = 5 this is 15 for rnd 0 and 16 for rnd 1; the second pass moves the opposite way,
  // with 64 or 63.
  const int32_t r1 = (1 << (shift1 - 1)) + rnd - 1;
  const int32_t* h = kTaps[hMode];
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Lanes t[4];
    // t[k] is the vertically filtered row starting at column k - 1, so the four entries are the
    // horizontal filter's four inputs.
    for (int k = 0; k < 4; ++k) t[k] = ShiftBy(AddConst(Filter(src + k - 1, srcStride, kTaps[vMode]), r1), shift1);
    const Lanes p = Add(Mul(t[0], h[0]), Mul(t[1], h[1]));
    const Lanes q = AddConst(Add(Mul(t[2], h[2]), Mul(t[3], h[3])), 64 - rnd);
    const __m64 one = Splat(1);
    // In modes 2 and 2 a first-pass value can reach 4590 >> 1 = 2295, and two products 9 · 2295
    // add up to 41310, beyond a signed lane. Halving first avoids that: a = 3, b = 5 gives 1 + 2 +
    // 1 = 4, the same as 8 >> 1. The shift by 6 then completes the 7.
    StoreRow(dst, Map(p, [&](__m64 a, int i) {
               const __m64 b = q.v[i];
               const __m64 odd = _m_pand(_m_pand(a, b), one);
               return _m_psrawi(_m_paddw(_m_paddw(_m_psrawi(a, 1), _m_psrawi(b, 1)), odd), 6);
             }));
  }
  _mm_empty();
}

void OneDimensional(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    int32_t rows, intptr_t step, const int32_t* taps, int32_t rounding, int32_t shift) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    StoreRow(dst, ShiftBy(AddConst(Filter(src, step, taps), rounding), shift));
  }
  _mm_empty();
}

// Any mode other than 1 selects row 3, including 0 and 2.
inline const int32_t* QuarterTaps(int32_t mode) { return kTaps[mode == 1 ? 1 : 3]; }

}  // namespace

// The vertical entries add 7 here and 8 in the Dn version, while the horizontal ones add 8 and 7.
// A filter sum of 24 becomes 1 with 7 and 2 with 8.
void Vc1BicubicPut16VIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { OneDimensional(s, d, ss, ds, r, ss, kTaps[2], 7, 4); }
void Vc1BicubicPut16VDnIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { OneDimensional(s, d, ss, ds, r, ss, kTaps[2], 8, 4); }
void Vc1BicubicPut16HIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { OneDimensional(s, d, ss, ds, r, 1, kTaps[2], 8, 4); }
void Vc1BicubicPut16HDnIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { OneDimensional(s, d, ss, ds, r, 1, kTaps[2], 7, 4); }
void Vc1BicubicPut16XIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { TwoDimensional(s, d, ss, ds, r, 2, 2, 0); }
void Vc1BicubicPut16XDnIsse(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { TwoDimensional(s, d, ss, ds, r, 2, 2, 1); }

void BlockKernelsIsse::BilinearPacked(BlockKernels*, uint32_t weights, const uint8_t* src,
                                      uint8_t* dst, int32_t srcStride, int32_t dstStride,
                                      int32_t rows, int32_t rnd) {
  // The weights are unpacked from the lowest byte up: current sample, sample two bytes right, then
  // the same pair one row below. The shift by 4 keeps the sample scale when they sum to 16.
  const int32_t w0 = weights & 0xFF, w1 = (weights >> 8) & 0xFF;
  const int32_t w2 = (weights >> 16) & 0xFF, w3 = weights >> 24;
  const int32_t rounding = rnd != 0 ? 7 : 8;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    const Lanes sum = Add(Add(Mul(Widen(src), w0), Mul(Widen(src + 2), w1)),
                          Add(Mul(Widen(src + srcStride), w2), Mul(Widen(src + srcStride + 2), w3)));
    StoreRow(dst, ShiftBy(AddConst(sum, rounding), 4));
  }
  _mm_empty();
}

void BlockKernelsIsse::Vc1BicubicVertical(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                          int32_t srcStride, int32_t dstStride, int32_t rows,
                                          int32_t mode, int32_t rnd) {
  // A nonzero rnd raises the constant here but lowers it in the horizontal filter.
  OneDimensional(src, dst, srcStride, dstStride, rows, srcStride, QuarterTaps(mode), rnd != 0 ? 32 : 31, 6);
}

void BlockKernelsIsse::Vc1BicubicHorizontal(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                            int32_t srcStride, int32_t dstStride, int32_t rows,
                                            int32_t mode, int32_t rnd) {
  OneDimensional(src, dst, srcStride, dstStride, rows, 1, QuarterTaps(mode), rnd != 0 ? 31 : 32, 6);
}

void BlockKernelsIsse::Vc1BicubicHV(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                    int32_t srcStride, int32_t dstStride, int32_t rows,
                                    int32_t hMode, int32_t vMode, int32_t rnd) {
  // The masks keep the table indices within kTaps; neither masked mode may be 0.
  TwoDimensional(src, dst, srcStride, dstStride, rows, hMode & 3, vMode & 3, rnd != 0 ? 1 : 0);
}
