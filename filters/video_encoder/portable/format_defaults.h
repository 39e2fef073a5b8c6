// The answers of the settings interface that depend only on the request and the processor:
// preset settings per format and quality, the audio and multiplexer settings that suit a video
// format, the bit-rate range of a format and the motion-analysis effort of a quality.
#pragma once
#include <cstdint>

#include "filters/video_encoder/portable/video_encoder_settings.h"

// The picture size a preset suggests (a 64-byte record: width, height, then zero).
struct PresetPictureSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved[14] = {};
};
static_assert(sizeof(PresetPictureSize) == 64, "the size record is 64 bytes");

// Source flags of a defaults request: the low nibble 2 means a 576-line source; the second
// nibble says what kind of source it is (the property page passes 0).
constexpr uint32_t kSourceLines576 = 2;
constexpr uint32_t kSourceKindMask = 0xF0;

// Fills the preset settings and size for a format code. False (E_INVALIDARG for the caller)
// for a code outside the table; words 0 and 1 are then already written and the rest is zero.
bool GetFormatDefaults(int32_t code, int32_t quality, uint32_t sourceFlags, uint32_t cpuFeatures,
                       VideoEncoderSettings* settings, PresetPictureSize* size);

// The audio settings that suit a video format (a 64-byte record).
struct AudioDefaults {
  int32_t target = 0;      // which audio encoder setting the format wants
  int32_t discFormat = 0;  // 2 for the disc formats
  int32_t sampleRate = 0;  // Hz; 0 leaves it to the audio encoder
  int32_t bitRate = 0;     // bit/s
  int32_t reserved[12] = {};
};
static_assert(sizeof(AudioDefaults) == 64, "the audio record is 64 bytes");
AudioDefaults GetAudioDefaults(const VideoEncoderSettings& settings);

// The Multiplexer settings that suit a video format (a 32-byte record; only the mode is set).
struct MuxDefaults {
  int32_t mode = 0;
  int32_t reserved[7] = {};
};
static_assert(sizeof(MuxDefaults) == 32, "the multiplexer record is 32 bytes");
MuxDefaults GetMuxDefaults(const VideoEncoderSettings& settings);

struct BitrateRange {
  int32_t minimum;
  int32_t maximum;
  int32_t step;
};
BitrateRange GetBitrateRange(int32_t code);

// Motion-analysis effort: the number of levels the processor can run, the level a quality
// chooses and the bit set of that level.
int32_t EffortLevelCount(uint32_t cpuFeatures);
int32_t EffortLevel(int32_t quality, uint32_t cpuFeatures);
uint32_t EffortBits(int32_t quality, uint32_t cpuFeatures);
constexpr int32_t kEffortLevels = 10;
extern const uint32_t kEffortTable[kEffortLevels];
