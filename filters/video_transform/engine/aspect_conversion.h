// The crop or pad that shows an input at a target display aspect ratio.
#pragma once
#include <cstdint>

constexpr uint32_t kAspectCrop = 1, kAspectPad = 2, kAspectKeepInput = 4;

struct AspectRequest {
  int32_t aspectX = 0, aspectY = 0;  // target ratio X:Y
  uint32_t mode = 0;                 // kAspectCrop, kAspectPad, kAspectKeepInput
  bool videoInfo2 = false;           // the input type carries picture aspect fields
  uint32_t pictureAspectX = 0, pictureAspectY = 0;
  int32_t inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0;
};

struct AspectMargins {
  int32_t horizontalCrop = 0, verticalCrop = 0;  // input pixels / rows at each side
  int32_t horizontalPad = 0, verticalPad = 0;    // output pixels / rows at each side
  int32_t active = 1;  // the output carries the target ratio instead of the input's
};

// Sets the margins (horizontal ones multiples of 16, vertical ones of 4). An input without
// aspect fields gives margins 0 and 1 (not converted; the flag stays set); else 0. Aspect
// fields of 0 stand for the visible width:height; a term of 0 skips the conversion.
int32_t ComputeAspectConversion(const AspectRequest& request, AspectMargins* margins);
