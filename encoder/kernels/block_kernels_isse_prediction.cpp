// Integer SSE half-sample prediction tables: 8-byte registers, two per 16-byte row. Two-sample
// averages rounding up are the byte average; rounding down subtracts the odd bit of the pair;
// four-sample averages are exact sums in 16-bit lanes.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

inline __m64 Load8(const uint8_t* p) { return MmxLoad8ToRegister(p); }
inline void Store8(uint8_t* p, __m64 v) { MmxStore8(p, v); }

// (u + w) >> 1: the rounding-up average minus the bit that the rounding added.
inline __m64 AverageDown(__m64 u, __m64 w) {
  // Both averages agree when u + w is even, and the xor's low bit is then 0. For 5 and 8 the byte
  // average gives 7, the xor is 13, its low bit is 1, and the result is 6.
  return _m_psubb(MmxAverageBytes(u, w), _m_pand(_m_pxor(u, w), _mm_set1_pi8(1)));
}

// (a + b + c + d + rounding) >> 2 exactly, in 16-bit lanes.
inline __m64 Average4(__m64 a, __m64 b, __m64 c, __m64 d, int16_t rounding) {
  // Widening is needed because four samples plus rounding reach 4 · 255 + 2 = 1022, and chained
  // byte averages would round more than once.
  const __m64 z = _mm_setzero_si64(), r = _mm_set1_pi16(rounding);
  const __m64 lo = _m_paddw(_m_paddw(_mm_unpacklo_pi8(a, z), _mm_unpacklo_pi8(b, z)),
                            _m_paddw(_mm_unpacklo_pi8(c, z), _mm_unpacklo_pi8(d, z)));
  const __m64 hi = _m_paddw(_m_paddw(_mm_unpackhi_pi8(a, z), _mm_unpackhi_pi8(b, z)),
                            _m_paddw(_mm_unpackhi_pi8(c, z), _mm_unpackhi_pi8(d, z)));
  // 1022 >> 2 is 255, so the saturating pack never clips here; it only joins the low and high
  // halves in byte order.
  return _m_packuswb(_m_psrlwi(_m_paddw(lo, r), 2), _m_psrlwi(_m_paddw(hi, r), 2));
}

// Eight prediction bytes at phase 2·h + v from s; n is the horizontal neighbour distance.
template <int kPhase, bool kDown>
inline __m64 Predict8(const uint8_t* s, int32_t stride, int32_t n) {
  // Phase 0 ignores both kDown and n.
  if (kPhase == 0) return Load8(s);
  if (kPhase == 1) return kDown ? AverageDown(Load8(s), Load8(s + stride)) : MmxAverageBytes(Load8(s), Load8(s + stride));
  if (kPhase == 2) return kDown ? AverageDown(Load8(s), Load8(s + n)) : MmxAverageBytes(Load8(s), Load8(s + n));
  // Samples 1, 2, 1, 2 sum to 6: rounding 2 gives 8 >> 2 = 2, rounding 1 gives 7 >> 2 = 1.
  return Average4(Load8(s), Load8(s + n), Load8(s + stride), Load8(s + stride + n), kDown ? 1 : 2);
}

// Phases 1 and 3 read one source row beyond `rows`; phases 2 and 3 read kN bytes beyond the 16 of
// each row.
template <int kN, int kPhase, bool kDown>
void Rows(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    if (kPhase == 0 || kPhase == 1) MmxPrefetch(src + 3 * srcStride + 48);
    Store8(dst, Predict8<kPhase, kDown>(src, srcStride, kN));
    Store8(dst + 8, Predict8<kPhase, kDown>(src + 8, srcStride, kN));
  }
  // The multimedia registers share state with the x87 stack, so it must be released before
  // floating-point code runs.
  _mm_empty();
}

// Each side is interpolated with rounding up, then the two results are averaged, again rounding
// up. Here n is a run-time argument, whereas Rows fixes it as a template argument.
template <int kPhaseA, int kPhaseB>
void Bi(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t srcStride, int32_t dstStride,
        int32_t rows, int32_t n) {
  for (int32_t y = 0; y < rows; ++y, a += srcStride, b += srcStride, dst += dstStride) {
    for (int half = 0; half < 16; half += 8) {
      Store8(dst + half, MmxAverageBytes(Predict8<kPhaseA, false>(a + half, srcStride, n),
                                     Predict8<kPhaseB, false>(b + half, srcStride, n)));
    }
  }
  _mm_empty();
}

}  // namespace

// The wrappers sit outside the unnamed namespace so that the header's declarations link to them.
#define VYX_ROW(name, n, phase, down) \
  void name(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Rows<n, phase, down>(s, d, ss, ds, r); }
// Phases 0 and 1 never use the neighbour distance, so only phases 2 and 3 need separate Uv
// instances.
VYX_ROW(EncMcCopy16Isse, 1, 0, false)
VYX_ROW(EncHalfPelPut16VIsse, 1, 1, false)
VYX_ROW(EncHalfPelPut16HIsse, 1, 2, false)
VYX_ROW(EncHalfPelPut16XIsse, 1, 3, false)
VYX_ROW(EncHalfPelPut16VDnIsse, 1, 1, true)
VYX_ROW(EncHalfPelPut16HDnIsse, 1, 2, true)
VYX_ROW(EncHalfPelPut16XDnIsse, 1, 3, true)
VYX_ROW(EncHalfPelPutUv16HIsse, 2, 2, false)
VYX_ROW(EncHalfPelPutUv16XIsse, 2, 3, false)
VYX_ROW(EncHalfPelPutUv16HDnIsse, 2, 2, true)
VYX_ROW(EncHalfPelPutUv16XDnIsse, 2, 3, true)
#undef VYX_ROW

#define VYX_BI(a, b)                                                                          \
  void EncHalfPelBi##a##b##Isse(const uint8_t* sa, const uint8_t* sb, uint8_t* d, int32_t ss, \
                                int32_t ds, int32_t r, int32_t n) {                          \
    Bi<a, b>(sa, sb, d, ss, ds, r, n);                                                       \
  }
VYX_BI(0, 0) VYX_BI(0, 1) VYX_BI(0, 2) VYX_BI(0, 3) VYX_BI(1, 0) VYX_BI(1, 1) VYX_BI(1, 2) VYX_BI(1, 3)
VYX_BI(2, 0) VYX_BI(2, 1) VYX_BI(2, 2) VYX_BI(2, 3) VYX_BI(3, 0) VYX_BI(3, 1) VYX_BI(3, 2) VYX_BI(3, 3)
#undef VYX_BI

void BlockKernelsIsse::InstallMcTables(BlockKernels* self) {
  // Only addresses of constant tables are stored, so self owns nothing and repeating the call is
  // harmless.
  self->halfPelRow = &kHalfPelRowIsse;
  self->halfPelRowUv = &kHalfPelRowUvIsse;
  self->bicubicRow = &kBicubicRowIsse;
  self->halfPelBi = &kHalfPelBiIsse;
}
