// The motion-compensated stage's block operations against models of their rules: block sums of
// absolute differences, the window search (first minimum wins), the refinement's order and early
// exit, the 2 x 2 decimation at odd widths, the block blend with its edge columns, and the first
// picture's rule with the pointers of a region's first band.
#include <gtest/gtest.h>

#include <random>

#include "filters/noise_reduction/engine/noise_reducer.h"
#include "noise_models.h"

namespace {

using nr_models::Avg;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

int Sad(const uint8_t* a, int ap, const uint8_t* b, int bp) {
  int s = 0;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) s += std::abs(a[r * ap + x] - b[r * bp + x]);
  return s;
}

TEST(MotionKernels, BlockSadIncludingExtremes) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<uint8_t> a = RandomBytes(8 * 24, seed), b = RandomBytes(8 * 40, seed + 10);
    EXPECT_EQ(BlockSad8x8(a.data() + 3, 24, b.data() + 5, 40), uint32_t(Sad(a.data() + 3, 24, b.data() + 5, 40)));
  }
  const std::vector<uint8_t> zeros(64, 0), full(64, 255);
  EXPECT_EQ(BlockSad8x8(zeros.data(), 8, full.data(), 8), 64u * 255u);
}

TEST(MotionKernels, WindowSearchFindsTheFirstMinimum) {
  std::vector<uint8_t> picture = RandomBytes(64 * 64, 7);
  std::vector<uint8_t> block(64);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) block[r * 8 + x] = picture[(20 + r) * 64 + 13 + x];
  BlockPosition p = SearchBlockWindow(block.data(), 8, picture.data(), 64, 8, 18, 16, 24);
  EXPECT_EQ(p.x, 13);
  EXPECT_EQ(p.y, 20);
  // A flat picture: every position ties, the first one tried wins.
  const std::vector<uint8_t> flat(64 * 64, 90);
  p = SearchBlockWindow(block.data(), 8, flat.data(), 64, 4, 9, 3, 7);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 3);
  // Model over random windows.
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<uint8_t> b = RandomBytes(8 * 16, 100 + trial);
    const int xa = trial % 7, xb = xa + trial % 5, ya = trial % 3, yb = ya + trial % 6;
    int best = 1 << 30, bx = xa, by = ya;
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        const int s = Sad(b.data(), 16, picture.data() + y * 64 + x, 64);
        if (s < best) best = s, bx = x, by = y;
      }
    p = SearchBlockWindow(b.data(), 16, picture.data(), 64, xa, xb, ya, yb);
    ASSERT_EQ(p.x, bx) << trial;
    ASSERT_EQ(p.y, by) << trial;
  }
}

// The refinement's model: x - 1, x + 1 from the start column, then y - 1, y + 1 in the best
// column so far, within the limits, stopping once the best sum is below the threshold.
BlockPosition RefineModel(const uint8_t* block, int bp, const uint8_t* ref, int rp, BlockPosition s, int lx, int ly,
                          int t) {
  BlockPosition best = s;
  int bestSum = Sad(block, bp, ref + s.y * rp + s.x, rp);
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  for (int i = 0; i < 4; ++i) {
    if (bestSum < t) break;
    BlockPosition at = {(i < 2 ? s.x : best.x) + dx[i], s.y + dy[i]};
    if (at.x < 0 || at.x > lx || at.y < 0 || at.y > ly) continue;
    const int sum = Sad(block, bp, ref + at.y * rp + at.x, rp);
    if (sum < bestSum) bestSum = sum, best = at;
  }
  return best;
}

TEST(MotionKernels, RefineBlockFollowsItsOrder) {
  const std::vector<uint8_t> ref = RandomBytes(48 * 48, 11);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<uint8_t> block = RandomBytes(64, 200 + trial);
    const BlockPosition start = {trial % 12, (trial / 3) % 12};
    const int threshold = trial % 4 == 0 ? -40 : trial % 4 == 1 ? 0 : trial % 4 == 2 ? 5000 : 9000;
    const BlockPosition got = RefineBlock(block.data(), 8, ref.data(), 48, start, 10, 9, threshold);
    const BlockPosition want = RefineModel(block.data(), 8, ref.data(), 48, start, 10, 9, threshold);
    ASSERT_EQ(got.x, want.x) << trial;
    ASSERT_EQ(got.y, want.y) << trial;
  }
  // A perfect match at the start returns at once when the threshold is above 0.
  std::vector<uint8_t> block(64);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) block[r * 8 + x] = ref[(5 + r) * 48 + 6 + x];
  const BlockPosition p = RefineBlock(block.data(), 8, ref.data(), 48, {6, 5}, 20, 20, 1);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 5);
}

