// The temporal kernels against models of their rules: the integer SSE rule, the SSE2 member's
// own rule, the first picture's spatial rule, and the chroma filter, on random pictures with a
// random previous output, every threshold class, widths 720, 722 and 8 with odd widths between
// (the SIMD members' tails), extreme pictures of 0 and 255, and guard bytes.
#include <gtest/gtest.h>

#include <random>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"

namespace {

// Rounds halves up, as the SIMD byte average does: Avg(2, 3) is 3.
int Avg(int a, int b) { return (a + b + 1) >> 1; }
int Med(int a, int b, int c) {
  int v[3] = {a, b, c};
  std::sort(v, v + 3);
  return v[1];
}
// Keeps a correction up to t whole, then shrinks it linearly until it vanishes at 2 * t. With t =
// 20, a delta of 15 stays 15, 30 becomes 10, -30 becomes -10, and 40 or more becomes 0. With t = 0
// the result is always 0.
int Fold(int delta, int t) {
  if (std::abs(delta) <= t) return delta;
  const int kept = std::max(0, 2 * t - std::abs(delta));
  return delta > 0 ? kept : -kept;
}

struct Picture {
  int w, h;  // h rows filtered, with 2 rows above and 2 below
  std::vector<uint8_t> in, previous;
  // Row 0 is the first filtered row and r may run from -2 to h + 1. Nothing is clamped here, so
  // callers must keep x inside the row.
  int at(int x, int r) const { return in[size_t(r + 2) * w + x]; }
};

Picture Make(int w, int h, uint32_t seed, int spread, bool extremes = false) {
  std::mt19937 random(seed);
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * (h + 4)), std::vector<uint8_t>(size_t(w) * h)};
  for (auto& b : p.in) b = extremes ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random() % 256);
  // The previous output has no border rows, hence the offset of 2 * w into the input. Each byte
  // lies within spread of its input pixel, so spread decides how often the temporal gate opens;
  // spread 0 makes both equal.
  for (size_t i = 0; i < p.previous.size(); ++i)
    p.previous[i] = uint8_t(std::clamp(int(p.in[i + 2 * w]) + int(random() % (2 * spread + 1)) - spread, 0, 255));
  return p;
}

// Both rules first correct the pixel spatially, then pull the corrected value toward the previous
// output. They differ in what the distance is measured from, in how the weight is scaled and in
// how the product is rounded.
std::vector<uint8_t> Model(const Picture& p, TemporalThresholds t, bool sse2) {
  std::vector<uint8_t> out(p.previous.size());
  for (int r = 0; r < p.h; ++r)
    for (int x = 0; x < p.w; ++x) {
      const int c = p.at(x, r);
      // At the row ends the pixel itself stands in for the absent neighbour.
      const int l = p.at(std::max(x - 1, 0), r), rr = p.at(std::min(x + 1, p.w - 1), r);
      // With c = 100 and averages of 130 and 120 the median is 120, a delta of 20. A t1 of 20
      // keeps it and gives 120; a t1 of 8 folds it to 0 and leaves 100.
      const int value = c + Fold(Med(c, Avg(l, rr), Avg(p.at(x, r - 1), p.at(x, r + 1))) - c, t.t1);
      const int prev = p.previous[size_t(r) * p.w + x];
      int result;
      if (!sse2) {
        // The distance is taken from the raw pixel c, not from the corrected value.
        const int d = std::abs(c - prev), e = std::max(0, d - t.t2);
        // With t2 = 6 and t3 = 10 the slope is 128 / 10 = 12: d = 10 gives e = 4 and a weight of
        // 80, d = 16 still gives 8, and d = 17 is past the gate and gives 0.
        const int w = d > t.t2 + t.t3 ? 0 : std::max(0, 128 - e * (128 / t.t3));
        // The shift rounds down, also for negative products: 80 * -3 = -240 gives -1, while 80 * 3
        // = 240 gives 0.
        result = value + ((w * (prev - value)) >> 8);
      } else {
        // Here the distance starts from the corrected value, so the spatial step can change how
        // strongly the previous output counts.
        const int d = std::abs(value - prev), e = std::max(0, d - t.t2);
        // The weight reaches 0 by itself once e is t3, so no separate gate is needed. With t3 = 10
        // the factor is 3276: e = 4 gives 19656 >> 8 = 76, and e = 0 gives 127 rather than 128.
        const int w = (std::max(0, t.t3 - e) * (32768 / t.t3)) >> 8;
        const int product = w * (prev - value);
        // Rounds toward zero: a product of -228 gives 0, where the shift in the other branch would
        // give -1.
        result = value + (product >= 0 ? product / 256 : -(-product / 256));
      }
      out[size_t(r) * p.w + x] = uint8_t(std::clamp(result, 0, 255));
    }
  return out;
}

