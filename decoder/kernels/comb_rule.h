// The comb rule of the output conversions: a middle sample m between the sample a above and b
// below it (lo = min, hi = max) that lies outside lo..hi is folded back into the range by its
// excess, at most to the middle of the range.
#pragma once
#include <algorithm>
#include <cstdint>

// Plain form (slots 19, 24, 26 at the plain level; slot 19 at every level): h = (hi - lo) >> 1;
// below lo: lo + min(lo - m, h); above hi: hi - min(m - hi, h).
inline uint8_t CombPlain(uint8_t a, uint8_t m, uint8_t b) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b), h = (hi - lo) >> 1;
  if (m < lo) return static_cast<uint8_t>(lo + std::min(lo - m, h));
  if (m > hi) return static_cast<uint8_t>(hi - std::min(m - hi, h));
  return m;
}

// SIMD form (slots 24 and 26 at integer SSE and above), built from byte averages: mid =
// (lo + hi + 1) >> 1; below lo: min(2 lo - m, mid); above hi: max(2 hi - m, mid). The same as
// the plain form above the range; below it one more when hi - lo is odd.
inline uint8_t CombSimd(uint8_t a, uint8_t m, uint8_t b) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b), mid = (lo + hi + 1) >> 1;
  if (m < lo) return static_cast<uint8_t>(std::min(2 * lo - m, mid));
  if (m > hi) return static_cast<uint8_t>(std::max(2 * hi - m, mid));
  return m;
}

// The filler that the SSE2 row output writes after each row of rowBytes: up to the next multiple
// of 64 bytes, but not beyond the stride, or half the stride when the stride is at least twice
// the row; whole units only. Returns the number of filler bytes.
inline int32_t RowFillerBytes(int32_t rowBytes, int32_t stride, int32_t unit) {
  const int32_t limit = stride >= 2 * rowBytes ? stride / 2 : stride;
  const int32_t end = std::min((rowBytes + 63) & ~63, limit);
  if (end <= rowBytes) return 0;
  return (end - rowBytes) / unit * unit;
}
