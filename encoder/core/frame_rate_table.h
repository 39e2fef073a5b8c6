// The frame rates that the parameter block's word 17 indexes.
#pragma once
#include <cstdint>

struct FrameRateEntry {
  double rate;          // exact frame rate
  int32_t nominal1000;  // nominal rate x 1000 (30000 for 29.97)
  int32_t tickDivisor;  // 1000, or 1001 for the NTSC-family rates
};

constexpr int32_t kFrameRateCount = 12;
extern const FrameRateEntry kFrameRates[kFrameRateCount];

inline bool IsValidFrameRateIndex(int32_t index) { return index >= 0 && index < kFrameRateCount; }
