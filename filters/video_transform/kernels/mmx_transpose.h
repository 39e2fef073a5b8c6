// Multimedia-register pieces of the integer SSE rotation, mirroring and copy members: the
// non-temporal 8-byte store and its fence, byte and pair reversal, and the 8 x 4 transposes.
// Included only by integer SSE files; internal linkage, and the callers clear the multimedia
// state (EMMS) before they return.
#pragma once
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

namespace {

// movntq: past the caches, for output that is not read back soon.
inline void MmxStreamStore8(void* p, __m64 v) {
  __asm__("movntq %1, %0" : "=m"(*static_cast<MmxUnaligned8*>(p)) : "y"(v));
}
inline void StoreFence() { __asm__ volatile("sfence" : : : "memory"); }

// The eight bytes in reverse order.
inline __m64 ReverseBytes8(__m64 v) {
  const __m64 words = MmxShuffleWords(v, 0x1B);
  return _mm_or_si64(_mm_slli_pi16(words, 8), _mm_srli_pi16(words, 8));
}
// The four 16-bit pairs in reverse order (each pair's bytes kept).
inline __m64 ReversePairs4(__m64 v) { return MmxShuffleWords(v, 0x1B); }

// Column c (0-3) of eight 4-byte rows r[0..7], as eight bytes (row 0 first).
struct Columns4 {
  __m64 c[4];
};
inline Columns4 TransposeEightByFour(const __m64 r[8]) {
  const __m64 a01 = _mm_unpacklo_pi8(r[0], r[1]), a23 = _mm_unpacklo_pi8(r[2], r[3]);
  const __m64 a45 = _mm_unpacklo_pi8(r[4], r[5]), a67 = _mm_unpacklo_pi8(r[6], r[7]);
  const __m64 lo03 = _mm_unpacklo_pi16(a01, a23), hi03 = _mm_unpackhi_pi16(a01, a23);
  const __m64 lo47 = _mm_unpacklo_pi16(a45, a67), hi47 = _mm_unpackhi_pi16(a45, a67);
  return Columns4{{_mm_unpacklo_pi32(lo03, lo47), _mm_unpackhi_pi32(lo03, lo47),
                   _mm_unpacklo_pi32(hi03, hi47), _mm_unpackhi_pi32(hi03, hi47)}};
}
// Pair column c (0-1) of four 2-pair rows r[0..3], as four pairs (row 0 first).
struct PairColumns2 {
  __m64 c[2];
};
inline PairColumns2 TransposeFourByTwoPairs(const __m64 r[4]) {
  const __m64 a01 = _mm_unpacklo_pi16(r[0], r[1]), a23 = _mm_unpacklo_pi16(r[2], r[3]);
  return PairColumns2{{_mm_unpacklo_pi32(a01, a23), _mm_unpackhi_pi32(a01, a23)}};
}

}  // namespace
