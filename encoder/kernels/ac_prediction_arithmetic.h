// The scalar arithmetic of AC prediction, shared by every level: the rescaling of a neighbour's
// entry to the current quantiser and the debug checks of the ranges the coders keep.
#pragma once
#include <cassert>
#include <cstdint>

#include "encoder/kernels/ac_prediction_tables.h"

namespace ac_prediction {

// p / quant rounded to nearest, halves away from zero (exact up to kMpeg4ExactEntryLimit).
inline int32_t RescaleMpeg4(int32_t p, int32_t quant) {
  const AcReciprocal r = kEncQpReciprocalTable[quant];
  return (p * r.multiplier + (1 << (r.shift - 1)) - (p < 0 ? 1 : 0)) >> r.shift;
}
// p · DQScale(step) scaled back, halves rounded up.
inline int32_t RescaleVc1(int32_t p, int32_t quant) {
  const Vc1DqScale s = kVc1DqScaleTable[quant];
  return (p * s.multiplier + (1 << (s.shift - 1))) >> s.shift;
}

// The coders form entries only within these ranges; beyond them the rescaling leaves the
// formats' arithmetic (and the 16-bit entries wrap), which a debug build reports.
inline void AssertMpeg4Entry(int32_t p) {
  assert(p >= -kMpeg4ExactEntryLimit && p <= kMpeg4ExactEntryLimit);
  (void)p;
}
inline void AssertVc1Entry(int32_t p) {
  assert(p >= -kVc1ExactEntryLimit && p <= kVc1ExactEntryLimit);
  (void)p;
}
inline void AssertEntryFits(int32_t quant, int32_t coefficient) {
  assert(quant * coefficient >= -32768 && quant * coefficient <= 32767);
  (void)quant;
  (void)coefficient;
}

}  // namespace ac_prediction
