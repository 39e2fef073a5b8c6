// Plain prediction functions: the half-sample row and bidirectional tables, the VC-1 bicubic
// and bilinear interpolation. Every output row is 16 bytes.
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Forms motion-compensated predictions by interpolating between neighbouring source samples, one
// row of bytes at a time. Templates fix the phase, the neighbour distance and the rounding, and
// thin wrapper functions give the instantiations plain signatures. InstallMcTables then points a
// kernel set at the plain tables, while the member functions take weights or filter modes at run
// time. Interpolating paths read beyond the block: one row or column further for the averages, and
// one before and two after for the four-tap filters. The caller must make those samples readable.
inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One half-sample prediction byte at phase (h, v): exact sums of two or four samples, rounded
// up (down = false) or down. n is the horizontal neighbour distance.
inline uint8_t HalfPelSample(const uint8_t* s, int32_t stride, int n, bool h, bool v, bool down) {
  // Only the neighbours a phase needs are read. Samples 1, 2, 2, 1 sum to 6, which gives (6 + 2)
  // >> 2 = 2 rounded up and (6 + 1) >> 2 = 1 rounded down.
  if (h && v) return static_cast<uint8_t>((s[0] + s[n] + s[stride] + s[stride + n] + (down ? 1 : 2)) >> 2);
  if (h) return static_cast<uint8_t>((s[0] + s[n] + (down ? 0 : 1)) >> 1);
  if (v) return static_cast<uint8_t>((s[0] + s[stride] + (down ? 0 : 1)) >> 1);
  return s[0];
}

// kN is 1 for single-component rows and 2 for interleaved chroma, where the next sample of the
// same component is two bytes away.
template <int kN, bool kH, bool kV, bool kDown>
void HalfPelRows(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                 int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) dst[x] = HalfPelSample(src + x, srcStride, kN, kH, kV, kDown);
  }
}

// Each prediction rounded to a byte (rounding up), then averaged rounding up.
template <int kPhaseA, int kPhaseB>
void HalfPelBi(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int32_t srcStride,
               int32_t dstStride, int32_t rows, int32_t hStep) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* a = srcA + y * srcStride;
    const uint8_t* b = srcB + y * srcStride;
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < 16; ++x) {
      // Bit 1 of a phase selects the horizontal half step and bit 0 the vertical one, so 3 means
      // both.
      const uint8_t pa = HalfPelSample(a + x, srcStride, hStep, kPhaseA & 2, kPhaseA & 1, false);
      const uint8_t pb = HalfPelSample(b + x, srcStride, hStep, kPhaseB & 2, kPhaseB & 1, false);
      // Rounding twice is part of the result and cannot be folded into one sum. Samples 10 and 11
      // give pa = 11, and with pb = 12 the output is 12, although the exact mean of 10.5 and 12
      // would round to 11.
      d[x] = RoundingAverage(pa, pb);
    }
  }
}

// VC-1 half-sample filter (-1, 9, 9, -1) on samples a, b, c, d.
inline int32_t HalfTap(int32_t a, int32_t b, int32_t c, int32_t d) { return 9 * (b + c) - a - d; }

// The taps add up to 16, hence the shift by 4. Each output needs the row above and the two rows
// below.
template <int kRnd>
void Vc1HalfVertical(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      // The negative taps can overshoot: samples 0, 255, 255, 0 give 4590, or 287 after the shift,
      // so the clamp is needed.
      dst[x] = Clamp8((HalfTap(s[-srcStride], s[0], s[srcStride], s[2 * srcStride]) + 7 + kRnd) >> 4);
    }
  }
}

template <int kRnd>
void Vc1HalfHorizontal(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                       int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      // The rounding control works in the opposite direction to the vertical filter. Samples 10,
      // 10, 11, 11 give 168, exactly 10.5 * 16; with kRnd = 0 this line yields 176 >> 4 = 11, the
      // vertical one 175 >> 4 = 10.
      dst[x] = Clamp8((HalfTap(s[-1], s[0], s[1], s[2]) + 8 - kRnd) >> 4);
    }
  }
}