// Without a previous output only the spatial correction remains. The result needs no clamp,
// because the folded delta never exceeds the full one and so stays between c and m.
std::vector<uint8_t> FirstModel(const Picture& p, int t1, int uuDistance) {
  std::vector<uint8_t> out(p.previous.size());
  for (int r = 0; r < p.h; ++r)
    for (int x = 0; x < p.w; ++x) {
      const int c = p.at(x, r);
      const int h = Avg(p.at(std::max(x - 1, 0), r), p.at(std::min(x + 1, p.w - 1), r));
      const int v = Avg(p.at(x, r - 1), p.at(x, r + 1));
      int m;
      // The last eight columns use the plain median, which equals clamping c between h and v.
      // Elsewhere g can widen that range: with c = 100, h = 110, v = 120 and g = 90 the pixel
      // stays 100, while the median would give 110.
      if (x < p.w - 8) {
        const int g = Avg(p.at(x, r - uuDistance), p.at(x, r + 2));
        m = std::clamp(c, std::min({h, v, g}), std::max({h, v, g}));
      } else {
        m = Med(c, h, v);
      }
      out[size_t(r) * p.w + x] = uint8_t(c + Fold(m - c, t1));
    }
  return out;
}

// t3 of 43 and 50 (floor(128 / t3) = 2) leave weights above 0 just past the gate t2 + t3, so only
// the gate sets them to 0 there.
const TemporalThresholds kThresholds[] = {{1, 2, 5}, {8, 6, 10}, {40, 30, 25}, {127, 64, 63}, {20, 10, 50}, {30, 20, 43}};

TEST(TemporalFilter, BothLevelsMatchTheirRules) {
  for (bool sse2 : {false, true})
    for (int w : {720, 722, 723, 33, 24, 17, 9, 8})
      for (const TemporalThresholds& t : kThresholds)
        for (int spread : {3, 40, 255, -255}) {
          // The sign of spread is only a flag: -255 asks for a picture of 0 and 255 with a spread
          // of 255.
          Picture p = Make(w, 6, uint32_t(w + t.t1 + spread), std::abs(spread), spread < 0);
          std::vector<uint8_t> out(p.previous.size() + 16, 0xEE), reference = p.previous;
          // The input pointer skips the two border rows, so rows above and below the filtered ones
          // can be read.
          const TemporalRows rows = {out.data(), w, reference.data(), w, p.in.data() + 2 * w, w, w, 6, false, 2, 2};
          (sse2 ? TemporalFilterSse2 : TemporalFilterIsse)(rows, t);
          const std::vector<uint8_t> expected = Model(p, t, sse2);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
              << (sse2 ? "sse2" : "isse") << " width " << w << " t1 " << t.t1 << " spread " << spread;
          // The filter also writes its result into the reference, which then serves as the
          // previous output of the next picture. That is why each case starts from a fresh copy.
          ASSERT_EQ(reference, expected);
          ASSERT_EQ(out[expected.size()], 0xEE);
        }
}

