// The temporal kernels of the noise-reduction engine, in scalar code for now.
#include <algorithm>
#include <cstdlib>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"

namespace {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
inline int Med3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// delta in full up to t, shrinking to nothing at 2t, dropped beyond.
inline int Fold(int delta, int t) {
  const int magnitude = std::abs(delta);
  if (magnitude <= t) return delta;
  const int kept = std::max(0, 2 * t - magnitude);
  return delta < 0 ? -kept : kept;
}

// The first picture's rule: c + fold(clamp(c, min(h, v, g), max(h, v, g)) - c, t), without g in
// the last 8 pixels of a row.
void FirstPicture(const TemporalRows& r, int t) {
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    const uint8_t* u = c - r.sourcePitch;
    const uint8_t* d = c + r.sourcePitch;
    const uint8_t* uu = c - r.uuDistance * r.sourcePitch;
    const uint8_t* dd = c + std::min(2, r.rows - 1 - row + r.below) * r.sourcePitch;
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    for (int32_t x = 0; x < r.width; ++x) {
      const int l = x > 0 ? c[x - 1] : c[x], rr = x + 1 < r.width ? c[x + 1] : c[x];
      const int h = Avg(l, rr), v = Avg(u[x], d[x]);
      int m;
      if (x < r.width - 8) {
        const int g = Avg(uu[x], dd[x]);
        m = std::clamp<int>(c[x], std::min({h, v, g}), std::max({h, v, g}));
      } else {
        m = Med3(c[x], h, v);
      }
      out[x] = ref[x] = static_cast<uint8_t>(c[x] + Fold(m - c[x], t));
    }
  }
}

template <bool Sse2Rule>
void Temporal(const TemporalRows& r, const TemporalThresholds& t) {
  if (r.first) return FirstPicture(r, t.t1);
  const int t3 = std::max(1, t.t3), gate = t.t2 + t3;
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    const uint8_t* u = c - r.sourcePitch;
    const uint8_t* d = c + r.sourcePitch;
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    for (int32_t x = 0; x < r.width; ++x) {
      const int l = x > 0 ? c[x - 1] : c[x], rr = x + 1 < r.width ? c[x + 1] : c[x];
      const int m = Med3(c[x], Avg(l, rr), Avg(u[x], d[x]));
      const int value = c[x] + Fold(m - c[x], t.t1);
      const int p = ref[x];
      int blended;
      if (Sse2Rule) {
        const int distance = std::abs(value - p), excess = std::max(0, distance - t.t2);
        const int w = (std::max(0, t3 - excess) * (32768 / t3)) >> 8;
        blended = value + (w * (p - value)) / 256;
      } else {
        const int distance = std::abs(c[x] - p), excess = std::max(0, distance - t.t2);
        const int w = distance > gate ? 0 : std::max(0, 128 - excess * (128 / t3));
        blended = value + ((w * (p - value)) >> 8);
      }
      out[x] = ref[x] = static_cast<uint8_t>(std::clamp(blended, 0, 255));
    }
  }
}

}  // namespace

void TemporalFilterIsse(const TemporalRows& rows, const TemporalThresholds& t) { Temporal<false>(rows, t); }
void TemporalFilterSse2(const TemporalRows& rows, const TemporalThresholds& t) { Temporal<true>(rows, t); }

void TemporalChromaFilter(const TemporalRows& r, int32_t threshold, int32_t gate) {
  const int t = threshold, groups = r.width & ~7;
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    if (r.first) {
      for (int32_t x = 0; x < r.width; ++x) {
        if (x + 1 == r.width) {
          out[x] = ref[x] = c[x];
          continue;
        }
        const int a = Avg(c[x], c[x + 1]);
        out[x] = ref[x] = static_cast<uint8_t>(std::abs(a - c[x]) > t ? c[x] : a);
      }
      continue;
    }
    for (int32_t x = 0; x < groups; ++x) {
      const int right = x + 1 < groups ? c[x + 1] : c[x];
      const int a = Avg(c[x], right), p = ref[x];
      const bool moved = std::abs(c[x] - p) > gate;
      int value;
      if (x < groups - 8) {
        const int folded = c[x] + Fold(a - c[x], t);
        value = moved ? folded : Avg(folded, p);
      } else {
        const int y = moved ? a : Avg(a, p);
        value = std::abs(y - c[x]) > t ? c[x] : y;
      }
      out[x] = static_cast<uint8_t>(value);
      ref[x] = out[x];
    }
    for (int32_t x = groups; x < r.width; ++x) out[x] = ref[x] = c[x];
  }
}
