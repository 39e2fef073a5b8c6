// The documented worked numbers of the motion-search operations, one table of cases
// per topic (SADs and probes, bidirectional SAD, window searches, decimation, quarter-sample
// refinement, level choice), each case run at the levels it names when this processor runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace {

// Feeds small hand-built pictures to the kernel table of each level and compares costs, positions
// and output bytes with numbers worked out by hand. Most tests hold a list of cases; RunCases
// calls a case's check once for each level that the case names and this process can run. A check
// builds its own buffers in a Scene, Window or RefineScene, or directly, binds them to that
// level's table and calls through the table, so cases share no mutable state and their order does
// not matter. Where levels round or scan differently, the expected value is chosen by level inside
// the check. The last test instead checks how a feature word selects a level and that the created
// objects use the selected table.
constexpr int32_t kStride = 48;

// The true argument keeps Sse3 in the list. The answer follows the feature word of the process, so
// a forced lower word makes the higher levels drop out here without a failure.
bool Runs(KernelLevel level) {
  const auto levels = RunnableLevels(true);
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

const std::vector<KernelLevel> kEvery = {KernelLevel::Plain, KernelLevel::IntegerSse,
                                         KernelLevel::Sse2, KernelLevel::Sse3};
// For cases whose numbers do not hold at Plain, which measures half the samples in Sad16x16Any,
// truncates half-sample averages and has no start bonus for a predicted position to rely on here.
const std::vector<KernelLevel> kAbovePlain = {KernelLevel::IntegerSse, KernelLevel::Sse2,
                                              KernelLevel::Sse3};
const std::vector<KernelLevel> kPairedLevels = {KernelLevel::Sse2, KernelLevel::Sse3};

// The check receives the level so that it can both fetch that level's table and pick an expected
// value that differs between levels.
struct Case {
  std::string name;
  std::vector<KernelLevel> levels;
  std::function<void(KernelLevel)> check;
};

// The trace lives until the check returns, so every failure inside it carries the case name and
// the level. A failed ASSERT leaves only the current check; the remaining levels and cases still
// run.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (KernelLevel level : c.levels) {
      if (!Runs(level)) continue;
      SCOPED_TRACE(c.name + " at " + KernelLevelName(level));
      c.check(level);
    }
  }
}

// A 16-wide current block and a reference plane, both at kStride, with margins on every side.
struct Scene {
  // Twenty rows hold the 16 block rows with two spare rows above and below. Like all guarded
  // buffers it starts filled with the guard value 0xA5, so a case must write every sample that its
  // expected number depends on.
  GuardedBuffer current{20 * kStride};
  GuardedBuffer plane{40 * kStride};
  // The block starts 2 * 48 + 16 = 112 bytes into a 64-byte aligned area and the stride is 48, so
  // each block row begins on a 16-byte boundary.
  uint8_t* Cur(int r = 0, int c = 0) { return current.data() + (2 + r) * kStride + 16 + c; }
  // Row and column are relative to the candidate at (0, 0) and may be negative: r may go down to
  // -8 and c to -16 before the address leaves the area or its row.
  uint8_t* At(int r, int c) { return plane.data() + (8 + r) * kStride + 16 + c; }
  // The object points into this scene, so the scene must outlive it, and refilling the current
  // block later changes what the next call measures.
  MotionSearchKernels Object(KernelLevel level, int32_t rows = 16) {
    return MotionSearchObject(level, Cur(), kStride, rows);
  }
};