TEST(TemporalFilter, FirstPictureTakesTheSpatialRule) {
  for (bool sse2 : {false, true})
    for (int w : {720, 723, 24, 17})
      for (int uu : {1, 2}) {
        Picture p = Make(w, 6, uint32_t(w + uu), 10);
        // The reference starts as zeros, and FirstModel never looks at a previous output, so any
        // influence of the reference would show as a mismatch.
        std::vector<uint8_t> out(p.previous.size()), reference(p.previous.size());
        const TemporalRows rows = {out.data(), w, reference.data(), w, p.in.data() + 2 * w, w, w, 6, true, uu, 2};
        (sse2 ? TemporalFilterSse2 : TemporalFilterIsse)(rows, {20, 6, 10});
        EXPECT_EQ(out, FirstModel(p, 20, uu)) << w << " " << uu;
        EXPECT_EQ(reference, out);
      }
}

// Each output moves at most halfway from its corrected value toward the previous output.
TEST(TemporalFilter, MovesAtMostHalfway) {
  Picture p = Make(720, 6, 3, 20);
  std::vector<uint8_t> out(p.previous.size()), reference = p.previous;
  const TemporalRows rows = {out.data(), 720, reference.data(), 720, p.in.data() + 2 * 720, 720, 720, 6, false, 2, 2};
  TemporalFilterIsse(rows, {0, 2, 5});  // t1 0: the corrected value is c itself
  for (int r = 0; r < 6; ++r)
    for (int x = 0; x < 720; ++x) {
      const int c = p.at(x, r), prev = p.previous[size_t(r) * 720 + x], o = out[size_t(r) * 720 + x];
      // The + 1 allows for the shift rounding down: a difference of -1 at weight 128 gives -128 >>
      // 8 = -1, a whole step.
      ASSERT_LE(std::abs(o - c), (std::abs(prev - c) + 1) / 2) << x;
      if (std::abs(prev - c) > 7) {
        ASSERT_EQ(o, c) << x;  // past t2 + t3: the new value at once
      }
    }
}

std::vector<uint8_t> ChromaModel(const Picture& p, int t, int gate) {
  std::vector<uint8_t> out(p.previous.size());
  // Only whole groups of eight columns are filtered and the rest are copied: 361 filters 360
  // columns, and 4 filters none.
  const int groups = p.w & ~7;
  for (int r = 0; r < p.h; ++r)
    for (int x = 0; x < p.w; ++x) {
      const int c = p.at(x, r), prev = p.previous[size_t(r) * p.w + x];
      int v = c;
      if (x < groups) {
        // The last filtered column averages with itself, even when copied columns follow it.
        const int a = Avg(c, x + 1 < groups ? p.at(x + 1, r) : c);
        const bool moved = std::abs(c - prev) > gate;
        // Before the last group the spatial change is folded first and then averaged with prev. In
        // the last group the threshold judges the combined result. With c = 100, a = 104, prev =
        // 80, t = 5 and gate = 20, the first way gives 92; the second also reaches 92, but that is
        // 8 away from c, so c stays.
        if (x < groups - 8) {
          const int f = c + Fold(a - c, t);
          v = moved ? f : Avg(f, prev);
        } else {
          const int y = moved ? a : Avg(a, prev);
          v = std::abs(y - c) > t ? c : y;
        }
      }
      out[size_t(r) * p.w + x] = uint8_t(v);
    }
  return out;
}

TEST(TemporalChromaFilter, MatchesTheRule) {
  for (int w : {360, 361, 367, 17, 12, 4})
    for (int t : {0, 5, 63})
      for (int gate : {2, 20, 65}) {
        // A gate of 65 also selects the picture of 0 and 255.
        Picture p = Make(w, 3, uint32_t(w + t + gate), 30, gate == 65);
        std::vector<uint8_t> out(p.previous.size()), reference = p.previous;
        const TemporalRows rows = {out.data(), w, reference.data(), w, p.in.data() + 2 * w, w, w, 3, false, 1, 1};
        TemporalChromaFilter(rows, t, gate);
        ASSERT_EQ(out, ChromaModel(p, t, gate)) << w << " " << t << " " << gate;
        ASSERT_EQ(reference, out);
      }
}

