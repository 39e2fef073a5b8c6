// Integer SSE H.264 edge filters: one register of four 16-bit lanes per sample row across the
// edge. Horizontal edges take one 4-column segment per pass; vertical edges take one row of each
// segment per pass (transposed into lanes and back), chroma two rows of both components. The
// strong filter runs only for the word that is 4 in every byte; any other word is filtered as
// bytes 0 to 3 (callers split mixed words).
// The short loops over rows and registers are unrolled: left as loops, their arrays of vectors
// stay in memory.
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/h264_edge_bs.h"
#include "encoder/kernels/h264_edge_lanes.h"
#include "encoder/kernels/mmx_extensions.h"

namespace {

using I = BlockKernelsIsse;
#define VYX_ISSE_INLINE __attribute__((always_inline)) inline

struct Mmx {
  using V = __m64;
  static VYX_ISSE_INLINE V Zero() { return _mm_setzero_si64(); }
  static VYX_ISSE_INLINE V Splat(int v) { return _mm_set1_pi16(static_cast<int16_t>(v)); }
  static VYX_ISSE_INLINE V Add(V a, V b) { return _m_paddw(a, b); }
  static VYX_ISSE_INLINE V Sub(V a, V b) { return _m_psubw(a, b); }
  static VYX_ISSE_INLINE V Sar1(V a) { return _m_psrawi(a, 1); }
  static VYX_ISSE_INLINE V Sar2(V a) { return _m_psrawi(a, 2); }
  static VYX_ISSE_INLINE V Sar3(V a) { return _m_psrawi(a, 3); }
  static VYX_ISSE_INLINE V Shl2(V a) { return _m_psllwi(a, 2); }
  static VYX_ISSE_INLINE V Min(V a, V b) { return MmxMinWords(a, b); }
  static VYX_ISSE_INLINE V Max(V a, V b) { return MmxMaxWords(a, b); }
  static VYX_ISSE_INLINE V Gt(V a, V b) { return _m_pcmpgtw(a, b); }
  static VYX_ISSE_INLINE V And(V a, V b) { return _m_pand(a, b); }
  static VYX_ISSE_INLINE V AndNot(V a, V b) { return _m_pandn(a, b); }
  static VYX_ISSE_INLINE V Or(V a, V b) { return _m_por(a, b); }
};

// Four bytes at any address as four 16-bit lanes, and back with the unsigned clip of the pack
// (a general-register store: the low half of the register is all that is written).
VYX_ISSE_INLINE __m64 LoadLanes(const uint8_t* p) {
  return _m_punpcklbw(MmxLoad4ToRegister(p), _mm_setzero_si64());
}
VYX_ISSE_INLINE void StoreLanes(uint8_t* p, __m64 v) {
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi64_si32(_m_packuswb(v, v)));
  std::memcpy(p, &bytes, 4);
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

inline int32_t StrengthOf(uint32_t strengths, int segment) { return (strengths >> (8 * segment)) & 0xFF; }

// tc0 of a bS byte from 1 to 4 (4 only inside a word that is not all 4: record byte 6).
inline int32_t Tc0Of(const uint8_t* record, int32_t b) { return b == 0 ? 0 : record[2 + b]; }

// A 16-bit lane per segment of lanes 0..3: the given values.
VYX_ISSE_INLINE __m64 Lanes(int32_t l0, int32_t l1, int32_t l2, int32_t l3) {
  return _mm_set_pi16(static_cast<int16_t>(l3), static_cast<int16_t>(l2), static_cast<int16_t>(l1),
                      static_cast<int16_t>(l0));
}

// The luma filter on eight registers of lanes P[0..3] = p0..p3, Q[0..3] = q0..q3.
VYX_ISSE_INLINE void FilterLuma(__m64* P, __m64* Q, __m64 alpha, __m64 beta, __m64 active, __m64 tc0,
                                bool strong) {
  const __m64 pass = h264_lanes::Pass<Mmx>(P[1], P[0], Q[0], Q[1], alpha, beta, active);
  if (strong) {
    h264_lanes::LumaStrong<Mmx>(P[3], P[2], P[1], P[0], Q[0], Q[1], Q[2], Q[3], alpha, beta, pass);
  } else {
    h264_lanes::LumaNormal<Mmx>(P[2], P[1], P[0], Q[0], Q[1], Q[2], beta, tc0, pass);
  }
}

}  // namespace

int32_t I::FilterLumaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                    uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return 65535;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const __m64 alpha = Mmx::Splat(record[0]), beta = Mmx::Splat(record[1]);
  const __m64 all = _m_pcmpeqw(_mm_setzero_si64(), _mm_setzero_si64());
  #pragma GCC unroll 16
  for (int seg = 0; seg < 4; ++seg) {
    const int32_t b = StrengthOf(strengths, seg);
    if (b == 0) continue;
    uint8_t* p = p0 + 4 * seg;
    uint8_t* q = q0 + 4 * seg;
    __m64 P[4], Q[4];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      P[i] = LoadLanes(p - i * s);
      Q[i] = LoadLanes(q + i * s);
    }
    FilterLuma(P, Q, alpha, beta, all, Mmx::Splat(Tc0Of(record, b)), strong);
    for (int i = 0; i < (strong ? 3 : 2); ++i) {
      StoreLanes(p - i * s, P[i]);
      StoreLanes(q + i * s, Q[i]);
    }
  }
  _mm_empty();
  return 65535;
}

