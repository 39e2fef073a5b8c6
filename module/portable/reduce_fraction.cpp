/*
 * Reduces in place with Euclid's algorithm: for -4/6 the pair (4, 6) runs to a divisor of 2,
 * giving -2/3.
 */
#include "module/portable/reduce_fraction.h"

void ReduceFraction(int32_t* numerator, int32_t* denominator) {
  // 64-bit magnitudes: |INT32_MIN| does not fit in 32 bits.
  int64_t a = *numerator < 0 ? -static_cast<int64_t>(*numerator) : *numerator;
  int64_t b = *denominator < 0 ? -static_cast<int64_t>(*denominator) : *denominator;
  while (a != 0) {
    int64_t r = b % a;
    b = a;
    a = r;
  }
  // Both inputs were 0; dividing would fail.
  if (b == 0) return;
  *numerator = static_cast<int32_t>(*numerator / b);
  *denominator = static_cast<int32_t>(*denominator / b);
}