TEST(MotionSearchWorkedNumbers, SadsAndProbes) {
  const std::vector<Case> cases = {
      {"a candidate equal to the current block costs 0", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.plane.Fill(77);
         s.current.Fill(77);
         // The diagonal 0, 3, .. 45 is the same in both pictures. On flat 77s alone, a read
         // displaced by a row or a column would still cost 0; with the diagonal it does not.
         for (int r = 0; r < 16; ++r)
           s.Cur(r)[r] = static_cast<uint8_t>(3 * r), s.At(r, 0)[r] = static_cast<uint8_t>(3 * r);
         const MotionSearchKernels k = s.Object(level);
         EXPECT_EQ(k.table->Sad16x16Any(&k, s.At(0, 0)), 0);
         EXPECT_EQ(k.table->Sad16x16Prefetch(&k, s.At(0, 0)), 0);
         EXPECT_EQ(k.table->SadHalfPel(&k, s.At(0, 0), 0, 0), 0);
         GuardedBuffer packed(256);
         packed.Fill(9);
         const MotionSearchKernels p = MotionSearchObject(level, packed.data(), 16, 16);
         EXPECT_EQ(p.table->Sad16x16(&p, packed.data()), 0);
       }},
      {"Sad16x16 reads both packed blocks as 16-byte rows whatever the stride says",
       {KernelLevel::Sse2, KernelLevel::Sse3},
       [](KernelLevel level) {
         GuardedBuffer a(256), b(256);
         a.Fill(0);
         b.Fill(0);
         for (int r = 0; r < 16; ++r) b[16 * r + r] = 3;  // one sample of each packed row
         // The object claims stride 64 and 4 rows on purpose. Sixteen packed rows give 16 * 3 =
         // 48, while honouring the 4 rows would give only 12.
         const MotionSearchKernels k = MotionSearchObject(level, a.data(), 64, 4);
         EXPECT_EQ(k.table->Sad16x16(&k, b.data()), 48);
       }},
      {"the bidirectional SAD of packed blocks at stride 16 reads 16 consecutive rows", kEvery,
       [](KernelLevel level) {
         GuardedBuffer cur(256), f(256), b(256);
         cur.Fill(0);
         f.Fill(2);
         b.Fill(4);  // every prediction is 3
         const MotionSearchKernels k = MotionSearchObject(level, cur.data(), 16, 16);
         EXPECT_EQ(k.table->SadBidirectional(&k, f.data(), b.data(), 0, 0, 0, 0), 3 * 256);
       }},
      {"255s against 0s cost 65280 for 16 rows", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(255);
         s.plane.Fill(0);
         const MotionSearchKernels k = s.Object(level);
         // 256 * 255 = 65280 is the largest cost of a 16 by 16 block; it fits 16 unsigned bits but
         // not 16 signed ones. The plain level reaches it by doubling 128 measured samples.
         EXPECT_EQ(k.table->Sad16x16Any(&k, s.At(0, 0)), 65280);
       }},
      {"differences off the checkerboard cost 0 only at the plain level", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(50);
         s.plane.Fill(50);
         // The raised samples are the right half of even rows and the left half of odd rows, 8 in
         // each row. Measuring all 256 samples gives 128 * 10 = 1280; the plain level measures
         // just the other halves and sees no difference.
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 16; ++c)
             if ((r % 2 == 0) == (c >= 8)) s.At(r, c)[0] = 60;
         const MotionSearchKernels k = s.Object(level);
         EXPECT_EQ(k.table->Sad16x16Any(&k, s.At(0, 0)), level == KernelLevel::Plain ? 0 : 1280);
       }},
      {"SadHalfPel with h = 5 is the horizontal half sample", kAbovePlain,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(11);
         // Column 16 is needed as the right neighbour of column 15. Without it the last average
         // would take in the fill value 0xA5 and the cost would not be 0.
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 17; ++c) s.At(r, c)[0] = static_cast<uint8_t>(c % 2 ? 12 : 9);
         const MotionSearchKernels k = s.Object(level);
         // avg(9, 12) = avg(12, 9) = 11 everywhere.
         EXPECT_EQ(k.table->SadHalfPel(&k, s.At(0, 0), 5, 0), 0);
         // Phases 5 and 1 must agree: above the plain level the horizontal argument acts as a
         // flag, not as a distance.
         EXPECT_EQ(k.table->SadHalfPel(&k, s.At(0, 0), 1, 0), 0);
       }},
      {"the plain level truncates its half-sample averages",
       {KernelLevel::Plain},
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(11);
         for (int r = 0; r < 17; ++r)
           for (int c = 0; c < 17; ++c) s.At(r, c)[0] = static_cast<uint8_t>(c % 2 ? 12 : 9);
         const MotionSearchKernels k = s.Object(level);
         // (9 >> 1) + (12 >> 1) = 10.
         EXPECT_EQ(k.table->SadHalfPel(&k, s.At(0, 0), 1, 0), 256);
       }},
      {"equal probe costs give direction -1", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(20);
         s.plane.Fill(30);
         const MotionSearchKernels k = s.Object(level);
         // Direction starts at 0, which is neither answer, so the -1 below must have been written
         // by the probe.
         int32_t direction = 0;
         EXPECT_EQ(k.table->ProbeHalfPelHorizontal(&k, s.At(0, 0), &direction, 0, 100), 2560);
         EXPECT_EQ(direction, -1);
         // A bonus counts only when the argument before it names one of the two directions. 0 and
         // 2 name neither; had the 100 been granted, the result would be 2460 instead of 2560.
         EXPECT_EQ(k.table->ProbeHalfPelHorizontal(&k, s.At(0, 0), &direction, 2, 100), 2560);
         EXPECT_EQ(direction, -1);
         EXPECT_EQ(k.table->ProbeHalfPelVertical(&k, s.At(0, 0), 1, &direction, 0, 0), 2560);
         EXPECT_EQ(direction, -1);
         EXPECT_EQ(k.table->ProbeFullPelVertical(&k, s.At(0, 0), &direction), 2560);
         EXPECT_EQ(direction, -1);
       }},
      {"a bonus larger than the cost gives a negative result", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(20);
         s.plane.Fill(30);
         const MotionSearchKernels k = s.Object(level);
         int32_t direction = 0;
         // The bonus is taken off the cost of the named direction before the two are compared:
         // 2560 - 3000 = -440 beats the other side's 2560. The result is signed and is not clamped
         // at 0, so callers must not read it as unsigned.
         EXPECT_EQ(k.table->ProbeHalfPelHorizontal(&k, s.At(0, 0), &direction, 1, 3000), -440);
         EXPECT_EQ(direction, 1);
         EXPECT_EQ(k.table->ProbeHalfPelVertical(&k, s.At(0, 0), 0, &direction, -1, 2561), -1);
         EXPECT_EQ(direction, -1);
       }},
      {"the full-sample probe prefers the row above and takes no bonus", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(20);
         s.plane.Fill(20);
         // The candidate one row up covers plane rows -1 to 14 and the one a row down covers rows
         // 1 to 16. Each therefore takes in exactly one raised row, and the two tie.
         for (int c = 0; c < 16; ++c) s.At(-1, c)[0] = 21, s.At(16, c)[0] = 21;  // both off by 16
         const MotionSearchKernels k = s.Object(level);
         int32_t direction = 0;
         const int32_t cost = k.table->ProbeFullPelVertical(&k, s.At(0, 0), &direction);
         EXPECT_EQ(direction, -1);
         EXPECT_EQ(cost, 16);  // the checkerboard meets half the differing samples, doubled
       }},
  };
  RunCases(cases);
}

