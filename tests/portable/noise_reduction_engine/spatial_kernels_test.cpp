// The spatial kernels of the noise-reduction engine against plain models of their rules:
// random, flat and step pictures at widths 720, 722, 24, 17 and 8, every shift and threshold
// class, guard bytes after every row, and the worked numbers.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "noise_models.h"

namespace {

constexpr uint8_t kGuard = 0x5A;
// 720 divides by 16, 24 only by 8, 722 and 17 leave remainders of 2 and 1, and 8 is shorter than
// one 16-byte vector, so both whole vectors and row tails are exercised.
constexpr int kWidths[] = {720, 722, 24, 17, 8};

enum class Content { Random, Flat, Step, Extremes };

nr_models::Plane MakePlane(int width, int rows, Content content, uint32_t seed) {
  // Two more rows than are filtered: one above the first and one below the last, so a 3x3 kernel
  // has real neighbours at both edges.
  nr_models::Plane p{width, rows, std::vector<uint8_t>(size_t(width) * (rows + 2))};
  std::mt19937 random(seed);
  for (int r = 0; r < rows + 2; ++r)
    for (int x = 0; x < width; ++x) {
      // Extremes puts 0 beside 255, the largest difference two bytes can have, which shows up
      // arithmetic that wraps or saturates too early. At width 17 the step falls after column 7,
      // because 17 / 2 is 8.
      uint8_t& b = p.bytes[size_t(r) * width + x];
      switch (content) {
        case Content::Random: b = uint8_t(random()); break;
        case Content::Flat: b = 117; break;
        case Content::Step: b = x < width / 2 ? 20 : 230; break;
        case Content::Extremes: b = (random() & 1) ? 255 : 0; break;
      }
    }
  return p;
}

// Arguments in order: destination, its pitch, source, its pitch, width, rows. Kernels with a
// further threshold or shift are wrapped in a lambda that captures it.
typedef std::function<void(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t)> Member;

// Runs the member with a destination pitch of width + 7 (guards after each row) and returns
// the rows, checking the guards.
std::vector<uint8_t> RunMember(const Member& member, const nr_models::Plane& p) {
  // For an even width this pitch is odd (727 for 720), so successive destination rows start at
  // different alignments.
  const int pitch = p.width + 7;
  std::vector<uint8_t> destination(size_t(pitch) * p.rows, kGuard);
  // The source starts one row into the buffer, which keeps row -1 and row p.rows readable. Its
  // pitch equals the width, so source rows have no guards between them.
  member(destination.data(), pitch, p.bytes.data() + p.width, p.width, p.width, p.rows);
  std::vector<uint8_t> rows(size_t(p.width) * p.rows);
  for (int r = 0; r < p.rows; ++r) {
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void, and this one returns
    // the rows.
    for (int x = p.width; x < pitch; ++x) EXPECT_EQ(destination[size_t(r) * pitch + x], kGuard);
    std::copy_n(&destination[size_t(r) * pitch], p.width, &rows[size_t(r) * p.width]);
  }
  return rows;
}

template <typename Check>
void ForEachPicture(Check check) {
  // The width doubles as the seed, so a failing picture is the same on the next run.
  for (int width : kWidths)
    for (Content content : {Content::Random, Content::Flat, Content::Step, Content::Extremes})
      check(MakePlane(width, 5, content, uint32_t(width)));
}

TEST(Median3x3, MatchesModelForEveryThreshold) {
  ForEachPicture([](const nr_models::Plane& p) {
    for (int t : {0, 1, 25, 63}) {
      auto member = [t](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
        Median3x3Isse(d, dp, s, sp, w, n, t);
      };
      // A fatal failure returns from this lambda only: the remaining thresholds of the picture are
      // skipped, but ForEachPicture goes on to the next picture.
      ASSERT_EQ(RunMember(member, p), nr_models::Median3x3(p, t)) << "width " << p.width << " t " << t;
    }
  });
}

TEST(Median3x3, ThresholdZeroLeavesEveryPixel) {
  const nr_models::Plane p = MakePlane(720, 5, Content::Random, 3);
  auto member = [](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
    Median3x3Isse(d, dp, s, sp, w, n, 0);
  };
  // Dropping 720 bytes at each end removes the two border rows and leaves the five source rows
  // that the output must equal.
  EXPECT_EQ(RunMember(member, p), std::vector<uint8_t>(p.bytes.begin() + 720, p.bytes.end() - 720));
}

TEST(SharpenPlane, MatchesModelForEveryShift) {
  ForEachPicture([](const nr_models::Plane& p) {
    for (int k = 0; k <= 7; ++k) {
      auto member = [k](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
        SharpenPlaneIsse(d, dp, s, sp, w, n, k);
      };
      ASSERT_EQ(RunMember(member, p), nr_models::Sharpen(p, k)) << "width " << p.width << " k " << k;
    }
  });
}

TEST(Smooth3x3, MatchesModelForEveryShift) {
  ForEachPicture([](const nr_models::Plane& p) {
    for (int k = 4; k <= 11; ++k) {
      auto member = [k](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
        Smooth3x3Isse(d, dp, s, sp, w, n, k);
      };
      ASSERT_EQ(RunMember(member, p), nr_models::Smooth3x3(p, k)) << "width " << p.width << " k " << k;
    }
  });
}

TEST(Smooth3x3, ShiftFourTurnsALonePeakInto63) {
  nr_models::Plane p = MakePlane(32, 1, Content::Flat, 0);
  std::fill(p.bytes.begin(), p.bytes.end(), 0);
  // The first 32 bytes are the row above, so this is column 16 of the single filtered row, with
  // zeros all around it.
  p.bytes[32 + 16] = 255;
  auto member = [](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
    Smooth3x3Isse(d, dp, s, sp, w, n, 4);
  };
  // 255 / 4 is 63.75: the peak keeps a quarter of its value, rounded down. Rounding to nearest
  // would give 64.
  EXPECT_EQ(RunMember(member, p)[16], 63);
}

TEST(SmoothRows, MatchesModel) {
  ForEachPicture([](const nr_models::Plane& p) {
    auto member = [](uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp, int32_t w, int32_t n) {
      SmoothRowsIsse(d, dp, s, sp, w, n);
    };
    ASSERT_EQ(RunMember(member, p), nr_models::SmoothRows(p)) << "width " << p.width;
  });
}

TEST(InvertPlane, EveryPixelBecomes255Minus) {
  ForEachPicture([](const nr_models::Plane& p) {
    // InvertPlane takes no extra parameter, so it fits Member without a wrapper.
    const std::vector<uint8_t> out = RunMember(InvertPlane, p);
    for (int r = 0; r < p.rows; ++r)
      for (int x = 0; x < p.width; ++x) ASSERT_EQ(out[size_t(r) * p.width + x], 255 - p.at(x, r));
  });
}

}  // namespace
