// The MMX extensions that the integer SSE level adds (byte and word averages, byte minimum and
// maximum, the sum of absolute differences, cache prefetches), on the 8-byte MMX registers.
//
// The processors sent to the integer SSE level have these instructions but not necessarily the
// SSE registers (an Athlon has the AMD MMX extensions and no SSE). The compiler's intrinsics for
// them need the SSE instruction set enabled, and with it enabled the compiler is free to move
// data through SSE registers (8-byte copies become 'movlps xmm'), which such a processor cannot
// execute. So the plain and integer SSE objects are compiled without SSE registers
// (VYX_MMX_LEVEL_OPTIONS) and call the compiler's built-in functions for these instructions,
// which the i686 build enables through the Athlon extensions (-m3dnowa) and the x86-64 build
// through SSE. Nothing else of 3DNow! is used, and a test reads the objects' code for both.
#pragma once
#include <mmintrin.h>

#include <cstdint>

// Eight bytes at any address into and out of a multimedia register. The load stays a plain
// vector read, which the compiler can fold into the instruction that uses it; the store is
// written out as a multimedia-register move: left to the compiler, without SSE a value that is
// only copied may travel through two general registers, and a multimedia register that then
// reads what two 4-byte stores have just written stalls.
typedef int MmxUnaligned8 __attribute__((__vector_size__(8), __may_alias__, __aligned__(1)));
inline __m64 MmxLoad8(const void* p) {
  return reinterpret_cast<__m64>(*static_cast<const MmxUnaligned8*>(p));
}
inline void MmxStore8(void* p, __m64 v) {
  __asm__("movq %1, %0" : "=m"(*static_cast<MmxUnaligned8*>(p)) : "y"(v));
}
// The load written out as well, for code whose values the compiler would otherwise split into
// general registers between branches or wide expressions (the prediction filters).
inline __m64 MmxLoad8ToRegister(const void* p) {
  __m64 v;
  __asm__("movq %1, %0" : "=y"(v) : "m"(*static_cast<const MmxUnaligned8*>(p)));
  return v;
}

// Four bytes at any address into the low half of a multimedia register (the high half 0),
// written out for the same reason: through memcpy the compiler reads them with an SSE move.
inline __m64 MmxLoad4ToRegister(const void* p) {
  __m64 v;
  __asm__("movd %1, %0" : "=y"(v) : "m"(*static_cast<const uint32_t*>(p)));
  return v;
}

// (a + b + 1) >> 1 in each unsigned byte.
inline __m64 MmxAverageBytes(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pavgb(reinterpret_cast<__v8qi>(a),
                                                      reinterpret_cast<__v8qi>(b)));
}

// (a + b + 1) >> 1 in each unsigned 16-bit lane.
inline __m64 MmxAverageWords(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pavgw(reinterpret_cast<__v4hi>(a),
                                                      reinterpret_cast<__v4hi>(b)));
}

inline __m64 MmxMaxBytes(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pmaxub(reinterpret_cast<__v8qi>(a),
                                                       reinterpret_cast<__v8qi>(b)));
}

inline __m64 MmxMinBytes(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pminub(reinterpret_cast<__v8qi>(a),
                                                       reinterpret_cast<__v8qi>(b)));
}

// Signed 16-bit maximum and minimum in each lane.
inline __m64 MmxMaxWords(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pmaxsw(reinterpret_cast<__v4hi>(a),
                                                       reinterpret_cast<__v4hi>(b)));
}

inline __m64 MmxMinWords(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_pminsw(reinterpret_cast<__v4hi>(a),
                                                       reinterpret_cast<__v4hi>(b)));
}

// One 16-bit lane, zero-extended; the lane is a constant.
#define MmxExtractWord(v, lane) \
  (static_cast<int>(static_cast<uint16_t>(__builtin_ia32_vec_ext_v4hi(reinterpret_cast<__v4hi>(v), (lane)))))

// The lanes rearranged by a constant selector, as pshufw takes it.
#define MmxShuffleWords(v, selector) \
  (reinterpret_cast<__m64>(__builtin_ia32_pshufw(reinterpret_cast<__v4hi>(v), (selector))))

// The top bit of each byte, as an 8-bit mask.
inline int MmxMoveMaskBytes(__m64 v) { return __builtin_ia32_pmovmskb(reinterpret_cast<__v8qi>(v)); }

// The sum of the eight absolute byte differences, in the low 16-bit lane (the others 0).
inline __m64 MmxSadBytes(__m64 a, __m64 b) {
  return reinterpret_cast<__m64>(__builtin_ia32_psadbw(reinterpret_cast<__v8qi>(a),
                                                       reinterpret_cast<__v8qi>(b)));
}

// Prefetches into every cache level, or close to the processor only (data used once). Written
// out: with the Athlon extensions enabled, the compiler's own prefetch would be the 3DNow! form,
// which other processors lack.
inline void MmxPrefetch(const void* p) {
  __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const uint8_t*>(p)));
}
inline void MmxPrefetchNonTemporal(const void* p) {
  __asm__ volatile("prefetchnta %0" : : "m"(*static_cast<const uint8_t*>(p)));
}
