// BuildEncoderParams: the engine's parameter block for one run, from the settings record and
// what the filter knows of its input. Pure: the filter passes its state in and keeps the
// outcome (inverse telecine on or off, frame decimation factor).
#pragma once
#include <cstdint>

#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "include/encoder_params.h"

struct EncoderParamsInputs {
  VideoEncoderSettings settings;
  EncoderOutputSink* sink = nullptr;
  bool verbose = false;         // the "Verbose" registry value
  uint32_t cpuFeatures = 0;     // GetCpuFeatureFlags()
  // The input as the "Video In" type set it.
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  int32_t bufferHeight = 0;
  int32_t frameRateIndex = 7;
  bool fieldInput = false;
  bool fieldIdentitiesValid = false;
  // The display aspect ratio of the connected input type, used when the settings leave the
  // ratio to the input.
  int32_t inputAspectX = 4;
  int32_t inputAspectY = 3;
  // The quiet word of the parameters the engine last received (false for a new engine): the
  // geometry's field-rate warning follows it.
  bool geometryQuiet = false;
};

struct EncoderParamsOutcome {
  bool inverseTelecine = false;
  int32_t decimationFactor = 1;  // code every n-th output picture
};

void BuildEncoderParams(const EncoderParamsInputs& in, EncoderParams* params, EncoderParamsOutcome* outcome);

// The minimum frame period (100 ns, 0 for none) and flag the filter passes upstream at Pause.
struct UpstreamFrameHint {
  uint64_t minimumPeriod = 0;
  uint32_t flag = 0;
};
UpstreamFrameHint ComputeUpstreamFrameHint(const EncoderParams& params);
