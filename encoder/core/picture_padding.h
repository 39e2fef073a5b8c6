// The padded pictures of the formats with unrestricted motion vectors: each finished strip's
// luma rows are extended sideways over the horizontal padding, and the first and last rows
// (margins included) are repeated into the padding rows above and below the picture.
#pragma once
#include <cstdint>

#include "encoder/kernels/block_kernels.h"

// Strip r of mbRows of a luma plane (origin luma, rows pitch apart, width coded samples) with
// padH samples at each side and padV rows above and below.
void PadLumaStrip(BlockKernels* kernels, uint8_t* luma, int32_t pitch, int32_t width,
                  int32_t padH, int32_t padV, int32_t r, int32_t mbRows);