TEST(MotionSearchWorkedNumbers, BidirectionalSad) {
  const std::vector<Case> cases = {
      {"all phases 0 average the two candidates rounding up", kEvery,
       [](KernelLevel level) {
         Scene s;
         s.current.Fill(5);
         // The second candidate begins at buffer column 36, so from c = 12 its samples run into
         // columns 0 to 3 of the next buffer row. That stays clear of the first candidate's
         // columns 16 to 31, and a 16-byte read from the same address meets the same bytes.
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 16; ++c) s.At(r, c)[0] = 4, s.At(r, c + 20)[0] = 7;  // avg 6
         const MotionSearchKernels k = s.Object(level);
         // (4 + 7 + 1) >> 1 = 6 is 1 away from 5 in all 256 samples. The plain level rounds up
         // here too, although it truncates its half-sample averages; truncated halves 2 + 3 = 5
         // would cost 0.
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(0, 0), s.At(0, 20), 0, 0, 0, 0), 256);
       }},
      {"p1 = p2 at phase 0 equals Sad16x16Any", kAbovePlain,
       [](KernelLevel level) {
         Scene s;
         std::mt19937 random(5);
         s.current.Randomize(random);
         s.plane.Randomize(random);
         const MotionSearchKernels k = s.Object(level);
         // avg(x, x) = x, so the prediction is the candidate itself. The equality is not asked of
         // the plain level, where Sad16x16Any covers only half the samples.
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(1, 2), s.At(1, 2), 0, 0, 0, 0),
                   k.table->Sad16x16Any(&k, s.At(1, 2)));
       }},
      {"exchanging the predictions and flags 7 and -1 change nothing", kEvery,
       [](KernelLevel level) {
         Scene s;
         std::mt19937 random(6);
         s.current.Randomize(random);
         s.plane.Randomize(random);
         const MotionSearchKernels k = s.Object(level);
         // The first pair of flags belongs to the first candidate and the second pair to the
         // second, so the flags must move along when the candidates are exchanged. 7 and -1 then
         // count the same as 1.
         const int32_t a = k.table->SadBidirectional(&k, s.At(0, 0), s.At(3, 5), 1, 1, 0, 0);
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(3, 5), s.At(0, 0), 0, 0, 1, 1), a);
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(0, 0), s.At(3, 5), 7, -1, 0, 0), a);
       }},
      {"0 and 1 average to 1: 16 per row against 0s, 0 against 1s", kEvery,
       [](KernelLevel level) {
         Scene s;
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 16; ++c) s.At(r, c)[0] = 0, s.At(r, c + 20)[0] = 1;
         s.current.Fill(0);
         MotionSearchKernels k = s.Object(level);
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(0, 0), s.At(0, 20), 0, 0, 0, 0), 256);
         // The object made above sees the new samples because it refers to the buffer. Rounding
         // down would turn the two results round: 0 against 0s and 256 against 1s.
         s.current.Fill(1);
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(0, 0), s.At(0, 20), 0, 0, 0, 0), 0);
       }},
      {"a diagonal over 0, 0 / 0, 1 is 1 above the plain level and 0 at it", kEvery,
       [](KernelLevel level) {
         // Rows 0 and 2 of the forward candidate are 0, row 1 alternates 0, 1: every diagonal
         // sample sees three 0s and one 1.
         Scene s;
         s.plane.Fill(0);
         // Seventeen columns are set because the diagonal of column 15 also reads column 16. Both
         // predicted rows use row 1, one as its lower and the other as its upper neighbour.
         for (int c = 0; c < 17; ++c) s.At(1, c)[0] = static_cast<uint8_t>(c % 2);
         s.current.Fill(0);
         const MotionSearchKernels k = s.Object(level, 2);
         // Above the plain level, averaging in pairs rounds up twice: avg(0, 0) = 0 and avg(0, 1)
         // = 1, then avg(0, 1) = 1. The backward 0 leaves avg(1, 0) = 1, and 2 rows of 16 make 32.
         // A single rounding of the four samples, (1 + 2) >> 2, would be 0.
         EXPECT_EQ(k.table->SadBidirectional(&k, s.At(0, 0), s.At(10, 0), 1, 1, 0, 0),
                   level == KernelLevel::Plain ? 0 : 32);
       }},
  };
  RunCases(cases);
}

