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
  const int32_t samples = width & ~7;
  for (int32_t r = 0; r < rows; ++r) {
    MmxPrefetchNonTemporal(cb + samples + sourcePad);
    MmxPrefetchNonTemporal(cr + samples + sourcePad);
    for (int32_t i = 0; i < samples; ++i) {
      destination[2 * i] = cb[i];
      destination[2 * i + 1] = cr[i];
    }
    cb += samples + sourcePad;
    cr += samples + sourcePad;
    destination += 2 * samples + destinationPad;
  }
}
