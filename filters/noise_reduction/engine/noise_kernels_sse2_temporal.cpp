// The SSE2 level's own luma temporal filter, sixteen pixels per step. Its rule differs from the
// integer SSE member's: the distance is taken from the corrected value, the weight falls from
// floor(32768 / t3) steps and the product is divided toward zero. Loads and stores are
// unaligned, so upstream rows at any address are safe.
#include <emmintrin.h>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/noise_temporal_pixel.h"

using namespace noise_pixel;

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i IsZero(__m128i v) { return _mm_cmpeq_epi8(v, _mm_setzero_si128()); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

inline __m128i FoldToward(__m128i c, __m128i m, __m128i t, __m128i twiceT) {
  const __m128i magnitude = AbsDiff(m, c);
  const __m128i within = IsZero(_mm_subs_epu8(magnitude, t));
  const __m128i kept = _mm_subs_epu8(twiceT, magnitude);
  const __m128i up = IsZero(_mm_subs_epu8(c, m));
  return Select(within, m, Select(up, _mm_adds_epu8(c, kept), _mm_subs_epu8(c, kept)));
}

// x + w (p - x) / 256 (toward zero), w = (max(0, t3 - E) floor(32768 / t3)) >> 8, in 16-bit lanes.
inline __m128i BlendWords(__m128i x, __m128i p, __m128i excess, __m128i t3, __m128i step) {
  const __m128i w = _mm_srli_epi16(_mm_mullo_epi16(_mm_subs_epu16(t3, excess), step), 8);
  const __m128i product = _mm_mullo_epi16(w, _mm_sub_epi16(p, x));
  const __m128i towardZero = _mm_add_epi16(product, _mm_and_si128(_mm_srai_epi16(product, 15), _mm_set1_epi16(255)));
  return _mm_add_epi16(x, _mm_srai_epi16(towardZero, 8));
}

}  // namespace

void TemporalFilterSse2(const TemporalRows& r, const TemporalThresholds& t) {
  if (r.first) return MedianBlendPlane(r, t.t1);
  const __m128i t1 = _mm_set1_epi8(char(t.t1)), twiceT1 = _mm_set1_epi8(char(2 * t.t1));
  const __m128i t2 = _mm_set1_epi8(char(t.t2)), t3 = _mm_set1_epi16(short(t.t3));
  const __m128i step = _mm_set1_epi16(short(32768 / t.t3)), zero = _mm_setzero_si128();
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    const RowNeighbours n = Neighbours(r, c, row);
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    auto pixel = [&](int32_t x) {
      out[x] = ref[x] = static_cast<uint8_t>(BlendSse2(Corrected(c, n.u, n.d, x, r.width, t.t1), ref[x], t));
    };
    int32_t x = 0;
    if (r.width > 0) pixel(x++);
    for (; x + 16 <= r.width - 1; x += 16) {
      const __m128i centre = Load(c + x);
      const __m128i h = _mm_avg_epu8(Load(c + x - 1), Load(c + x + 1));
      const __m128i v = _mm_avg_epu8(Load(n.u + x), Load(n.d + x));
      const __m128i m = _mm_max_epu8(_mm_min_epu8(centre, h), _mm_min_epu8(_mm_max_epu8(centre, h), v));
      const __m128i value = FoldToward(centre, m, t1, twiceT1);
      const __m128i p = Load(ref + x);
      const __m128i excess = _mm_subs_epu8(AbsDiff(value, p), t2);
      const __m128i low = BlendWords(_mm_unpacklo_epi8(value, zero), _mm_unpacklo_epi8(p, zero),
                                     _mm_unpacklo_epi8(excess, zero), t3, step);
      const __m128i high = BlendWords(_mm_unpackhi_epi8(value, zero), _mm_unpackhi_epi8(p, zero),
                                      _mm_unpackhi_epi8(excess, zero), t3, step);
      const __m128i result = _mm_packus_epi16(low, high);
      Store(out + x, result);
      Store(ref + x, result);
    }
    for (; x < r.width; ++x) pixel(x);
  }
}
