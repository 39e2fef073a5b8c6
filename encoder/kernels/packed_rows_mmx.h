// Packed 4:2:2 row pairs split with the integer SSE byte average on the 64-bit multimedia
// registers, 8 pixels per step. Included only by the integer SSE files; internal linkage, and
// the callers clear the multimedia state (EMMS) before they return.
#pragma once
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

namespace {

inline uint8_t RoundingByteAverage(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>((a + b + 1) >> 1);
}

inline __m64 LoadPacked8(const uint8_t* p) { return MmxLoad8(p); }

inline void StorePacked8(uint8_t* p, __m64 v) { MmxStore8(p, v); }

// 8 pixels (16 bytes) of a packed row: its luma and its chroma bytes, 8 each.
struct PackedEight {
  __m64 luma, chroma;
};

inline PackedEight SplitEight(bool uyvy, const uint8_t* p) {
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  const __m64 a = LoadPacked8(p), b = LoadPacked8(p + 8);
  const __m64 even = _mm_packs_pu16(_mm_and_si64(a, lowBytes), _mm_and_si64(b, lowBytes));
  const __m64 odd = _mm_packs_pu16(_mm_srli_pi16(a, 8), _mm_srli_pi16(b, 8));
  return uyvy ? PackedEight{odd, even} : PackedEight{even, odd};
}

// Chroma mode 2 averages the pair, 3 and 4 lean to the upper or the lower row by two averages.
inline __m64 PairChromaEight(int mode, __m64 upper, __m64 lower) {
  const __m64 both = MmxAverageBytes(upper, lower);
  if (mode == 3) return MmxAverageBytes(upper, both);
  if (mode == 4) return MmxAverageBytes(lower, both);
  return both;
}

inline uint8_t PairChromaByte(int mode, uint8_t upper, uint8_t lower) {
  const uint8_t both = RoundingByteAverage(upper, lower);
  if (mode == 3) return RoundingByteAverage(upper, both);
  if (mode == 4) return RoundingByteAverage(lower, both);
  return both;
}

// Row pairs (an odd last row is not read): two luma rows and one chroma row per pair.
inline const uint8_t* SplitRowPairsEight(bool uyvy, int mode, int32_t rows, int32_t width,
                                         int32_t sourcePad, int32_t lumaPad, int32_t chromaPad,
                                         const uint8_t* source, uint8_t* luma, uint8_t* chroma) {
  const int32_t sourcePitch = 2 * width + sourcePad, lumaPitch = width + lumaPad;
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    MmxPrefetchNonTemporal(source + 2 * sourcePitch);
    MmxPrefetchNonTemporal(source + 3 * sourcePitch);
    const int32_t whole = width & ~7;
    for (int32_t x = 0; x < whole; x += 8) {
      const PackedEight upper = SplitEight(uyvy, source + 2 * x);
      const PackedEight lower = SplitEight(uyvy, source + sourcePitch + 2 * x);
      StorePacked8(luma + x, upper.luma);
      StorePacked8(luma + lumaPitch + x, lower.luma);
      StorePacked8(chroma + x, PairChromaEight(mode, upper.chroma, lower.chroma));
    }
    // The pixels after the last whole group, by the same rule, so that no byte beyond the rows
    // is read or written.
    const int lumaByte = uyvy ? 1 : 0;
    for (int32_t x = whole; x < width; ++x) {
      const uint8_t* up = source + 2 * x;
      const uint8_t* low = up + sourcePitch;
      luma[x] = up[lumaByte];
      luma[lumaPitch + x] = low[lumaByte];
      chroma[x] = PairChromaByte(mode, up[1 - lumaByte], low[1 - lumaByte]);
    }
    source += 2 * sourcePitch;
    luma += 2 * lumaPitch;
    chroma += width + chromaPad;
  }
  _mm_empty();
  return source;
}

}  // namespace
