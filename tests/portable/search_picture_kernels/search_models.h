// Scalar models of the MotionSearchKernels operations, written from the rules of each level:
// which averages (truncating, rounding, four-sample mean), which sums (checkerboard, exact),
// which search order and which tie and bias rules.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "module/portable/kernel_level.h"

namespace search_model {

// Rounds halves up, so Avg(1, 2) is 2. Nesting it rounds at each step, which is why the order of
// pairing matters wherever four samples are combined.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
// Drops the low bit of each input before adding, so it can fall below the truncated mean: Half(3,
// 5) is 1 + 2 = 3, and Half(1, 1) is 0.
inline int Half(int a, int b) { return (a >> 1) + (b >> 1); }
// Rounds once over all four samples. Mean4(0, 0, 0, 1) is 3 >> 2 = 0, where Avg(Avg(0, 0), Avg(0,
// 1)) gives 1.
inline int Mean4(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

using Prediction = std::function<int(int r, int c)>;

// A borrowed view of a block 16 samples wide; the samples must outlive it. Most models below also
// step through the candidate with this stride, so both pictures have to share it.
struct Current {
  const uint8_t* block;
  int32_t stride;
  int32_t rows;
  int At(int r, int c) const { return block[r * stride + c]; }
};

inline int32_t ExactSad(const Current& cur, const Prediction& p) {
  int32_t sum = 0;
  for (int r = 0; r < cur.rows; ++r)
    for (int c = 0; c < 16; ++c) sum += std::abs(p(r, c) - cur.At(r, c));
  return sum;
}

// Columns 0-7 of even rows and 8-15 of odd rows, doubled.
inline int32_t CheckerboardSad(const Current& cur, const Prediction& p) {
  int32_t sum = 0;
  // Rows are taken in pairs, so an odd last row adds nothing: with rows = 5, row 4 is ignored.
  for (int r = 0; r + 1 < cur.rows; r += 2) {
    for (int c = 0; c < 8; ++c) sum += std::abs(p(r, c) - cur.At(r, c));
    for (int c = 8; c < 16; ++c) sum += std::abs(p(r + 1, c) - cur.At(r + 1, c));
  }
  // Half of the samples were summed; doubling brings the result to the scale of ExactSad.
  return 2 * sum;
}

// The closure keeps the pointer, not the samples, so the buffer must stay alive as long as the
// prediction is used.
inline Prediction FullSample(const uint8_t* p, int32_t s) {
  return [=](int r, int c) { return static_cast<int>(p[r * s + c]); };
}

enum class Averaging { Truncating, Rounding, FourSampleMean };

// Reads one extra column when h is set and one extra row when v is set, so the caller needs valid
// samples past the block on those sides.
inline Prediction HalfSample(const uint8_t* p, int32_t s, bool h, bool v, Averaging how) {
  return [=](int r, int c) {
    auto at = [&](int dr, int dc) { return static_cast<int>(p[(r + dr) * s + c + dc]); };
    const int dx = h ? 1 : 0, dy = v ? 1 : 0;
    // One formula covers all four cases because a zero dx or dy repeats samples: h alone gives (2a
    // + 2b + 2) >> 2, equal to Avg(a, b), and neither flag gives (4a + 2) >> 2 = a.
    if (how == Averaging::FourSampleMean) return Mean4(at(0, 0), at(0, dx), at(dy, 0), at(dy, dx));
    auto two = [&](int a, int b) { return how == Averaging::Rounding ? Avg(a, b) : Half(a, b); };
    // Pairs along the rows first. For rows 0 1 and 2 1, Avg gives Avg(1, 2) = 2, while pairing
    // down the columns would give Avg(1, 1) = 1.
    if (h && v) return two(two(at(0, 0), at(0, 1)), two(at(1, 0), at(1, 1)));
    if (h) return two(at(0, 0), at(0, 1));
    if (v) return two(at(0, 0), at(1, 0));
    return at(0, 0);
  };
}

inline int32_t Sad16x16(KernelLevel level, const Current& cur, const uint8_t* candidate) {
  if (level == KernelLevel::Plain) return CheckerboardSad(cur, FullSample(candidate, cur.stride));
  // Above Plain both blocks are read as packed 16x16, so cur.stride and cur.rows are ignored and
  // the candidate must be packed too.
  const Current packed{cur.block, 16, 16};
  if (level == KernelLevel::IntegerSse) return CheckerboardSad(packed, FullSample(candidate, 16));
  return ExactSad(packed, FullSample(candidate, 16));
}

// Unlike Sad16x16, keeps the caller's stride and row count at every level.
inline int32_t SadAny(KernelLevel level, const Current& cur, const uint8_t* candidate) {
  const Prediction p = FullSample(candidate, cur.stride);
  return level == KernelLevel::Plain ? CheckerboardSad(cur, p) : ExactSad(cur, p);
}

inline int32_t SadHalfPel(KernelLevel level, const Current& cur, const uint8_t* candidate, int h,
                          int v) {
  if (level == KernelLevel::Plain) {
    // At Plain a full-sample position gets the checkerboard sum and half-sample positions the
    // exact one, so costs compared across the two come from different sums.
    if (!h && !v) return CheckerboardSad(cur, FullSample(candidate, cur.stride));
    return ExactSad(cur, HalfSample(candidate, cur.stride, h, v, Averaging::Truncating));
  }
  return ExactSad(cur, HalfSample(candidate, cur.stride, h, v, Averaging::Rounding));
}

// At Plain each direction uses the four-sample mean, not the truncating average of SadHalfPel. The
// final mix of the two predictions rounds up at every level.
inline int32_t SadBidirectional(KernelLevel level, const Current& cur, const uint8_t* f,
                                const uint8_t* b, int fh, int fv, int bh, int bv) {
  const Averaging how =
      level == KernelLevel::Plain ? Averaging::FourSampleMean : Averaging::Rounding;
  const Prediction pf = HalfSample(f, cur.stride, fh, fv, how);
  const Prediction pb = HalfSample(b, cur.stride, bh, bv, how);
  return ExactSad(cur, [&](int r, int c) { return Avg(pf(r, c), pb(r, c)); });
}

struct Probe {
  int32_t cost;
  int32_t direction;
};

// Direction -1 stands for the first cost and 1 for the second; any other preferred value gives no
// bonus. The returned cost has the bonus taken off, and a tie goes to the first: 100 against 104
// with preferred 1 and bonus 4 is 100 each, giving {100, -1}.
inline Probe Decide(int32_t first, int32_t second, int32_t preferred, int32_t bonus) {
  if (preferred == -1) first -= bonus;
  if (preferred == 1) second -= bonus;
  return second < first ? Probe{second, 1} : Probe{first, -1};
}

// Starting at p - 1 with h set averages columns -1 and 0, the half sample to the left; starting at
// p gives the one to the right. Columns -1 to 16 must be readable.
inline Probe ProbeHorizontal(KernelLevel level, const Current& cur, const uint8_t* p,
                             int32_t preferred, int32_t bonus) {
  return Decide(SadHalfPel(level, cur, p - 1, 1, 0), SadHalfPel(level, cur, p, 1, 0), preferred,
                bonus);
}

// The same step up and down by half a row. h is passed through, so the probe can start from a
// horizontal half-sample position.
inline Probe ProbeVertical(KernelLevel level, const Current& cur, const uint8_t* p, int h,
                           int32_t preferred, int32_t bonus) {
  return Decide(SadHalfPel(level, cur, p - cur.stride, h, 1), SadHalfPel(level, cur, p, h, 1),
                preferred, bonus);
}

// Compares the whole rows above and below without a bonus; equal costs choose the one above.
inline Probe ProbeFullPel(KernelLevel level, const Current& cur, const uint8_t* p) {
  return Decide(SadAny(level, cur, p - cur.stride), SadAny(level, cur, p + cur.stride), 0, 0);
}

// Window searches. cost(x, y) of a candidate, the window nx by ny.
using CandidateCost = std::function<int32_t(int32_t x, int32_t y)>;

struct SearchResult {
  int32_t cost, x, y;
};

inline SearchResult Exhaustive(const CandidateCost& cost, int32_t nx, int32_t ny) {
  // A candidate must cost less than 16384 to be taken. EvenRowsCost reaches at most 32 * 255 =
  // 8160, so with it the first candidate always replaces this start; an empty window returns it
  // unchanged.
  SearchResult best{16384, 0, 0};
  for (int32_t y = 0; y < ny; ++y)
    for (int32_t x = 0; x < nx; ++x)
      if (cost(x, y) < best.cost) best = {cost(x, y), x, y};
  return best;
}

struct PredictedRule {
  // A negative threshold turns into a huge limit: -1 becomes 4294967295, so the predicted position
  // is accepted at once.
  int64_t exitAtMost;  // compared unsigned
  // Head start of the predicted position, taken off its cost before the scan.
  int32_t bias;
  bool zeroOnExit;
  // After a column that brings no improvement, the next one is skipped.
  bool skipColumns;
  bool rowPairs;  // the SSE2 slot 9 visit in row pairs
};

// Tries the predicted position first and scans the window only if its cost is above the limit. px
// and py are not checked against nx and ny, so cost must be valid there.
inline SearchResult Predicted(const CandidateCost& cost, int32_t nx, int32_t ny, int32_t px,
                              int32_t py, const PredictedRule& rule) {
  const int32_t start = cost(px, py);
  if (static_cast<uint32_t>(start) <= static_cast<uint32_t>(rule.exitAtMost)) {
    return {rule.zeroOnExit ? 0 : start, px, py};
  }
  // With a start of 100 and a bias of 4, another candidate must cost 95 or less to win. If none
  // does, the reduced 96 is what gets returned.
  SearchResult best{start - rule.bias, px, py};
  if (!rule.rowPairs) {
    for (int32_t y = 0; y < ny; ++y) {
      int32_t x = 0;
      while (x < nx) {
        const bool better = cost(x, y) < best.cost;
        if (better) best = {cost(x, y), x, y};
        // With nx = 6 and an improvement at column 2 alone, the visited columns are 0, 2, 3 and 5.
        x += (rule.skipColumns && !better) ? 2 : 1;
      }
    }
    return best;
  }
  for (int32_t y = 0; y < ny; y += 2) {
    // x = -1 marks a pair of rows in which nothing has been accepted yet.
    SearchResult pair{best.cost, -1, -1};
    for (int32_t x = 0; x < nx; ++x) {
      if (cost(x, y) < pair.cost) pair = {cost(x, y), x, y};
      // The lower row also wins ties, even against an earlier column, whereas the upper row needs
      // a strictly lower cost. The bound check lets an odd ny end with a single row.
      if (y + 1 < ny && cost(x, y + 1) <= pair.cost) pair = {cost(x, y + 1), x, y + 1};
    }
    // The <= above can fill pair with a cost merely equal to best, so the strict test here keeps
    // the earlier position.
    if (pair.x >= 0 && pair.cost < best.cost) best = pair;
  }
  return best;
}

// b(r, c) of the packed 8x8 reduced block.
inline int B(const uint8_t* block, int r, int c) { return block[8 * r + c]; }

// Compares block rows 0, 2, 4 and 6 with origin rows rowStep apart, so a candidate reads down to
// row y + 6 for step 2 and y + 12 for step 4.
inline CandidateCost EvenRowsCost(const uint8_t* origin, int32_t stride, const uint8_t* block,
                                  int rowStep) {
  return [=](int32_t x, int32_t y) {
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 8; ++i)
        sum += std::abs(origin[(y + rowStep * k) * stride + x + i] - B(block, 2 * k, i));
    return sum;
  };
}

inline CandidateCost Reduced4Cost(KernelLevel level, const uint8_t* origin, int32_t stride,
                                  const uint8_t* block) {
  // Reduced once up front and copied into the closure, so block is not read again after this
  // function returns; origin still is.
  int q[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int a = B(block, 2 * i, 2 * j), b = B(block, 2 * i, 2 * j + 1);
      const int c = B(block, 2 * i + 1, 2 * j), d = B(block, 2 * i + 1, 2 * j + 1);
      // The levels can differ by one: for 0, 0, 0, 1 Plain gives 0 and the nested averages give 1.
      q[i][j] = level == KernelLevel::Plain ? Mean4(a, b, c, d) : Avg(Avg(a, c), Avg(b, d));
    }
  }
  return [=](int32_t x, int32_t y) {
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) sum += std::abs(origin[(y + i) * stride + x + j] - q[i][j]);
    return sum;
  };
}

