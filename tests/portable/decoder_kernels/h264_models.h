// Models of the H.264 members from ISO/IEC 14496-10 (8.4.2.2, 8.4.2.3, 8.5.6-8.5.13), written
// from the standard's equations in its matrix notation (c_ij: row i, column j), independent of
// the members' storage: the callers of the models convert to and from the members' layouts.
#pragma once
#include <algorithm>
#include <cstdint>

namespace h264_model {

// Computes expected H.264 residuals and predictions in plain integer arithmetic. The residual
// models scale coefficients with a weight matrix and the NormAdjust tables, then run the inverse
// transform; the two DC models produce values already scaled, which Residual4x4 takes unchanged
// when dcGiven is set. The prediction models read samples through a callable taking (x, y)
// relative to the block or sample, where -1 is the row above or the column to the left. Nothing is
// kept between calls, so they can run in any order, but the availability flags must agree with
// what the callable can supply.
inline int32_t Clip1(int32_t v) { return std::min(std::max(v, 0), 255); }

// normAdjust4x4(m, i, j) (8-315) and normAdjust8x8(m, i, j) (8-318).
inline int32_t NormAdjust4x4(int32_t m, int32_t i, int32_t j) {
  // Rows are QP % 6, so m must be 0..5. Columns are both indices even, both odd, and mixed: for m
  // = 2, (0, 2) gives 13, (1, 3) gives 20 and (0, 1) gives 16.
  static const int32_t v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  if (i % 2 == 0 && j % 2 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  return v[m][2];
}
inline int32_t NormAdjust8x8(int32_t m, int32_t i, int32_t j) {
  // The six position classes do not overlap, so the order of the tests is free. For m = 0: (4, 0)
  // gives 20, (3, 5) 18, (2, 6) 32, (0, 3) 19, (4, 2) 25 and (6, 1) 24.
  static const int32_t v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                  {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                  {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
  if (i % 4 == 0 && j % 4 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  if (i % 4 == 2 && j % 4 == 2) return v[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return v[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[m][4];
  return v[m][5];
}

// 8.5.12.1 and 8.5.12.2 on a 4x4 matrix c[i][j]: residual r[i][j].
inline void Residual4x4(const int32_t c[4][4], const int32_t weight[4][4], int32_t qp,
                        bool dcGiven, int32_t r[4][4]) {
  int32_t d[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The step doubles with every 6 of QP. With weight 16 and c = 1 at (0, 0), ls is 160: QP 0
      // gives (160 + 8) >> 4 = 10 and QP 24 gives 160. The upward scaling multiplies by a power of
      // two, since c may be negative.
      const int32_t ls = weight[i][j] * NormAdjust4x4(qp % 6, i, j);
      // A given DC was scaled by its own transform; scaling it here would apply the quantiser
      // twice.
      if (i == 0 && j == 0 && dcGiven) d[i][j] = c[i][j];
      else if (qp >= 24) d[i][j] = c[i][j] * ls * (1 << (qp / 6 - 4));
      else d[i][j] = (c[i][j] * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
    }
  int32_t f[4][4], h[4][4];
  // Rows are transformed before columns. The halvings drop a bit, so swapping the passes could
  // change results that must match exactly.
  for (int i = 0; i < 4; ++i) {
    const int32_t e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
    const int32_t e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3; f[i][1] = e1 + e2; f[i][2] = e1 - e2; f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const int32_t g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3; h[1][j] = g1 + g2; h[2][j] = g1 - g2; h[3][j] = g0 - g3;
  }
  // Rounding happens once, after both passes: a lone d[0][0] of 64 gives (64 + 32) >> 6 = 1
  // everywhere. The residual is neither added to a prediction nor clipped.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = (h[i][j] + 32) >> 6;
}

// 8.5.13 on an 8x8 matrix.
inline void Residual8x8(const int32_t c[8][8], const int32_t weight[8][8], int32_t qp,
                        int32_t r[8][8]) {
  int32_t d[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      // The 8x8 scale has two more fractional bits than the 4x4 one, hence the change of direction
      // at QP 36 instead of 24. Weight 16, c = 1 at (0, 0) and QP 0 give (320 + 32) >> 6 = 5.
      const int32_t ls = weight[i][j] * NormAdjust8x8(qp % 6, i, j);
      d[i][j] = qp >= 36 ? c[i][j] * ls * (1 << (qp / 6 - 6))
                         : (c[i][j] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    }
  // One 8-point pass. Even inputs form f0, f2, f4, f6 and odd inputs f1, f3, f5, f7; outputs k and
  // 7 - k share the same two terms and differ in the sign of the odd one.
  auto one = [](const int32_t* in, int32_t* out) {
    const int32_t e0 = in[0] + in[4], e1 = -in[3] + in[5] - in[7] - (in[7] >> 1);
    const int32_t e2 = in[0] - in[4], e3 = in[1] + in[7] - in[3] - (in[3] >> 1);
    const int32_t e4 = (in[2] >> 1) - in[6], e5 = -in[1] + in[7] + in[5] + (in[5] >> 1);
    const int32_t e6 = in[2] + (in[6] >> 1), e7 = in[3] + in[5] + in[1] + (in[1] >> 1);
    const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    out[0] = f0 + f7; out[1] = f2 + f5; out[2] = f4 + f3; out[3] = f6 + f1;
    out[4] = f6 - f1; out[5] = f4 - f3; out[6] = f2 - f5; out[7] = f0 - f7;
  };
  int32_t g[8][8];
  for (int i = 0; i < 8; ++i) one(d[i], g[i]);
  for (int j = 0; j < 8; ++j) {
    // The pass reads eight consecutive values, so a column is gathered first and its results are
    // scattered back with the final rounding.
    int32_t in[8], out[8];
    for (int i = 0; i < 8; ++i) in[i] = g[i][j];
    one(in, out);
    for (int i = 0; i < 8; ++i) r[i][j] = (out[i] + 32) >> 6;
  }
}

// 8.5.11.2: chroma DC c (2x2), LevelScale4x4(QP % 6, 0, 0) of the list.
inline void ChromaDc(const int32_t c[2][2], int32_t levelScale, int32_t qp, int32_t dc[2][2]) {
  const int32_t f[2][2] = {{c[0][0] + c[0][1] + c[1][0] + c[1][1], c[0][0] - c[0][1] + c[1][0] - c[1][1]},
                           {c[0][0] + c[0][1] - c[1][0] - c[1][1], c[0][0] - c[0][1] - c[1][0] + c[1][1]}};
  // No rounding term is added before the shift, unlike in LumaDc. A lone c[0][0] of 4 with
  // levelScale 160 and QP 6 gives 4 * 160 * 2 >> 5 = 40 in all four places.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) dc[i][j] = (f[i][j] * levelScale * (1 << (qp / 6))) >> 5;
}

// 8.5.10: Intra 16x16 luma DC.
inline void LumaDc(const int32_t c[4][4], int32_t levelScale, int32_t qp, int32_t dc[4][4]) {
  // The matrix is symmetric, so h * c * h serves without a transpose; t holds the first product
  // and f the second.
  static const int32_t h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t t[4][4], f[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      t[i][j] = 0;
      for (int k = 0; k < 4; ++k) t[i][j] += h[i][k] * c[k][j];
    }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      f[i][j] = 0;
      for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * h[k][j];
    }
  // These shifts are two bits further down than in Residual4x4. A lone c[0][0] of 1 with
  // levelScale 160 and QP 0 gives (160 + 32) >> 6 = 3 in all 16 places.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      dc[i][j] = qp >= 36 ? f[i][j] * levelScale * (1 << (qp / 6 - 6))
                          : (f[i][j] * levelScale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
}

// 8.4.2.2.1: the luma sample at quarter position (xFrac, yFrac) of the full sample (0, 0) of
// `at`, computed from the standard's named intermediate samples.
template <typename At>
uint8_t LumaSample(At at, int32_t xFrac, int32_t yFrac) {
  // The weights add up to 32, so one pass is normalised by (v + 16) >> 5 and two passes by (v +
  // 512) >> 10. Flat samples of 100 give 3200 and 102400, and both come back to 100.
  auto tap = [](int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
  };
  // b1 / h1 at integer offsets (dx, dy): half samples right of / below that full sample.
  auto b1 = [&](int dx, int dy) { return tap(at(dx - 2, dy), at(dx - 1, dy), at(dx, dy), at(dx + 1, dy), at(dx + 2, dy), at(dx + 3, dy)); };
  auto h1 = [&](int dx, int dy) { return tap(at(dx, dy - 2), at(dx, dy - 1), at(dx, dy), at(dx, dy + 1), at(dx, dy + 2), at(dx, dy + 3)); };
  // All intermediates are computed whatever the fraction, so the callable must answer for x and y
  // from -2 to 3 even at the full-sample position.
  const int32_t G = at(0, 0), H = at(1, 0), M = at(0, 1);
  const int32_t b = Clip1((b1(0, 0) + 16) >> 5), h = Clip1((h1(0, 0) + 16) >> 5);
  const int32_t m = Clip1((h1(1, 0) + 16) >> 5), s = Clip1((b1(0, 1) + 16) >> 5);
  // j from the horizontal filter over the vertical intermediates cc, dd, h1, m1, ee, ff (the
  // standard gives the other order as equal).
  const int32_t j1 = tap(h1(-2, 0), h1(-1, 0), h1(0, 0), h1(1, 0), h1(2, 0), h1(3, 0));
  // j is built from unrounded, unclipped first-pass values; using the clipped h and m instead
  // would lose precision and range.
  const int32_t j = Clip1((j1 + 512) >> 10);
  auto avg = [](int32_t p, int32_t q) { return static_cast<uint8_t>((p + q + 1) >> 1); };
  // Indexed by yFrac first: xFrac 1 and yFrac 2 select 'i', the average of h and j. Both fractions
  // must be 0..3.
  static const char kNames[4][4] = {{'G', 'a', 'b', 'c'}, {'d', 'e', 'f', 'g'},
                                    {'h', 'i', 'j', 'k'}, {'n', 'p', 'q', 'r'}};
  switch (kNames[yFrac][xFrac]) {
    case 'G': return static_cast<uint8_t>(G);
    case 'a': return avg(G, b);
    case 'b': return static_cast<uint8_t>(b);
    case 'c': return avg(H, b);
    case 'd': return avg(G, h);
    case 'e': return avg(b, h);
    case 'f': return avg(b, j);
    case 'g': return avg(b, m);
    case 'h': return static_cast<uint8_t>(h);
    case 'i': return avg(h, j);
    case 'j': return static_cast<uint8_t>(j);
    case 'k': return avg(j, m);
    case 'n': return avg(M, h);
    case 'p': return avg(h, s);
    case 'q': return avg(j, s);
    // 'r' alone is left here: both fractions are 3, and the nearest half samples are m to the
    // right and s below.
    default: return avg(m, s);
  }
}

// 8.3.3: Intra_16x16 prediction of sample (x, y) from p(x, -1), p(-1, y) and p(-1, -1)
// (given by p(x, y)); predMode 0 vertical, 1 horizontal, 2 DC, 3 plane.
template <typename P>
int32_t Intra16x16Sample(P p, int32_t predMode, bool leftAvailable, bool topAvailable, int32_t x, int32_t y) {
  // Vertical, horizontal and plane prediction do not look at the flags; the neighbours they use
  // must exist.
  switch (predMode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int32_t top = 0, left = 0;
      // Both sides are read before the flags are tested, so the callable must return some value
      // for a missing side; the choice below then ignores that sum.
      for (int32_t i = 0; i < 16; ++i) {
        top += p(i, -1);
        left += p(-1, i);
      }
      if (leftAvailable && topAvailable) return (top + left + 16) >> 5;
      if (leftAvailable) return (left + 8) >> 4;
      if (topAvailable) return (top + 8) >> 4;
      return 128;
    }
    default: {
      int32_t hh = 0, vv = 0;
      for (int32_t i = 0; i <= 7; ++i) {
        // At i = 7 the second sample is p(-1, -1), so the plane needs the corner as well as both
        // sides.
        hh += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
        vv += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
      }
      const int32_t a = 16 * (p(-1, 15) + p(15, -1));
      // Slopes are in 1/32 of a level per sample. If the top row is 100 + x and the left column
      // and corner are 99, hh is 408, b is 32 and c is 0; a is 3424, so x = 7 gives 107 and x = 15
      // gives 115.
      const int32_t b = (5 * hh + 32) >> 6, c = (5 * vv + 32) >> 6;
      return Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  }
}

// 8.3.4 for one 8x8 chroma component (4:2:0); intra_chroma_pred_mode 0 DC (per 4x4 block,
// 8.3.4.1-8.3.4.3), 1 horizontal, 2 vertical, 3 plane (xCF = yCF = 0).
template <typename P>
int32_t IntraChromaSample(P p, int32_t mode, bool leftAvailable, bool topAvailable, int32_t x, int32_t y) {
  switch (mode) {
    case 1: return p(-1, y);
    case 2: return p(x, -1);
    case 0: {
      // The origin of the 4x4 block holding the sample: (5, 2) belongs to (4, 0), so the 16
      // samples of a block share one DC value.
      const int32_t xO = 4 * (x / 4), yO = 4 * (y / 4);
      int32_t top = 0, left = 0;
      for (int32_t i = 0; i < 4; ++i) {
        top += p(xO + i, -1);
        left += p(-1, yO + i);
      }
      const bool both = leftAvailable && topAvailable;
      // The two blocks on the diagonal average both sides: four top samples of 40 and four left
      // samples of 80 give (160 + 320 + 4) >> 3 = 60.
      if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
        if (both) return (top + left + 4) >> 3;
        if (leftAvailable) return (left + 2) >> 2;
        if (topAvailable) return (top + 2) >> 2;
        return 128;
      }
      // Off the diagonal one side is enough even when both exist, so the order of these tests
      // decides the result: the right block prefers the top, the lower left block the left.
      if (xO > 0) {  // yO 0: the upper samples first
        if (topAvailable) return (top + 2) >> 2;
        if (leftAvailable) return (left + 2) >> 2;
        return 128;
      }
      if (leftAvailable) return (left + 2) >> 2;  // xO 0, yO > 0
      if (topAvailable) return (top + 2) >> 2;
      return 128;
    }
    default: {
      int32_t hh = 0, vv = 0;
      for (int32_t i = 0; i <= 3; ++i) {
        hh += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
        vv += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
      }
      const int32_t a = 16 * (p(-1, 7) + p(7, -1));
      // The factor 34 fits the shorter sums: a slope of one level per sample makes hh 60, and (34
      // * 60 + 32) >> 6 is again 32. At i = 3 the sums above take in the corner.
      const int32_t b = (34 * hh + 32) >> 6, c = (34 * vv + 32) >> 6;
      return Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
  }
}

// 8.3.1.2: Intra_4x4 prediction of all 16 samples pred[y][x] from p(x, -1) (x = -1..7) and
// p(-1, y) (y = 0..3); the upper-right samples, when missing, are p(3, -1). Modes 0-8 as
// Intra4x4PredMode.
template <typename P>
void Intra4x4Block(P p, int32_t mode, bool leftAvailable, bool topAvailable, bool topRightAvailable,
                   int32_t pred[4][4]) {
  // Index -1 of either reader is the corner, so the diagonal modes can run across it: mode 4 at x
  // = 1, y = 0 reads T(-1), T(0) and T(1).
  auto T = [&](int32_t x) { return x > 3 && !topRightAvailable ? p(3, -1) : p(x, -1); };
  auto L = [&](int32_t y) { return y < 0 ? p(-1, -1) : p(-1, y); };
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      int32_t v = 0;
      switch (mode) {
        case 0: v = T(x); break;
        case 1: v = L(y); break;
        case 2: {
          int32_t st = 0, sl = 0;
          for (int32_t i = 0; i < 4; ++i) {
            if (topAvailable) st += T(i);
            if (leftAvailable) sl += L(i);
          }
          if (topAvailable && leftAvailable) v = (st + sl + 4) >> 3;
          else if (leftAvailable) v = (sl + 2) >> 2;
          else if (topAvailable) v = (st + 2) >> 2;
          else v = 128;
          break;
        }
        // The last sample would need T(8), past the eight upper samples, so T(7) takes that weight
        // too.
        case 3:
          v = x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                               : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
          else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
          else v = (T(0) + 2 * p(-1, -1) + L(0) + 2) >> 2;
          break;
        case 5: {
          // z selects the filter: even from 0 up averages two upper samples, odd above 0 filters
          // three, and -1 bends round the corner. Below -1 x is 0 in a 4x4 block, so y alone
          // indexes the left column: y = 3 reads L(2), L(1), L(0).
          const int32_t z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
          else if (z > 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * p(-1, -1) + T(0) + 2) >> 2;
          else v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Mode 5 with x and y, and the upper and left samples, exchanged.
          const int32_t z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
          else if (z > 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * p(-1, -1) + T(0) + 2) >> 2;
          else v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
          break;
        }
        // Even rows average two samples and odd rows filter three; the start moves right by one
        // every two rows.
        case 7:
          v = y % 2 == 0 ? (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1
                         : (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
          break;
        default: {
          // z counts half-sample steps down the left column. At 5 the three-tap filter would pass
          // L(3), which is therefore repeated, and beyond that L(3) fills the rest.
          const int32_t z = x + 2 * y;
          if (z < 5 && z % 2 == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
          else if (z < 5) v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
          else if (z == 5) v = (L(2) + 3 * L(3) + 2) >> 2;
          else v = L(3);
          break;
        }
      }
      pred[y][x] = v;
    }
}

// 8.3.2.2: Intra_8x8 prediction of all 64 samples pred[y][x] from the unfiltered neighbours
// p(x, -1) (x = -1..15) and p(-1, y) (y = 0..7), with the availability of the left, upper,
// upper-left and upper-right samples; the upper-right samples, when missing but the upper ones
// exist, are p(7, -1) (8.3.2.2). Modes 0-8 as Intra8x8PredMode.
template <typename P>
void Intra8x8Block(P p, int32_t mode, bool leftAvailable, bool topAvailable, bool cornerAvailable,
                   bool topRightAvailable, int32_t pred[8][8]) {
  int32_t raw[16];  // p[x, -1], x = 0..15, after the substitution
  // The repeated p(7, -1) is put in before smoothing. With 80 at x = 6, 100 at x = 7 and no upper
  // right samples, top[7] becomes (80 + 200 + 100 + 2) >> 2 = 95 and top[8] stays 100.
  for (int32_t x = 0; x < 16; ++x)
    raw[x] = topAvailable ? p(x < 8 || topRightAvailable ? x : 7, -1) : 0;
  // 8.3.2.2.1: p'[x, -1] (top), p'[-1, y] (left), p'[-1, -1] (corner).
  int32_t top[16] = {}, left[8] = {}, corner = 0;
  const int32_t c = cornerAvailable ? p(-1, -1) : 0;
  if (topAvailable) {
    // Where the outer neighbour is missing, the end sample takes its weight, so the weights still
    // add up to 4. The same rule closes the far ends of both edges.
    top[0] = cornerAvailable ? (c + 2 * raw[0] + raw[1] + 2) >> 2 : (3 * raw[0] + raw[1] + 2) >> 2;
    for (int32_t x = 1; x <= 14; ++x) top[x] = (raw[x - 1] + 2 * raw[x] + raw[x + 1] + 2) >> 2;
    top[15] = (raw[14] + 3 * raw[15] + 2) >> 2;
  }
  // The corner is smoothed from unfiltered samples, like both edges; taking top[0] or left[0] here
  // would filter twice.
  if (cornerAvailable) {
    if (topAvailable && leftAvailable) corner = (raw[0] + 2 * c + p(-1, 0) + 2) >> 2;
    else if (topAvailable) corner = (3 * c + raw[0] + 2) >> 2;
    else if (leftAvailable) corner = (3 * c + p(-1, 0) + 2) >> 2;
    else corner = c;
  }
  if (leftAvailable) {
    left[0] = cornerAvailable ? (c + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2
                              : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
    for (int32_t y = 1; y <= 6; ++y) left[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
    left[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
  }
  // From here on the modes see smoothed samples only. Missing edges read as 0, so a directional
  // mode must be called only when the edges it uses exist.
  auto T = [&](int32_t x) { return x < 0 ? corner : top[x]; };
  auto L = [&](int32_t y) { return y < 0 ? corner : left[y]; };
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      int32_t v = 0;
      switch (mode) {
        case 0: v = T(x); break;
        case 1: v = L(y); break;
        case 2: {
          int32_t st = 0, sl = 0;
          // Both sums can be taken unconditionally because a missing edge is all zeros, and the
          // branches below choose the matching divisor.
          for (int32_t i = 0; i < 8; ++i) { st += T(i); sl += L(i); }
          if (topAvailable && leftAvailable) v = (st + sl + 8) >> 4;
          else if (leftAvailable) v = (sl + 4) >> 3;
          else if (topAvailable) v = (st + 4) >> 3;
          else v = 128;
          break;
        }
        // As in the 4x4 block, the last sample repeats the end of the row, here T(15) in place of
        // a T(16) that does not exist.
        case 3:
          v = x == 7 && y == 7 ? (T(14) + 3 * T(15) + 2) >> 2
                               : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
          else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
          else v = (T(0) + 2 * corner + L(0) + 2) >> 2;
          break;
        case 5: {
          // The classes match the 4x4 mode, but below -1 x can now be above 0, so the left index
          // also depends on x: x = 1, y = 5 gives z = -3 and reads L(2), L(1), L(0).
          const int32_t z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
          else if (z > 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * corner + T(0) + 2) >> 2;
          else v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // The exchange of mode 5 again: x = 5, y = 1 gives z = -3 and reads T(2), T(1), T(0).
          const int32_t z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
          else if (z > 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * corner + T(0) + 2) >> 2;
          else v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
          break;
        }
        // The furthest read is T(12), at x = 7, y = 7, so the upper right samples or their
        // substitutes matter here too.
        case 7:
          v = y % 2 == 0 ? (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1
                         : (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
          break;
        default: {
          // The left column ends at L(7), which moves the limit to 13: x = 0, y = 6 still averages
          // L(6) and L(7), x = 1, y = 6 repeats L(7) in the filter, and larger z gives L(7)
          // itself.
          const int32_t z = x + 2 * y;
          if (z < 13 && z % 2 == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
          else if (z < 13) v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
          else if (z == 13) v = (L(6) + 3 * L(7) + 2) >> 2;
          else v = L(7);
          break;
        }
      }
      pred[y][x] = v;
    }
}

}  // namespace h264_model
