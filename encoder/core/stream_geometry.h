// Coded size, centring, blanked borders and field-rate halving of an input picture, and the
// aspect code of each output format.
#pragma once
#include <cstdint>

#include "include/encoder_params.h"

struct GeometryRequest {
  int32_t width = 0;
  int32_t height = 0;
  bool fieldsInterleaved = false;  // the input delivers single fields; frames are twice as tall
  int32_t subMode = 0;
  double cropPercentH = 0;
  double cropPercentV = 0;
  int32_t decimateH = 0;
  int32_t decimateV = 0;
};

// Every out pointer may be null. *rateIndex is read (and perhaps halved) only for interleaved
// fields; without a suitable half rate the warning is printed unless quiet.
void ComputeGeometry(const GeometryRequest& request, bool quiet, int32_t* codedWidth,
                     int32_t* codedHeight, int32_t* offsetX, int32_t* offsetY, int32_t* endX,
                     int32_t* endY, int32_t* borderX, int32_t* borderY, int32_t* rateIndex);

// Reduces x:y into aspectX/aspectY and stores the format's aspect code (derived word 69).
// Needs mbWidth and mbHeight.
void ComputeAspectCode(EncoderParams* params, int32_t x, int32_t y);
