// The DXVA_PictureParameters fields that every accelerated decoder fills the same way from the
// picture being decoded: surface indices, size in macroblocks, block geometry, structure and
// coding type.
#pragma once
#include <cstdint>

#include "decoder/portable/accelerator_callbacks.h"
#include "decoder/portable/picture_decoder.h"

// Clears the pp::kSize bytes at p and writes the shared fields; forward and backward are the
// reference surfaces (negative: none). The caller adds its own scan method and flags.
void WriteCommonPictureParameters(const PictureDecoder& decoder, uint8_t* p, int32_t forward,
                                  int32_t backward);

// The end-of-picture block for the picture decoded (may be null) and the one to show (may be
// null), with the display flags of the shown one.
AcceleratorPictureEnd MakePictureEnd(const PictureBuffer* decoded, const PictureBuffer* shown);
