// Streams made with x264 at test time and the comparison of our decode with ffmpeg's: every
// picture byte-identical (cropped to the visible size), the same count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

void ExpectEqualsFfmpeg(const X264Case& c, const std::vector<uint8_t>& stream);