void I::FilterChromaHorizontalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                   uint32_t bS, const uint8_t* record) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const __m64 alpha = Mmx::Splat(record[0]), beta = Mmx::Splat(record[1]);
  const __m64 all = _m_pcmpeqw(_mm_setzero_si64(), _mm_setzero_si64());
  #pragma GCC unroll 16
  for (int seg = 0; seg < 4; ++seg) {
    const int32_t b = StrengthOf(strengths, seg);
    if (b == 0) continue;
    uint8_t* p = p0 + 4 * seg;
    uint8_t* q = q0 + 4 * seg;
    const __m64 P1 = LoadLanes(p - s), Q1 = LoadLanes(q + s);
    __m64 P0 = LoadLanes(p), Q0 = LoadLanes(q);
    const __m64 pass = h264_lanes::Pass<Mmx>(P1, P0, Q0, Q1, alpha, beta, all);
    h264_lanes::Chroma<Mmx>(P1, P0, Q0, Q1, Mmx::Splat(Tc0Of(record, b) + 1), pass, strong);
    StoreLanes(p, P0);
    StoreLanes(q, Q0);
  }
  _mm_empty();
}

// Lane j of a pass is row j·rowsPerSegment + k of the edge, so each lane keeps its segment.
void I::FilterLumaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                               uint32_t bS, const uint8_t* record, int32_t rows) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const int rowsPerSegment = rows == 8 ? 2 : 4;
  const int32_t b0 = StrengthOf(strengths, 0), b1 = StrengthOf(strengths, 1),
                b2 = StrengthOf(strengths, 2), b3 = StrengthOf(strengths, 3);
  const __m64 alpha = Mmx::Splat(record[0]), beta = Mmx::Splat(record[1]);
  const __m64 active = _m_pcmpgtw(Lanes(b0, b1, b2, b3), _mm_setzero_si64());
  const __m64 tc0 = Lanes(Tc0Of(record, b0), Tc0Of(record, b1), Tc0Of(record, b2), Tc0Of(record, b3));
  for (int k = 0; k < rowsPerSegment; ++k) {
    uint8_t* pRow[4];
    uint8_t* qRow[4];
    __m64 P[4], Q[4];
    #pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(j * rowsPerSegment + k) * s;
      pRow[j] = p0 + offset - 3;
      qRow[j] = q0 + offset;
      P[j] = LoadLanes(pRow[j]);  // p3 p2 p1 p0 of row j
      Q[j] = LoadLanes(qRow[j]);  // q0 q1 q2 q3
    }
    Transpose4(P[0], P[1], P[2], P[3]);  // P[0] = p3 ... P[3] = p0 of the four rows
    Transpose4(Q[0], Q[1], Q[2], Q[3]);
    __m64 p[4] = {P[3], P[2], P[1], P[0]};
    FilterLuma(p, Q, alpha, beta, active, tc0, strong);
    P[0] = p[3], P[1] = p[2], P[2] = p[1], P[3] = p[0];
    Transpose4(P[0], P[1], P[2], P[3]);
    Transpose4(Q[0], Q[1], Q[2], Q[3]);
    #pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
      StoreLanes(pRow[j], P[j]);
      StoreLanes(qRow[j], Q[j]);
    }
  }
  _mm_empty();
}

// Two rows per pass, lanes Cb and Cr of the first row, then of the second.
void I::FilterChromaVerticalEdge(BlockKernels*, uint8_t* p0, uint8_t* q0, int32_t stride,
                                 uint32_t bS, const uint8_t* record, int32_t rows) {
  const uint32_t strengths = CheckedH264BoundaryStrengths(bS);
  if (record[0] == 0 || strengths == 0) return;
  const bool strong = strengths == 0x04040404u;
  const ptrdiff_t s = stride;
  const int rowsPerSegment = rows == 4 ? 1 : 2;
  const __m64 alpha = Mmx::Splat(record[0]), beta = Mmx::Splat(record[1]);
  for (int y = 0; y < rows; y += 2) {
    const int32_t ba = StrengthOf(strengths, y / rowsPerSegment);
    const int32_t bb = StrengthOf(strengths, (y + 1) / rowsPerSegment);
    if (ba == 0 && bb == 0) continue;
    const __m64 active = _m_pcmpgtw(Lanes(ba, ba, bb, bb), _mm_setzero_si64());
    const int32_t ta = Tc0Of(record, ba) + 1, tb = Tc0Of(record, bb) + 1;
    uint8_t* pa = p0 + static_cast<ptrdiff_t>(y) * s - 2;
    uint8_t* qa = q0 + static_cast<ptrdiff_t>(y) * s;
    const __m64 pRowA = LoadLanes(pa), pRowB = LoadLanes(pa + s);  // p1 Cb, p1 Cr, p0 Cb, p0 Cr
    const __m64 qRowA = LoadLanes(qa), qRowB = LoadLanes(qa + s);  // q0 Cb, q0 Cr, q1 Cb, q1 Cr
    const __m64 P1 = _m_punpckldq(pRowA, pRowB), Q1 = _m_punpckhdq(qRowA, qRowB);
    __m64 P0 = _m_punpckhdq(pRowA, pRowB), Q0 = _m_punpckldq(qRowA, qRowB);
    const __m64 pass = h264_lanes::Pass<Mmx>(P1, P0, Q0, Q1, alpha, beta, active);
    h264_lanes::Chroma<Mmx>(P1, P0, Q0, Q1, Lanes(ta, ta, tb, tb), pass, strong);
    StoreLanes(pa, _m_punpckldq(P1, P0));
    StoreLanes(pa + s, _m_punpckhdq(P1, P0));
    StoreLanes(qa, _m_punpckldq(Q0, Q1));
    StoreLanes(qa + s, _m_punpckhdq(Q0, Q1));
  }
  _mm_empty();
}
