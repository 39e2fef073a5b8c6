/*
 * Converts between 100 ns times and 90 kHz ticks by the ratio 1000 to 9, placing a wrapped value
 * in the period closest to a known time.
 */
#include "filters/file_writer/portable/time_shift_clock.h"

int64_t ToClock90k(int64_t time100ns) {
  return time100ns >= 0 ? (time100ns * 9 + 500) / 1000 : (time100ns * 9 - 500) / 1000;
}

int64_t FromClock90k(uint64_t value33, int64_t newestTime) {
  const int64_t reference = ToClock90k(newestTime);
  // The distance from the reference, taken as a signed 33-bit number.
  int64_t distance = static_cast<int64_t>((value33 - static_cast<uint64_t>(reference)) & kClock90kMask);
  // Half a period or more ahead counts as behind: 2^33 - 1 becomes -1.
  if (distance >= static_cast<int64_t>(kClock90kPeriod / 2)) distance -= static_cast<int64_t>(kClock90kPeriod);
  const int64_t unwrapped = reference + distance;
  return (unwrapped * 1000 + 4) / 9;
}
