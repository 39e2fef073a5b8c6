// What the "Video In" pin derives from an uncompressed input type: the picture and buffer
// geometry, the interlace layout, the frame-rate index and the display aspect ratio, and the
// number of bytes a sample of the type must hold. The fields come from the platform's format
// block; the Windows glue copies them into these plain records.
#pragma once
#include <cstdint>

enum class VideoFormatKind : int32_t {
  kOther = 0,
  kVideoInfo = 1,   // VIDEOINFOHEADER
  kVideoInfo2 = 2,  // VIDEOINFOHEADER2
};

constexpr uint32_t kMinimumVideoInfoBytes = 88;
constexpr uint32_t kMinimumVideoInfo2Bytes = 112;

// Interlace bits as VIDEOINFOHEADER2 carries them.
constexpr uint32_t kInterlaceIsInterlaced = 0x01;
constexpr uint32_t kInterlaceOneFieldPerSample = 0x02;

struct InputFormatFields {
  VideoFormatKind kind = VideoFormatKind::kOther;
  uint32_t formatBytes = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  int64_t avgTimePerFrame = 0;  // 100 ns
  int32_t targetLeft = 0, targetTop = 0, targetRight = 0, targetBottom = 0;
  uint32_t interlaceFlags = 0;  // VIDEOINFOHEADER2 only
  uint32_t pictAspectX = 0, pictAspectY = 0;  // VIDEOINFOHEADER2 only
};

struct InputGeometry {
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  int32_t bufferHeight = 0;  // rows of the input buffer
  int32_t pitch = 0;         // row pitch in pixels
  uint32_t interlaceFlags = 0;  // given, or derived from the frame period for VIDEOINFOHEADER
};
InputGeometry ComputeInputGeometry(const InputFormatFields& f);

// The fields of a format block laid out as the platform's VIDEOINFOHEADER (kVideoInfo) or
// VIDEOINFOHEADER2 (kVideoInfo2), read by their byte offsets (little-endian). A block shorter
// than its kind's minimum, or of another kind, gives the empty record of kind kOther.
InputFormatFields ReadInputFormatBlock(VideoFormatKind kind, const uint8_t* block, uint32_t bytes);

// Byte offsets of the fields the input reads, in both layouts.
constexpr uint32_t kFormatTargetOffset = 16;  // rcTarget: left, top, right, bottom
constexpr uint32_t kFormatAvgTimePerFrameOffset = 40;
constexpr uint32_t kVideoInfoBitmapOffset = 48;
constexpr uint32_t kVideoInfo2InterlaceFlagsOffset = 48;
constexpr uint32_t kVideoInfo2PictAspectXOffset = 56;
constexpr uint32_t kVideoInfo2PictAspectYOffset = 60;
constexpr uint32_t kVideoInfo2BitmapOffset = 72;
// Within the BITMAPINFOHEADER.
constexpr uint32_t kBitmapWidthOffset = 4;
constexpr uint32_t kBitmapHeightOffset = 8;
constexpr uint32_t kBitmapXPelsPerMeterOffset = 24;
constexpr uint32_t kBitmapYPelsPerMeterOffset = 28;

// The field and rate state the input type sets while the filter is stopped.
struct InputTiming {
  bool fieldInput = false;
  bool fieldIdentitiesValid = false;
  int32_t frameRateIndex = 7;
  bool rateToMeasure = false;  // no frame period: measure it from the first samples
};
InputTiming ComputeInputTiming(const InputGeometry& geometry, int64_t avgTimePerFrame, int32_t currentIndex);

// The most rows one field of the line system of a field period holds: 288 for the 625-line
// family (50 fields a second), 243 for the 525-line family (486 active lines).
int32_t FieldRowsOfLineSystem(int64_t fieldPeriod);
// Whether a sample of this many rows, arriving at a field rate, can be a single field: one
// taller than a field of its line system is a whole frame (a progressive 50 or 60 frames a
// second source), whatever its period.
bool FitsOneField(int64_t period, int32_t rows);

// The frame-rate table index whose period (rounded to 100 ns) is nearest to the given one,
// the first on a tie; a period more than a second from all of them keeps currentIndex.
int32_t NearestFrameRateIndex(int64_t period, int32_t currentIndex);

// The display aspect ratio of an input type, reduced.
void GetInputAspectRatio(const InputFormatFields& f, int32_t* x, int32_t* y);

// Bytes a sample must hold for the engine to read a whole picture of the layout (FourCC,
// pitch in pixels, rows); 0 for a layout the input does not accept.
int64_t MinimumSampleBytes(uint32_t fourcc, int32_t pitch, int32_t rows);

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kFourccUyvy = MakeFourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kFourccYuy2 = MakeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFourccYv12 = MakeFourcc('Y', 'V', '1', '2');
constexpr uint32_t kFourccIyuv = MakeFourcc('I', 'Y', 'U', 'V');
constexpr uint32_t kFourccI420 = MakeFourcc('I', '4', '2', '0');
constexpr uint32_t kFourccNv12 = MakeFourcc('N', 'V', '1', '2');
