// Rescaling tables of AC prediction: a neighbour's entry (coefficient times its quantiser) is
// brought to the current quantiser as (p · multiplier + rounding) >> shift.
#pragma once
#include <cstdint>

struct AcReciprocal {
  int32_t multiplier;
  int32_t shift;
};
struct Vc1DqScale {
  int16_t multiplier;
  int16_t shift;
};

// multiplier / 2^shift approximates 1 / index (1..47); entry 0 is never looked up.
extern const AcReciprocal kEncQpReciprocalTable[48];
// round(2^18 / step) with shift 18 for steps 9..63; steps 1..8 carry the same scale with a
// smaller shift so that the multiplier fits 16 bits. Entry 0 is never looked up.
extern const Vc1DqScale kVc1DqScaleTable[64];

// Largest entry magnitudes for which the rescaling equals the formats' own arithmetic: the
// MPEG-4 rounded division, and VC-1's (p · DQScale + 2^17) >> 18 for the reduced entries.
inline constexpr int32_t kMpeg4ExactEntryLimit = 2050;
inline constexpr int32_t kVc1ExactEntryLimit = 21846;
