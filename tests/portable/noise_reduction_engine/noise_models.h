// Plain models of the noise-reduction kernels, written from their rules (not from the members).
#pragma once
#include <cstdint>
#include <vector>

namespace nr_models {

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// mode 0 progressive, 1 first field, 2 second field.
inline int CombineChroma(int mode, int c0, int c1) {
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
  for (int r = 0; r < rows / 2; ++r)
    for (int c = 0; c < width / 2; ++c) {
      const uint8_t* upper = &packed[size_t(2 * r) * 2 * width + 4 * c + chromaByte];
      const uint8_t* lower = upper + 2 * width;
      out.u[size_t(r) * (width / 2) + c] = uint8_t(CombineChroma(mode, upper[0], lower[0]));
      out.v[size_t(r) * (width / 2) + c] = uint8_t(CombineChroma(mode, upper[2], lower[2]));
    }
  return out;
}

}  // namespace nr_models