TEST(MotionKernels, DecimationAveragesVerticalPairsFirst) {
  for (int columns : {1, 7, 8, 13, 16, 360}) {
    const int pitch = 2 * columns + 5;
    const std::vector<uint8_t> in = RandomBytes(size_t(pitch) * 8, columns);
    std::vector<uint8_t> out(size_t(columns + 3) * 4, 0xEE);
    DecimateRows(out.data(), columns + 3, in.data(), pitch, columns, 4);
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < columns; ++x) {
        const uint8_t* a = &in[size_t(2 * r) * pitch + 2 * x];
        ASSERT_EQ(out[size_t(r) * (columns + 3) + x], Avg(Avg(a[0], a[pitch]), Avg(a[1], a[pitch + 1])))
            << columns << " " << r << " " << x;
      }
      for (int x = columns; x < columns + 3; ++x) ASSERT_EQ(out[size_t(r) * (columns + 3) + x], 0xEE);
    }
  }
  // a = 0, b = 2 above e = 1, f = 1: vertical means first give avg(1, 2) = 2, horizontal means
  // first would give avg(1, 1) = 1.
  const uint8_t square[4] = {0, 2, 1, 1};
  uint8_t one = 0xEE;
  DecimateRows(&one, 1, square, 2, 1, 1);
  EXPECT_EQ(one, 2);
}

int Fold(int delta, int t) {
  if (std::abs(delta) <= t) return delta;
  const int kept = std::max(0, 2 * t - std::abs(delta));
  return delta > 0 ? kept : -kept;
}

TEST(MotionKernels, BlendBlockMatchesTheRule) {
  const int pitch = 40;
  for (int trial = 0; trial < 24; ++trial) {
    const std::vector<uint8_t> picture = RandomBytes(size_t(pitch) * 12, 300 + trial);
    std::vector<uint8_t> match = picture;
    std::mt19937 random(trial);
    for (auto& b : match) b = uint8_t(std::clamp(int(b) + int(random() % 41) - 20, 0, 255));
    const bool firstColumn = trial % 3 == 0;
    const int lastColumn = trial % 3 == 1 ? 7 : 8;
    const int uDistance = trial % 2, gate = 5 + trial * 3, t1 = 1 + trial * 2;
    const int bx = firstColumn ? 0 : 8, by = 2;
    const uint8_t* current = picture.data() + by * pitch + bx;
    const uint8_t* below = current + 8 * pitch;
    std::vector<uint8_t> out(size_t(pitch) * 12, 0xEE), target(size_t(pitch) * 12, 0xEE);
    BlendBlock(out.data() + by * pitch + bx, pitch, target.data() + by * pitch + bx, pitch, current, pitch, uDistance,
               below, match.data() + by * pitch + bx, pitch, gate, t1, firstColumn, lastColumn);
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) {
        const uint8_t* c = current + r * pitch;
        const uint8_t* u = c - uDistance * pitch;
        const uint8_t* d = c + pitch;
        int want;
        if (x == 0 && firstColumn) {
          want = c[0];
        } else {
          const int l = c[x - 1], rr = x == lastColumn ? c[x] : c[x + 1];
          const int value = c[x] + Fold(nr_models::Median3(c[x], Avg(l, rr), Avg(u[x], d[x])) - c[x], t1);
          const int p = match[size_t(by + r) * pitch + bx + x];
          want = std::abs(c[x] - p) <= gate ? Avg(value, p) : value;
        }
        ASSERT_EQ(out[size_t(by + r) * pitch + bx + x], want) << trial << " " << r << " " << x;
        ASSERT_EQ(target[size_t(by + r) * pitch + bx + x], want);
      }
    ASSERT_EQ(out[size_t(by) * pitch + bx + 8], 0xEE);
  }
}

TEST(MotionFilterThresholds, FromStrengthAndEstimate) {
  TemporalThresholds t = MotionFilterThresholds(80, 20);  // 1600
  EXPECT_EQ(t.t1, (1600 >> 7) + 1);
  EXPECT_EQ(t.t2, (1600 >> 8) + 1);
  EXPECT_EQ(t.t3, 14);
  t = MotionFilterThresholds(255, 127);  // caps: t1 64, t2 96, t3 lowered to 31
  EXPECT_EQ(t.t1, 64);
  EXPECT_EQ(t.t2, 96);
  EXPECT_EQ(t.t3, 31);
  t = MotionFilterThresholds(10, -1);  // a negative estimate shifts as unsigned: the caps, t3 = 3
  EXPECT_EQ(t.t1, 64);
  EXPECT_EQ(t.t2, 96);
  EXPECT_EQ(t.t3, 3);
}

}  // namespace
