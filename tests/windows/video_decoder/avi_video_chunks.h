// A test-only reader of the first video stream of an AVI file: the stream format (the strf
// chunk: a BITMAPINFOHEADER and whatever follows it) and the stream's chunks in file order, as
// an AVI splitter delivers them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AviVideo {
  std::vector<uint8_t> format;               // strf of the first video stream
  int64_t microsecondsPerFrame = 0;          // avih dwMicroSecPerFrame
  std::vector<std::vector<uint8_t>> chunks;  // its "00dc"/"00db" chunks in the order stored
};

// False when the file is not a RIFF AVI with a video stream.
bool ReadAviVideo(const std::string& path, AviVideo* video);
