// Interpolation search for the whole sector whose pack time is at or before a target, over
// the sectors a time-shift file still holds.
#pragma once
#include <cstdint>
#include <functional>

// Reads the pack time (100 ns) at a logical position; a negative answer is a failure code
// that the search passes on.
using PackTimeReader = std::function<int32_t(uint64_t position, int64_t* time)>;

struct PackTimeSearch {
  uint64_t first = 0;         // oldest logical position held
  uint64_t bytesWritten = 0;  // at least one whole sector
  uint64_t readPosition = 0;  // base of a relative search
  int64_t target = 0;         // 100 ns; an offset from the base's time when relative
  bool relative = false;
};

struct PackTimeFound {
  int32_t status = 0;  // 0, or the reader's failure
  uint64_t position = 0;
  int64_t time = 0;
};

// Answers the last sector with time <= target (the oldest when the target is before it, the
// newest when after), given times that do not decrease. Damaged, non-monotonic times still
// end the search: after a few dozen probes it halves the range instead of interpolating.
PackTimeFound SearchPackTime(const PackTimeSearch& search, const PackTimeReader& readTime);