// Filters vertically first, then horizontally. The combined gain is 16 * 16 = 256, removed as 1
// bit after the first pass and 7 after the second. Swapping the passes would change the rounding.
template <int kRnd>
void Vc1HalfBoth(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                 int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    // Sixteen outputs need one column to the left and two to the right. Column x is kept in t[x +
    // 1], so t[x] to t[x + 3] below are columns x - 1 to x + 2.
    int32_t t[19];  // columns -1 to 17
    for (int x = -1; x <= 17; ++x) {
      const uint8_t* s = src + x;
      // The intermediate is left unclamped, since it ranges from -255 to 2295 and the second pass
      // needs that full range.
      t[x + 1] = (HalfTap(s[-srcStride], s[0], s[srcStride], s[2 * srcStride]) + kRnd) >> 1;
    }
    for (int x = 0; x < 16; ++x) {
      dst[x] = Clamp8((HalfTap(t[x], t[x + 1], t[x + 2], t[x + 3]) + 64 - kRnd) >> 7);
    }
  }
}

// Bicubic taps of modes 0 to 3 at offsets -1, 0, +1, +2, and their bit counts.
constexpr int32_t kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
// Each count is the base-2 logarithm of the tap sum of its row: 1, 64, 16 and 64.
constexpr int32_t kTapBits[4] = {0, 6, 4, 6};

inline int32_t Filter(const int32_t* taps, int32_t a, int32_t b, int32_t c, int32_t d) {
  return taps[0] * a + taps[1] * b + taps[2] * c + taps[3] * d;
}

}  // namespace

void EncMcCopy16(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, false, false, false>(s, d, ss, ds, r); }
void EncHalfPelPut16V(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, false, true, false>(s, d, ss, ds, r); }
void EncHalfPelPut16H(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, true, false, false>(s, d, ss, ds, r); }
void EncHalfPelPut16X(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, true, true, false>(s, d, ss, ds, r); }
void EncHalfPelPut16VDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, false, true, true>(s, d, ss, ds, r); }
void EncHalfPelPut16HDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, true, false, true>(s, d, ss, ds, r); }
void EncHalfPelPut16XDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<1, true, true, true>(s, d, ss, ds, r); }
// The chroma wrappers differ only in the neighbour distance of 2. Copy and vertical phases have no
// separate form because they never use that distance.
void EncHalfPelPutUv16H(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<2, true, false, false>(s, d, ss, ds, r); }
void EncHalfPelPutUv16X(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<2, true, true, false>(s, d, ss, ds, r); }
void EncHalfPelPutUv16HDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<2, true, false, true>(s, d, ss, ds, r); }
void EncHalfPelPutUv16XDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { HalfPelRows<2, true, true, true>(s, d, ss, ds, r); }

void Vc1BicubicPut16V(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfVertical<0>(s, d, ss, ds, r); }
void Vc1BicubicPut16H(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfHorizontal<0>(s, d, ss, ds, r); }
void Vc1BicubicPut16X(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfBoth<0>(s, d, ss, ds, r); }
// Rounding 1 does not mean downwards in every direction: the vertical filter then adds 8 and
// rounds an exact half up, while the horizontal one adds 7 and rounds it down.
void Vc1BicubicPut16VDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfVertical<1>(s, d, ss, ds, r); }
void Vc1BicubicPut16HDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfHorizontal<1>(s, d, ss, ds, r); }
void Vc1BicubicPut16XDn(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Vc1HalfBoth<1>(s, d, ss, ds, r); }

// The two digits become both the end of the function name and the phase codes of the first and
// second source. The neighbour distance stays a run-time argument, so one function serves luma and
// interleaved chroma.
#define VYX_DEFINE_HALF_PEL_BI(a, b)                                                         \
  void EncHalfPelBi##a##b(const uint8_t* sa, const uint8_t* sb, uint8_t* d, int32_t ss,     \
                          int32_t ds, int32_t r, int32_t n) {                               \
    HalfPelBi<a, b>(sa, sb, d, ss, ds, r, n);                                               \
  }
// Four phases for each source make sixteen pairs; 00 is the plain average of two unfiltered
// blocks.
VYX_DEFINE_HALF_PEL_BI(0, 0) VYX_DEFINE_HALF_PEL_BI(0, 1) VYX_DEFINE_HALF_PEL_BI(0, 2) VYX_DEFINE_HALF_PEL_BI(0, 3)
VYX_DEFINE_HALF_PEL_BI(1, 0) VYX_DEFINE_HALF_PEL_BI(1, 1) VYX_DEFINE_HALF_PEL_BI(1, 2) VYX_DEFINE_HALF_PEL_BI(1, 3)
VYX_DEFINE_HALF_PEL_BI(2, 0) VYX_DEFINE_HALF_PEL_BI(2, 1) VYX_DEFINE_HALF_PEL_BI(2, 2) VYX_DEFINE_HALF_PEL_BI(2, 3)
VYX_DEFINE_HALF_PEL_BI(3, 0) VYX_DEFINE_HALF_PEL_BI(3, 1) VYX_DEFINE_HALF_PEL_BI(3, 2) VYX_DEFINE_HALF_PEL_BI(3, 3)
#undef VYX_DEFINE_HALF_PEL_BI

