// The faults of the window search, the measures' read-ahead and the temporal blend, each with
// the behaviour that mends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "kernel_test_support.h"

namespace {

// SearchWindowReduced4 visits row pairs; with an odd row count the last pair is the last row
// alone. A candidate one row below the window that would cost 0 is never chosen, and the plane
// rows read end at the last row the window's candidates cover.
TEST(MendedFaults, SearchWindowReduced4StaysInsideAWindowOfOddRows) {
  constexpr int32_t kStride = 16;
  for (KernelLevel level : RunnableLevels(true)) {
    SCOPED_TRACE(KernelLevelName(level));
    for (int32_t ny : {1, 3, 5}) {
      // Plane rows 0 .. ny + 3: every candidate of rows 0 .. ny - 1 costs 10 or more, the one at
      // row ny (outside the window) costs 0.
      std::unique_ptr<uint8_t[]> plane(new uint8_t[(ny + 4) * kStride]);
      for (int i = 0; i < (ny + 4) * kStride; ++i) plane[i] = 10;
      for (int r = ny; r < ny + 4; ++r)
        for (int c = 2; c < 6; ++c) plane[r * kStride + c] = 0;
      alignas(16) uint8_t block[64] = {};
      const MotionSearchKernels k = MotionSearchObject(level, nullptr, 16, 16);
      int32_t x = 5, y = 0;
      const int32_t cost =
          k.table->SearchWindowReduced4(&k, plane.get(), block, kStride, 8, ny, &x, &y, 32);
      EXPECT_LT(y, ny) << "rows " << ny;
      EXPECT_GT(cost, 0);

      // With the exact plane the callers guarantee (rows up to ny - 1 + 3), nothing outside is
      // read: the sanitizer build reports any read past the allocation.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[(ny + 3) * kStride]);
      for (int i = 0; i < (ny + 3) * kStride; ++i) exact[i] = static_cast<uint8_t>(7 * i);
      x = 0, y = 0;
      k.table->SearchWindowReduced4(&k, exact.get(), block, kStride, 12, ny, &x, &y, 32);
      EXPECT_LT(y, ny);
    }
  }
}

// The measures only hint the read-ahead address into the cache: an address in a page that is
// never mapped (the first page after null, in the first 512 bytes of its page) is harmless and
// changes no result.
TEST(MendedFaults, MeasuresNeverLoadTheReadAheadAddress) {
  const uint8_t* unmapped = reinterpret_cast<const uint8_t*>(uintptr_t{4096});
  GuardedBuffer area(32 * 16);
  std::mt19937 random(8);
  area.Randomize(random);
  for (KernelLevel level : RunnableLevels(false)) {
    SCOPED_TRACE(KernelLevelName(level));
    const PictureKernels k = PictureObject(level);
    uint32_t minimum = 0, expectedMinimum = 0;
    const uint32_t expected = k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16,
                                                          &expectedMinimum, area.data());
    EXPECT_EQ(
        k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16, &minimum, unmapped),
        expected);
    EXPECT_EQ(minimum, expectedMinimum);
    const uint32_t activity =
        k.table->Activity16x16(&k, area.data(), 16, &expectedMinimum, area.data());
    EXPECT_EQ(k.table->Activity16x16(&k, area.data(), 16, &minimum, unmapped), activity);
    EXPECT_EQ(minimum, expectedMinimum);
  }
}

// The blend keeps its defined 16-bit arithmetic; what keeps it from wrapping is the range of its
// parameters, which TemporalBlendCannotWrap states and the members assert in debug builds.
struct Derivation {
  const char* plane;
  int start, weight, gain;
};

Derivation Derive(bool chroma, int n) {
  int a = std::min((n + 7) >> 4, 15);
  int b = (n >> 1) + 5;
  if (chroma) a = (a + 1) >> 1, b = (n >> 2) + 5;
  if (a + b > 127) b = 127 - a;
  const int m = chroma ? std::min((n + 1024) * 32, 49152) / b : std::min((n + 512) * 64, 49152) / b;
  return {chroma ? "chroma" : "luma", a, b, m};
}

TEST(MendedFaults, TheInputStageBlendParametersCannotWrap) {
  for (bool chroma : {false, true}) {
    for (int n = 0; n <= 127; ++n) {
      const Derivation d = Derive(chroma, n);
      EXPECT_TRUE(TemporalBlendCannotWrap(d.start, d.weight, d.gain)) << d.plane << " n " << n;
    }
  }
  // Parameters outside that range do wrap: the full weight 255 at the full gain.
  EXPECT_FALSE(TemporalBlendCannotWrap(0, 255, 65535));
  EXPECT_FALSE(TemporalBlendCannotWrap(255, 200, 300));
  EXPECT_FALSE(TemporalBlendCannotWrap(-1, 10, 10));
  EXPECT_TRUE(TemporalBlendCannotWrap(0, 0, 65535));
}

// A flat picture with one sample far from the previous picture: inside the range the blend
// pulls it by about W' * d / 255 without saturating anything.
TEST(MendedFaults, TheBlendStaysTheTextsArithmeticInsideItsRange) {
  const std::vector<KernelLevel> levels = RunnableLevels(false);
  if (std::find(levels.begin(), levels.end(), KernelLevel::IntegerSse) == levels.end()) {
    GTEST_SKIP() << "no integer SSE level";
  }
  const Derivation d = Derive(false, 127);  // A 8, B 68, M 601
  ASSERT_TRUE(TemporalBlendCannotWrap(d.start, d.weight, d.gain));
  constexpr int32_t kStride = 64;
  for (KernelLevel level : levels) {
    if (level == KernelLevel::Plain) continue;
    GuardedBuffer plane(8 * kStride), previous(8 * kStride);
    plane.Fill(100);
    previous.Fill(140);  // d = 40: w = 68 - 32 = 36, w' = 36 * 601 >> 8 = 84
    const PictureKernels k = PictureObject(level);
    k.table->WeightedNoiseFilter(&k, plane.data() + 2 * kStride, previous.data() + 2 * kStride, 32,
                                 2, kStride, kStride, 10, d.start, d.weight, d.gain);
    // P = 84 * 40 = 3360; (3360 + 13) >> 8 = 13.
    EXPECT_EQ(plane[2 * kStride + 5], 113) << KernelLevelName(level);
  }
}

}  // namespace
