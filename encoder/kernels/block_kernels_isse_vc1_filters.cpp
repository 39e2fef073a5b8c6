// Integer SSE VC-1 overlap smoothing and loop filter: four lines per register of 16-bit lanes in
// the 8-byte multimedia registers; along vertical edges the rows are transposed into lanes and
// back. A loop-filter segment is one register, decided by its third lane.
#include <mmintrin.h>

#include <cstdint>
#include <cstddef>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/mmx_extensions.h"
#include "encoder/kernels/vc1_filter_lanes.h"

namespace {

// Eight bytes at any address, loaded and stored as one multimedia register.

struct Mmx {
  using V = __m64;
  static V Zero() { return _mm_setzero_si64(); }
  static V Splat(int v) { return _mm_set1_pi16(static_cast<int16_t>(v)); }
  static V Add(V a, V b) { return _m_paddw(a, b); }
  static V Sub(V a, V b) { return _m_psubw(a, b); }
  static V Shl3(V a) { return _m_psllwi(a, 3); }
  static V Sar3(V a) { return _m_psrawi(a, 3); }
  static V Sar1(V a) { return _m_psrawi(a, 1); }
  static V Srl15(V a) { return _m_psrlwi(a, 15); }
  static V Mul5(V a) { return _m_paddw(_m_psllwi(a, 2), a); }
  static V Min(V a, V b) { return MmxMinWords(a, b); }
  static V Max(V a, V b) { return MmxMaxWords(a, b); }
  static V Abs(V a) { return MmxMaxWords(a, _m_psubw(_mm_setzero_si64(), a)); }
  static V Gt(V a, V b) { return _m_pcmpgtw(a, b); }
  static V Eq(V a, V b) { return _m_pcmpeqw(a, b); }
  static V And(V a, V b) { return _m_pand(a, b); }
  static V AndNot(V a, V b) { return _m_pandn(a, b); }
  static V Or(V a, V b) { return _m_por(a, b); }
};

inline __m64 Load4(const int16_t* p) { return MmxLoad8ToRegister(p); }
inline void Store4(int16_t* p, __m64 v) { MmxStore8(p, v); }
inline __m64 Load8(const uint8_t* p) { return MmxLoad8ToRegister(p); }
inline void Store8(uint8_t* p, __m64 v) { MmxStore8(p, v); }
inline __m64 Load4Bytes(const uint8_t* p) {
  return _m_punpcklbw(MmxLoad4ToRegister(p), _mm_setzero_si64());
}

// The samples P1..P8 of the lanes, from 16-bit lanes `get(row)` of rows −4..3 around p.
template <typename Get>
inline void LoadLines(__m64* P, Get get) {
  for (int i = 1; i <= 8; ++i) P[i] = get(i - 5);
}

// The segment's change: its third lane's decision spread over all four lanes.
inline __m64 SegmentChange(const __m64* P, __m64 pquant) {
  __m64 filtered;
  const __m64 d = vc1_lanes::LoopFilterChange<Mmx>(P, pquant, filtered);
  return _m_pand(_m_pand(d, filtered), MmxShuffleWords(filtered, 0xAA));
}


// Rows a..d of four 16-bit values become columns, in place (its own inverse).
inline void Transpose4(__m64& a, __m64& b, __m64& c, __m64& d) {
  const __m64 t0 = _m_punpcklwd(a, b), t1 = _m_punpcklwd(c, d);
  const __m64 t2 = _m_punpckhwd(a, b), t3 = _m_punpckhwd(c, d);
  a = _m_punpckldq(t0, t1);
  b = _m_punpckhdq(t0, t1);
  c = _m_punpckldq(t2, t3);
  d = _m_punpckhdq(t2, t3);
}

// Four lines across a vertical edge, line i at x + i·xStep and y + i·yStep (values), the last
// two only when `four`: values 4..7 of each left line and 0..3 of each right line transposed so
// that x0, x1, y0, y1 are registers with one lane per line.
// Always inlined: a function taking multimedia registers as arguments receives them through SSE
// registers on x86-64.
__attribute__((always_inline)) inline void SmoothVerticalLines(int16_t* x, intptr_t xStep,
                                                               int16_t* y, intptr_t yStep,
                                                               bool four, __m64 r0, __m64 r1) {
  const __m64 zero = _mm_setzero_si64();
  __m64 l0 = Load4(x + 4), l1 = Load4(x + xStep + 4);
  __m64 l2 = four ? Load4(x + 2 * xStep + 4) : zero, l3 = four ? Load4(x + 3 * xStep + 4) : zero;
  __m64 q0 = Load4(y), q1 = Load4(y + yStep);
  __m64 q2 = four ? Load4(y + 2 * yStep) : zero, q3 = four ? Load4(y + 3 * yStep) : zero;
  Transpose4(l0, l1, l2, l3);
  Transpose4(q0, q1, q2, q3);
  vc1_lanes::Smooth<Mmx>(l2, l3, q0, q1, r0, r1);
  Transpose4(l0, l1, l2, l3);
  Transpose4(q0, q1, q2, q3);
  Store4(x + 4, l0);
  Store4(x + xStep + 4, l1);
  Store4(y, q0);
  Store4(y + yStep, q1);
  if (four) {
    Store4(x + 2 * xStep + 4, l2);
    Store4(x + 3 * xStep + 4, l3);
    Store4(y + 2 * yStep, q2);
    Store4(y + 3 * yStep, q3);
  }
}

// The four lanes of v as bytes one row apart.
inline void StoreLanes(uint8_t* p, int32_t stride, __m64 v) {
  p[0] = static_cast<uint8_t>(MmxExtractWord(v, 0));
  p[stride] = static_cast<uint8_t>(MmxExtractWord(v, 1));
  p[2 * stride] = static_cast<uint8_t>(MmxExtractWord(v, 2));
  p[3 * stride] = static_cast<uint8_t>(MmxExtractWord(v, 3));
}

// Four rows of eight samples P1..P8 as registers P[1..8] with one lane per row; `get(row, half)`
// gives the four 16-bit values of a row's P1..P4 (half 0) or P5..P8 (half 1).
template <typename Get>
inline void TransposeRows(__m64* P, Get get) {
  for (int half = 0; half < 2; ++half) {
    __m64 a = get(0, half), b = get(1, half), c = get(2, half), d = get(3, half);
    Transpose4(a, b, c, d);
    P[1 + 4 * half] = a;
    P[2 + 4 * half] = b;
    P[3 + 4 * half] = c;
    P[4 + 4 * half] = d;
  }
}

}  // namespace