// Averages block rows in vertical pairs to four rows of eight, compared with four consecutive
// origin rows.
inline CandidateCost WideCost(const uint8_t* origin, int32_t stride, const uint8_t* block) {
  return [=](int32_t x, int32_t y) {
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j)
        sum += std::abs(origin[(y + i) * stride + x + j] -
                        Avg(B(block, 2 * i, j), B(block, 2 * i + 1, j)));
    return sum;
  };
}

inline SearchResult SearchWindow(KernelLevel level, const uint8_t* origin, const uint8_t* block,
                                 int32_t stride, int32_t nx, int32_t ny, int32_t px, int32_t py) {
  const CandidateCost cost = EvenRowsCost(origin, stride, block, 2);
  // Plain ignores the predicted position altogether.
  if (level == KernelLevel::Plain) return Exhaustive(cost, nx, ny);
  // These two levels report cost 0 on an early exit; the others report the real cost.
  const bool zero = level == KernelLevel::Sse2 || level == KernelLevel::Sse3;
  return Predicted(cost, nx, ny, px, py, PredictedRule{16, 4, zero, false, false});
}

// The threshold serves twice: with 100, a start of up to 100 exits, and a higher one goes into the
// scan with 50 taken off.
inline SearchResult SearchWindowReduced4(KernelLevel level, const uint8_t* origin,
                                         const uint8_t* block, int32_t stride, int32_t nx,
                                         int32_t ny, int32_t px, int32_t py, int32_t threshold) {
  const bool pairs = level == KernelLevel::Sse2 || level == KernelLevel::Sse3;
  return Predicted(
      Reduced4Cost(level, origin, stride, block), nx, ny, px, py,
      PredictedRule{static_cast<uint32_t>(threshold), threshold >> 1, false, false, pairs});
}

