// The bottom rows of the bilinear and box stages. Their filters would reach below the last source
// row, so each row's second row is clamped to the last one, columns past the right edge are
// clamped (and stay clamped for the rest of the row), and the filter is chosen from the integer
// parts of the steps: the 3-row stages finish with 2-row means.
#include "filters/video_transform/kernels/video_proc_kernels.h"

#include <cstddef>

namespace {

struct EdgeRow {
  const uint8_t* first;
  const uint8_t* second;
};

EdgeRow RowsAt(const uint8_t* plane, int32_t height, int32_t stride, int32_t y) {
  const int32_t last = height - 1;
  int32_t n = y < 0 ? 0 : y >> 16;
  int32_t second = n + 1;
  if (y >= (last << 16)) n = second = last;
  return {plane + static_cast<ptrdiff_t>(n) * stride, plane + static_cast<ptrdiff_t>(second) * stride};
}

// next: distance to the same component of the next column; columns counts the samples of a row.
void EdgeRows(const uint8_t* plane, int32_t height, int32_t columns, int32_t stride,
              uint8_t* destination, int32_t outputs, int32_t components, int32_t rows,
              int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY) {
  const int32_t ix = stepX >> 16, iy = stepY >> 16;
  const int32_t wide = ix >= 3 ? 3 : 2;
  const int32_t lastColumn = columns - wide;  // the last column a mean (or a blend) may start at
  const int32_t next = components;
  const bool chroma = components == 2;
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const EdgeRow rowPair = RowsAt(plane, height, stride, y);
    const int wy = (y >> 8) & 255;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    uint32_t x = 0;
    bool clamped = false;
    for (int32_t k = 0; k < outputs; ++k, x += static_cast<uint32_t>(stepX)) {
      int32_t m = static_cast<int32_t>(x >> 16);
      int wx = static_cast<int>(x >> 8) & 255;
      if (clamped || m > lastColumn) {
        clamped = true;
        m = lastColumn;
        wx = 0;
      }
      for (int32_t c = 0; c < components; ++c) {
        const uint8_t* a = rowPair.first + next * m + c;
        const uint8_t* b = rowPair.second + next * m + c;
        int value;
        if (ix < 2) {
          const int top = a[0] * (256 - wx) + a[next] * wx;
          if (chroma) {
            value = (top + 128) >> 8;
          } else {
            const int bottom = b[0] * (256 - wx) + b[next] * wx;
            value = (top * (256 - wy) + bottom * wy + 32768) >> 16;
          }
        } else if (ix == 2) {
          value = iy < 2 ? (a[0] + a[next] + 1) >> 1 : (a[0] + a[next] + b[0] + b[next] + 2) >> 2;
        } else if (iy < 2) {
          value = ((a[0] + a[next] + a[2 * next]) * 21845 + 32768) >> 16;
        } else {
          value = (170 * (a[0] + a[2 * next] + b[0] + b[2 * next]) + 171 * (a[next] + b[next]) +
                   512) >> 10;
        }
        out[next * k + c] = static_cast<uint8_t>(value);
      }
    }
  }
}

}  // namespace

void ScaleEdgeRows(const uint8_t* plane, int32_t sourceHeight, int32_t sourceWidthBytes,
                   int32_t sourceStride, uint8_t* destination, int32_t widthBytes, int32_t rows,
                   int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY) {
  EdgeRows(plane, sourceHeight, sourceWidthBytes, sourceStride, destination, widthBytes, 1, rows,
           destinationStride, y, stepX, stepY);
}

void ScaleEdgeRowsChroma(const uint8_t* plane, int32_t sourceHeight, int32_t sourceWidthBytes,
                         int32_t sourceStride, uint8_t* destination, int32_t widthBytes,
                         int32_t rows, int32_t destinationStride, int32_t y, int32_t stepX,
                         int32_t stepY) {
  EdgeRows(plane, sourceHeight, sourceWidthBytes / 2, sourceStride, destination, widthBytes / 2,
           2, rows, destinationStride, y, stepX, stepY);
}
