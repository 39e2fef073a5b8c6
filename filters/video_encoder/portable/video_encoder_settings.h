// The Video Encoder's settings record: 32 words, exchanged through its settings interface and
// persisted raw (128 bytes, little-endian words) through the filter's persistence.
#pragma once
#include <cstddef>
#include <cstdint>

// Format codes of word 0, in the order the property page lists them.
enum VideoFormatCode : int32_t {
  kCodeMpeg1 = 0,
  kCodeMpeg1VideoCd = 1,
  kCodeMpeg2 = 16,
  kCodeMpeg2Svcd = 17,
  kCodeMpeg2Dvd = 18,
  kCodeMpeg4Generic = 32,
  kCodeMpeg4DivX = 33,
  kCodeMpeg4Psp = 34,
  kCodeWmv9 = 48,
  kCodeH264Generic = 64,
  kCodeH264Avi = 65,
  kCodeH264Psp = 66,
};

// De-interlacing choices of word 7.
enum DeinterlaceMode : int32_t {
  kDeinterlaceAuto = 0,
  kDeinterlaceKeepInterlaced = 1,
  kDeinterlaceAdaptive = 2,
  kDeinterlaceBlend = 3,
  kDeinterlaceWeave = 4,
};

// Option bits of word 9.
enum VideoEncoderOptions : uint32_t {
  kOptionClosedGop = 0x0001,
  kOptionInverseTelecine = 0x0002,
  kOptionNoPreprocessing = 0x0004,
  kOptionCropOverscan = 0x0008,
  kOptionHandheldRate = 0x0010,
  kOptionDecimateHorizontal = 0x0100,
  kOptionDecimateVertical = 0x1000,
};

// Word 8: 0 takes the ratio of the input type, this value means square samples, otherwise
// (y << 16) | x with both halves non-zero.
constexpr uint32_t kAspectSquare = 0xFFFFFFFFu;
constexpr uint32_t kAspect4x3 = 0x00030004u;
constexpr uint32_t kAspect16x9 = 0x00090010u;

struct VideoEncoderSettings {
  int32_t formatCode = 0;       // 0: VideoFormatCode
  int32_t variableBitRate = 0;  // 1: 1 VBR, 0 CBR
  int32_t gopLength = 0;        // 2: N; 0 or less chooses it from the frame rate
  int32_t bPictures = 0;        // 3: between anchor pictures
  int32_t averageBitRate = 0;   // 4: bit/s
  int32_t peakBitRate = 0;      // 5: bit/s, with VBR
  int32_t quality = 0;          // 6: 0..100, the motion-analysis effort
  int32_t deinterlace = 0;      // 7: DeinterlaceMode
  uint32_t aspect = 0;          // 8
  uint32_t options = 0;         // 9: VideoEncoderOptions
  int32_t reserved[22] = {};    // 10-31: zero
};
static_assert(sizeof(VideoEncoderSettings) == 128, "the persisted record is 128 bytes");

constexpr size_t kVideoEncoderSettingsBytes = 128;

// What a newly made filter holds.
VideoEncoderSettings DefaultVideoEncoderSettings();

// The raw persisted form: the 32 words in order, little-endian, exactly 128 bytes.
void SerialiseSettings(const VideoEncoderSettings& settings, uint8_t out[kVideoEncoderSettingsBytes]);
// False (and the record untouched) when fewer than 128 bytes are offered; bytes beyond them
// are not read.
bool ParseSettings(const uint8_t* bytes, size_t size, VideoEncoderSettings* settings);

// How a format code builds: engine format, sub-mode and whether M is forced to 1. Any code
// outside the table builds as plain MPEG-2.
struct FormatPreset {
  int32_t code;
  int32_t encoderFormat;  // EncoderFormat, parameter word 4
  int32_t subMode;        // parameter word 28
  bool forceSingleAnchor; // M = 1 (no B pictures)
  const char* name;       // as shown to the user
};
constexpr int32_t kFormatPresetCount = 12;
extern const FormatPreset kFormatPresets[kFormatPresetCount];
// Null for a code outside the table.
const FormatPreset* FindFormatPreset(int32_t code);
// The preset a code builds with (plain MPEG-2 for an unknown code).
const FormatPreset& BuildPresetFor(int32_t code);
