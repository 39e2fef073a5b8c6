// Cuts the fixture elementary streams into access units with their times, as an encoder that
// delivers whole frames would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/portable/mux_engine/peer_tools.h"  // ReadFileBytes

struct AccessUnit {
  std::vector<uint8_t> bytes;
  int64_t time;  // 100 ns
};

// Pictures of an MPEG-2 stream without B pictures; sequence and GOP headers go with the
// picture that follows them; frame n is at n / 25 s.
std::vector<AccessUnit> CutVideoPictures(const std::vector<uint8_t>& es);

// Layer II frames of a constant-rate 48 kHz stream; frame n is at n x 24 ms.
std::vector<AccessUnit> CutAudioFrames(const std::vector<uint8_t>& es);

// MPEG-1 Layer II frames of any rate, sized from their headers (padding included); frame n is
// at n x 1152 / rate.
std::vector<AccessUnit> CutLayer2Frames(const std::vector<uint8_t>& es);
