// The per-pixel rules of the temporal kernels, for the columns the SIMD loops leave (the row
// ends and the tail past the last whole group) and for the first picture's spatial rule.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"

namespace noise_pixel {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
inline int Med3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// delta in full up to t, shrinking to nothing at 2t, dropped beyond.
inline int Fold(int delta, int t) {
  const int magnitude = std::abs(delta);
  if (magnitude <= t) return delta;
  const int kept = std::max(0, 2 * t - magnitude);
  return delta < 0 ? -kept : kept;
}

// The spatially corrected value c + fold(med(c, avg(l, r), avg(u, d)) - c, t1); a missing
// neighbour at a row end is the pixel itself.
inline int Corrected(const uint8_t* c, const uint8_t* u, const uint8_t* d, int32_t x, int32_t width, int t1) {
  const int l = x > 0 ? c[x - 1] : c[x], r = x + 1 < width ? c[x + 1] : c[x];
  return c[x] + Fold(Med3(c[x], Avg(l, r), Avg(u[x], d[x])) - c[x], t1);
}

// The later pictures' blend of the corrected value x with the previous output p.
inline int BlendIsse(int c, int x, int p, const TemporalThresholds& t) {
  const int distance = std::abs(c - p), excess = std::max(0, distance - t.t2);
  const int w = distance > t.t2 + t.t3 ? 0 : std::max(0, 128 - excess * (128 / t.t3));
  return std::clamp(x + ((w * (p - x)) >> 8), 0, 255);
}
inline int BlendSse2(int x, int p, const TemporalThresholds& t) {
  const int distance = std::abs(x - p), excess = std::max(0, distance - t.t2);
  const int w = (std::max(0, t.t3 - excess) * (32768 / t.t3)) >> 8;
  return std::clamp(x + (w * (p - x)) / 256, 0, 255);
}

// Row pointers of one row of a call: u and d, and uu and dd of the first picture's rule.
struct RowNeighbours {
  const uint8_t *u, *d, *uu, *dd;
};
inline RowNeighbours Neighbours(const TemporalRows& r, const uint8_t* c, int32_t row) {
  const int32_t left = r.rows - 1 - row + r.below;  // rows readable below this one
  return {c - r.uDistance * r.sourcePitch, c + std::min(1, left) * r.sourcePitch,
          c - r.uuDistance * r.sourcePitch, c + std::min(2, left) * r.sourcePitch};
}

}  // namespace noise_pixel
