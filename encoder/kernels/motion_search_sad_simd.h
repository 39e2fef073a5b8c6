// The SSE2 bodies of the SAD and probe members, written once for the candidate load of each
// level: the SSE2 members load candidate rows with movdqu, the SSE3 members with lddqu.
// Included only by motion_search_kernels_sse2.cpp and motion_search_kernels_sse3.cpp; every
// name here has internal linkage so that the two files, built with different instruction sets,
// never share a compiled body.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/motion_search_kernels.h"

namespace {

inline __m128i LoadAligned(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// Both 64-bit halves of a psadbw result added into one 32-bit value.
inline int32_t SumHalves(__m128i sums) {
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

template <typename Load>
int32_t SadRows(const MotionSearchKernels* self, const uint8_t* candidate) {
  const int32_t s = self->stride;
  const uint8_t* cur = self->current;
  __m128i sums = _mm_setzero_si128();
  for (int32_t r = 0; r < self->rows; r += 4) {
    for (int k = 0; k < 4; ++k) {
      const __m128i p = Load::Row(candidate + (r + k) * s);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(p, LoadAligned(cur + (r + k) * s)));
    }
  }
  return SumHalves(sums);
}

// The half-sample prediction rows of phase (h, v): each reference row (horizontally averaged
// when h) is formed once and serves two output rows when v.
template <typename Load>
inline __m128i PhaseRow(const uint8_t* p, bool h) {
  const __m128i a = Load::Row(p);
  return h ? _mm_avg_epu8(a, Load::Row(p + 1)) : a;
}

template <typename Load>
int32_t SadHalfPelRows(const MotionSearchKernels* self, const uint8_t* candidate, bool h, bool v) {
  const int32_t s = self->stride;
  const uint8_t* cur = self->current;
  __m128i sums = _mm_setzero_si128();
  if (!v) {
    for (int32_t r = 0; r < self->rows; ++r) {
      sums = _mm_add_epi64(
          sums, _mm_sad_epu8(PhaseRow<Load>(candidate + r * s, h), LoadAligned(cur + r * s)));
    }
    return SumHalves(sums);
  }
  __m128i above = PhaseRow<Load>(candidate, h);
  for (int32_t r = 0; r < self->rows; ++r) {
    const __m128i below = PhaseRow<Load>(candidate + (r + 1) * s, h);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_avg_epu8(above, below), LoadAligned(cur + r * s)));
    above = below;
  }
  return SumHalves(sums);
}

// Slot 5: both horizontal half-sample positions from three loads per row.
template <typename Load>
void ProbeHorizontalSums(const MotionSearchKernels* self, const uint8_t* p, int32_t* left,
                         int32_t* right) {
  const int32_t s = self->stride;
  __m128i leftSums = _mm_setzero_si128(), rightSums = _mm_setzero_si128();
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* row = p + r * s;
    const __m128i before = Load::Row(row - 1), here = Load::Row(row), after = Load::Row(row + 1);
    const __m128i cur = LoadAligned(self->current + r * s);
    leftSums = _mm_add_epi64(leftSums, _mm_sad_epu8(_mm_avg_epu8(before, here), cur));
    rightSums = _mm_add_epi64(rightSums, _mm_sad_epu8(_mm_avg_epu8(after, here), cur));
  }
  *left = SumHalves(leftSums);
  *right = SumHalves(rightSums);
}

// Slot 6: the half rows above and below, from one pass starting a row above p.
template <typename Load>
void ProbeVerticalSums(const MotionSearchKernels* self, const uint8_t* p, bool h, int32_t* up,
                       int32_t* down) {
  const int32_t s = self->stride;
  __m128i upSums = _mm_setzero_si128(), downSums = _mm_setzero_si128();
  __m128i above = PhaseRow<Load>(p - s, h);
  __m128i here = PhaseRow<Load>(p, h);
  for (int32_t r = 0; r < self->rows; ++r) {
    const __m128i below = PhaseRow<Load>(p + (r + 1) * s, h);
    const __m128i cur = LoadAligned(self->current + r * s);
    upSums = _mm_add_epi64(upSums, _mm_sad_epu8(_mm_avg_epu8(above, here), cur));
    downSums = _mm_add_epi64(downSums, _mm_sad_epu8(_mm_avg_epu8(here, below), cur));
    above = here;
    here = below;
  }
  *up = SumHalves(upSums);
  *down = SumHalves(downSums);
}

// Slot 7: reference row k against current rows k + 1 (one row up) and k - 1 (one row down),
// each reference row loaded once.
template <typename Load>
void ProbeFullPelSums(const MotionSearchKernels* self, const uint8_t* p, int32_t* up,
                      int32_t* down) {
  const int32_t s = self->stride;
  const uint8_t* cur = self->current;
  __m128i upSums = _mm_setzero_si128(), downSums = _mm_setzero_si128();
  _mm_prefetch(reinterpret_cast<const char*>(p + 16 * s + 16), _MM_HINT_T0);
  for (int32_t k = -1; k <= self->rows; ++k) {
    const __m128i row = Load::Row(p + k * s);
    if (k + 1 < self->rows) {
      upSums = _mm_add_epi64(upSums, _mm_sad_epu8(row, LoadAligned(cur + (k + 1) * s)));
    }
    if (k - 1 >= 0) {
      downSums = _mm_add_epi64(downSums, _mm_sad_epu8(row, LoadAligned(cur + (k - 1) * s)));
    }
  }
  *up = SumHalves(upSums);
  *down = SumHalves(downSums);
}

}  // namespace
