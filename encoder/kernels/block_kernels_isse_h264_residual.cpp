// Integer SSE H.264 residual path: four 16-bit lanes per register, a 4x4 block in four
// registers. The forward transform runs down the columns on whole rows, transposes and runs
// along the rows, which leaves each register holding four values of the transposed store; the
// quantiser rounds as (((y·m) >> 16) + 1) >> 1, which equals (m·y + 2^16) >> 17. The inverse
// transform's row pass wraps like the plain one and its column pass saturates, which differs from
// the plain members only for blocks whose column pass leaves 16 bits.
// The short loops over rows and registers are unrolled: left as loops, their arrays of vectors
// stay in memory.
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/mmx_extensions.h"

namespace {

using I = BlockKernelsIsse;
#define VYX_ISSE_INLINE __attribute__((always_inline)) inline

VYX_ISSE_INLINE __m64 Zero() { return _mm_setzero_si64(); }
VYX_ISSE_INLINE __m64 Splat(int v) { return _mm_set1_pi16(static_cast<int16_t>(v)); }
VYX_ISSE_INLINE __m64 LoadWords(const int16_t* p) { return MmxLoad8ToRegister(p); }
VYX_ISSE_INLINE void StoreWords(int16_t* p, __m64 v) { MmxStore8(p, v); }
// Four bytes at any address as four 16-bit lanes.
VYX_ISSE_INLINE __m64 LoadLanes(const uint8_t* p) { return _m_punpcklbw(MmxLoad4ToRegister(p), Zero()); }
// Four 16-bit lanes clipped to bytes at p (through a general register: four bytes only).
VYX_ISSE_INLINE void StoreLanes(uint8_t* p, __m64 v) {
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi64_si32(_m_packuswb(v, v)));
  std::memcpy(p, &bytes, 4);
}
// Lane 0 all ones, the others zero.
VYX_ISSE_INLINE __m64 LaneZeroMask() { return _mm_cvtsi32_si64(0xFFFF); }
VYX_ISSE_INLINE __m64 Select(__m64 mask, __m64 yes, __m64 no) {
  return _m_por(_m_pand(mask, yes), _m_pandn(mask, no));
}

// The count of zero lanes among four masks of zero lanes (all ones where a lane is zero).
VYX_ISSE_INLINE int32_t ZeroCount(__m64 z0, __m64 z1, __m64 z2, __m64 z3) {
  const __m64 ones = _mm_set1_pi8(1);
  const __m64 bytes = _m_paddb(_m_pand(_m_packsswb(z0, z1), ones), _m_pand(_m_packsswb(z2, z3), ones));
  return _mm_cvtsi64_si32(MmxSadBytes(bytes, Zero()));
}

// Rows a..d of four 16-bit values become columns, in place (its own inverse).
VYX_ISSE_INLINE void Transpose4(__m64& a, __m64& b, __m64& c, __m64& d) {
  const __m64 t0 = _m_punpcklwd(a, b), t1 = _m_punpcklwd(c, d);
  const __m64 t2 = _m_punpckhwd(a, b), t3 = _m_punpckhwd(c, d);
  a = _m_punpckldq(t0, t1);
  b = _m_punpckhdq(t0, t1);
  c = _m_punpckldq(t2, t3);
  d = _m_punpckhdq(t2, t3);
}

// The core matrix applied across four registers (x0..x3 the inputs of each lane).
VYX_ISSE_INLINE void CoreButterfly(__m64& x0, __m64& x1, __m64& x2, __m64& x3) {
  const __m64 s03 = _m_paddw(x0, x3), d03 = _m_psubw(x0, x3);
  const __m64 s12 = _m_paddw(x1, x2), d12 = _m_psubw(x1, x2);
  x0 = _m_paddw(s03, s12);
  x1 = _m_paddw(_m_paddw(d03, d03), d12);
  x2 = _m_psubw(s03, s12);
  x3 = _m_psubw(d03, _m_paddw(d12, d12));
}

// Residual rows x[0..3] (lanes = columns) into y[u], lanes v: the values 4u..4u+3 of the store.
VYX_ISSE_INLINE void Forward(__m64* x) {
  CoreButterfly(x[0], x[1], x[2], x[3]);
  Transpose4(x[0], x[1], x[2], x[3]);
  CoreButterfly(x[0], x[1], x[2], x[3]);
}

