// Row helpers of the decoder's integer SSE members on the 8-byte multimedia registers: the
// non-temporal store and the comb rule in byte lanes. Always inlined, so no 8-byte vector is
// ever passed to a function (the x86-64 convention would pass it in an SSE register).
#pragma once
#include "encoder/kernels/mmx_extensions.h"

#define VYX_MMX_INLINE inline __attribute__((always_inline))

// Stores around the cache; FinishSimd orders them with a store fence.
VYX_MMX_INLINE void MmxStreamStore8(void* p, __m64 v) {
  __asm__("movntq %1, %0" : "=m"(*static_cast<MmxUnaligned8*>(p)) : "y"(v));
}

VYX_MMX_INLINE __m64 MmxSubtractSaturatedBytes(__m64 a, __m64 b) { return _mm_subs_pu8(a, b); }

// The SIMD comb rule (comb_rule.h) for 8 bytes: m between a above and b below.
VYX_MMX_INLINE __m64 MmxCombBytes(__m64 a, __m64 m, __m64 b) {
  const __m64 lo = MmxMinBytes(a, b), hi = MmxMaxBytes(a, b), mid = MmxAverageBytes(lo, hi);
  // Below lo: min(lo + (lo - m), mid), which never exceeds m elsewhere.
  const __m64 below = MmxMinBytes(_mm_adds_pu8(lo, _mm_subs_pu8(lo, m)), mid);
  // Above hi: max(hi - (m - hi), mid), which is never below m elsewhere.
  const __m64 above = MmxMaxBytes(_mm_subs_pu8(hi, _mm_subs_pu8(m, hi)), mid);
  return MmxMinBytes(MmxMaxBytes(m, below), above);
}
