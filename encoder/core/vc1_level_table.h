// Level limits of SMPTE 421M, per profile.
#pragma once
#include <cstdint>

struct Vc1LevelLimits {
  int32_t mbPerSecond;
  int32_t mbPerFrame;
  int32_t kbitPerSecond;
  int32_t bufferUnits;  // units of 16384 bits
};

enum Vc1Profile : int32_t { kVc1Simple = 0, kVc1Main = 1, kVc1Advanced = 3 };

// The highest level a profile has: Simple Medium (1), Main High (2), Advanced level 4.
int32_t Vc1TopLevel(int32_t profile);
const Vc1LevelLimits& Vc1Limits(int32_t profile, int32_t level);