// Dead-zone quantisation of y[0..3] in place; with keepDc value 0 keeps the transform value and
// is not counted. Returns the count of non-zero levels.
VYX_ISSE_INLINE int32_t Quantise(__m64* y, const int16_t* record, bool keepDc) {
  int32_t zeros;
  __m64 zeroMask[4];
  const __m64 raw0 = y[0];
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) {
    const __m64 m = LoadWords(record + 4 * u), th = LoadWords(record + 16 + 4 * u);
    const __m64 magnitude = MmxMaxWords(y[u], _m_psubw(Zero(), y[u]));
    const __m64 level = _m_psrawi(_m_paddw(_m_pmulhw(y[u], m), Splat(1)), 1);
    y[u] = _m_pand(_m_pcmpgtw(magnitude, th), level);
  }
  if (keepDc) y[0] = _m_pandn(LaneZeroMask(), y[0]);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) zeroMask[u] = _m_pcmpeqw(y[u], Zero());
  zeros = ZeroCount(zeroMask[0], zeroMask[1], zeroMask[2], zeroMask[3]);
  if (keepDc) y[0] = _m_por(y[0], _m_pand(LaneZeroMask(), raw0));
  return 16 - zeros;  // a kept DC counts among the zeros
}

// Dequantised columns d[u] (lanes v) into residual rows r[y] (lanes x): the row pass in 16 bits
// that wrap, the column pass in saturating 16 bits, then (r + 32) >> 6.
VYX_ISSE_INLINE void Inverse(__m64* d) {
  const __m64 e0 = _m_paddw(d[0], d[2]), e1 = _m_psubw(d[0], d[2]);
  const __m64 e2 = _m_psubw(_m_psrawi(d[1], 1), d[3]), e3 = _m_paddw(d[1], _m_psrawi(d[3], 1));
  d[0] = _m_paddw(e0, e3);
  d[1] = _m_paddw(e1, e2);
  d[2] = _m_psubw(e1, e2);
  d[3] = _m_psubw(e0, e3);
  Transpose4(d[0], d[1], d[2], d[3]);
  const __m64 g0 = _m_paddsw(d[0], d[2]), g1 = _m_psubsw(d[0], d[2]);
  const __m64 g2 = _m_psubsw(_m_psrawi(d[1], 1), d[3]), g3 = _m_paddsw(d[1], _m_psrawi(d[3], 1));
  const __m64 round = Splat(32);
  d[0] = _m_psrawi(_m_paddsw(_m_paddsw(g0, g3), round), 6);
  d[1] = _m_psrawi(_m_paddsw(_m_paddsw(g1, g2), round), 6);
  d[2] = _m_psrawi(_m_paddsw(_m_psubsw(g1, g2), round), 6);
  d[3] = _m_psrawi(_m_paddsw(_m_psubsw(g0, g3), round), 6);
}

// A luma block's residual rows: the DC-only rule when coded is 0, else dequantisation (value 0
// taken as it stands when dcGiven) and the inverse transform.
VYX_ISSE_INLINE void LumaResidual(const int16_t* block, const int16_t* scale, bool dcGiven,
                                  int32_t coded, __m64* r) {
  if (coded == 0) {
    const __m64 add = Splat((block[0] + 32) >> 6);
    #pragma GCC unroll 16
    for (int y = 0; y < 4; ++y) r[y] = add;
    return;
  }
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) r[u] = _m_pmullw(LoadWords(block + 4 * u), LoadWords(scale + 4 * u));
  if (dcGiven) r[0] = Select(LaneZeroMask(), LoadWords(block), r[0]);
  Inverse(r);
}

// The Cb (k = 0) or Cr (k = 1) values of four interleaved registers pairs a, b: lanes 0..3.
VYX_ISSE_INLINE __m64 Component(__m64 a, __m64 b, int k) {
  if (k == 0) return _m_packssdw(_m_psradi(_m_pslldi(a, 16), 16), _m_psradi(_m_pslldi(b, 16), 16));
  return _m_packssdw(_m_psradi(a, 16), _m_psradi(b, 16));
}

