// DVD LPCM frames: 16-bit samples stored big-endian, 960 samples per channel per frame.
#pragma once
#include <cstdint>

constexpr int kLpcmSamplesPerChannel = 960;

// Copies count 16-bit samples into out with their two bytes swapped; returns the bytes written.
int32_t WriteLpcmFrame(const int16_t* samples, int count, uint8_t* out);
