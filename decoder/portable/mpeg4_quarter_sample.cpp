#include "decoder/portable/mpeg4_quarter_sample.h"

#include <algorithm>

namespace {

constexpr int32_t kMaxSize = 16;

uint8_t Clip255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The half-sample value between samples k and k + 1 of a line of size + 1 samples; the taps
// beyond either end mirror the line's own samples.
uint8_t HalfSample(const int32_t* line, int32_t size, int32_t k, int32_t rounding) {
  const auto s = [&](int32_t i) {
    if (i < 0) return line[-1 - i];
    if (i > size) return line[2 * size + 1 - i];
    return line[i];
  };
  const int32_t sum = 20 * (s(k) + s(k + 1)) - 6 * (s(k - 1) + s(k + 2)) + 3 * (s(k - 2) + s(k + 3)) -
                      (s(k - 3) + s(k + 4));
  return Clip255((sum + 16 - rounding) >> 5);
}

// One line of size values at the fraction (0-3 quarters) from a line of size + 1 samples.
void InterpolateLine(const int32_t* line, int32_t size, int32_t fraction, int32_t rounding,
                     int32_t* out) {
  for (int32_t k = 0; k < size; ++k) {
    if (fraction == 0) {
      out[k] = line[k];
      continue;
    }
    const int32_t half = HalfSample(line, size, k, rounding);
    if (fraction == 2) out[k] = half;
    else out[k] = (half + line[fraction == 1 ? k : k + 1] + 1 - rounding) >> 1;
  }
}

}  // namespace

void PredictQuarterSampleLuma(uint8_t* destination, int32_t destinationStride, const uint8_t* plane,
                              int32_t planeStride, int32_t width, int32_t height, int32_t x,
                              int32_t y, int32_t size, int32_t mvx, int32_t mvy, int32_t rounding) {
  const int32_t ix = x + (mvx >> 2), iy = y + (mvy >> 2), fx = mvx & 3, fy = mvy & 3;
  // The block and one more row and column, the samples outside the plane repeating its edges.
  int32_t rows[kMaxSize + 1][kMaxSize + 1];
  for (int32_t r = 0; r <= size; ++r) {
    const uint8_t* line = plane + std::clamp(iy + r, 0, height - 1) * planeStride;
    int32_t full[kMaxSize + 1];
    for (int32_t c = 0; c <= size; ++c) full[c] = line[std::clamp(ix + c, 0, width - 1)];
    InterpolateLine(full, size, fx, rounding, rows[r]);
  }
  for (int32_t c = 0; c < size; ++c) {
    int32_t column[kMaxSize + 1], out[kMaxSize];
    for (int32_t r = 0; r <= size; ++r) column[r] = rows[r][c];
    InterpolateLine(column, size, fy, rounding, out);
    for (int32_t r = 0; r < size; ++r) destination[r * destinationStride + c] = uint8_t(out[r]);
  }
}
