// The multipliers of the AP-922 inverse DCT that the integer-SSE and SSE2 members of slot 0
// share. The row pass of row r computes each output as one exact 32-bit sum of the eight
// coefficients times a row multiplier (the row's cosines, scaled by sqrt 2 cos(r' pi / 16) with
// r' the row folded to 0..4, 2^14 sqrt 2 in all), rounds with 1024 and keeps 16 bits after the
// shift by 11. The pre-scaling lets the column pass use the tangent form: its rotations are
// one high product each, in saturating 16-bit arithmetic, ending in a shift by 6.
#pragma once
#include <cstdint>

namespace ap922 {

// Per row pair: cos 4, cos 2, cos 6, cos 1, cos 3, cos 5, cos 7 (pi / 16 units), scaled.
constexpr int16_t kRowCosines[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0 and 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1 and 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2 and 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3 and 5
};
constexpr int kRowTable[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// High-product multipliers of the column pass (x 2^16): tan(pi/16), tan(2pi/16),
// tan(3pi/16) - 1 and cos(pi/4) - 1 (the last two applied as x + x m).
constexpr int16_t kTan1 = 13036, kTan2 = 27146, kTan3MinusOne = -21746, kCos4MinusOne = -19195;
// The rounding of the final shift: 31 with the lowest bit then set, half a unit more on
// average (31.5 in all; 32 leans high by half a unit, the integers' rounding being one-sided);
// and the correction of two outputs of the odd part whose sums carry two truncating high
// products (their mean would otherwise lean low).
constexpr int16_t kColumnRound = 31, kRoundCorrection = 1, kOddCorrection = 1;
constexpr int32_t kRowRound = 1024;
constexpr int kRowShift = 11, kColumnShift = 6;

// M[n][k]: output n of the row's one-dimensional transform from coefficient k, for row table t.
constexpr int16_t RowMultiplier(int t, int n, int k) {
  const int16_t* c = kRowCosines[t];
  const int16_t c4 = c[0], c2 = c[1], c6 = c[2], c1 = c[3], c3 = c[4], c5 = c[5], c7 = c[6];
  // Even part a0..a3 and odd part b0..b3; outputs 0..3 are a + b, 7..4 are a - b.
  const int16_t even[4][4] = {{c4, c2, c4, c6}, {c4, c6, static_cast<int16_t>(-c4), static_cast<int16_t>(-c2)},
                              {c4, static_cast<int16_t>(-c6), static_cast<int16_t>(-c4), c2},
                              {c4, static_cast<int16_t>(-c2), c4, static_cast<int16_t>(-c6)}};
  const int16_t odd[4][4] = {{c1, c3, c5, c7},
                             {c3, static_cast<int16_t>(-c7), static_cast<int16_t>(-c1), static_cast<int16_t>(-c5)},
                             {c5, static_cast<int16_t>(-c1), c7, c3},
                             {c7, static_cast<int16_t>(-c5), c3, static_cast<int16_t>(-c1)}};
  const int half = n < 4 ? n : 7 - n;
  if (k % 2 == 0) return even[half][k / 2];
  const int16_t b = odd[half][k / 2];
  return n < 4 ? b : static_cast<int16_t>(-b);
}

// The multipliers laid out for pairwise multiply-adds: for row table t and coefficient pair j
// (coefficients 2j and 2j + 1), the pairs of outputs 0 to 7 in order.
struct RowWeights {
  alignas(16) int16_t w[4][4][16];
};
constexpr RowWeights MakeRowWeights() {
  RowWeights r{};
  for (int t = 0; t < 4; ++t)
    for (int j = 0; j < 4; ++j)
      for (int n = 0; n < 8; ++n) {
        r.w[t][j][2 * n] = RowMultiplier(t, n, 2 * j);
        r.w[t][j][2 * n + 1] = RowMultiplier(t, n, 2 * j + 1);
      }
  return r;
}
inline constexpr RowWeights kRowWeights = MakeRowWeights();

}  // namespace ap922