// The 2x2 sums of four (Cb, Cr) pairs held as (c0, c1) in `first` and (c2, c3) in `second`:
// out0 = (c0 + c1 + c2 + c3, c0 - c1 + c2 - c3), out1 = (c0 + c1 - c2 - c3, c0 - c1 - c2 + c3),
// each a (Cb, Cr) pair, in 16 bits that wrap.
VYX_ISSE_INLINE void ChromaDcSums(__m64 first, __m64 second, __m64& out0, __m64& out1) {
  const __m64 a = _m_paddw(first, second), b = _m_psubw(first, second);  // (c0 ± c2, c1 ± c3)
  const __m64 aSwap = MmxShuffleWords(a, 0x4E), bSwap = MmxShuffleWords(b, 0x4E);
  out0 = _m_punpckldq(_m_paddw(a, aSwap), _m_psubw(a, aSwap));
  out1 = _m_punpckldq(_m_paddw(b, bSwap), _m_psubw(b, bSwap));
}

VYX_ISSE_INLINE __m64 Butterfly4Sum(__m64 a, __m64 b, __m64 c, __m64 d, int which) {
  // The four rows of the 4-point Hadamard in the order the DC transforms use.
  switch (which) {
    case 0: return _m_paddsw(_m_paddsw(a, b), _m_paddsw(c, d));
    case 1: return _m_psubsw(_m_paddsw(a, b), _m_paddsw(c, d));
    case 2: return _m_paddsw(_m_psubsw(a, b), _m_psubsw(d, c));
    default: return _m_paddsw(_m_psubsw(a, b), _m_psubsw(c, d));
  }
}

// Four rows of the Hadamard (h0 + h1 + h2 + h3, h0 + h1 - h2 - h3, h0 - h1 - h2 + h3,
// h0 - h1 + h2 - h3) across the registers, in saturating 16 bits.
VYX_ISSE_INLINE void Hadamard(__m64* h) {
  const __m64 a = h[0], b = h[1], c = h[2], d = h[3];
  h[0] = Butterfly4Sum(a, b, c, d, 0);
  h[1] = Butterfly4Sum(a, b, c, d, 1);
  h[2] = Butterfly4Sum(a, b, c, d, 2);
  h[3] = Butterfly4Sum(a, b, c, d, 3);
}

}  // namespace

void I::H264Residual4x4(BlockKernels*, int16_t* residual, const uint8_t* prediction,
                        const uint8_t* source, int32_t sourceStride) {
  const ptrdiff_t s = sourceStride;
  if ((reinterpret_cast<uintptr_t>(source) & 0x3C) == 0) {
    MmxPrefetch(source + 64);
    MmxPrefetch(source + s + 64);
    MmxPrefetch(source + 2 * s + 96);
    MmxPrefetch(source + 3 * s + 96);
  }
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    StoreWords(residual + 4 * y, _m_psubw(LoadLanes(source + y * s), LoadLanes(prediction + 4 * y)));
  }
  _mm_empty();
}

int32_t I::H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start) {
  __m64 x[4];
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) x[y] = LoadWords(block + 4 * y);
  Forward(x);
  const int32_t count = Quantise(x, self->quantRow, start != 0);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) StoreWords(block + 4 * u, x[u]);
  _mm_empty();
  return count;
}

// The residuals of both blocks straight from the 8-byte rows, then the transform twice.
void I::H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                               const uint8_t* prediction, const uint8_t* source,
                               int32_t sourceStride, int32_t* counts) {
  __m64 left[4], right[4];
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    const __m64 src = MmxLoad8ToRegister(source + static_cast<ptrdiff_t>(y) * sourceStride);
    const __m64 pred = MmxLoad8ToRegister(prediction + 8 * y);
    left[y] = _m_psubw(_m_punpcklbw(src, Zero()), _m_punpcklbw(pred, Zero()));
    right[y] = _m_psubw(_m_punpckhbw(src, Zero()), _m_punpckhbw(pred, Zero()));
  }
  Forward(left);
  Forward(right);
  counts[0] = Quantise(left, self->quantRow, false);
  counts[1] = Quantise(right, self->quantRow, false);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) {
    StoreWords(coefficients + 4 * u, left[u]);
    StoreWords(coefficients + 16 + 4 * u, right[u]);
  }
  _mm_empty();
}

