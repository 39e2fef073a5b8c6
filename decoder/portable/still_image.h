// Still-image conversions of the decoded picture (YUY2 and bottom-up RGB24).
#pragma once
#include <cstdint>

#include "decoder/kernels/decoder_kernels.h"

// Layout 0 packed 4:2:2, 1 planar 4:2:0 with V first, 2 luma and interleaved CbCr.
bool ConvertPicture(DecoderKernels* kernels, int32_t width, int32_t height, int32_t stride,
                    int32_t planeHeight, uint8_t* destination, const uint8_t* source,
                    int32_t layout, int32_t fieldFlag);
// row: four 16.16 coefficients of ColourMatrixRow.
bool ConvertToRgb24(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
                    const int32_t* row, int32_t sourceStride);
const int32_t* ColourMatrixRow(int32_t colourMatrix);
