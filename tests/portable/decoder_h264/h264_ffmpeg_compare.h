// Streams made with x264 at test time and the comparison of our decode with ffmpeg's: every
// picture byte-identical (cropped to the visible size), the same count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"

struct X264Case {
  const char* name;
  const char* args;
  const char* size;
  int32_t width, height, frames;
};

// testsrc2 at 25 Hz (through the lavfi filter given) into x264 with `profileArgs` then `args`.
std::vector<uint8_t> MakeX264(const std::string& name, const std::string& profileArgs,
                              const std::string& args, const std::string& size, int32_t frames,
                              const std::string& filter = "");
inline std::vector<uint8_t> MakeX264Baseline(const std::string& name, const std::string& args,
                                             const std::string& size, int32_t frames) {
  return MakeX264(name, "--profile baseline", args, size, frames);
}

// The whole stream through our decoder, fed in pieces of at most 4096 bytes.
DecodeRun DecodeH264InPieces(const std::vector<uint8_t>& stream);

// Bytes of a decoded picture (planes of the coded size) that differ from a tightly packed I420
// picture of the visible size, with the first differing luma sample (-1, -1 when none does).
struct PictureDifference {
  int32_t bytes = 0;
  int32_t firstLumaX = -1, firstLumaY = -1;
};
PictureDifference CompareVisible(const std::vector<uint8_t>& ours, int32_t codedWidth, int32_t codedHeight,
                                 const uint8_t* theirs, int32_t width, int32_t height);

void ExpectEqualsFfmpeg(const X264Case& c, const std::vector<uint8_t>& stream);
