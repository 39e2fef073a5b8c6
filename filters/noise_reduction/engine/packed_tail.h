// The scalar finish of a packed 4:2:2 row pair past the SIMD members' last whole group of 16
// pixels, so every width converts exactly. Included by the level files only.
#pragma once
#include "filters/noise_reduction/engine/noise_reduction_kernels.h"

#include <cstdint>

namespace {

inline int AverageUp(int a, int b) { return (a + b + 1) >> 1; }

template <PackedChromaRule Rule>
inline int CombineChroma(int c0, int c1) {
  if (Rule == PackedChromaRule::Field1) return AverageUp(c0, AverageUp(c1, c0));
  if (Rule == PackedChromaRule::Field2) return AverageUp(AverageUp(c0, c1), c1);
  return AverageUp(c0, c1);
}

// Pixels from `from` to width of one row pair; LumaFirst is YUY2's byte order.
template <bool LumaFirst, PackedChromaRule Rule>
inline void PackedPairTail(int32_t from, int32_t width, const uint8_t* s0, const uint8_t* s1,
                           uint8_t* l0, uint8_t* l1, uint8_t* u, uint8_t* v) {
  const int lumaByte = LumaFirst ? 0 : 1, chromaByte = LumaFirst ? 1 : 0;
  for (int32_t x = from; x < width; ++x) {
    l0[x] = s0[2 * x + lumaByte];
    l1[x] = s1[2 * x + lumaByte];
  }
  for (int32_t c = from / 2; c < width / 2; ++c) {
    u[c] = static_cast<uint8_t>(CombineChroma<Rule>(s0[4 * c + chromaByte], s1[4 * c + chromaByte]));
    v[c] = static_cast<uint8_t>(
        CombineChroma<Rule>(s0[4 * c + 2 + chromaByte], s1[4 * c + 2 + chromaByte]));
  }
}

}  // namespace
