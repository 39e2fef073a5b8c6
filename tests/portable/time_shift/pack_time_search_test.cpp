/*
 * Drives the search for a pack time with computed times instead of a file, so a recording of one
 * tebibyte costs no storage. A reader callback turns a byte position into a time and counts its
 * calls, which lets the tests bound the work as well as check the position found. They cover
 * random targets, targets outside the held range, relative targets, and readers that fail or
 * return disordered times.
 */
#include <gtest/gtest.h>

#include <random>

#include "filters/file_writer/portable/pack_time_search.h"

namespace {

constexpr uint64_t kTiB = uint64_t{1} << 40;
constexpr int64_t kTenHours = 360000000000;  // 100 ns

// Pack times of a recording whose rate changes every 2^20 sectors: not linear, never falling.
int64_t TimeOfSector(uint64_t sector) {
  const uint64_t perSector = kTenHours / (kTiB / 2048);  // 670
  const uint64_t block = sector >> 20;
  // Within a block the slope is 670, 670.25 or 670.5 per sector, depending on block % 3.
  return static_cast<int64_t>(sector * perSector + (block % 3) * (sector & 0xFFFFF) / 4 + block * 20000);
}

struct CountingReader {
  int reads = 0;
  // The callback holds this, so the CountingReader must outlive it.
  PackTimeReader Reader() {
    return [this](uint64_t position, int64_t* time) {
      ++reads;
      EXPECT_EQ(position % 2048, 0u);
      *time = TimeOfSector(position / 2048);
      return 0;
    };
  }
};

}  // namespace

TEST(PackTimeSearch, LandsOnTheSectorAtOrBeforeTheTargetOverOneTebibyte) {
  std::mt19937_64 random(10);
  PackTimeSearch search;
  search.bytesWritten = kTiB;
  const int64_t newest = TimeOfSector(kTiB / 2048 - 1);
  for (int i = 0; i < 200; ++i) {
    CountingReader reader;
    // TimeOfSector(0) is 0, so targets stay below the newest time.
    search.target = TimeOfSector(0) + static_cast<int64_t>(random() % static_cast<uint64_t>(newest));
    const PackTimeFound found = SearchPackTime(search, reader.Reader());
    ASSERT_EQ(found.status, 0);
    const uint64_t s = found.position / 2048;
    EXPECT_LE(TimeOfSector(s), search.target);
    EXPECT_GT(TimeOfSector(s + 1), search.target);
    EXPECT_EQ(found.time, TimeOfSector(s));
    // Halving 2^29 sectors takes about 29 reads, so the limit leaves little room beyond that.
    EXPECT_LT(reader.reads, 40) << "the interpolation went wrong";
  }
}

TEST(PackTimeSearch, ClampsToTheHeldRange) {
  CountingReader reader;
  PackTimeSearch search;
  search.first = 512 * 2048;  // a ring that has wrapped
  search.bytesWritten = 4096 * 2048;
  search.target = -5;
  PackTimeFound found = SearchPackTime(search, reader.Reader());
  EXPECT_EQ(found.position, search.first);
  EXPECT_EQ(found.time, TimeOfSector(512));
  // Sector 2^30 lies far past the end, so the last held sector, 4095, is expected.
  search.target = TimeOfSector(1 << 30);
  found = SearchPackTime(search, reader.Reader());
  EXPECT_EQ(found.position, search.bytesWritten - 2048);
  EXPECT_EQ(found.time, TimeOfSector(4095));
}

TEST(PackTimeSearch, RelativeTargetsCountFromTheReadPosition) {
  CountingReader reader;
  PackTimeSearch search;
  search.bytesWritten = 10000 * 2048;
  search.readPosition = 3001 * 2048;
  search.relative = true;
  search.target = 100 * 670;
  const PackTimeFound found = SearchPackTime(search, reader.Reader());
  // At 670 per sector the target is 100 sectors ahead. Expecting 3100, not 3101, means counting
  // starts at sector 3000, just before the read position.
  EXPECT_EQ(found.position, 3100u * 2048);
}

TEST(PackTimeSearch, FailuresAndFallingTimesEnd) {
  PackTimeSearch search;
  search.bytesWritten = 1000 * 2048;
  search.target = 5000;
  EXPECT_EQ(SearchPackTime(search, [](uint64_t, int64_t*) { return int32_t{-7}; }).status, -7);
  int reads = 0;
  // These times jump up and down, so no particular position is expected, just success within a
  // bounded number of reads.
  const PackTimeFound found = SearchPackTime(search, [&](uint64_t p, int64_t* t) {
    ++reads;
    *t = static_cast<int64_t>((p * 7919) % 10007);
    return int32_t{0};
  });
  EXPECT_EQ(found.status, 0);
  EXPECT_LT(reads, 80);
}
