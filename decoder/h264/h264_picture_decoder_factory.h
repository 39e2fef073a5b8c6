// Makes the software H.264 picture decoder of the kernel level of the feature word; null when
// its allocation fails. Defined beside H264PictureDecoder.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_header_decoder.h"
#include "decoder/portable/accelerator_callbacks.h"

H264HeaderDecoder* CreateH264PictureDecoder(uint32_t featureWord);
// The same decoder telling a DirectX VA 1 accelerator about each picture (accelerator mode 3).
H264HeaderDecoder* CreateH264AccelPictureDecoder(uint32_t featureWord, const AcceleratorConfig* config);
