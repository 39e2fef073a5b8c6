/*
 * Supplies the default settings record, its byte form and the table of format presets. Saving and
 * loading pass through an array of 32 words, which PutWord and GetWord translate to and from
 * little-endian bytes. Presets are found by a linear search on the format code.
 */
#include "filters/video_encoder/portable/video_encoder_settings.h"

#include <cstring>

// Words not set here stay zero, which means automatic deinterlacing, the input's aspect ratio and
// no options.
VideoEncoderSettings DefaultVideoEncoderSettings() {
  VideoEncoderSettings s;
  s.formatCode = kCodeMpeg2;
  s.variableBitRate = 1;
  s.gopLength = 0;
  s.bPictures = 2;
  s.averageBitRate = 4000000;
  s.peakBitRate = 6000000;
  s.quality = 75;
  return s;
}

namespace {

// Lowest byte first: 0x00030004 is stored as 04 00 03 00.
void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not reach a
// signed int's sign bit.
uint32_t GetWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Word by word rather than a raw copy, so the persisted bytes are the same on any host.
void SerialiseSettings(const VideoEncoderSettings& settings, uint8_t out[kVideoEncoderSettingsBytes]) {
  uint32_t words[32];
  std::memcpy(words, &settings, sizeof words);
  for (int i = 0; i < 32; ++i) PutWord(out + 4 * i, words[i]);
}

bool ParseSettings(const uint8_t* bytes, size_t size, VideoEncoderSettings* settings) {
  // All checks come before the first read or write, so a failure leaves the record as it was.
  // Values are not range-checked here.
  if (bytes == nullptr || settings == nullptr || size < kVideoEncoderSettingsBytes) return false;
  uint32_t words[32];
  for (int i = 0; i < 32; ++i) words[i] = GetWord(bytes + 4 * i);
  std::memcpy(settings, words, sizeof words);
  return true;
}

// Row order matters: FormatIndex and FormatCodeAt use the row number as the page's list index.
const FormatPreset kFormatPresets[kFormatPresetCount] = {
    {kCodeMpeg1, 0, 0, false, "MPEG-1"},
    {kCodeMpeg1VideoCd, 0, 1, false, "MPEG-1 VideoCD"},
    {kCodeMpeg2, 1, 0, false, "MPEG-2"},
    {kCodeMpeg2Svcd, 1, 2, false, "MPEG-2 SVCD"},
    {kCodeMpeg2Dvd, 1, 3, false, "MPEG-2 DVD"},
    {kCodeMpeg4DivX, 3, 0, true, "MPEG-4 (DivX)"},
    {kCodeMpeg4Generic, 3, 0, false, "MPEG-4 (Generic)"},
    {kCodeMpeg4Psp, 3, 6, true, "MPEG-4 (Sony PSP)"},
    {kCodeWmv9, 4, 0, true, "WMV9"},
    {kCodeH264Avi, 5, 0, true, "H.264 (AVI)"},
    {kCodeH264Generic, 5, 0, false, "H.264 (Generic)"},
    {kCodeH264Psp, 5, 6, true, "H.264 (Sony PSP)"},
};

const FormatPreset* FindFormatPreset(int32_t code) {
  for (const FormatPreset& p : kFormatPresets)
    if (p.code == code) return &p;
  return nullptr;
}

// The fallback is dereferenced unchecked, so the table must keep its kCodeMpeg2 row.
const FormatPreset& BuildPresetFor(int32_t code) {
  const FormatPreset* p = FindFormatPreset(code);
  return p != nullptr ? *p : *FindFormatPreset(kCodeMpeg2);
}
