// The plain field de-interlacer: field A rows are kept, each field B row is held between the
// field A rows around it (the middle truncated), the last row only replaced when far from the
// row above.
#include <cstring>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

void VideoProcKernelsPlain::DeinterlaceFields(const VideoProcKernels*, const uint8_t* fieldA,
                                              const uint8_t* fieldB, uint8_t* destination,
                                              int32_t width, int32_t rowsPerField,
                                              int32_t fieldStride, int32_t destinationStride) {
  if (width > destinationStride) width = destinationStride;
  if (width <= 0) return;
  for (int32_t i = 0; i < rowsPerField; ++i) {
    const uint8_t* a = fieldA + i * fieldStride;
    const uint8_t* b = fieldB + i * fieldStride;
    uint8_t* even = destination + 2 * i * destinationStride;
    uint8_t* odd = even + destinationStride;
    std::memcpy(even, a, width);
    if (i + 1 < rowsPerField) {
      const uint8_t* a2 = a + fieldStride;
      for (int32_t x = 0; x < width; ++x) odd[x] = DeinterlaceByte(a[x], a2[x], b[x], false);
    } else {
      for (int32_t x = 0; x < width; ++x) odd[x] = DeinterlaceLastByte(a[x], b[x]);
    }
  }
}
