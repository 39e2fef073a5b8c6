// The Video Encoder's checks of a proposed "Video In" format block and of a sample's size for
// it. Input: the format kind (VIDEOINFOHEADER, VIDEOINFOHEADER2 or other), the subtype's
// FourCC, the sample's length, the filter's frame-rate index and preset, then the format
// block. What the block gives must describe a picture inside its buffer, and the parameters
// built from it go through the engine's own validation.
#include <cstdint>
#include <vector>

#include "encoder/core/param_validation.h"
#include "filters/video_encoder/portable/encoder_params_builder.h"
#include "filters/video_encoder/portable/format_defaults.h"
#include "filters/video_encoder/portable/input_format.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr uint32_t kFourccs[7] = {kFourccUyvy, kFourccYuy2, kFourccYv12, kFourccIyuv,
                                  kFourccI420, kFourccNv12, MakeFourcc('R', 'G', 'B', ' ')};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const VideoFormatKind kind = static_cast<VideoFormatKind>(in.U8() % 3);
  const uint32_t fourcc = kFourccs[in.U8() % 7];
  const uint32_t sampleBytes = in.U32();
  const int32_t currentIndex = in.U8() % 12;
  const int32_t preset = kFormatPresets[in.U8() % kFormatPresetCount].code;
  size_t length = 0;
  const uint8_t* rest = in.Bytes(in.Remaining(), &length);
  // The block in a buffer of its own size, so that a read past it is seen.
  const std::vector<uint8_t> block(rest, rest + length);

  const InputFormatFields fields =
      ReadInputFormatBlock(kind, block.empty() ? nullptr : block.data(), static_cast<uint32_t>(block.size()));
  const InputGeometry g = ComputeInputGeometry(fields);
  if (g.bufferHeight < 0 || g.pictureHeight > g.bufferHeight) __builtin_trap();
  if (g.pitch > 0 && (g.pictureWidth <= 0 || g.pictureWidth > g.pitch)) __builtin_trap();
  const InputTiming t = ComputeInputTiming(g, fields.avgTimePerFrame, currentIndex);
  if (t.frameRateIndex < 0 || t.frameRateIndex >= 12) __builtin_trap();
  int32_t ax = 0, ay = 0;
  GetInputAspectRatio(fields, &ax, &ay);
  if (ax <= 0 || ay <= 0) __builtin_trap();

  // The sample check: a sample that passes holds at least the whole luma plane.
  const int64_t needed = MinimumSampleBytes(fourcc, g.pitch, g.bufferHeight);
  if (needed > 0 && needed < static_cast<int64_t>(g.pitch) * g.bufferHeight) __builtin_trap();
  if (needed <= 0 || sampleBytes < needed) return 0;

  EncoderParamsInputs inputs;
  PresetPictureSize presetSize;
  GetFormatDefaults(preset, 50, 0, 0, &inputs.settings, &presetSize);
  inputs.pictureWidth = g.pictureWidth;
  inputs.pictureHeight = g.pictureHeight;
  inputs.bufferHeight = g.bufferHeight;
  inputs.frameRateIndex = t.frameRateIndex;
  inputs.fieldInput = t.fieldInput;
  inputs.fieldIdentitiesValid = t.fieldIdentitiesValid;
  inputs.inputAspectX = ax;
  inputs.inputAspectY = ay;
  inputs.geometryQuiet = true;
  EncoderParams params;
  EncoderParamsOutcome outcome;
  BuildEncoderParams(inputs, &params, &outcome);
  ValidateEncoderParams(&params, true);
  return 0;
}