void BlockKernelsIsse::Vc1OverlapSmoothVertical(BlockKernels*, int16_t* left, int16_t* right) {
  const __m64 even = _mm_set_pi16(3, 4, 3, 4), odd = _mm_set_pi16(4, 3, 4, 3);
  SmoothVerticalLines(left, 8, right, 8, true, even, odd);
  SmoothVerticalLines(left + 32, 8, right + 32, 8, true, even, odd);
  _mm_empty();
}

// Lines in pairs (the count is even), four at a time while four remain.
void BlockKernelsIsse::Vc1OverlapSmoothRows(BlockKernels*, int16_t* left, int16_t* right,
                                            int32_t leftStep, int32_t rightStep, int32_t count,
                                            int32_t roundingPhase) {
  const __m64 r0 = Mmx::Splat(roundingPhase ? 4 : 3), r1 = Mmx::Splat(roundingPhase ? 3 : 4);
  const intptr_t leftValues = leftStep >> 1, rightValues = rightStep >> 1;
  for (int32_t k = 0; k + 1 < count; k += 4) {
    SmoothVerticalLines(left + k * leftValues, leftValues, right + k * rightValues, rightValues,
                        count - k >= 4, r0, r1);
  }
  _mm_empty();
}

void BlockKernelsIsse::Vc1OverlapSmoothHorizontal(BlockKernels*, int16_t* upper, int16_t* lower) {
  const __m64 even = _mm_set_pi16(3, 4, 3, 4), odd = _mm_set_pi16(4, 3, 4, 3);
  for (int half = 0; half < 8; half += 4) {
    __m64 x0 = Load4(upper + half), x1 = Load4(upper + 8 + half);
    __m64 y0 = Load4(lower + half), y1 = Load4(lower + 8 + half);
    vc1_lanes::Smooth<Mmx>(x0, x1, y0, y1, even, odd);
    Store4(upper + half, x0);
    Store4(upper + 8 + half, x1);
    Store4(lower + half, y0);
    Store4(lower + 8 + half, y1);
  }
  _mm_empty();
}

