// The fields of the "Video Out" media types built from a parameter block: an MPEG2VIDEOINFO
// for MPEG-1, MPEG-2 and MPEG-4 part 2, a VIDEOINFOHEADER2 or VIDEOINFOHEADER carrying the
// codec private data for VC-1 and H.264. The Windows glue lays these fields into the
// platform's records; every field not named here is zero.
#pragma once
#include <cstdint>

#include "include/encoder_params.h"

enum class OutputSubtype : int32_t {
  kPrivateStream = 0,  // the system's own elementary-stream subtype
  kMpeg2Video = 1,
  kH264 = 2,           // FourCC subtype "H264"
  kWmv3 = 3,           // FourCC subtype "WMV3" (VC-1 of every profile)
};

enum class OutputFormatKind : int32_t {
  kMpeg2VideoInfo = 0,  // FORMAT_MPEG2Video
  kVideoInfo2 = 1,
  kVideoInfo = 2,
};

constexpr int32_t kOutputTypeCount = 2;
constexpr uint32_t kMpeg2VideoInfoBytes = 136;
constexpr int32_t kCodecPrivateBufferBytes = 256;

struct OutputVideoFormat {
  OutputSubtype subtype = OutputSubtype::kPrivateStream;
  OutputFormatKind kind = OutputFormatKind::kMpeg2VideoInfo;
  uint32_t formatBytes = 0;
  int32_t rectRight = 0, rectBottom = 0;  // rcSource = rcTarget = (0, 0, right, bottom)
  uint32_t bitRate = 0;
  int64_t avgTimePerFrame = 0;
  uint32_t pictAspectX = 0, pictAspectY = 0;  // MPEG2VIDEOINFO and VIDEOINFOHEADER2 only
  uint32_t biSize = 40;
  int32_t biWidth = 0, biHeight = 0;
  uint16_t biPlanes = 1, biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0;
  uint32_t profile = 0, level = 0;  // MPEG2VIDEOINFO only
  // Codec private data, directly behind the BITMAPINFOHEADER.
  int32_t codecPrivateBytes = 0;
  uint8_t codecPrivate[kCodecPrivateBufferBytes] = {};
  // Every type: no temporal compression, fixed-size samples of 1 byte.
  uint32_t sampleSize = 1;
};

// False for a position outside 0..1. The codec private data (VC-1 only; H.264 has none) comes
// from the engine and is ignored for the MPEG formats.
bool BuildOutputVideoFormat(const EncoderParams& params, int32_t position, const uint8_t* codecPrivate,
                            int32_t codecPrivateBytes, OutputVideoFormat* out);