// A reduced block and a plane whose candidate costs are set by hand: every candidate of the
// window costs `base` except the listed ones.
struct Window {
  GuardedBuffer block{64};
  GuardedBuffer plane{32 * 32};
  static constexpr int32_t kPlaneStride = 32;
  // Both areas must be cleared, since a guarded buffer starts as 0xA5 bytes; with zeros, one
  // sample set in the block is the whole cost of each candidate.
  Window() {
    block.Fill(0);
    plane.Fill(0);
  }
  // Candidate (0, 0) lies two rows and two columns inside the plane. Window positions count from
  // here, so candidate (x, y) starts at Origin()[32 * y + x].
  uint8_t* Origin() { return plane.data() + 2 * kPlaneStride + 2; }
};

// Slot 8 cost of a candidate on an all-0 plane is the sum of block rows 0, 2, 4, 6; a single
// plane sample changes the cost of every candidate that covers it, so these cases use one
// candidate region each.
TEST(MotionSearchWorkedNumbers, WindowSearches) {
  const std::vector<Case> cases = {
      {"a one-candidate window at the plain level: its cost and (0, 0)",
       {KernelLevel::Plain},
       [](KernelLevel level) {
         Window w;
         w.block[0] = 9;
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // x and y begin at values outside the window of one candidate, so zeros afterwards show
         // that the search wrote them. They are set again before the second search because the
         // first overwrote them.
         int32_t x = 5, y = 7;
         EXPECT_EQ(k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 1, 1, &x, &y), 9);
         EXPECT_EQ(x, 0);
         EXPECT_EQ(y, 0);
         x = 5, y = 7;
         EXPECT_EQ(k.table->SearchWindowReduced2(&k, w.Origin(), w.block.data(), 32, 1, 1, &x, &y),
                   9);
         EXPECT_EQ(x, 0);
         EXPECT_EQ(y, 0);
       }},
      {"a predicted cost of 16 ends the search (its cost, or 0 at SSE2)", kAbovePlain,
       [](KernelLevel level) {
         Window w;
         w.block[0] = 16;
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         int32_t x = 1, y = 1;
         // The predicted position (1, 1) is kept in both variants, but only IntegerSse returns the
         // real cost of 16. The returned number therefore cannot be compared between levels when
         // the search ends early.
         const int32_t expected = level == KernelLevel::IntegerSse ? 16 : 0;
         EXPECT_EQ(k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 3, 3, &x, &y),
                   expected);
         EXPECT_EQ(x, 1);
         EXPECT_EQ(y, 1);
       }},
      {"a predicted cost of 17 that nothing beats returns 13", kAbovePlain,
       [](KernelLevel level) {
         Window w;
         w.block[0] = 17;
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         int32_t x = 1, y = 2;
         // The predicted position gets a head start of 4: the cost to beat is 17 - 4 = 13.
         // Candidates of 17 do not go below it, and the lowered 13 is returned rather than the
         // true cost.
         EXPECT_EQ(k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 3, 3, &x, &y), 13);
         EXPECT_EQ(x, 1);
         EXPECT_EQ(y, 2);
       }},
      {"predicted 100: a 97 does not beat 96, a 95 does", kAbovePlain,
       [](KernelLevel level) {
         // The start is 100 - 4 = 96 and a candidate must be strictly lower. Raising the sample by
         // 3 gives |100 - 3| = 97, which loses; raising it by 5 gives 95, which wins although it
         // beats the predicted cost by only 5.
         for (int other : {97, 95}) {
           Window w;
           w.block[0] = 100;  // every candidate on the 0 plane costs 100
           // Candidate (4, 0) reads plane sample (0, 4); raise it so that it costs `other`.
           w.Origin()[4] = static_cast<uint8_t>(100 - other);
           const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
           // The predicted candidate starts at row 3, below the raised sample in row 0, so its own
           // cost stays 100.
           int32_t x = 0, y = 3;
           const int32_t cost =
               k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 5, 4, &x, &y);
           if (other == 97) {
             EXPECT_EQ(cost, 96);
             EXPECT_EQ(x, 0);
             EXPECT_EQ(y, 3);
           } else {
             EXPECT_EQ(cost, 95);
             EXPECT_EQ(x, 4);
             EXPECT_EQ(y, 0);
           }
         }
       }},
      {"two equal lowest costs: the first in raster order", kEvery,
       [](KernelLevel level) {
         Window w;
         w.block[0] = 100;
         w.Origin()[2 * 32 + 3] = 60;  // candidate (3, 2) costs 40
         w.Origin()[1 * 32 + 5] = 60;  // candidate (5, 1) costs 40 too
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // Neither candidate covers the other's raised sample, so both cost exactly 40. Rows are
         // scanned before columns and an equal cost does not replace the best one, so (5, 1) stays
         // ahead of (3, 2).
         int32_t x = 0, y = 0;
         EXPECT_EQ(k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 6, 3, &x, &y), 40);
         EXPECT_EQ(x, 5);
         EXPECT_EQ(y, 1);
       }},
      {"SearchWindowReduced4: threshold 32 with predicted 40 nothing beats returns 24", kEvery,
       [](KernelLevel level) {
         Window w;
         w.block.Fill(0);
         // This search halves the 8 by 8 block to 4 by 4 by averaging groups of four samples. Four
         // equal samples give exactly 40 however a level rounds.
         w.block[0] = w.block[1] = w.block[8] = w.block[9] = 40;  // Q(0, 0) = 40
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         int32_t x = 1, y = 1;
         // 40 is above the threshold of 32, so the window is searched, starting from 40 - 16 = 24.
         // Each candidate on the zero plane costs 40, so the position stays and the lowered start
         // is returned.
         EXPECT_EQ(
             k.table->SearchWindowReduced4(&k, w.Origin(), w.block.data(), 32, 3, 2, &x, &y, 32),
             24);
         EXPECT_EQ(x, 1);
         EXPECT_EQ(y, 1);
       }},
      {"SearchWindowReduced4: a predicted cost of 32 is kept unsearched, 33 starts at 17", kEvery,
       [](KernelLevel level) {
         // With 32 the predicted cost does not exceed the threshold, so the candidate that costs
         // 32 - 16 = 16 is not even looked at. With 33 the search runs from 33 - 16 = 17 and meets
         // a candidate of 33 - 16 = 17, which only ties.
         for (int predicted : {32, 33}) {
           Window w;
           w.block[0] = w.block[1] = w.block[8] = w.block[9] = static_cast<uint8_t>(predicted);
           w.Origin()[3 * 32 + 4] = 16;  // candidate (4, 3) costs predicted - 16
           const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
           int32_t x = 0, y = 0;
           const int32_t cost =
               k.table->SearchWindowReduced4(&k, w.Origin(), w.block.data(), 32, 5, 4, &x, &y, 32);
           if (predicted == 32) {
             EXPECT_EQ(cost, 32);
             EXPECT_EQ(x, 0);
           } else {
             EXPECT_EQ(cost, 17);  // the candidate of 17 does not beat the start of 17
             EXPECT_EQ(x, 0);
             EXPECT_EQ(y, 0);
           }
         }
       }},
      {"SearchWindowReduced4 ties within a row pair: (2, 1) before (5, 0)", kEvery,
       [](KernelLevel level) {
         Window w;
         w.block[0] = w.block[1] = w.block[8] = w.block[9] = 90;
         w.Origin()[0 * 32 + 5] = 80;  // (5, 0) costs 10
         w.Origin()[1 * 32 + 2] = 80;  // (2, 1) costs 10
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // The predicted (7, 1) covers neither raised sample and costs 90, far above 10, so it
         // does not decide the tie.
         int32_t x = 7, y = 1;
         EXPECT_EQ(
             k.table->SearchWindowReduced4(&k, w.Origin(), w.block.data(), 32, 8, 2, &x, &y, 32),
             10);
         // The Sse2 and Sse3 searches take two rows at once and go along the columns, so column 2
         // of row 1 comes before column 5 of row 0. The other levels finish row 0 first. Changing
         // the scan order changes the chosen position even though the cost is equal.
         const bool pairs = level == KernelLevel::Sse2 || level == KernelLevel::Sse3;
         EXPECT_EQ(x, pairs ? 2 : 5);
         EXPECT_EQ(y, pairs ? 1 : 0);
       }},
      {"SearchWindowReduced4 ties in one column: the lower row of the pair above ISSE", kEvery,
       [](KernelLevel level) {
         // A zero block against a plane of 10s with a hole of 0s under candidates (2, 0) and
         // (2, 1): both cost 0, every other candidate more.
         Window w;
         w.plane.Fill(10);
         // Candidates are 4 by 4 here, so five zero rows hold both (2, 0) and (2, 1). One step to
         // the side already meets a column of four 10s and costs 40.
         for (int r = 0; r < 5; ++r)
           for (int c = 2; c < 6; ++c) w.Origin()[32 * r + c] = 0;
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         int32_t x = 7, y = 1;
         EXPECT_EQ(
             k.table->SearchWindowReduced4(&k, w.Origin(), w.block.data(), 32, 8, 2, &x, &y, 32),
             0);
         // Within a pair the lower row wins an equal cost in the same column, giving (2, 1). A
         // search of single rows meets (2, 0) first and keeps it.
         const bool pairs = level == KernelLevel::Sse2 || level == KernelLevel::Sse3;
         EXPECT_EQ(x, 2);
         EXPECT_EQ(y, pairs ? 1 : 0);
       }},
      {"SearchWindowReduced2 above plain skips column 1 after a column 0 that did not improve",
       kAbovePlain,
       [](KernelLevel level) {
         Window w;
         w.block[0] = 100;
         w.Origin()[1] = 100;  // candidate (1, 0) costs 0, (0, 0) 200, (2, 0) 100
         // Candidate (1, 0) is a perfect match, so a result of 96 rather than 0 is what proves
         // that its column was passed over.
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         int32_t x = 2, y = 0;
         // The predicted (2, 0) sets the start to 96; (0, 0) does not improve, so (1, 0) is
         // skipped and (2, 0) does not improve either.
         EXPECT_EQ(k.table->SearchWindowReduced2(&k, w.Origin(), w.block.data(), 32, 3, 1, &x, &y),
                   96);
         EXPECT_EQ(x, 2);
       }},
      {"SearchWindowWide at the plain level returns 65535 and keeps the position",
       {KernelLevel::Plain},
       [](KernelLevel level) {
         Window w;
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // Block and plane are all zeros, so an actual search would return 0. The unchanged -2,
         // which is no window row, shows that nothing was written; at this level 65535 means that
         // no candidate was measured.
         int32_t x = 3, y = -2;
         EXPECT_EQ(k.table->SearchWindowWide(&k, w.Origin(), w.block.data(), 32, 4, 4, &x, &y, 32),
                   65535);
         EXPECT_EQ(x, 3);
         EXPECT_EQ(y, -2);
       }},
      {"SearchWindow on a flat plane with a flat block of the same value", kAbovePlain,
       [](KernelLevel level) {
         Window w;
         w.block.Fill(60);
         w.plane.Fill(60);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // Every candidate costs 0, so keeping (2, 1) shows that the predicted position wins over
         // the first candidate in raster order.
         int32_t x = 2, y = 1;
         EXPECT_EQ(k.table->SearchWindow(&k, w.Origin(), w.block.data(), 32, 4, 4, &x, &y), 0);
         EXPECT_EQ(x, 2);
         EXPECT_EQ(y, 1);
       }},
  };
  RunCases(cases);
}

