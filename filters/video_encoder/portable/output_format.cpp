/*
 * Turns an encoder parameter block into the fields of one offered output media type. Position 0 is
 * the richer description (private-stream subtype or VIDEOINFOHEADER2), position 1 the plainer one.
 * Fields common to both families are filled first, then the MPEG branch or the VC-1/H.264 branch
 * adds its own. The result is built in a local and copied to `out` at the end, so a rejected
 * position leaves the caller's record untouched.
 */
#include "filters/video_encoder/portable/output_format.h"

#include <cmath>
#include <cstring>

#include "encoder/core/frame_rate_table.h"
#include "filters/video_encoder/portable/input_format.h"

bool BuildOutputVideoFormat(const EncoderParams& p, int32_t position, const uint8_t* codecPrivate,
                            int32_t codecPrivateBytes, OutputVideoFormat* out) {
  if (position < 0 || position >= kOutputTypeCount) return false;
  OutputVideoFormat f;
  const int32_t w = p.width, h = p.height, ax = p.aspectX, ay = p.aspectY;
  const bool aspectKnown = ax >= 1 && ay >= 1;
  const double rate = IsValidFrameRateIndex(p.frameRateIndex) ? kFrameRates[p.frameRateIndex].rate : 0.0;
  f.rectRight = w;
  f.rectBottom = h;
  f.bitRate = static_cast<uint32_t>(p.bitRate);
  // In 100 ns units: 25 frames/s gives 400000. An invalid rate index gives 0 instead of a division
  // by zero.
  f.avgTimePerFrame = rate > 0 ? static_cast<int64_t>(std::nearbyint(10000000.0 / rate)) : 0;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  // Without a usable ratio the picture size stands in for it, which describes square pixels.
  const uint32_t aspectX = static_cast<uint32_t>(aspectKnown ? ax : w);
  const uint32_t aspectY = static_cast<uint32_t>(aspectKnown ? ay : h);

  if (p.format <= kFormatMpeg4 && p.format >= kFormatMpeg1) {
    f.kind = OutputFormatKind::kMpeg2VideoInfo;
    f.subtype = position == 0 ? OutputSubtype::kPrivateStream : OutputSubtype::kMpeg2Video;
    f.formatBytes = kMpeg2VideoInfoBytes;
    f.pictAspectX = aspectX;
    f.pictAspectY = aspectY;
    f.biSize = 40;
    f.biBitCount = 12;
    f.biCompression = 0;
    // Luma plus half as much chroma, matching the 12 bits per pixel: 720x576 gives 414720 + 207360
    // = 622080.
    const uint32_t samples = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    f.biSizeImage = samples + (samples >> 1);
    f.profile = 2;  // Main
    f.level = p.bitRate <= 15000000 ? 2 : 4;  // Main, else High
  } else {
    int32_t l = 0;
    if (p.format == kFormatVc1 && codecPrivate != nullptr && codecPrivateBytes > 0) {
      // The copy is capped at the 256 bytes that `f.codecPrivate` holds.
      l = codecPrivateBytes < kCodecPrivateBufferBytes ? codecPrivateBytes : kCodecPrivateBufferBytes;
      std::memcpy(f.codecPrivate, codecPrivate, static_cast<size_t>(l));
    }
    f.codecPrivateBytes = l;
    f.kind = position == 0 ? OutputFormatKind::kVideoInfo2 : OutputFormatKind::kVideoInfo;
    // The video header (72 or 48 bytes) plus the 40-byte BITMAPINFOHEADER, then the private data.
    f.formatBytes = static_cast<uint32_t>((position == 0 ? 112 : 88) + l);
    f.subtype = p.format == kFormatH264 ? OutputSubtype::kH264 : OutputSubtype::kWmv3;
    if (position == 0) {
      f.pictAspectX = aspectX;
      f.pictAspectY = aspectY;
    }
    f.biSize = static_cast<uint32_t>(40 + l);
    f.biBitCount = 24;
    if (p.format == kFormatH264) {
      f.biCompression = MakeFourcc('H', '2', '6', '4');
    } else {
      // The Advanced profile's data is its sequence header and entry point (19 bytes), the
      // Simple and Main profiles' the 4-byte STRUCT_C.
      f.biCompression = l > 4 ? MakeFourcc('W', 'M', 'V', 'A') : MakeFourcc('W', 'M', 'V', '3');
    }
    f.biSizeImage = 0;
    if (aspectKnown) {
      // Only the quotient of the two densities matters; it carries the pixel shape. 720x576 at 4:3
      // gives 135 across and 144 down, so pixels are wider than tall. Adding 8 rounds the division
      // by 16.
      f.biXPelsPerMeter = (ay * w + 8) >> 4;
      f.biYPelsPerMeter = (h * ax + 8) >> 4;
    } else {
      f.biXPelsPerMeter = f.biYPelsPerMeter = 1000;
    }
  }
  *out = f;
  return true;
}
