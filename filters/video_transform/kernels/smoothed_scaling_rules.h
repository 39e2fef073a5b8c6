// The geometry the smoothed bilinear scalers (slots 41, 42) share at every level: steps from the
// sizes, the start position, and the three source rows of an output row, clamped into the plane
// so that the last rows and a negative start never read outside it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smoothed_scaling {

struct Walk {
  int32_t stepX;  // 16.16 samples (luma pixels or chroma pairs) per output sample
  int32_t stepY;  // 16.16 source rows per output row
  int32_t start;  // position of the first output row
};

// endsCoincide: the first and last columns of source and output fall on each other, which takes
// (samples - 1) / (outputs - 1); a single output column then stays on column 0.
inline Walk SmoothedWalk(int32_t sourceSamples, int32_t sourceHeight, int32_t outputSamples,
                         int32_t outputHeight, int32_t alignmentMode, bool endsCoincide) {
  Walk w{0, 0, 0};
  if (outputHeight > 0) {
    w.stepY = static_cast<int32_t>((static_cast<int64_t>(sourceHeight) << 16) / outputHeight);
  }
  if (endsCoincide) {
    if (outputSamples > 1) {
      w.stepX = static_cast<int32_t>(((static_cast<int64_t>(sourceSamples) << 16) - 65536) /
                                     (outputSamples - 1));
    }
  } else if (outputSamples > 0) {
    w.stepX = static_cast<int32_t>((static_cast<int64_t>(sourceSamples) << 16) / outputSamples);
  }
  if (alignmentMode == 3) w.start = w.stepY / 2 - 32768;
  return w;
}

inline int32_t ClampRow(int32_t n, int32_t height) {
  return n < 0 ? 0 : n >= height ? height - 1 : n;
}

// Rows n, n + 1, n + 2 of position y (n = y >> 16), each kept inside the plane.
struct Rows {
  const uint8_t* r0;
  const uint8_t* r1;
  const uint8_t* r2;
};
inline Rows SourceRows(const uint8_t* source, int32_t stride, int32_t height, int32_t y) {
  const int32_t n = y >> 16;
  auto row = [&](int32_t i) {
    return source + static_cast<std::ptrdiff_t>(ClampRow(i, height)) * stride;
  };
  return Rows{row(n), row(n + 1), row(n + 2)};
}

// The position after `rows` rows (16.16 arithmetic wraps as the registers do).
inline int32_t After(int32_t start, int32_t rows, int32_t stepY) {
  return static_cast<int32_t>(static_cast<uint32_t>(start) +
                              static_cast<uint32_t>(rows) * static_cast<uint32_t>(stepY));
}

}  // namespace smoothed_scaling