void BlockKernelsPlain::InstallMcTables(BlockKernels* self) {
  // Only addresses are stored, so every kernel set initialised here shares the same tables.
  self->halfPelRow = &kHalfPelRowPlain;
  self->halfPelRowUv = &kHalfPelRowUvPlain;
  self->bicubicRow = &kBicubicRowPlain;
  self->halfPelBi = &kHalfPelBiPlain;
}

// The four weights are packed one per byte, lowest first: current sample, the one two bytes right,
// the one below, and below right. All four are read even when a weight is 0. The step of two bytes
// stays within one component of interleaved chroma.
void BlockKernelsPlain::BilinearPacked(BlockKernels*, uint32_t weights, const uint8_t* src,
                                       uint8_t* dst, int32_t srcStride, int32_t dstStride,
                                       int32_t rows, int32_t rnd) {
  const int32_t w0 = weights & 0xFF, w1 = (weights >> 8) & 0xFF;
  const int32_t w2 = (weights >> 16) & 0xFF, w3 = weights >> 24;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      // The weights are expected to add up to 16. Nothing clamps the result, so a larger total
      // could wrap in the cast. Weights of 4 each on 10, 20, 30 and 40 give (400 + 8) >> 4 = 25.
      dst[x] = static_cast<uint8_t>(
          (w0 * s[0] + w1 * s[2] + w2 * s[srcStride] + w3 * s[srcStride + 2] + 8 - rnd) >> 4);
    }
  }
}

// The fixed shift by 6 suits modes 1 and 3, whose taps add up to 64. The taps of mode 2 add up to
// 16 and need the shift by 4 that Vc1HalfVertical uses.
void BlockKernelsPlain::Vc1BicubicVertical(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                           int32_t srcStride, int32_t dstStride, int32_t rows,
                                           int32_t mode, int32_t rnd) {
  const int32_t* taps = kTaps[mode & 3];
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      dst[x] = Clamp8((Filter(taps, s[-srcStride], s[0], s[srcStride], s[2 * srcStride]) + 31 + rnd) >> 6);
    }
  }
}

void BlockKernelsPlain::Vc1BicubicHorizontal(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                             int32_t srcStride, int32_t dstStride, int32_t rows,
                                             int32_t mode, int32_t rnd) {
  const int32_t* taps = kTaps[mode & 3];
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      // As in the half-sample filters, rnd is subtracted here but added in the vertical pass.
      dst[x] = Clamp8((Filter(taps, s[-1], s[0], s[1], s[2]) + 32 - rnd) >> 6);
    }
  }
}

void BlockKernelsPlain::Vc1BicubicHV(BlockKernels*, const uint8_t* src, uint8_t* dst,
                                     int32_t srcStride, int32_t dstStride, int32_t rows,
                                     int32_t hMode, int32_t vMode, int32_t rnd) {
  const int32_t* hTaps = kTaps[hMode & 3];
  const int32_t* vTaps = kTaps[vMode & 3];
  // Leaves exactly 7 bits for the second pass: two quarter-type modes give 6 + 6 - 7 = 5, one of
  // them with mode 2 gives 3, and mode 2 twice gives 1. Neither mode may be 0, since 0 + 6 - 7
  // would be a negative shift.
  const int32_t shift1 = kTapBits[hMode & 3] + kTapBits[vMode & 3] - 7;
  // For a shift of 5 this is 15 or 16 depending on rnd; for a shift of 1 it is rnd itself, which
  // matches Vc1HalfBoth.
  const int32_t r1 = (1 << (shift1 - 1)) + rnd - 1;
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    // 16 bits are enough: with the shifts above, the largest intermediate is 4590 >> 1 = 2295.
    int16_t t[19];  // columns -1 to 17 after the vertical pass
    for (int x = -1; x <= 17; ++x) {
      const uint8_t* s = src + x;
      t[x + 1] = static_cast<int16_t>(
          (Filter(vTaps, s[-srcStride], s[0], s[srcStride], s[2 * srcStride]) + r1) >> shift1);
    }
    for (int x = 0; x < 16; ++x) {
      dst[x] = Clamp8((Filter(hTaps, t[x], t[x + 1], t[x + 2], t[x + 3]) + 64 - rnd) >> 7);
    }
  }
}
