// The noise pre-filter on 8-byte groups with the integer SSE byte operations on the 64-bit
// multimedia registers: the coring step in saturating byte arithmetic, the temporal blend in
// 16-bit lanes. Included only by the integer SSE file; internal linkage, and FilterRowsEight
// clears the multimedia state (EMMS) before it returns. Rows and reference rows are aligned
// and the width is a multiple of 8.
#pragma once
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>

namespace {

namespace noise_mmx {

// Direct multimedia-register moves (the rows are aligned): a copy through memory could take an
// SSE register, which processors with only the MMX extensions lack.
inline __m64 Load(const uint8_t* p) { return *reinterpret_cast<const __m64*>(p); }
inline void Store(uint8_t* p, __m64 v) { *reinterpret_cast<__m64*>(p) = v; }

// f(d) = max(0, min(d, t) - max(0, d - t)); the saturating subtraction gives both max(0, .).
inline __m64 CoringPull(__m64 d, __m64 t) {
  return _mm_subs_pu8(MmxMinBytes(d, t), _mm_subs_pu8(d, t));
}

// At most one of the two pulls is non-zero, since lo <= hi, and neither passes the range.
inline __m64 Core(__m64 x, __m64 lo, __m64 hi, __m64 t) {
  const __m64 down = CoringPull(_mm_subs_pu8(x, hi), t);
  const __m64 up = CoringPull(_mm_subs_pu8(lo, x), t);
  return _mm_adds_pu8(_mm_subs_pu8(x, down), up);
}

struct BlendConstants {
  __m64 start, weight, gain;
};

// Four samples widened to 16 bits: x + ((P + (P >> 8)) >> 8) with the product P and its
// correction wrapping in 16 bits as the multiply leaves them.
inline __m64 BlendHalf(__m64 x, __m64 reference, __m64 w, __m64 gain) {
  const __m64 scaled = _mm_srli_pi16(_mm_mullo_pi16(w, gain), 8);
  const __m64 product = _mm_mullo_pi16(scaled, _mm_sub_pi16(reference, x));
  const __m64 corrected = _mm_add_pi16(product, _mm_srli_pi16(product, 8));
  return _mm_add_pi16(x, _mm_srai_pi16(corrected, 8));
}

inline __m64 Blend(__m64 x, __m64 reference, const BlendConstants& c) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 d = _mm_or_si64(_mm_subs_pu8(x, reference), _mm_subs_pu8(reference, x));
  const __m64 w = _mm_subs_pu8(c.weight, _mm_subs_pu8(d, c.start));
  const __m64 low = BlendHalf(_mm_unpacklo_pi8(x, zero), _mm_unpacklo_pi8(reference, zero),
                              _mm_unpacklo_pi8(w, zero), c.gain);
  const __m64 high = BlendHalf(_mm_unpackhi_pi8(x, zero), _mm_unpackhi_pi8(reference, zero),
                               _mm_unpackhi_pi8(w, zero), c.gain);
  return _mm_packs_pu16(low, high);
}

// One group of 8 bytes at `at` from its input x, the first bytes of the input after it (next)
// and the results of the group before (carried, read from its last bytes); returns its
// results before any blend. Distance is 1 or 2 bytes.
template <int Distance, bool Temporal>
inline __m64 FilterGroup(uint8_t* at, const uint8_t* reference, __m64 x, __m64 next, __m64 carried,
                         int32_t farStep, int32_t lineStep, __m64 threshold,
                         const BlendConstants& blend) {
  constexpr int kNear = 8 * Distance, kFar = 64 - 8 * Distance;  // shifts in bits
  const __m64 left = _mm_or_si64(_mm_slli_si64(x, kNear), _mm_srli_si64(carried, kFar));
  const __m64 right = _mm_or_si64(_mm_srli_si64(x, kNear), _mm_slli_si64(next, kFar));
  const __m64 h = MmxAverageBytes(left, right);
  const __m64 v = MmxAverageBytes(Load(at - farStep), Load(at + farStep));
  const __m64 l = MmxAverageBytes(Load(at - lineStep), Load(at + lineStep));
  const __m64 lo = MmxMinBytes(h, MmxMinBytes(v, l));
  const __m64 hi = MmxMaxBytes(h, MmxMaxBytes(v, l));
  const __m64 filtered = Core(x, lo, hi, threshold);
  Store(at, Temporal ? Blend(filtered, Load(reference), blend) : filtered);
  return filtered;
}

// As the 16-byte form, with each group's input read again from memory (still unfiltered
// there) rather than kept from the step before: with eight multimedia registers the compiler
// would otherwise move the carried input through an SSE register.
template <int Distance, bool Temporal>
void FilterRowsEight(uint8_t* region, const uint8_t* previous, int32_t width, int32_t rows,
                     int32_t farStep, int32_t lineStep, int t, const BlendConstants& blend) {
  constexpr int kFar = 64 - 8 * Distance;
  const __m64 threshold = _mm_set1_pi8(static_cast<char>(t));
  const int32_t last = width - 8;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = region + r * lineStep;
    const uint8_t* reference = Temporal ? previous + r * lineStep : nullptr;
    // Shifted back down, this gives the row's first bytes as their own left neighbours.
    __m64 carried = _mm_slli_si64(Load(row), kFar);
    for (int32_t i = 0; i < last; i += 8) {
      carried = FilterGroup<Distance, Temporal>(row + i, Temporal ? reference + i : nullptr,
                                                Load(row + i), Load(row + i + 8), carried, farStep,
                                                lineStep, threshold, blend);
    }
    // Past the row end the right neighbours are the last bytes themselves.
    const __m64 x = Load(row + last);
    FilterGroup<Distance, Temporal>(row + last, Temporal ? reference + last : nullptr, x,
                                    _mm_srli_si64(x, kFar), carried, farStep, lineStep, threshold,
                                    blend);
  }
  _mm_empty();
}

}  // namespace noise_mmx

}  // namespace
