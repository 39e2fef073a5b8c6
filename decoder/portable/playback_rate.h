// Stream times through the playback rate (units of 1/10000, 10000 normal speed) and the frame
// period a downstream filter's minimum period asks for.
#pragma once
#include <cstdint>

constexpr int32_t kNormalRate = 10000;
// Rates beyond these magnitudes are clamped, which keeps every product of the mapping exact.
constexpr int32_t kMinimumRate = 1;
constexpr int32_t kMaximumRate = 1000000;

// value x numerator / denominator, exact, truncated toward zero; denominator positive,
// numerator in 0..kMaximumRate. Saturates where the result does not fit.
int64_t MulDiv64(int64_t value, int32_t numerator, int32_t denominator);

int32_t ClampRateMagnitude(int32_t rate);

// The rate record the rate-change property writes and the streaming thread applies. Not
// thread-safe: the owner guards it.
struct PlaybackRate {
  int64_t requestedBase = 0;
  int32_t requestedRate = kNormalRate;
  int64_t appliedBase = 0;
  int32_t appliedRate = kNormalRate;
  int64_t lastChange = 0;
  bool rebasePending = false;

  // A time of all ones means `lastStop`. False for a rate of 0.
  bool Change(int64_t time, int32_t rate, int64_t lastStop);
  bool SetExact(int64_t outputZero, int32_t rate);
  int64_t Scale(int64_t time);
};

// 0, or the stream period A doubled k times (k from 1 to kMaxDecimationSteps) until
// A x 2^k + A/4 exceeds the minimum period M, when the flag asks for it and M > A + A/4.
constexpr int32_t kMaxDecimationSteps = 16;
int64_t DecimatedFramePeriod(int64_t framePeriod, int64_t minimumPeriod, uint32_t flag);
