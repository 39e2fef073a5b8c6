/*
 * Pins the arithmetic that maps times through a changing playback rate, where 10000 leaves
 * durations as they are. A rate change starts a new slope from the value already reached, so the
 * tests scale times at and after each change. The 64-bit multiply-divide and the decimated period
 * are checked on their own.
 */
#include "decoder/portable/playback_rate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(PlaybackRate, ExactThenSimpleChangeStaysContinuous) {
  PlaybackRate rate;
  ASSERT_TRUE(rate.SetExact(0, 20000));
  EXPECT_EQ(rate.Scale(1000000), 2000000);
  ASSERT_TRUE(rate.Change(1000000, 10000, 0));
  // At the change both rates give 2000000; from there time runs one to one, so 1000000 later the
  // result is 3000000.
  EXPECT_EQ(rate.Scale(1000000), 2000000);
  EXPECT_EQ(rate.Scale(2000000), 3000000);
}

TEST(PlaybackRate, ChangeAtAllOnesUsesTheLastStop) {
  PlaybackRate rate;
  ASSERT_TRUE(rate.Change(-1, 5000, 400000));
  EXPECT_EQ(rate.lastChange, 400000);
  EXPECT_EQ(rate.Scale(400000), 400000);  // continuous at the last stop
  // Half rate applies only past the stop: 400000 + 400000 / 2 = 600000.
  EXPECT_EQ(rate.Scale(800000), 600000);
}

TEST(PlaybackRate, ZeroRateIsRefusedAndExtremeRatesClamped) {
  PlaybackRate rate;
  EXPECT_FALSE(rate.Change(0, 0, 0));
  EXPECT_FALSE(rate.SetExact(0, 0));
  EXPECT_EQ(rate.requestedRate, kNormalRate);
  // This value's magnitude does not fit in 32 bits, so a plain negation would overflow before the
  // clamp.
  ASSERT_TRUE(rate.Change(0, std::numeric_limits<int32_t>::min(), 0));
  EXPECT_EQ(rate.requestedRate, kMaximumRate);
  ASSERT_TRUE(rate.Change(0, -20000, 0));  // the magnitude counts
  EXPECT_EQ(rate.requestedRate, 20000);
  // A huge time at the largest rate saturates instead of wrapping.
  rate.SetExact(0, kMaximumRate);
  EXPECT_EQ(rate.Scale(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
}

TEST(PlaybackRate, MulDivTruncatesTowardZero) {
  EXPECT_EQ(MulDiv64(7, 3, 2), 10);
  EXPECT_EQ(MulDiv64(-7, 3, 2), -10);
  // The product needs more than 64 bits even though the quotient fits.
  EXPECT_EQ(MulDiv64(std::numeric_limits<int64_t>::min(), 10000, 10000), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(MulDiv64(int64_t{1} << 60, 3, 7), static_cast<int64_t>((static_cast<__int128>(1) << 60) * 3 / 7));
}

// Each nonzero result is the first doubling of a that exceeds m: 333667 against 1000000 passes
// 667334 and stops at 1334668. A zero flag or zero a gives 0.
TEST(DecimatedFramePeriod, Table) {
  struct Case {
    int64_t a, m;
    uint32_t flag;
    int64_t expected;
  };
  const Case cases[] = {
      {333667, 666667, 1, 667334},  {333667, 400000, 1, 0},     {333667, 1000000, 1, 1334668},
      {333667, 666667, 0, 0},       {0, 666667, 1, 0},          {400000, 500001, 1, 800000},
      {400000, 500000, 1, 0},       // M = A + A/4 asks for nothing
      {333667, std::numeric_limits<int64_t>::max(), 1, 0},  // no sane k: no decimation
      {1, (int64_t{1} << 16) - 1, 1, int64_t{1} << 16},     // k = 16 still serves
      {1, int64_t{1} << 16, 1, 0},                          // k would be 17
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimatedFramePeriod(c.a, c.m, c.flag), c.expected) << c.a << " " << c.m;
  }
}

}  // namespace
