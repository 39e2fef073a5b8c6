// The column pass of the AP-922 inverse DCT on the rows of a block, lanes being columns: c[k]
// holds frequency k of every lane (the row pass's pre-scaled outputs); afterwards c[n] holds
// output row n. One sequence of saturating 16-bit operations, instantiated on the 8-byte
// registers of the integer-SSE member and the 16-byte registers of the SSE2 member, so the two
// give the same values. Ops supplies Adds, Subs, MulHigh (signed, >> 16), Or, Shift6
// (arithmetic) and Splat for a vector type V.
#pragma once
#include "decoder/kernels/ap922_idct.h"

namespace ap922 {

template <class Ops, class V>
inline __attribute__((always_inline)) void ColumnPass(V* c) {
  const V tan1 = Ops::Splat(kTan1), tan2 = Ops::Splat(kTan2), tan3m1 = Ops::Splat(kTan3MinusOne);
  const V cos4m1 = Ops::Splat(kCos4MinusOne), round = Ops::Splat(kColumnRound);
  const V correction = Ops::Splat(kOddCorrection), roundCorrection = Ops::Splat(kRoundCorrection);
  // Odd part: the rotations by pi/16 and 3pi/16 in the tangent form.
  const V t17p = Ops::Adds(c[1], Ops::MulHigh(c[7], tan1));
  const V t17m = Ops::Subs(Ops::MulHigh(c[1], tan1), c[7]);
  const V t35p = Ops::Adds(c[3], Ops::Adds(c[5], Ops::MulHigh(c[5], tan3m1)));
  const V t35m = Ops::Subs(Ops::Adds(c[3], Ops::MulHigh(c[3], tan3m1)), c[5]);
  const V b0 = Ops::Adds(Ops::Adds(t17p, t35p), correction);
  const V b3 = Ops::Subs(t17m, t35m);
  const V u = Ops::Subs(t17p, t35p), v = Ops::Adds(t17m, t35m);
  const V sum = Ops::Adds(u, v), difference = Ops::Subs(u, v);
  const V b1 = Ops::Adds(Ops::Adds(sum, Ops::MulHigh(sum, cos4m1)), correction);
  const V b2 = Ops::Adds(difference, Ops::MulHigh(difference, cos4m1));
  // Even part: the rotation by 2pi/16, the sum and difference of frequencies 0 and 4, which
  // carry the rounding of the final shift into every output.
  const V t26p = Ops::Adds(c[2], Ops::MulHigh(c[6], tan2));
  const V t26m = Ops::Subs(Ops::MulHigh(c[2], tan2), c[6]);
  const V t04p = Ops::Or(Ops::Adds(Ops::Adds(c[0], c[4]), round), roundCorrection);
  const V t04m = Ops::Or(Ops::Adds(Ops::Subs(c[0], c[4]), round), roundCorrection);
  const V a0 = Ops::Adds(t04p, t26p), a3 = Ops::Subs(t04p, t26p);
  const V a1 = Ops::Adds(t04m, t26m), a2 = Ops::Subs(t04m, t26m);
  c[0] = Ops::Shift6(Ops::Adds(a0, b0));
  c[7] = Ops::Shift6(Ops::Subs(a0, b0));
  c[1] = Ops::Shift6(Ops::Adds(a1, b1));
  c[6] = Ops::Shift6(Ops::Subs(a1, b1));
  c[2] = Ops::Shift6(Ops::Adds(a2, b2));
  c[5] = Ops::Shift6(Ops::Subs(a2, b2));
  c[3] = Ops::Shift6(Ops::Adds(a3, b3));
  c[4] = Ops::Shift6(Ops::Subs(a3, b3));
}

}  // namespace ap922