// Each residual row (Cb, Cr interleaved) splits into a Cb and a Cr row; the levels are
// interleaved again as they are stored.
void I::H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                 const uint8_t* prediction, const uint8_t* source,
                                 int32_t sourceStride, int32_t* counts) {
  __m64 cb[4], cr[4];
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    const __m64 src = MmxLoad8ToRegister(source + static_cast<ptrdiff_t>(y) * sourceStride);
    const __m64 pred = MmxLoad8ToRegister(prediction + 8 * y);
    const __m64 lo = _m_psubw(_m_punpcklbw(src, Zero()), _m_punpcklbw(pred, Zero()));
    const __m64 hi = _m_psubw(_m_punpckhbw(src, Zero()), _m_punpckhbw(pred, Zero()));
    cb[y] = Component(lo, hi, 0);
    cr[y] = Component(lo, hi, 1);
  }
  Forward(cb);
  Forward(cr);
  counts[0] = Quantise(cb, self->quantRow, true);
  counts[1] = Quantise(cr, self->quantRow, true);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) {
    StoreWords(coefficients + 8 * u, _m_punpcklwd(cb[u], cr[u]));
    StoreWords(coefficients + 8 * u + 4, _m_punpckhwd(cb[u], cr[u]));
  }
  _mm_empty();
}

// Both components at once: lanes (Cb, Cr) of two sums per register; levels as
// (((f·m) >> 16) + 2) >> 2, equal to (m·f + 2^17) >> 18.
void I::H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                             int32_t* counts) {
  const int16_t* record = self->quantRow;
  const __m64 c01 = _m_punpckldq(MmxLoad4ToRegister(coefficients), MmxLoad4ToRegister(coefficients + 32));
  const __m64 c23 = _m_punpckldq(MmxLoad4ToRegister(coefficients + 64), MmxLoad4ToRegister(coefficients + 96));
  __m64 f0, f1;
  ChromaDcSums(c01, c23, f0, f1);
  const __m64 m = Splat(record[0]), two = Splat(2);
  const __m64 l0 = _m_psrawi(_m_paddw(_m_pmulhw(f0, m), two), 2);
  const __m64 l1 = _m_psrawi(_m_paddw(_m_pmulhw(f1, m), two), 2);
  StoreWords(dc, l0);
  StoreWords(dc + 4, l1);
  // Lanes alternate Cb, Cr: one byte per lane, 1 where the level is 0; even bytes are Cb.
  const __m64 zeroBytes = _m_pand(_m_packsswb(_m_pcmpeqw(l0, Zero()), _m_pcmpeqw(l1, Zero())), _mm_set1_pi8(1));
  const __m64 evenBytes = Splat(0x00FF);
  counts[0] = 4 - _mm_cvtsi64_si32(MmxSadBytes(_m_pand(evenBytes, zeroBytes), Zero()));
  counts[1] = 4 - _mm_cvtsi64_si32(MmxSadBytes(_m_pandn(evenBytes, zeroBytes), Zero()));
  __m64 b01, b23;
  ChromaDcSums(l0, l1, b01, b23);
  const __m64 scale = Splat(record[32] >> 1);
  StoreWords(dc + 8, _m_pmullw(b01, scale));
  StoreWords(dc + 12, _m_pmullw(b23, scale));
  _mm_empty();
}

