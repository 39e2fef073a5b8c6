// The integer SSE packed-to-NV12 members shared with the video-transform filters: UYVY row
// pairs with averaged chroma, and the chroma interleave. The source rows are hinted into the
// cache ahead of the reads.
#include "encoder/kernels/mmx_extensions.h"

#include "encoder/kernels/packed_rows_mmx.h"
#include "encoder/kernels/packed_to_planar.h"

const uint8_t* SplitUyvyToNv12Averaged(int32_t rows, int32_t width, int32_t sourcePad,
                                       int32_t lumaPad, int32_t chromaPad, const uint8_t* source,
                                       uint8_t* luma, uint8_t* chroma) {
  return SplitRowPairsEight(true, 2, rows, width, sourcePad, lumaPad, chromaPad, source, luma,
                            chroma);
}

void InterleaveChromaRows(int32_t rows, int32_t width, int32_t sourcePad, int32_t destinationPad,
                          const uint8_t* cb, const uint8_t* cr, uint8_t* destination) {
  // Every sample of the row, so a width that is not a multiple of 8 neither skews the rows nor
  // leaves its last pairs unwritten.
  for (int32_t r = 0; r < rows; ++r) {
    MmxPrefetchNonTemporal(cb + width + sourcePad);
    MmxPrefetchNonTemporal(cr + width + sourcePad);
    for (int32_t i = 0; i < width; ++i) {
      destination[2 * i] = cb[i];
      destination[2 * i + 1] = cr[i];
    }
    cb += width + sourcePad;
    cr += width + sourcePad;
    destination += 2 * width + destinationPad;
  }
}
