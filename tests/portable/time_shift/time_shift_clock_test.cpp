/*
 * Checks the conversions between 100 ns times and a wrapping 90 kHz clock, and the exact a * b / c
 * of MulDivU64. FromClock90k gets the newest known time as its second argument, which tells it the
 * period a wrapped stamp belongs to.
 */
#include <gtest/gtest.h>

#include "filters/file_writer/portable/exact_mul_div.h"
#include "filters/file_writer/portable/time_shift_clock.h"

TEST(TimeShiftClock, ToClock90kRoundsHalfAwayFromZero) {
  // A tick is 1000 / 9 units: 55 * 9 / 1000 is 0.495 and gives 0, while -56 gives -0.504 and so
  // -1.
  const struct {
    int64_t in, out;
  } cases[] = {{0, 0}, {-1, 0}, {-56, -1}, {111, 1}, {55, 0}, {56, 1}, {-55, 0}, {10000000, 90000}};
  for (const auto& c : cases) EXPECT_EQ(ToClock90k(c.in), c.out) << c.in;
}

TEST(TimeShiftClock, FromClock90kScalesNearTheNewestTime) {
  EXPECT_EQ(FromClock90k(90000, 0), 10000000);
  EXPECT_EQ(FromClock90k(0, 0), 0);
}

TEST(TimeShiftClock, FromClock90kUnwrapsAcrossTheWrap) {
  const int64_t beforeWrap = static_cast<int64_t>(kClock90kPeriod) - 100;
  // Adding 4 before dividing by 9 rounds to the nearest unit, so converting back gives the same
  // tick.
  const int64_t newest = (beforeWrap * 1000 + 4) / 9;
  ASSERT_EQ(ToClock90k(newest), beforeWrap);
  const int64_t afterWrap = static_cast<int64_t>(kClock90kPeriod) + 100;
  EXPECT_EQ(FromClock90k(100, newest), (afterWrap * 1000 + 4) / 9);
  // And back: a stamp just before the wrap, seen after it, stays before it.
  EXPECT_EQ(FromClock90k(static_cast<uint64_t>(beforeWrap), FromClock90k(100, newest)), newest);
}

TEST(ExactMulDiv, MatchesTheWideProduct) {
  const uint64_t values[] = {0, 1, 2047, 2048, 0xFFFFFFFFull, 0x100000000ull, uint64_t{1} << 40,
                             360000000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x123456789ABCDEFull};
  for (uint64_t a : values)
    for (uint64_t b : values)
      for (uint64_t c : values) {
        // With b no larger than c the quotient never exceeds a, so it fits 64 bits.
        if (c == 0 || b > c) continue;
#ifdef __SIZEOF_INT128__
        const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b / c;
        EXPECT_EQ(MulDivU64(a, b, c), static_cast<uint64_t>(wide)) << a << " " << b << " " << c;
#endif
        if (b == c) {
          EXPECT_EQ(MulDivU64(a, b, c), a);
        }
      }
  // 1 TiB of sectors over ten hours: the product is far beyond 64 bits.
  EXPECT_EQ(MulDivU64(uint64_t{1} << 40, 180000000000ull, 360000000000ull), uint64_t{1} << 39);
  EXPECT_EQ(MulDivU64(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFFFFEull);
}
