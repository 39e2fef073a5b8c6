// The fills, one member for every level.
#include <cstring>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

// Sets only width bytes of each row and leaves the rest of the stride as it was. A non-positive
// width must return early, since memset would take a negative one as a huge size.
void VideoProcKernelsPlain::FillRect(const VideoProcKernels*, uint8_t* destination, int32_t width,
                                     int32_t rows, int32_t stride, uint8_t value) {
  if (width <= 0) return;
  for (int32_t r = 0; r < rows; ++r) std::memset(destination + r * stride, value, width);
}

void VideoProcKernelsPlain::FillPlane(const VideoProcKernels*, uint8_t* destination,
                                      int32_t bytesPerRow, int32_t rows, uint8_t value) {
  if (bytesPerRow <= 0 || rows <= 0) return;
  // One memset with no stride, so the rows must lie back to back.
  std::memset(destination, value, static_cast<size_t>(bytesPerRow) * static_cast<size_t>(rows));
}

void VideoProcKernelsPlain::FillBorders(const VideoProcKernels*, uint8_t* firstPictureByte,
                                        int32_t width, int32_t rows, int32_t stride,
                                        int32_t border, uint8_t value) {
  if (border <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = firstPictureByte + r * stride;
    // Needs border writable bytes on both sides of each row: width 8 and border 2 set bytes -2,
    // -1, 8 and 9.
    std::memset(row - border, value, border);
    std::memset(row + width, value, border);
  }
}