inline SearchResult SearchWindowReduced2(KernelLevel level, const uint8_t* origin,
                                         const uint8_t* block, int32_t stride, int32_t nx,
                                         int32_t ny, int32_t px, int32_t py) {
  const CandidateCost cost = EvenRowsCost(origin, stride, block, 4);
  if (level == KernelLevel::Plain) return Exhaustive(cost, nx, ny);
  return Predicted(cost, nx, ny, px, py, PredictedRule{16, 4, false, true, false});
}

inline SearchResult SearchWindowWide(KernelLevel level, const uint8_t* origin, const uint8_t* block,
                                     int32_t stride, int32_t nx, int32_t ny, int32_t px, int32_t py,
                                     int32_t threshold) {
  // No search at this level: the predicted position comes back with a fixed cost.
  if (level == KernelLevel::Plain) return {65535, px, py};
  return Predicted(
      WideCost(origin, stride, block), nx, ny, px, py,
      PredictedRule{static_cast<uint32_t>(threshold), threshold >> 1, false, false, false});
}

// One 2:1 output from a, b (a row) and c, d (the row below).
inline int Reduce2x2(KernelLevel level, int a, int b, int c, int d) {
  return level == KernelLevel::Plain ? Mean4(a, b, c, d) : Avg(Avg(a, c), Avg(b, d));
}

