// The macroblock state that every picture coder keeps while it walks a picture, shared with the
// macroblock-level rate control.
#pragma once
#include <cstdint>

#include "encoder/core/macroblock_record.h"

struct EncodeFrame;

struct MacroblockContext {
  EncodeFrame* frame = nullptr;
  int32_t mbX = 0;
  int32_t mbY = 0;
  int32_t rowY = 0;  // mbY * 16
  const uint8_t* srcLuma = nullptr;    // whole-picture path: the macroblock in the source
  const uint8_t* srcChroma = nullptr;  // interleaved Cb/Cr
  uint8_t* reconLuma = nullptr;        // the macroblock in the reconstruction
  uint8_t* reconChroma = nullptr;
  int32_t qInForce = 0;  // quantiser_scale_code the decoder knows
  int32_t qWanted = 0;   // quantiser_scale_code chosen for the current macroblock
  int32_t interThreshold = 0;
  int32_t intraFlatThreshold = 0;
  int32_t addressIncrement = 1;
  MacroblockRecord* record = nullptr;  // first record of the current row
  int32_t budgetExceeded = 0;          // the picture passed its hard bit limit: no residual
  int32_t dcPred[3] = {};
  int32_t dcPredAlt[3] = {};
  int32_t lastPos[6] = {};
  int16_t pmvForward[2] = {};
  int16_t pmvBackward[2] = {};
};
