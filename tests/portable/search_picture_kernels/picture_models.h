// Scalar models of the PictureKernels operations per level, written from each level's rules.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "module/portable/kernel_level.h"

namespace picture_model {

// Computes in portable C++ the bytes and values that the picture converters, line reflection,
// noise filter and noise estimate are expected to give. Conversion and reflection branch on the
// level: Plain picks a row or truncates, while the other levels average with rounding up. The
// noise functions take no level. No state outlives a call, but the noise filter rewrites the
// caller's plane as it goes, so its row and column order is part of the result.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// The chroma byte that chroma mode 2-4 writes from an upper and a lower row, by level.
inline int PairChroma(KernelLevel level, int mode, int upper, int lower) {
  // Plain copies one row without mixing, so modes 2 and 3 coincide here.
  if (level == KernelLevel::Plain) return mode == 4 ? lower : upper;
  if (mode == 2) return Avg(upper, lower);
  // Rounding up happens twice: 0 over 1 gives Avg(0, 1) = 1, where a single (3 * 0 + 1 + 2) >> 2
  // would give 0.
  if (mode == 3) return Avg(upper, Avg(upper, lower));
  return Avg(lower, Avg(upper, lower));
}

// Planes written by a converter, packed: luma rows of width bytes, chroma rows of width bytes.
struct Converted {
  std::vector<uint8_t> luma, chroma;
};

inline Converted Convert(KernelLevel level, bool uyvy, int mode, const uint8_t* source,
                         int32_t rows, int32_t width, int32_t sourcePitch) {
  Converted out;
  const int lumaByte = uyvy ? 1 : 0, chromaByte = uyvy ? 0 : 1;
  auto y = [&](int r, int i) { return source[r * sourcePitch + 2 * i + lumaByte]; };
  auto c = [&](int r, int i) { return source[r * sourcePitch + 2 * i + chromaByte]; };
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < width; ++i) out.luma.push_back(y(r, i));
  if (mode == 1) {
    for (int r = 0; r < rows; ++r)
      for (int i = 0; i < width; ++i) out.chroma.push_back(c(r, i));
  } else if (mode >= 2 && mode <= 4) {
    // An odd last row has no partner and yields no chroma: 3 rows give one chroma row.
    for (int r = 0; r + 1 < rows; r += 2)
      for (int i = 0; i < width; ++i)
        out.chroma.push_back(static_cast<uint8_t>(PairChroma(level, mode, c(r, i), c(r + 1, i))));
  }
  return out;
}

inline int ReflectSse(int m, int a, int b) {
  const int lo = std::min(a, b), hi = std::max(a, b), mid = Avg(lo, hi);
  // The midpoint caps the mirrored value: between 10 and 20, m = 7 gives 13, but m = 0 gives
  // min(20, 15) = 15.
  if (m < lo) return std::min(std::min(2 * lo - m, 255), mid);
  if (m > hi) return std::max(std::max(2 * hi - m, 0), mid);
  return m;
}

inline int ReflectPlain(int m, int a, int b, bool packedRule) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  // Halving each bound first can add one: for 1 and 2 the packed rule gives 1 - 0 = 1, the other 1
  // >> 1 = 0.
  const int h = packedRule ? (hi >> 1) - (lo >> 1) : (hi - lo) >> 1;
  if (m < lo) return lo - m <= h ? 2 * lo - m : lo + h;
  if (m > hi) return m - hi <= h ? 2 * hi - m : hi - h;
  return m;
}

inline int Reflect(KernelLevel level, int m, int a, int b, bool packedRule) {
  return level == KernelLevel::Plain ? ReflectPlain(m, a, b, packedRule) : ReflectSse(m, a, b);
}

// The noise pre-filter on a copy of a plane, as defined: groups of groupSize bytes whose
// first `distance` samples take the filtered left neighbours, vertical neighbours from the
// plane as it is being rewritten.
struct NoiseParams {
  int32_t width, rows, farStep, lineStep, t;
  int32_t groupSize, distance;
  bool temporal;
  int start, weight, gain;
};

inline void NoiseFilter(std::vector<uint8_t>& plane, int32_t origin,
                        const std::vector<uint8_t>* previous, const NoiseParams& p) {
  for (int r = 0; r < p.rows; ++r) {
    const int32_t row = origin + r * p.lineStep;
    // Right neighbours, and left ones inside a group, come from this copy, taken before the row is
    // rewritten.
    const std::vector<uint8_t> input(plane.begin() + row, plane.begin() + row + p.width);
    std::vector<int> stage1(p.width);
    for (int i = 0; i < p.width; ++i) {
      const int x = input[i];
      int left = i < p.distance ? x : input[i - p.distance];
      if (i >= p.groupSize && i % p.groupSize < p.distance) left = stage1[i - p.distance];
      const int right = i + p.distance < p.width ? input[i + p.distance] : x;
      const int h = Avg(left, right);
      const int v = Avg(plane[row + i - p.farStep], plane[row + i + p.farStep]);
      const int l = Avg(plane[row + i - p.lineStep], plane[row + i + p.lineStep]);
      const int lo = std::min({h, v, l}), hi = std::max({h, v, l});
      const int q = std::min(std::max(x, lo), hi);
      // The pull rises to t and falls back to 0 at 2 * t: for t = 10, distances 5, 15 and 25 give
      // 5, 5 and 0.
      auto f = [&](int d) { return std::max(0, std::min(d, p.t) - std::max(0, d - p.t)); };
      int out = x > q ? x - f(x - q) : x < q ? x + f(q - x) : x;
      // Stored before the temporal blend, so later groups see only the spatial result.
      stage1[i] = out;
      if (p.temporal) {
        const int ref = (*previous)[row + i];
        const int w = std::max(0, p.weight - std::max(0, std::abs(out - ref) - p.start));
        const int scaled = ((w * p.gain) % 65536) >> 8;
        const int16_t product = static_cast<int16_t>(scaled * (ref - out));
        const uint16_t bits = static_cast<uint16_t>(product);
        // Adding the unsigned high byte evens out the signs: products 875 and -875 end as 3 and
        // -3, where a bare shift would give 3 and -4.
        const int16_t corrected = static_cast<int16_t>(static_cast<uint16_t>(bits + (bits >> 8)));
        out = std::min(255, std::max(0, out + (corrected >> 8)));
      }
      plane[row + i] = static_cast<uint8_t>(out);
    }
  }
}

// The noise level of the SSE2 member: second smallest block level, limited to 255.
inline int32_t NoiseLevel(const uint8_t* region, int32_t units, int32_t stride) {
  std::vector<int32_t> levels;
  for (int u = 0; u < units; ++u) {
    for (int half = 0; half < 2; ++half) {
      const uint8_t* block = region + 16 * u + 8 * half;
      int sum = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) sum += block[r * stride + c];
      const int mean = (sum + 32) >> 6;
      int32_t level = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          level += std::max(0, std::abs(block[r * stride + c] - mean) - 1);
      levels.push_back(level);
    }
  }
  int32_t first = 32767, second = 32767;
  for (int32_t v : levels) {
    // A new minimum pushes the old one into second, and a duplicate counts separately: 5, 9, 3, 7
    // end with 5, and 0, 0 with 0.
    if (v <= first)
      second = first, first = v;
    else if (v < second)
      second = v;
  }
  return std::min(second, 255);
}

}  // namespace picture_model