// Quarter-sample refinement: per-quarter sums of the four candidates and the choice.
struct Refinement {
  // Indexed 8 * lower half + 4 * right half + candidate. A quarter sums 64 differences, at most
  // 16320, so 16 bits suffice.
  uint16_t costs[16];
  int32_t cost, position;
};

inline Refinement Refine(const std::function<int(int r, int c, int k)>& candidate,
                         const Current& cur, int32_t position, int32_t preferred, int32_t bonus) {
  Refinement out{};
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 4; ++k)
        out.costs[8 * (r >= 8) + 4 * (c >= 8) + k] +=
            static_cast<uint16_t>(std::abs(candidate(r, c, k) - cur.At(r, c)));
  static const int kOffset[4] = {-2, -1, 1, 2};
  // Above the largest possible total, 4 * 16320 = 65280, so with a bonus of zero or more a
  // candidate always replaces the incoming position, which is not itself tried.
  out.cost = 65536;
  out.position = position;
  for (int k = 0; k < 4; ++k) {
    int32_t total = out.costs[k] + out.costs[4 + k] + out.costs[8 + k] + out.costs[12 + k];
    // The bonus lowers the total alone; the reported costs stay raw.
    if (position + kOffset[k] == preferred) total -= bonus;
    if (total < out.cost) out.cost = total, out.position = position + kOffset[k];
  }
  return out;
}

inline Refinement RefineHorizontal(const Current& cur, const uint8_t* ref, int32_t position,
                                   int32_t preferred, int32_t bonus) {
  return Refine(
      [&](int r, int c, int k) {
        const uint8_t* s = ref + r * cur.stride + c;
        // Quarter samples average the rounded half sample with the centre again: 10, 20, 31 give
        // hl = 15 and hr = 26, then candidates 15, 18, 23, 26.
        const int hl = Avg(s[-1], s[0]), hr = Avg(s[0], s[1]);
        const int values[4] = {hl, Avg(hl, s[0]), Avg(hr, s[0]), hr};
        return values[k];
      },
      cur, position, preferred, bonus);
}

inline Refinement RefineVertical(const Current& cur, const uint8_t* ref, int phase,
                                 int32_t position, int32_t preferred, int32_t bonus) {
  // Applies the horizontal quarter phase before any vertical averaging, so rounding happens in
  // that order. The vertical step then needs rows -1 to 16.
  auto g = [&](int r, int c) {
    const uint8_t* s = ref + r * cur.stride + c;
    switch (phase & 3) {
      case 1:
        return Avg(Avg(s[0], s[1]), s[0]);
      case 2:
        return Avg(s[0], s[1]);
      case 3:
        return Avg(Avg(s[0], s[1]), s[1]);
    }
    return static_cast<int>(s[0]);
  };
  return Refine(
      [&](int r, int c, int k) {
        const int hu = Avg(g(r - 1, c), g(r, c)), hd = Avg(g(r, c), g(r + 1, c));
        const int values[4] = {hu, Avg(hu, g(r, c)), Avg(hd, g(r, c)), hd};
        return values[k];
      },
      cur, position, preferred, bonus);
}

}  // namespace search_model
