// Edge extension of one strip of a padded source picture.
#include "encoder/core/picture_padding.h"

#include <cstddef>

void PadLumaStrip(BlockKernels* k, uint8_t* luma, int32_t pitch, int32_t width, int32_t padH,
                  int32_t padV, int32_t r, int32_t mbRows) {
  uint8_t* top = luma + static_cast<std::ptrdiff_t>(16) * r * pitch;
  if (padH > 0) k->table->PadEdgesLuma(k, top, width, pitch, 16);
  if (padV <= 0) return;
  // Whole rows, margins included: the padding rows continue the padded edge rows.
  if (r == 0) {
    k->table->ReplicateRows(k, luma - static_cast<std::ptrdiff_t>(padV) * pitch - padH, luma - padH,
                            pitch, padV, 0);
  }
  if (r == mbRows - 1) {
    uint8_t* last = luma + static_cast<std::ptrdiff_t>(16 * mbRows - 1) * pitch;
    k->table->ReplicateRows(k, last + pitch - padH, last - padH, pitch, padV, 0);
  }
}
