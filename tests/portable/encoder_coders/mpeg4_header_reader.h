// A reader of the MPEG-4 part 2 headers (ISO/IEC 14496-2 6.2 and 6.3) for the tests: the visual
// object sequence and object, the video object layer, group_of_vop and each VOP header, with the
// VOP times worked out the way a decoder counts them.
#pragma once
#include <cstdint>
#include <vector>

struct Mpeg4VolFields {
  int32_t objectTypeIndication = -1;
  int32_t aspectRatioInfo = -1;
  int32_t volControlParameters = -1;
  int32_t lowDelay = -1;
  int32_t bitRate = -1;         // units of 400 bit/s
  int32_t vbvBufferSize = -1;   // units of 16384 bits
  int32_t timeResolution = -1;
  int32_t fixedIncrement = -1;
  int32_t width = -1, height = -1;
  int32_t interlaced = -1;
  int32_t quantType = -1;
  int32_t loadIntraMatrix = -1, loadNonIntraMatrix = -1;  // quant_type 1
  std::vector<uint8_t> intraMatrix, nonIntraMatrix;       // raster order, when loaded
};

struct Mpeg4VopFields {
  int32_t type = -1;  // 0 I, 1 P, 2 B
  int32_t moduloTimeBase = 0;
  int32_t timeIncrement = 0;
  int32_t rounding = -1;
  int32_t quant = -1;
  int32_t fcodeForward = -1, fcodeBackward = -1;
  int64_t time = 0;  // ticks of the time resolution
};

struct Mpeg4Headers {
  int32_t profileLevel = -1;
  int32_t videoSignalType = -1;
  int32_t videoFormat = -1;
  int32_t videoRange = -1;
  int32_t colourDescription = -1;
  int32_t visualObjects = 0;
  std::vector<Mpeg4VolFields> layers;
  std::vector<int32_t> govSeconds;
  std::vector<int32_t> govClosed;
  std::vector<Mpeg4VopFields> vops;  // decoding order
  bool ok = true;                    // false when a marker bit or a start code is wrong
};

Mpeg4Headers ReadMpeg4Headers(const std::vector<uint8_t>& stream);
