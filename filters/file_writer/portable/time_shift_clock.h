// Conversions between REFERENCE_TIME (100 ns) and the 33-bit 90 kHz clock of MPEG streams.
#pragma once
#include <cstdint>

constexpr uint64_t kClock90kPeriod = uint64_t{1} << 33;
constexpr uint64_t kClock90kMask = kClock90kPeriod - 1;

// Rounds half away from zero: ToClock90k(-56) is -1, ToClock90k(111) is 1.
int64_t ToClock90k(int64_t time100ns);

// Unwraps a 33-bit clock value to the period nearest newestTime (100 ns), so a stamp just
// past the 2^33 wrap continues the timeline instead of jumping back 26.5 hours.
int64_t FromClock90k(uint64_t value33, int64_t newestTime);
