// The row walk shared by the bilinear and box members of every level: output row r samples the
// 16.16 position y + r x stepY, output sample k the column (luma) or pair (chroma) (k x stepX)
// >> 16. The filter gets the first source row, the byte of the sample's first column, the
// distance to the same component of the next column (1 luma, 2 chroma), the horizontal fraction
// and the vertical position.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scaling_walk {

template <typename Filter>
inline int32_t WalkRows(const uint8_t* plane, int32_t sourceStride, uint8_t* destination,
                        int32_t widthBytes, int32_t rows, int32_t destinationStride, int32_t y,
                        int32_t stepX, int32_t stepY, bool chroma, Filter filter) {
  const int32_t samples = chroma ? widthBytes / 2 : widthBytes;
  const int32_t next = chroma ? 2 : 1;
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const int32_t n = y < 0 ? 0 : y >> 16;
    const uint8_t* row = plane + static_cast<ptrdiff_t>(n) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    uint32_t x = 0;
    for (int32_t k = 0; k < samples; ++k, x += static_cast<uint32_t>(stepX)) {
      const int32_t m = static_cast<int32_t>(x >> 16);
      if (chroma) {
        out[2 * k] = filter(row, sourceStride, 2 * m, next, x & 0xFFFF, y);
        out[2 * k + 1] = filter(row, sourceStride, 2 * m + 1, next, x & 0xFFFF, y);
      } else {
        out[k] = filter(row, sourceStride, m, next, x & 0xFFFF, y);
      }
    }
  }
  return y;
}

}  // namespace scaling_walk
