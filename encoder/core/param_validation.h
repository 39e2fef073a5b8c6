// Checks of the engine's copy of the parameter block, and the choice of profile and level of
// each output format with the caps that follow from it.
#pragma once
#include <cstdint>

#include "include/encoder_params.h"

// The whole validation in order; false only when CheckParamRanges rejects the block.
bool ValidateEncoderParams(EncoderParams* params, bool quiet);

// Steps of the validation, exposed for tests.
bool CheckParamRanges(EncoderParams* params);
void SetMpeg1Constraints(EncoderParams* params, bool quiet);
void SelectMpeg2Level(EncoderParams* params, bool quiet);
void SelectMpeg4Level(EncoderParams* params, bool quiet);
void SelectVc1Level(EncoderParams* params, bool quiet);
void SelectH264Level(EncoderParams* params, bool quiet);

// VC-1 profile x 16 + level: 0.. Simple, 16.. Main, 48.. Advanced.
int32_t ComputeVc1ProfileLevel(const EncoderParams* params);

// The tallest MPEG-1 picture whose slice start codes stay below the system start codes.
constexpr int32_t kMpeg1MaxCodedHeight = 2800;
