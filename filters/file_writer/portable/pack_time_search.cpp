/*
 * Narrows a pair of sector positions around the target time, reading one pack time per probe. A
 * relative target is first made absolute from the time near the read position. Probes are placed
 * by proportion, then by halving once the interpolated ones are used up. A reader failure ends the
 * search and is passed on.
 */
#include "filters/file_writer/portable/pack_time_search.h"

#include "filters/file_writer/portable/exact_mul_div.h"
#include "filters/file_writer/portable/pack_times.h"

namespace {

constexpr uint64_t kSector = kSectorSize;
constexpr int kInterpolatedProbes = 48;

uint64_t RoundUp(uint64_t v) { return (v + kSector - 1) / kSector * kSector; }
uint64_t RoundDown(uint64_t v) { return v / kSector * kSector; }

PackTimeFound Found(uint64_t position, int64_t time) {
  PackTimeFound f;
  f.position = position;
  f.time = time;
  return f;
}

PackTimeFound Failed(int32_t status) {
  PackTimeFound f;
  f.status = status;
  return f;
}

}  // namespace

PackTimeFound SearchPackTime(const PackTimeSearch& search, const PackTimeReader& readTime) {
  uint64_t lo = RoundUp(search.first);
  // This wraps when less than one sector is written, but the next line returns before hi is used.
  uint64_t hi = RoundDown(search.bytesWritten - kSector);
  if (search.bytesWritten < kSector || lo > hi) return Found(lo, 0);
  int64_t target = search.target;
  int32_t status;
  if (search.relative) {
    const uint64_t base = search.readPosition < lo + kSector ? lo : RoundUp(search.readPosition - kSector);
    int64_t baseTime = 0;
    if ((status = readTime(base < hi ? base : hi, &baseTime)) < 0) return Failed(status);
    target += baseTime;
  }
  int64_t tLo = 0, tHi = 0;
  if ((status = readTime(lo, &tLo)) < 0) return Failed(status);
  if ((status = readTime(hi, &tHi)) < 0) return Failed(status);
  // Equal or reversed end times return here, so the interpolation below has a positive divisor.
  if (target <= tLo || tLo >= tHi) return Found(lo, tLo);
  if (target >= tHi) return Found(hi, tHi);
  // Invariant: tLo <= target < tHi.
  for (int probes = 0;; ++probes) {
    if (hi - lo <= kSector) return Found(lo, tLo);
    uint64_t probe;
    if (probes < kInterpolatedProbes) {
      const uint64_t span = hi - lo;
      // With times 0 and 1000 at the ends of 100 sectors, target 250 probes sector 25.
      probe = lo + RoundDown(MulDivU64(span, static_cast<uint64_t>(target - tLo), static_cast<uint64_t>(tHi - tLo)));
    } else {
      probe = lo + RoundDown((hi - lo) / 2);
    }
    // Each probe lies strictly inside, so the range shrinks every time.
    if (probe <= lo) probe = lo + kSector;
    if (probe >= hi) probe = hi - kSector;
    int64_t tm = 0;
    if ((status = readTime(probe, &tm)) < 0) return Failed(status);
    if (tm <= target) {
      lo = probe;
      tLo = tm;
    } else {
      hi = probe;
      tHi = tm;
    }
    // Damaged times can break the order, and the next interpolation needs tHi above tLo.
    if (tLo >= tHi) return Found(lo, tLo);
  }
}