int32_t I::H264LumaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients) {
  const int16_t* record = self->quantRow;
  int16_t* c = coefficients;
  // h[j]: column j of the 4x4 matrix of block DCs (lane i = block row i).
  __m64 h[4];
  #pragma GCC unroll 16
  for (int j = 0; j < 4; ++j) h[j] = _mm_set_pi16(c[16 * (12 + j)], c[16 * (8 + j)], c[16 * (4 + j)], c[16 * j]);
  Hadamard(h);                          // h[u], lane i: the row transform
  Transpose4(h[0], h[1], h[2], h[3]);   // h[i], lane u
  // Down each column with each pair sum halved, then the DC quantiser.
  const __m64 a = _m_psrawi(_m_paddsw(h[0], h[3]), 1), b = _m_psrawi(_m_paddsw(h[1], h[2]), 1);
  const __m64 d = _m_psrawi(_m_psubsw(h[0], h[3]), 1), e = _m_psrawi(_m_psubsw(h[1], h[2]), 1);
  __m64 z[4] = {_m_paddsw(a, b), _m_paddsw(d, e), _m_psubsw(a, b), _m_psubsw(d, e)};
  const __m64 m = Splat(record[0]), two = Splat(2);
  #pragma GCC unroll 16
  for (int v = 0; v < 4; ++v) {
    z[v] = _m_psrawi(_m_paddw(_m_pmulhw(z[v], m), two), 2);
    StoreWords(dc + 4 * v, z[v]);
  }
  const int32_t zeros = ZeroCount(_m_pcmpeqw(z[0], Zero()), _m_pcmpeqw(z[1], Zero()),
                                  _m_pcmpeqw(z[2], Zero()), _m_pcmpeqw(z[3], Zero()));
  // Inverse: rows of levels (z[v], lane u), then whole sums down the columns, times s[0] / 4.
  Transpose4(z[0], z[1], z[2], z[3]);   // lane v
  Hadamard(z);                          // z[k], lane v
  Transpose4(z[0], z[1], z[2], z[3]);   // z[v], lane k
  Hadamard(z);                          // z[i], lane j
  const __m64 scale = Splat(record[32] >> 2);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    const __m64 f = _m_pmullw(z[i], scale);
    c[16 * (4 * i)] = static_cast<int16_t>(MmxExtractWord(f, 0));
    c[16 * (4 * i + 1)] = static_cast<int16_t>(MmxExtractWord(f, 1));
    c[16 * (4 * i + 2)] = static_cast<int16_t>(MmxExtractWord(f, 2));
    c[16 * (4 * i + 3)] = static_cast<int16_t>(MmxExtractWord(f, 3));
  }
  _mm_empty();
  return 16 - zeros;
}

int32_t I::H264InverseTransformAdd(BlockKernels* self, uint8_t* destination,
                                   const uint8_t* prediction, int16_t* block,
                                   int32_t destinationStride, int32_t start, int32_t coded) {
  __m64 r[4];
  LumaResidual(block, self->quantRow + 32, start != 0, coded, r);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    StoreLanes(destination + static_cast<ptrdiff_t>(y) * destinationStride,
               _m_paddw(LoadLanes(prediction + 4 * y), r[y]));
  }
  _mm_empty();
  return 1;
}

void I::H264LumaReconstruct(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                            int16_t* coefficients, int32_t destinationStride, int32_t coded) {
  __m64 left[4], right[4];
  LumaResidual(coefficients, self->quantRow + 32, false, coded, left);
  LumaResidual(coefficients + 16, self->quantRow + 32, false, coded, right);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    const __m64 pred = MmxLoad8ToRegister(prediction + 8 * y);
    const __m64 lo = _m_paddw(_m_punpcklbw(pred, Zero()), left[y]);
    const __m64 hi = _m_paddw(_m_punpckhbw(pred, Zero()), right[y]);
    MmxStore8(destination + static_cast<ptrdiff_t>(y) * destinationStride, _m_packuswb(lo, hi));
  }
  _mm_empty();
}

void I::H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                              const uint8_t* prediction, int16_t* coefficients,
                              const int16_t* dcPair, int32_t destinationStride, int32_t coded) {
  const int16_t* scale = self->quantRow + 32;
  __m64 r[2][4];
  #pragma GCC unroll 16
  for (int k = 0; k < 2; ++k) {
    if (coded == 0) {
      const __m64 add = Splat((dcPair[k] + 32) >> 6);
      #pragma GCC unroll 16
      for (int y = 0; y < 4; ++y) r[k][y] = add;
      continue;
    }
    #pragma GCC unroll 16
    for (int u = 0; u < 4; ++u) {
      const __m64 values = Component(LoadWords(coefficients + 8 * u), LoadWords(coefficients + 8 * u + 4), k);
      r[k][u] = _m_pmullw(values, LoadWords(scale + 4 * u));
    }
    r[k][0] = Select(LaneZeroMask(), Splat(dcPair[k]), r[k][0]);
    Inverse(r[k]);
  }
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    const __m64 pred = MmxLoad8ToRegister(prediction + 8 * y);
    const __m64 lo = _m_paddw(_m_punpcklbw(pred, Zero()), _m_punpcklwd(r[0][y], r[1][y]));
    const __m64 hi = _m_paddw(_m_punpckhbw(pred, Zero()), _m_punpckhwd(r[0][y], r[1][y]));
    MmxStore8(destination + static_cast<ptrdiff_t>(y) * destinationStride, _m_packuswb(lo, hi));
  }
  _mm_empty();
}
