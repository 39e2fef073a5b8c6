// The noise pre-filter on 16-byte groups with SSE2: the coring step in saturating byte
// arithmetic, the temporal blend in 16-bit lanes. Included only by the SSE2 file; internal
// linkage. Rows, the reference rows and both row distances are 16-byte aligned and the width is
// a multiple of 16.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace {

namespace noise_sse2 {

inline __m128i Load(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// f(d) = max(0, min(d, t) - max(0, d - t)); the saturating subtraction gives both max(0, .).
inline __m128i CoringPull(__m128i d, __m128i t) {
  return _mm_subs_epu8(_mm_min_epu8(d, t), _mm_subs_epu8(d, t));
}

// At most one of the two pulls is non-zero, since lo <= hi, and neither passes the range, so
// the saturation never changes a result.
inline __m128i Core(__m128i x, __m128i lo, __m128i hi, __m128i t) {
  const __m128i down = CoringPull(_mm_subs_epu8(x, hi), t);
  const __m128i up = CoringPull(_mm_subs_epu8(lo, x), t);
  return _mm_adds_epu8(_mm_subs_epu8(x, down), up);
}

struct BlendConstants {
  __m128i start, weight, gain;
};

// Eight samples widened to 16 bits: x + ((P + (P >> 8)) >> 8) with the product P and its
// correction wrapping in 16 bits as the multiply leaves them.
inline __m128i BlendHalf(__m128i x, __m128i reference, __m128i w, __m128i gain) {
  const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(w, gain), 8);
  const __m128i product = _mm_mullo_epi16(scaled, _mm_sub_epi16(reference, x));
  const __m128i corrected = _mm_add_epi16(product, _mm_srli_epi16(product, 8));
  return _mm_add_epi16(x, _mm_srai_epi16(corrected, 8));
}

inline __m128i Blend(__m128i x, __m128i reference, const BlendConstants& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_or_si128(_mm_subs_epu8(x, reference), _mm_subs_epu8(reference, x));
  const __m128i w = _mm_subs_epu8(c.weight, _mm_subs_epu8(d, c.start));
  const __m128i low = BlendHalf(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(reference, zero),
                                _mm_unpacklo_epi8(w, zero), c.gain);
  const __m128i high = BlendHalf(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(reference, zero),
                                 _mm_unpackhi_epi8(w, zero), c.gain);
  return _mm_packus_epi16(low, high);
}

// Distance is the byte distance of horizontal neighbours (1 luma, 2 interleaved chroma). Each
// group is loaded once: its left neighbours are its own bytes shifted plus the last results of
// the group before, its right ones its own bytes shifted plus the first bytes of the next group,
// still unfiltered in memory.
template <int Distance, bool Temporal>
void FilterRows(uint8_t* region, const uint8_t* previous, int32_t width, int32_t rows,
                int32_t farStep, int32_t lineStep, int t, const BlendConstants& blend) {
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(t));
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = region + r * lineStep;
    const uint8_t* reference = Temporal ? previous + r * lineStep : nullptr;
    __m128i x = Load(row);
    // Shifted back down, this gives x itself as the left neighbours of the row's first bytes.
    __m128i carried = _mm_slli_si128(x, 16 - Distance);
    for (int32_t i = 0; i < width; i += 16) {
      // Past the row end the right neighbours are the last bytes themselves.
      const __m128i next = i + 16 < width ? Load(row + i + 16) : _mm_srli_si128(x, 16 - Distance);
      const __m128i left =
          _mm_or_si128(_mm_slli_si128(x, Distance), _mm_srli_si128(carried, 16 - Distance));
      const __m128i right =
          _mm_or_si128(_mm_srli_si128(x, Distance), _mm_slli_si128(next, 16 - Distance));
      const __m128i h = _mm_avg_epu8(left, right);
      const __m128i v = _mm_avg_epu8(Load(row + i - farStep), Load(row + i + farStep));
      const __m128i l = _mm_avg_epu8(Load(row + i - lineStep), Load(row + i + lineStep));
      const __m128i lo = _mm_min_epu8(h, _mm_min_epu8(v, l));
      const __m128i hi = _mm_max_epu8(h, _mm_max_epu8(v, l));
      carried = Core(x, lo, hi, threshold);
      Store(row + i, Temporal ? Blend(carried, Load(reference + i), blend) : carried);
      x = next;
    }
  }
}

}  // namespace noise_sse2

}  // namespace