TEST(MotionSearchWorkedNumbers, Decimation) {
  const std::vector<Case> cases = {
      {"a uniform source stays uniform", kEvery,
       [](KernelLevel level) {
         GuardedBuffer source(64 * 32), out(64);
         source.Fill(201);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         k.table->Decimate8x8(&k, out.data(), source.data(), 32);
         for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 201);
         EXPECT_TRUE(out.GuardsIntact());  // exactly 64 bytes
         GuardedBuffer plane(16 * 4);
         // The last argument is the distance from the end of the source bytes used for one output
         // row to the next row pair: 2 * 16 used plus 32 skipped is 64, two rows of stride 32.
         k.table->Decimate2to1(&k, plane.data(), source.data(), 16, 4, 32, 32);
         k.table->Decimate4to1(&k, plane.data(), source.data(), 16, 4, 32);
         for (int i = 0; i < 64; ++i) ASSERT_EQ(plane[i], 201);
       }},
      {"0, 0 over 0, 1 gives 0 at the plain level, 1 above; 0, 0 over 0, 2 gives 1", kEvery,
       [](KernelLevel level) {
         GuardedBuffer source(2 * 16), out(8);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         for (int d : {1, 2}) {
           source.Fill(0);
           for (int x = 0; x < 8; ++x) source[16 + 2 * x + 1] = static_cast<uint8_t>(d);
           k.table->Decimate2to1(&k, out.data(), source.data(), 8, 1, 16, 0);
           // The plain results match one rounding of the sum: (1 + 2) >> 2 = 0 and (2 + 2) >> 2 =
           // 1. Above it, averages in pairs round up twice, so a single 1 survives: avg(0, 1) = 1,
           // then avg(0, 1) = 1.
           const int expected = d == 2 ? 1 : (level == KernelLevel::Plain ? 0 : 1);
           for (int x = 0; x < 8; ++x) ASSERT_EQ(out[x], expected);
         }
       }},
      {"0, 0 over 1, 3 gives 2 in Decimate8x8 above the plain level", kAbovePlain,
       [](KernelLevel level) {
         GuardedBuffer source(16 * 16), out(64);
         // The order of averaging shows here. Down the columns first, avg(0, 1) = 1 and avg(0, 3)
         // = 2, then avg(1, 2) = 2. Along the rows first, avg(0, 0) = 0 and avg(1, 3) = 2 would
         // end in avg(0, 2) = 1.
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 16; ++c) source[16 * r + c] = r % 2 == 0 ? 0 : (c % 2 == 0 ? 1 : 3);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         k.table->Decimate8x8(&k, out.data(), source.data(), 16);
         for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 2);
       }},
      {"Decimate4to1: eight samples summing to 3 give 0, to 4 give 1", kEvery,
       [](KernelLevel level) {
         GuardedBuffer source(4 * 16), out(8);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // Each output covers four rows of two samples and is rounded once at all levels: (3 + 4)
         // >> 3 = 0 and (4 + 4) >> 3 = 1. Chained averages that round up would not keep the 3 at
         // 0.
         for (int sum : {3, 4}) {
           source.Fill(0);
           for (int x = 0; x < 8; ++x)
             for (int i = 0; i < sum; ++i) source[16 * (i % 4) + 2 * x + i / 4] = 1;
           k.table->Decimate4to1(&k, out.data(), source.data(), 8, 1, 16);
           for (int x = 0; x < 8; ++x) ASSERT_EQ(out[x], sum == 3 ? 0 : 1);
         }
       }},
      {"Decimate2to1 with width 12 writes 12 outputs per row, rows 12 apart", kEvery,
       [](KernelLevel level) {
         GuardedBuffer source(6 * 32), out(3 * 12);
         // Halving the index makes the two samples of each horizontal pair equal, and the row
         // below is 16 higher. Each average is then exact, so all levels agree whatever their
         // rounding.
         for (int i = 0; i < 6 * 32; ++i) source[i] = static_cast<uint8_t>(i / 2);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // One output row uses 24 source bytes, so 64 - 24 = 40 remain to the next pair of rows.
         // Width 12 is no multiple of 8 or 16; a store of a full 16 bytes in the last row would
         // reach the guard bytes.
         k.table->Decimate2to1(&k, out.data(), source.data(), 12, 3, 32, 64 - 24);
         for (int y = 0; y < 3; ++y)
           for (int x = 0; x < 12; ++x) {
             // For y = 1 and x = 3 this gives a = 70 / 2 = 35 and c = 102 / 2 = 51, so the output
             // is 43.
             const int a = (64 * y + 2 * x) / 2, c = (64 * y + 32 + 2 * x) / 2;  // a = b, c = d
             ASSERT_EQ(out[12 * y + x], (a + c + 1) >> 1);
           }
         EXPECT_TRUE(out.GuardsIntact());
       }},
      {"DecimateStream with width 32 and 2 rows writes 64 contiguous bytes", kEvery,
       [](KernelLevel level) {
         GuardedBuffer source(4 * 64), out(64);
         source.Fill(7);
         const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
         // 2 * 32 source bytes are used per output row and 64 more are skipped, which is two rows
         // of stride 64. The second output row must follow the first directly.
         k.table->DecimateStream(&k, out.data(), source.data(), 32, 2, 64, 64);
         for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 7);
         EXPECT_TRUE(out.GuardsIntact());
       }},
  };
  RunCases(cases);
}

