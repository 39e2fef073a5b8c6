// The configuration view's recommendations: the 24 recording profiles, the processor-load model
// of a configuration, the configuration and capture mode recommended for a profile on this
// processor, the coded size of a configuration, and the audio and multiplexer settings that go
// with a profile.
#pragma once
#include <cstdint>

#include "filters/video_encoder/portable/capture_formats.h"
#include "include/encoder_config_records.h"

struct EncoderProfile {
  int32_t kind;
  int32_t firstRate;
  int32_t secondRate;
};
constexpr int32_t kEncoderProfileCount = 24;
extern const EncoderProfile kEncoderProfiles[kEncoderProfileCount];

// How much faster than the cost table's reference this processor codes (0.5..1.0).
double CpuSpeedFactor(uint32_t cpuFeatures, int32_t mhz);

// The processor load, in MHz, of coding `record` from pictures of the given size and period.
double EstimateLoad(const ConfigRequest& request, const EncoderConfigRecord& record, int32_t width,
                    int32_t height, int64_t period, uint32_t cpuFeatures, int32_t mhz);

struct CodedPlacement {
  int32_t width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0, endX = 0, endY = 0;
};
enum class CodedSizeResult { kOk, kInvalidPeriod, kNoEngine };
// The coded size and placement that the engine's geometry gives for input pictures of this size
// and period under `record`. A period of 0 or less has no rate and is refused.
CodedSizeResult ComputeConfigCodedSize(const EncoderConfigRecord& record, int32_t width, int32_t height,
                                       int64_t period, CodedPlacement* out);

enum class RecommendResult { kOk, kInvalid };
struct Recommendation {
  EncoderConfigRecord record;
  int32_t width = 0, height = 0;  // of the capture mode
  int64_t period = 0;
};
RecommendResult RecommendConfig(const ConfigRequest& request, uint32_t cpuFeatures, int32_t mhz, Recommendation* out);

enum class ProfileAdviceResult { kOk, kNoProfile, kInvalid };
// `out->size` must say at least 16 bytes on entry.
ProfileAdviceResult RecommendAudio(const ConfigRequest& request, AudioConfigRecord* out);
ProfileAdviceResult RecommendMux(const ConfigRequest& request, MuxConfigRecord* out);
