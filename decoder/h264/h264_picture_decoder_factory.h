// Makes the software H.264 picture decoder of the kernel level of the feature word; null when
// its allocation fails. Defined beside H264PictureDecoder.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_header_decoder.h"

H264HeaderDecoder* CreateH264PictureDecoder(uint32_t featureWord);
