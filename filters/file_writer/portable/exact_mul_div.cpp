#include "filters/file_writer/portable/exact_mul_div.h"

namespace {

struct U128 {
  uint64_t hi;
  uint64_t lo;
};

// Schoolbook product on 32-bit halves; every partial sum fits 64 bits.
U128 Multiply(uint64_t a, uint64_t b) {
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
  const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  U128 r;
  r.lo = (middle << 32) | (ll & 0xFFFFFFFFu);
  r.hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
  return r;
}

}  // namespace

uint64_t MulDivU64(uint64_t a, uint64_t b, uint64_t c) {
  if (c == 0) return 0;
  const U128 product = Multiply(a, b);
  // Restoring division one bit at a time: the search calls this a few dozen times per seek.
  uint64_t remainder = 0, quotient = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const uint64_t next = bit >= 64 ? (product.hi >> (bit - 64)) & 1 : (product.lo >> bit) & 1;
    const bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | next;
    quotient <<= 1;
    if (carry || remainder >= c) {
      remainder -= c;
      quotient |= 1;
    }
  }
  return quotient;
}
