/*
 * Checks in-place reduction of a fraction, where each part keeps its own sign: -4/-6 becomes
 * -2/-3. A zero part leaves the other's magnitude as divisor, so 5/0 becomes 1/0, and 0/0 stays.
 * INT_MIN is covered because its magnitude, 2147483648, does not fit in int32_t.
 */
#include "module/portable/reduce_fraction.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct FractionCase {
  int32_t num, den, wantNum, wantDen;
};

TEST(ReduceFraction, DividesByTheGreatestCommonDivisorKeepingSigns) {
  const FractionCase cases[] = {
      {720, 576, 5, 4},
      {0, 5, 0, 1},
      {0, -5, 0, -1},
      {5, 0, 1, 0},
      {0, 0, 0, 0},
      {-4, 6, -2, 3},
      {4, -6, 2, -3},
      {-4, -6, -2, -3},
      {16, 9, 16, 9},
      {704, 480, 22, 15},
      {INT_MIN, 2, INT_MIN / 2, 1},
      {INT_MIN, INT_MIN, -1, -1},
      {INT_MIN, 0, -1, 0},
      {INT_MIN, 3, INT_MIN, 3},
      {INT_MAX, INT_MAX, 1, 1},
      {INT_MIN, INT_MAX, INT_MIN, INT_MAX},
      {1, INT_MIN, 1, INT_MIN},
  };
  for (const FractionCase& c : cases) {
    int32_t n = c.num, d = c.den;
    ReduceFraction(&n, &d);
    EXPECT_EQ(n, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(d, c.wantDen) << c.num << "/" << c.den;
  }
}

}  // namespace
