// Plain 8x8 transforms. They define the results that the SIMD members reproduce bit for bit,
// so every intermediate lives where the SIMD members keep it: 16-bit lanes that wrap for the
// forward transforms and the VC-1 inverse, 32-bit sums that wrap for the inverse DCT.
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// The high half of a signed 16 x 16-bit product: floor(a·k / 65536).
inline int16_t MulHigh(int16_t a, int16_t k) {
  return static_cast<int16_t>((static_cast<int32_t>(a) * k) >> 16);
}
inline int16_t Shl(int16_t a, int n) { return Wrap16(static_cast<int32_t>(a) * (1 << n)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// The scaled (AAN) butterfly; the first pass pre-shifts every multiplicand by 2, the second
// keeps more of the product's fraction as the multipliers of its column say.
template <bool kSecondPass>
void DctButterfly(const int16_t x[8], int16_t out[8]) {
  const int16_t s07 = Wrap16(x[0] + x[7]), d07 = Wrap16(x[0] - x[7]);
  const int16_t s16 = Wrap16(x[1] + x[6]), d16 = Wrap16(x[1] - x[6]);
  const int16_t s25 = Wrap16(x[2] + x[5]), d25 = Wrap16(x[2] - x[5]);
  const int16_t s34 = Wrap16(x[3] + x[4]), d34 = Wrap16(x[3] - x[4]);
  const int16_t e10 = Wrap16(s07 + s34), e13 = Wrap16(s07 - s34);
  const int16_t e11 = Wrap16(s16 + s25), e12 = Wrap16(s16 - s25);
  const int16_t o10 = Wrap16(d34 + d25), o11 = Wrap16(d25 + d16), o12 = Wrap16(d16 + d07);
  const int16_t sumE = Wrap16(e12 + e13), diffO = Wrap16(o10 - o12);
  int16_t z1, z5, q2, q4, z3;
  if (!kSecondPass) {
    z1 = MulHigh(Shl(sumE, 2), 11585);
    z5 = MulHigh(Shl(diffO, 2), 6270);
    q2 = MulHigh(Shl(o10, 2), 8867);
    q4 = MulHigh(Shl(o12, 2), 21407);
    z3 = MulHigh(Shl(o11, 2), 11585);
  } else {
    z1 = Shl(MulHigh(sumE, 11585), 2);
    z5 = MulHigh(diffO, 25080);
    q2 = MulHigh(Shl(o10, 1), 17734);
    q4 = Shl(MulHigh(Shl(o12, 1), 21407), 1);
    z3 = MulHigh(Shl(o11, 1), 23170);
  }
  const int16_t z2 = Wrap16(q2 + z5), z4 = Wrap16(q4 + z5);
  const int16_t z11 = Wrap16(d07 + z3), z13 = Wrap16(d07 - z3);
  out[0] = Wrap16(e10 + e11);
  out[4] = Wrap16(e10 - e11);
  out[2] = Wrap16(e13 + z1);
  out[6] = Wrap16(e13 - z1);
  out[5] = Wrap16(z13 + z2);
  out[3] = Wrap16(z13 - z2);
  out[1] = Wrap16(z11 + z4);
  out[7] = Wrap16(z11 - z4);
}

// The VC-1 forward lifting step: shifts and additions in 16-bit lanes.
void Vc1ForwardStep(const int16_t x[8], int16_t out[8]) {
  const int16_t s07 = Wrap16(x[0] + x[7]), d07 = Wrap16(x[0] - x[7]);
  const int16_t s16 = Wrap16(x[1] + x[6]), d16 = Wrap16(x[1] - x[6]);
  const int16_t s25 = Wrap16(x[2] + x[5]), d25 = Wrap16(x[2] - x[5]);
  const int16_t s34 = Wrap16(x[3] + x[4]), d34 = Wrap16(x[3] - x[4]);
  const int16_t a = Wrap16(s07 - s34), b = Wrap16(s16 - s25);
  const int16_t evenSum = Wrap16(s07 + s34), oddSum = Wrap16(s16 + s25);
  out[0] = Wrap16(evenSum + oddSum);
  out[4] = Wrap16(evenSum - oddSum);
  out[2] = Wrap16(2 * a + b - (Wrap16(b + 1) >> 2));
  out[6] = Wrap16(a - 2 * b - (Wrap16(a + 1) >> 2));
  const int16_t p = Wrap16(d16 + d25), q = Wrap16(d25 - d16);
  const int16_t m3 = Wrap16((d34 >> 1) + d34 + q);
  const int16_t m4 = Wrap16((q >> 1) + q - 2 * d34);
  const int16_t m5 = Wrap16((d07 >> 1) + d07 - p);
  const int16_t m6 = Wrap16((p >> 1) + p + 2 * d07);
  out[1] = Wrap16(m6 - (Wrap16(m4 + 1) >> 2));
  out[7] = Wrap16(m4 + (Wrap16(m6 + 1) >> 2));
  out[3] = Wrap16(m5 - m3 + (Wrap16(m5 + m3 + 1) >> 2));
  out[5] = Wrap16(m5 + m3 - (Wrap16(m5 - m3 + 1) >> 2));
}

// Runs a step down every column, then along every row of the result, and stores output v of
// row u at 8·v + u (the transposed coefficient order).
template <typename Step1, typename Step2>
void ColumnsThenRows(int16_t* block, Step1 first, Step2 second) {
  int16_t pass1[64];
  for (int x = 0; x < 8; ++x) {
    int16_t in[8], out[8];
    for (int y = 0; y < 8; ++y) in[y] = block[8 * y + x];
    first(in, out);
    for (int k = 0; k < 8; ++k) pass1[8 * k + x] = out[k];
  }
  for (int u = 0; u < 8; ++u) {
    int16_t out[8];
    second(&pass1[8 * u], out);
    for (int v = 0; v < 8; ++v) block[8 * v + u] = out[v];
  }
}

// One-dimensional accurate inverse DCT (13 fraction bits); sums wrap at 32 bits as the SIMD
// multiply-add sums do.
void IdctStep(const int16_t in[8], int32_t out[8]) {
  const int64_t i0 = in[0], i1 = in[1], i2 = in[2], i3 = in[3];
  const int64_t i4 = in[4], i5 = in[5], i6 = in[6], i7 = in[7];
  const int64_t t2 = 4433 * i2 - 10704 * i6;
  const int64_t t3 = 10703 * i2 + 4433 * i6;
  const int64_t t0 = (i0 + i4) * 8192, t1 = (i0 - i4) * 8192;
  const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  const int64_t z5 = (i7 + i3 + i5 + i1) * 9633;
  const int64_t p0 = -20996 * i7 - 7373 * i1 - 16069 * i3 + z5;
  const int64_t p1 = -7372 * i5 - 20995 * i3 - 3196 * i1 + z5;
  const int64_t p2 = -11892 * i3 - 20995 * i5 - 16069 * i7 + z5;
  const int64_t p3 = 1730 * i1 - 7373 * i7 - 3196 * i5 + z5;
  out[0] = Wrap32(t10 + p3);
  out[7] = Wrap32(t10 - p3);
  out[1] = Wrap32(t11 + p2);
  out[6] = Wrap32(t11 - p2);
  out[2] = Wrap32(t12 + p1);
  out[5] = Wrap32(t12 - p1);
  out[3] = Wrap32(t13 + p0);
  out[4] = Wrap32(t13 - p0);
}

inline int16_t Descale(int32_t sum, int shift) {
  const int32_t rounded = Wrap32(static_cast<int64_t>(sum) + (int64_t{1} << (shift - 1)));
  return Saturate16(rounded >> shift);
}

// One-dimensional VC-1 inverse, full form: (T8ᵀ column) sums before the rounding shift.
struct Vc1Sums {
  int16_t even[4];  // t5, t6, t7, t8
  int16_t odd[4];   // o1, o2, o3, o4
};

Vc1Sums Vc1FirstStage(const int16_t c[8]) {
  Vc1Sums s;
  const int16_t t1 = Wrap16(12 * Wrap16(c[0] + c[4])), t2 = Wrap16(12 * Wrap16(c[0] - c[4]));
  const int16_t t3 = Wrap16(16 * c[2] + 6 * c[6]), t4 = Wrap16(6 * c[2] - 16 * c[6]);
  s.even[0] = Wrap16(t1 + t3);
  s.even[1] = Wrap16(t2 + t4);
  s.even[2] = Wrap16(t2 - t4);
  s.even[3] = Wrap16(t1 - t3);
  s.odd[0] = Wrap16(16 * c[1] + 15 * c[3] + 9 * c[5] + 4 * c[7]);
  s.odd[1] = Wrap16(15 * c[1] - 4 * c[3] - 16 * c[5] - 9 * c[7]);
  s.odd[2] = Wrap16(9 * c[1] - 16 * c[3] + 4 * c[5] + 15 * c[7]);
  s.odd[3] = Wrap16(4 * c[1] - 9 * c[3] + 15 * c[5] - 16 * c[7]);
  return s;
}

// The second stage in the halved form that keeps every value within 16 bits; the halves of
// the odd sums come from arithmetic shifts, which reproduces the extra 1 of the lower rows.
Vc1Sums Vc1SecondStageHalved(const int16_t c[8]) {
  Vc1Sums s;
  const int16_t t1 = Wrap16(6 * Wrap16(c[0] + c[4]) + 32);
  const int16_t t2 = Wrap16(6 * Wrap16(c[0] - c[4]) + 32);
  const int16_t t3 = Wrap16(8 * c[2] + 3 * c[6]), t4 = Wrap16(3 * c[2] - 8 * c[6]);
  const int16_t h35 = static_cast<int16_t>(Wrap16(c[3] + c[5]) >> 1);
  const int16_t h17 = static_cast<int16_t>(Wrap16(c[1] + c[7]) >> 1);
  s.even[0] = Wrap16(t1 + t3);
  s.even[1] = Wrap16(t2 + t4);
  s.even[2] = Wrap16(t2 - t4);
  s.even[3] = Wrap16(t1 - t3);
  s.odd[0] = Wrap16(8 * c[1] + 7 * c[3] + 4 * c[5] + 2 * c[7] + h35);
  s.odd[1] = Wrap16(7 * c[1] - 2 * c[3] - 8 * c[5] - 5 * c[7] + h17);
  s.odd[2] = Wrap16(4 * c[1] - 8 * c[3] + 2 * c[5] + 7 * c[7] + h17);
  s.odd[3] = Wrap16(2 * c[1] - 5 * c[3] + 7 * c[5] - 8 * c[7] + h35);
  return s;
}

// Output k of a stage: even[k] ± odd[k] in the butterfly order 0 1 2 3 3 2 1 0.
inline int16_t Vc1Output(const Vc1Sums& s, int k, int32_t rounding, int shift) {
  const int i = k < 4 ? k : 7 - k;
  const int16_t sum = k < 4 ? Wrap16(s.even[i] + s.odd[i]) : Wrap16(s.even[i] - s.odd[i]);
  return static_cast<int16_t>(Wrap16(sum + rounding) >> shift);
}

}  // namespace

void BlockKernelsPlain::ForwardDct8x8(BlockKernels*, int16_t* block) {
  ColumnsThenRows(block, DctButterfly<false>, DctButterfly<true>);
  block[63] = Wrap16(block[63] * 2);
}

void BlockKernelsPlain::ForwardTransform8x8Int(BlockKernels*, int16_t* block) {
  ColumnsThenRows(block, Vc1ForwardStep, Vc1ForwardStep);
}

void BlockKernelsPlain::InverseDct8x8(BlockKernels*, int16_t* block) {
  int16_t g[64];  // g[8·u + x]: vertical frequency u, column x
  for (int u = 0; u < 8; ++u) {
    int16_t in[8];
    int32_t out[8];
    for (int h = 0; h < 8; ++h) in[h] = block[8 * h + u];
    IdctStep(in, out);
    for (int x = 0; x < 8; ++x) g[8 * u + x] = Descale(out[x], 11);
  }
  for (int x = 0; x < 8; ++x) {
    int16_t in[8];
    int32_t out[8];
    for (int u = 0; u < 8; ++u) in[u] = g[8 * u + x];
    IdctStep(in, out);
    for (int y = 0; y < 8; ++y) block[8 * y + x] = Descale(out[y], 18);
  }
}

void BlockKernelsPlain::InverseTransform8x8Int(BlockKernels*, int16_t* block) {
  int16_t e[64];  // e[8·u + x]: vertical frequency u, column x
  for (int u = 0; u < 8; ++u) {
    int16_t c[8];
    for (int h = 0; h < 8; ++h) c[h] = block[8 * h + u];
    const Vc1Sums s = Vc1FirstStage(c);
    for (int x = 0; x < 8; ++x) e[8 * u + x] = Vc1Output(s, x, 4, 3);
  }
  for (int x = 0; x < 8; ++x) {
    int16_t c[8];
    for (int u = 0; u < 8; ++u) c[u] = e[8 * u + x];
    const Vc1Sums s = Vc1SecondStageHalved(c);
    for (int y = 0; y < 8; ++y) block[8 * y + x] = Vc1Output(s, y, 0, 6);
  }
}