// At a region's top (u trails by 0 rows) and at the picture's bottom (no row readable below:
// d and dd stop at the last row), nothing outside the rows is read.
TEST(TemporalFilter, RegionEdgesReadOnlyTheirRows) {
  for (bool sse2 : {false, true})
    for (bool first : {false, true}) {
      // 45 is no multiple of 8 or 16, so the row tails are covered at the edges too.
      const int w = 45, h = 5;
      Picture p = Make(w, h, 77, 20);
      // Only the h rows themselves, in a tight buffer: reading outside would be caught by the
      // sanitizer build, and the model reads the rows clamped.
      std::vector<uint8_t> rows(p.in.begin() + 2 * w, p.in.begin() + (h + 2) * w);
      std::vector<uint8_t> out(rows.size()), reference = p.previous;
      const TemporalRows r = {out.data(), w, reference.data(), w, rows.data(), w, w, h, first, 0, 0, 0};
      (sse2 ? TemporalFilterSse2 : TemporalFilterIsse)(r, {20, 6, 10});
      for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
          auto at = [&](int xx, int rr) { return int(rows[size_t(std::clamp(rr, 0, h - 1)) * w + xx]); };
          const int c = at(x, row), l = at(std::max(x - 1, 0), row), rr = at(std::min(x + 1, w - 1), row);
          // u trails by 0 rows, so the pixel's own row stands in for the one above on every row,
          // not just the first. d repeats the last row at the bottom.
          const int u = at(x, row), d = at(x, row + 1);
          int want;
          if (first) {
            const int hh = Avg(l, rr), v = Avg(u, d);
            int m;
            if (x < w - 8) {
              const int g = Avg(at(x, row), at(x, row + 2));
              m = std::clamp(c, std::min({hh, v, g}), std::max({hh, v, g}));
            } else {
              m = Med(c, hh, v);
            }
            want = c + Fold(m - c, 20);
          } else {
            const int value = c + Fold(Med(c, Avg(l, rr), Avg(u, d)) - c, 20);
            const int prev = p.previous[size_t(row) * w + x];
            if (!sse2) {
              const int dist = std::abs(c - prev), e = std::max(0, dist - 6);
              // The thresholds {20, 6, 10} are written out: the gate is 6 + 10 = 16 and the slope
              // 128 / 10 = 12.
              const int wt = dist > 16 ? 0 : std::max(0, 128 - e * (128 / 10));
              want = value + ((wt * (prev - value)) >> 8);
            } else {
              const int dist = std::abs(value - prev), e = std::max(0, dist - 6);
              const int wt = (std::max(0, 10 - e) * (32768 / 10)) >> 8;
              // Integer division already rounds toward zero, which matches the two-sided form in
              // Model.
              want = value + wt * (prev - value) / 256;
            }
          }
          ASSERT_EQ(out[size_t(row) * w + x], want) << sse2 << first << " " << row << " " << x;
        }
    }
}

TEST(TemporalChromaFilter, FirstPicture) {
  Picture p = Make(40, 2, 8, 0);
  std::vector<uint8_t> out(p.previous.size()), reference(p.previous.size());
  const TemporalRows rows = {out.data(), 40, reference.data(), 40, p.in.data() + 80, 40, 40, 2, true, 1, 1};
  TemporalChromaFilter(rows, 10, 5);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 40; ++x) {
      const int c = p.at(x, r), a = x + 1 < 40 ? Avg(c, p.at(x + 1, r)) : c;
      // For a first picture the threshold cuts off rather than folds, across the whole row: with a
      // limit of 10, a change of 12 is dropped entirely, where Fold would keep 8.
      ASSERT_EQ(out[r * 40 + x], std::abs(a - c) > 10 ? c : a) << x;
    }
}

}  // namespace