// Reference rows all equal, with samples given for columns -1 to 16; the current block's rows
// all equal too.
struct RefineScene {
  GuardedBuffer current{16 * 32};
  GuardedBuffer reference{20 * 32};
  void Rows(const std::function<int(int)>& ref, const std::function<int(int)>& cur) {
    // All 20 rows get the same samples, so averaging vertically changes nothing and only the
    // horizontal shift decides the costs.
    for (int r = 0; r < 20; ++r)
      for (int c = -1; c <= 17; ++c) reference[32 * r + 8 + c] = static_cast<uint8_t>(ref(c));
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) current[32 * r + c] = static_cast<uint8_t>(cur(c));
  }
  // Row 2, column 8 leaves room for the neighbours at row and column -1 and 16 that the
  // half-sample positions on either side read.
  uint8_t* Ref() { return reference.data() + 2 * 32 + 8; }
  MotionSearchKernels Object(KernelLevel level) {
    return MotionSearchObject(level, current.data(), 32, 16);
  }
};

TEST(MotionSearchWorkedNumbers, QuarterSampleRefinement) {
  const std::vector<Case> cases = {
      {"a reference shifted half a sample left moves the position by -2", kEvery,
       [](KernelLevel level) {
         RefineScene s;
         // Half a sample to the left, avg(2c + 8, 2c + 10) = 2c + 9 equals the current sample
         // exactly. Positions count in quarter samples, so that is 8 - 2 = 6.
         s.Rows([](int c) { return 2 * c + 10; }, [](int c) { return 2 * c + 9; });
         const MotionSearchKernels k = s.Object(level);
         // The refinement leaves 16 costs here, candidate i of quarter q at 4 * q + i. The total
         // of a candidate is therefore the sum of entries i, i + 4, i + 8 and i + 12.
         alignas(16) uint16_t costs[16];
         int32_t position = 8;
         EXPECT_EQ(k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 100, 0), 0);
         EXPECT_EQ(position, 6);
         EXPECT_EQ(costs[0] + costs[4] + costs[8] + costs[12], 0);
         EXPECT_EQ(costs[1], 64);  // avg(2c + 9, 2c + 10) = 2c + 10: one per sample
       }},
      {"equal totals and no bonus give p - 2", kEvery,
       [](KernelLevel level) {
         RefineScene s;
         s.Rows([](int) { return 40; }, [](int) { return 41; });
         const MotionSearchKernels k = s.Object(level);
         alignas(16) uint16_t costs[16];
         int32_t position = -3;
         EXPECT_EQ(k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 100, 0), 256);
         EXPECT_EQ(position, -5);
         // The position is both input and output and now holds -5, so it must be set back before
         // the vertical call.
         position = -3;
         EXPECT_EQ(k.table->RefineQuarterVertical(&k, s.Ref(), 2, costs, &position, 100, 0), 256);
         EXPECT_EQ(position, -5);
       }},
      {"a bonus that only equals candidate 0 keeps p - 2; one more chooses p + 1", kEvery,
       [](KernelLevel level) {
         RefineScene s;
         // Candidate 0 (hl) matches, candidate 2 costs 64 per sample row... T(+1) - T(-2) = D.
         s.Rows([](int c) { return 2 * c + 10; }, [](int c) { return 2 * c + 9; });
         const MotionSearchKernels k = s.Object(level);
         alignas(16) uint16_t costs[16];
         int32_t position = 0;
         // This call has no bonus and serves to fill the costs. Taking the gap between the totals
         // from them keeps the case independent of how a level rounds candidate p + 1.
         k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 100, 0);
         const int32_t t0 = costs[0] + costs[4] + costs[8] + costs[12];
         const int32_t t2 = costs[2] + costs[6] + costs[10] + costs[14];
         position = 0;
         // The argument before the bonus is an absolute position, here 0 + 1. A bonus equal to the
         // gap only brings p + 1 level with p - 2, and the earlier candidate keeps a tie; one more
         // makes it t0 - 1 and wins.
         EXPECT_EQ(k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 1, t2 - t0), t0);
         EXPECT_EQ(position, -2);
         position = 0;
         EXPECT_EQ(k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 1, t2 - t0 + 1),
                   t0 - 1);
         EXPECT_EQ(position, 1);
       }},
      {"a bonus larger than T(+1) returns a negative cost and moves by +1", kEvery,
       [](KernelLevel level) {
         RefineScene s;
         s.Rows([](int) { return 40; }, [](int) { return 41; });
         const MotionSearchKernels k = s.Object(level);
         alignas(16) uint16_t costs[16];
         int32_t position = 4;
         // Each candidate costs 256, and the named position 5 is 4 + 1, so its cost becomes 256 -
         // 300 = -44.
         EXPECT_EQ(k.table->RefineQuarterHorizontal(&k, s.Ref(), costs, &position, 5, 300), -44);
         EXPECT_EQ(position, 5);
       }},
      {"vertical phase 6 behaves as phase 2", kEvery,
       [](KernelLevel level) {
         RefineScene s;
         std::mt19937 random(3);
         s.reference.Randomize(random);
         s.current.Randomize(random);
         const MotionSearchKernels k = s.Object(level);
         alignas(16) uint16_t a[16], b[16];
         int32_t pa = 0, pb = 0;
         // Phases 6 and 2 share their low two bits. Random samples and the comparison of all 16
         // costs keep an accidental equal total from hiding a different interpolation.
         EXPECT_EQ(k.table->RefineQuarterVertical(&k, s.Ref(), 6, a, &pa, 1, 7),
                   k.table->RefineQuarterVertical(&k, s.Ref(), 2, b, &pb, 1, 7));
         EXPECT_EQ(pa, pb);
         EXPECT_TRUE(std::equal(a, a + 16, b));
       }},
      {"vertical phase 0 is the vertical analogue of the horizontal refinement", kEvery,
       [](KernelLevel level) {
         // Transpose a random scene: the horizontal costs of quarter (top, right) are the
         // vertical costs of quarter (bottom, left).
         std::mt19937 random(4);
         RefineScene s, t;
         s.reference.Randomize(random);
         s.current.Randomize(random);
         // The border of one sample on each side must be transposed as well, because the outer
         // half-sample averages read it; otherwise the fill value of the second scene would enter
         // the vertical costs.
         for (int r = -1; r <= 16; ++r)
           for (int c = -1; c <= 16; ++c) t.Ref()[32 * c + r] = s.Ref()[32 * r + c];
         for (int r = 0; r < 16; ++r)
           for (int c = 0; c < 16; ++c) t.current[32 * c + r] = s.current[32 * r + c];
         const MotionSearchKernels ks = s.Object(level), kt = t.Object(level);
         alignas(16) uint16_t h[16], v[16];
         int32_t ph = 0, pv = 0;
         EXPECT_EQ(ks.table->RefineQuarterHorizontal(&ks, s.Ref(), h, &ph, 9, 0),
                   kt.table->RefineQuarterVertical(&kt, t.Ref(), 0, v, &pv, 9, 0));
         EXPECT_EQ(ph, pv);
         // Transposing swaps the top right and bottom left quarters: q = 1 maps to 2 and q = 2 to
         // 1, while 0 and 3 stay. The totals are sums over all quarters, so cost and position
         // agree without any mapping.
         for (int q = 0; q < 4; ++q)
           for (int i = 0; i < 4; ++i) EXPECT_EQ(h[4 * q + i], v[4 * ((q & 1) * 2 + (q >> 1)) + i]);
       }},
  };
  RunCases(cases);
}