void BlockKernelsIsse::Vc1LoopFilterA(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t count) {
  const __m64 pq = Mmx::Splat(pquant);
  for (int32_t s = 0; s < count; ++s, p += 4) {
    __m64 P[9];
    LoadLines(P, [&](int row) { return Load4Bytes(p + row * stride); });
    const __m64 d = SegmentChange(P, pq);
    const __m64 p4 = _m_packuswb(_m_psubw(P[4], d), _mm_setzero_si64());
    const __m64 p5 = _m_packuswb(_m_paddw(P[5], d), _mm_setzero_si64());
    const int32_t w4 = _mm_cvtsi64_si32(p4), w5 = _mm_cvtsi64_si32(p5);
    std::memcpy(p - stride, &w4, 4);
    std::memcpy(p, &w5, 4);
  }
  _mm_empty();
}

// One component of interleaved chroma: the even bytes (shift 0) or the odd bytes (shift 8) of
// each 8-byte group; the other component's bytes are kept.
void BlockKernelsIsse::Vc1LoopFilterB(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t components, int32_t count) {
  if (components < 1 || components > 3) return;
  const __m64 pq = Mmx::Splat(pquant), low = Mmx::Splat(0x00FF);
  for (int component = 0; component < 2; ++component) {
    const bool odd = component == 1;
    if (!(components & (odd ? 1 : 2))) continue;
    for (int32_t s = 0; s < count; ++s) {
      uint8_t* q = p + 8 * s;
      __m64 P[9];
      LoadLines(P, [&](int row) {
        const __m64 v = Load8(q + row * stride);
        return odd ? _m_psrlwi(v, 8) : _m_pand(v, low);
      });
      const __m64 d = SegmentChange(P, pq);
      const __m64 p4 = _m_psubw(P[4], d), p5 = _m_paddw(P[5], d);
      const __m64 old4 = Load8(q - stride), old5 = Load8(q);
      if (odd) {
        Store8(q - stride, _m_por(_m_pand(old4, low), _m_psllwi(p4, 8)));
        Store8(q, _m_por(_m_pand(old5, low), _m_psllwi(p5, 8)));
      } else {
        Store8(q - stride, _m_por(_m_pandn(low, old4), p4));
        Store8(q, _m_por(_m_pandn(low, old5), p5));
      }
    }
  }
  _mm_empty();
}

void BlockKernelsIsse::Vc1LoopFilterC(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t count) {
  const __m64 pq = Mmx::Splat(pquant), zero = _mm_setzero_si64();
  for (int32_t s = 0; s < count; ++s, p += 4 * stride) {
    __m64 P[9];
    TransposeRows(P, [&](int row, int half) {
      const __m64 v = Load8(p + row * stride);
      return half ? _m_punpckhbw(v, zero) : _m_punpcklbw(v, zero);
    });
    const __m64 d = SegmentChange(P, pq);
    const __m64 p4 = _m_psubw(P[4], d), p5 = _m_paddw(P[5], d);
    StoreLanes(p + 3, stride, p4);
    StoreLanes(p + 4, stride, p5);
  }
  _mm_empty();
}

// Both components of each segment: Cb from the even bytes, Cr from the odd bytes of the rows.
void BlockKernelsIsse::Vc1LoopFilterD(BlockKernels*, uint8_t* p, int32_t stride, int32_t pquant,
                                      int32_t components, int32_t count) {
  const __m64 pq = Mmx::Splat(pquant), low = Mmx::Splat(0x00FF);
  for (int32_t s = 0; s < count; ++s, p += 4 * stride) {
    for (int component = 0; component < 2; ++component) {
      const bool odd = component == 1;
      if (!(components & (odd ? 1 : 2))) continue;
      __m64 P[9];
      TransposeRows(P, [&](int row, int half) {
        const __m64 v = Load8(p + row * stride + 8 * half);
        return odd ? _m_psrlwi(v, 8) : _m_pand(v, low);
      });
      const __m64 d = SegmentChange(P, pq);
      const __m64 p4 = _m_psubw(P[4], d), p5 = _m_paddw(P[5], d);
      StoreLanes(p + 6 + component, stride, p4);
      StoreLanes(p + 8 + component, stride, p5);
    }
  }
  _mm_empty();
}
