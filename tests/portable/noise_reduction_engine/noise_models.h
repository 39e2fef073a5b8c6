// Plain models of the noise-reduction kernels, written from their rules (not from the members).
#pragma once
#include <cstdint>
#include <algorithm>
#include <vector>

namespace nr_models {

// The mean rounds halves up, so nesting matters: Avg(1, 2) is 2, and the order of two nested means
// can change the result by one.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// mode 0 progressive, 1 first field, 2 second field.
inline int CombineChroma(int mode, int c0, int c1) {
  // The row of the field itself weighs about three quarters: c0 = 10, c1 = 20 gives Avg(10, 15) =
  // 13 here and Avg(15, 20) = 18 in mode 2.
  if (mode == 1) return Avg(c0, Avg(c1, c0));
  if (mode == 2) return Avg(Avg(c0, c1), c1);
  return Avg(c0, c1);
}

struct Planar {
  std::vector<uint8_t> y, u, v;
};

// Packed 4:2:2 rows (pitch 2 x width) to tight planar 4:2:0: pixel x of row r has its luma at
// byte 2x (YUY2) or 2x + 1 (UYVY); the chroma pair of pixels 2c, 2c + 1 is U then V.
inline Planar PackedToPlanar(const std::vector<uint8_t>& packed, int width, int rows, bool yuy2,
                             int mode) {
  Planar out;
  out.y.resize(size_t(width) * rows);
  out.u.resize(size_t(width / 2) * (rows / 2));
  out.v.resize(out.u.size());
  const int lumaByte = yuy2 ? 0 : 1, chromaByte = yuy2 ? 1 : 0;
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < width; ++x) out.y[size_t(r) * width + x] = packed[size_t(r) * 2 * width + 2 * x + lumaByte];
  // One chroma row comes from two packed rows, so an odd last row adds luma but no chroma.
  for (int r = 0; r < rows / 2; ++r)
    for (int c = 0; c < width / 2; ++c) {
      const uint8_t* upper = &packed[size_t(2 * r) * 2 * width + 4 * c + chromaByte];
      const uint8_t* lower = upper + 2 * width;
      out.u[size_t(r) * (width / 2) + c] = uint8_t(CombineChroma(mode, upper[0], lower[0]));
      out.v[size_t(r) * (width / 2) + c] = uint8_t(CombineChroma(mode, upper[2], lower[2]));
    }
  return out;
}

// A plane with a row above and below the rows filtered: at(x, r) for r = -1 .. rows.
struct Plane {
  // rows leaves out the two border rows, so bytes must hold (rows + 2) * width values or at()
  // reads past its end.
  int width, rows;
  std::vector<uint8_t> bytes;  // (rows + 2) x width
  int at(int x, int r) const { return bytes[size_t(r + 1) * width + x]; }
};

// After the two swaps c is the largest, and the larger of the other two is the median: 9, 1, 5
// becomes 1, 5, 9 and gives 5.
inline int Median3(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  return a > b ? a : b;
}

// This is the median of three row medians, which can differ from the true median of nine. The
// result moves at most t from the centre, and the outer 8 columns on each side stay as they were.
inline std::vector<uint8_t> Median3x3(const Plane& p, int t) {
  std::vector<uint8_t> out(size_t(p.width) * p.rows);
  for (int r = 0; r < p.rows; ++r)
    for (int x = 0; x < p.width; ++x) {
      const int c = p.at(x, r);
      int v = c;
      if (x >= 8 && x < p.width - 8) {
        int m[3];
        for (int dy = -1; dy <= 1; ++dy) m[dy + 1] = Median3(p.at(x - 1, r + dy), p.at(x, r + dy), p.at(x + 1, r + dy));
        const int med = Median3(m[0], m[1], m[2]);
        const int lo = std::max(0, c - t), hi = std::min(255, c + t);
        v = med < lo ? lo : med > hi ? hi : med;
      }
      out[size_t(r) * p.width + x] = uint8_t(v);
    }
  return out;
}

inline std::vector<uint8_t> Sharpen(const Plane& p, int k) {
  std::vector<uint8_t> out(size_t(p.width) * p.rows);
  for (int r = 0; r < p.rows; ++r)
    for (int x = 0; x < p.width; ++x) {
      const int c = p.at(x, r);
      int v;
      if (x >= 8 && x < p.width - 8) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) sum += p.at(x + dx, r + dy);
        // Equals c + (8c - sum) / 2^k, so a flat area keeps its value. The clamp to 0 comes before
        // the shift, the cap at 255 after it.
        v = std::max(0, c * ((1 << k) + 8) - sum) >> k;
      } else {
        // The outer 8 columns use only the pixels above and below, so no column outside the plane
        // is read.
        v = std::max(0, c * ((1 << k) + 2) - p.at(x, r - 1) - p.at(x, r + 1)) >> k;
      }
      out[size_t(r) * p.width + x] = uint8_t(std::min(255, v));
    }
  return out;
}

inline std::vector<uint8_t> Smooth3x3(const Plane& p, int k) {
  // Strength beyond 8 goes into b, which scales the neighbours down first: k = 11 gives a = 8, b =
  // 3.
  const int a = std::min(k, 8), b = k - a;
  std::vector<uint8_t> out(size_t(p.width) * p.rows);
  for (int r = 0; r < p.rows; ++r)
    for (int x = 0; x < p.width; ++x) {
      const int c = p.at(x, r);
      int v = c;
      if (x >= 8 && x < p.width - 8) {
        const int s = 2 * (p.at(x, r - 1) + p.at(x, r + 1) + p.at(x - 1, r) + p.at(x + 1, r)) +
                      p.at(x - 1, r - 1) + p.at(x + 1, r - 1) + p.at(x - 1, r + 1) + p.at(x + 1, r + 1);
        // The neighbour weights add up to 12, so 12c is taken from the centre and flat areas stay
        // unchanged. At k = 4 the weights are 4, 2 and 1 sixteenths.
        v = std::min(255, ((s >> b) + std::max(0, c * (1 << a) - ((12 * c) >> b))) >> a);
      }
      out[size_t(r) * p.width + x] = uint8_t(v);
    }
  return out;
}

inline std::vector<uint8_t> SmoothRows(const Plane& p) {
  std::vector<uint8_t> out(size_t(p.width) * p.rows);
  for (int r = 0; r < p.rows; ++r)
    for (int x = 0; x < p.width; ++x) {
      const int c = p.at(x, r);
      // At the picture's sides the missing neighbour is replaced by the centre pixel.
      const int l = x > 0 ? p.at(x - 1, r) : c, rr = x + 1 < p.width ? p.at(x + 1, r) : c;
      out[size_t(r) * p.width + x] = uint8_t(Avg(Avg(l, rr), c));
    }
  return out;
}

}  // namespace nr_models
