/*
 * Maps stream times to output times by subtracting a base and multiplying by the rate, and
 * separately derives a decimated frame period. Change stores a requested base and rate that Scale
 * takes over on its next call, while SetExact writes both pairs at once. The mapping's products
 * and quotients go through MulDiv64, and stored rates are clamped first, so the divisor is never
 * zero.
 */
#include "decoder/portable/playback_rate.h"

#include <cstdint>
#include <limits>

int64_t MulDiv64(int64_t value, int32_t numerator, int32_t denominator) {
  if (numerator == denominator) return value;
  const bool negative = value < 0;
  // The magnitude of INT64_MIN does not fit in int64_t; uint64_t holds it.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t d = static_cast<uint64_t>(denominator);
  const uint64_t n = static_cast<uint64_t>(numerator);
  // With value = q * d + r, the product splits into q * n plus r * n / d, so the full value * n is
  // never formed.
  const uint64_t q = magnitude / d, r = magnitude % d;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t result;
  if (n != 0 && q > limit / n) {
    result = limit;
  } else {
    result = q * n + (r * n) / d;  // r x n < 10^12: exact
    if (result > limit) result = limit;
  }
  return negative ? -static_cast<int64_t>(result) : static_cast<int64_t>(result);
}

int32_t ClampRateMagnitude(int32_t rate) {
  // Widened before the negation, because INT32_MIN has no positive int32_t counterpart.
  int64_t magnitude = rate < 0 ? -int64_t{rate} : rate;
  if (magnitude < kMinimumRate) magnitude = kMinimumRate;
  if (magnitude > kMaximumRate) magnitude = kMaximumRate;
  return static_cast<int32_t>(magnitude);
}

// Works from the requested pair, so changes made before the next Scale build on each other. With
// base 0 and rate 10000, a change to 20000 at time 1000000 gives base 500000, and that time still
// maps to 1000000.
bool PlaybackRate::Change(int64_t time, int32_t rate, int64_t lastStop) {
  if (rate == 0) return false;
  const int32_t magnitude = ClampRateMagnitude(rate);
  if (time == -1) time = lastStop;
  // Continuous at `time`: the old and the new mapping give it the same output time.
  requestedBase = time + MulDiv64(requestedBase - time, requestedRate, magnitude);
  lastChange = time;
  requestedRate = magnitude;
  rebasePending = true;
  return true;
}

bool PlaybackRate::SetExact(int64_t outputZero, int32_t rate) {
  if (rate == 0) return false;
  requestedBase = appliedBase = outputZero;
  requestedRate = appliedRate = ClampRateMagnitude(rate);
  rebasePending = false;
  return true;
}

int64_t PlaybackRate::Scale(int64_t time) {
  if (rebasePending) {
    appliedBase = requestedBase;
    appliedRate = requestedRate;
    rebasePending = false;
  }
  return MulDiv64(time - appliedBase, appliedRate, kNormalRate);
}

int64_t DecimatedFramePeriod(int64_t a, int64_t m, uint32_t flag) {
  if (!flag || a <= 0) return 0;
  const int64_t quarter = a >> 2;
  if (m <= a + quarter) return 0;
  int64_t period = a;
  for (int32_t k = 1; k <= kMaxDecimationSteps; ++k) {
    period *= 2;
    // With a = 40 the quarter is 10: m = 85 returns 80, but m = 90 fails 90 > 90 and returns 160.
    if (period + quarter > m) return period;
  }
  return 0;
}