TEST(MotionSearchWorkedNumbers, LevelChoice) {
  // These words are passed in directly, so the expected levels hold on any processor. The objects
  // created further down use the process's own feature word instead.
  EXPECT_EQ(MotionSearchKernelsLevel(0x00), KernelLevel::Plain);
  EXPECT_EQ(MotionSearchKernelsLevel(0x03), KernelLevel::Plain);
  EXPECT_EQ(MotionSearchKernelsLevel(0x0F), KernelLevel::IntegerSse);
  EXPECT_EQ(MotionSearchKernelsLevel(0x3F), KernelLevel::Sse2);
  EXPECT_EQ(MotionSearchKernelsLevel(0xFF), KernelLevel::Sse3);
  EXPECT_EQ(PictureKernelsLevel(0x00), KernelLevel::Plain);
  EXPECT_EQ(PictureKernelsLevel(0x07), KernelLevel::IntegerSse);
  // The picture family has no Sse3 level, so the word that gives Sse3 for motion search stops at
  // Sse2 here.
  EXPECT_EQ(PictureKernelsLevel(0xFF), KernelLevel::Sse2);
  MotionSearchKernels* object = nullptr;
  ASSERT_TRUE(CreateMotionSearchKernels(&object));
  // Comparing addresses works because each level has one shared table, returned by reference; an
  // object selects a table and does not copy it.
  EXPECT_EQ(object->table,
            &MotionSearchKernelsTableFor(MotionSearchKernelsLevel(GetCpuFeatureFlags())));
  // The create function hands ownership to the caller, so each object is deleted here.
  delete object;
  PictureKernels* picture = nullptr;
  ASSERT_TRUE(CreatePictureKernels(&picture));
  EXPECT_EQ(picture->table, &PictureKernelsTableFor(PictureKernelsLevel(GetCpuFeatureFlags())));
  delete picture;
}

}  // namespace
