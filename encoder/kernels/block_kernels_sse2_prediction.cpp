// SSE2 half-sample prediction tables: one 16-byte register per row, unaligned source loads and
// aligned destination stores (destination 16-byte aligned, its stride a multiple of 16).
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Builds motion-compensated prediction 16 bytes wide, row by row, by averaging source bytes with
// their right, lower and diagonal neighbours. Predict16 forms one row for a phase, Rows repeats it
// for a single source, and Bi averages two such rows from different sources. The macros stamp
// these templates out as plain functions, and InstallMcTables points a BlockKernels at the tables
// the callers go through.
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The byte average rounds up, so the lowest bit of u ^ w, set when the sum is odd, is taken off
// again: 3 and 4 give 4 - 1 = 3.
inline __m128i AverageDown(__m128i u, __m128i w) {
  return _mm_sub_epi8(_mm_avg_epu8(u, w), _mm_and_si128(_mm_xor_si128(u, w), _mm_set1_epi8(1)));
}

// (a + b + c + d + rounding) >> 2 exactly in 16-bit lanes.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d, int16_t rounding) {
  // Nested byte averages would round twice: 0, 0, 0, 1 would give 1 where the exact result is 0.
  // The largest sum, 4 * 255 + 2, fits a lane and shifts back to 255.
  const __m128i z = _mm_setzero_si128(), r = _mm_set1_epi16(rounding);
  const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, r), 2), _mm_srli_epi16(_mm_add_epi16(hi, r), 2));
}

template <int kPhase, bool kDown>
inline __m128i Predict16(const uint8_t* s, int32_t stride, int32_t n) {
  // Phase bit 0 adds the row below and bit 1 the byte n to the right, so those phases read one row
  // or n bytes beyond the block.
  if (kPhase == 0) return LoadU(s);
  if (kPhase == 1) return kDown ? AverageDown(LoadU(s), LoadU(s + stride)) : _mm_avg_epu8(LoadU(s), LoadU(s + stride));
  if (kPhase == 2) return kDown ? AverageDown(LoadU(s), LoadU(s + n)) : _mm_avg_epu8(LoadU(s), LoadU(s + n));
  return Average4(LoadU(s), LoadU(s + n), LoadU(s + stride), LoadU(s + stride + n), kDown ? 1 : 2);
}

template <int kN, int kPhase, bool kDown>
void Rows(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
    Store(dst, Predict16<kPhase, kDown>(src, srcStride, kN));
  }
}

template <int kPhaseA, int kPhaseB>
void Bi(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t srcStride, int32_t dstStride,
        int32_t rows, int32_t n) {
  for (int32_t y = 0; y < rows; ++y, a += srcStride, b += srcStride, dst += dstStride) {
    // Each prediction is rounded up before the pair is rounded up again, so 10 and 11 give 11.
    Store(dst, _mm_avg_epu8(Predict16<kPhaseA, false>(a, srcStride, n), Predict16<kPhaseB, false>(b, srcStride, n)));
  }
}

}  // namespace

#define VYX_ROW(name, n, phase, down) \
  void name(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t r) { Rows<n, phase, down>(s, d, ss, ds, r); }
// A step of 2 pairs each byte with the next sample of its own component in interleaved chroma;
// phases 0 and 1 ignore the step.
VYX_ROW(EncMcCopy16Sse2, 1, 0, false)
VYX_ROW(EncHalfPelPut16VSse2, 1, 1, false)
VYX_ROW(EncHalfPelPut16HSse2, 1, 2, false)
VYX_ROW(EncHalfPelPut16XSse2, 1, 3, false)
VYX_ROW(EncHalfPelPut16VDnSse2, 1, 1, true)
VYX_ROW(EncHalfPelPut16HDnSse2, 1, 2, true)
VYX_ROW(EncHalfPelPut16XDnSse2, 1, 3, true)
VYX_ROW(EncHalfPelPutUv16HSse2, 2, 2, false)
VYX_ROW(HalfPelPutUv16XSse2, 2, 3, false)
VYX_ROW(EncHalfPelPutUv16HDnSse2, 2, 2, true)
VYX_ROW(EncHalfPelPutUv16XDnSse2, 2, 3, true)
#undef VYX_ROW

#define VYX_BI(a, b)                                                                          \
  void EncHalfPelBi##a##b##Sse2(const uint8_t* sa, const uint8_t* sb, uint8_t* d, int32_t ss, \
                                int32_t ds, int32_t r, int32_t n) {                          \
    Bi<a, b>(sa, sb, d, ss, ds, r, n);                                                       \
  }
VYX_BI(0, 3) VYX_BI(1, 3) VYX_BI(2, 3) VYX_BI(3, 0) VYX_BI(3, 1) VYX_BI(3, 2) VYX_BI(3, 3)
#undef VYX_BI

void BlockKernelsSse2::InstallMcTables(BlockKernels* self) {
  self->halfPelRow = &kHalfPelRowSse2;
  self->halfPelRowUv = &kHalfPelRowUvSse2;
  self->bicubicRow = &kBicubicRowSse2;
  self->halfPelBi = &kHalfPelBiSse2;
}
