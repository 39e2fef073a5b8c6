// The noise measure: the block measure against its rule in 32 bits (a busy block does not wrap
// and pass as quiet), and the bands and second smallest block of NoiseReducer::EstimateNoise.
#include <gtest/gtest.h>

#include <random>

#include "filters/noise_reduction/engine/noise_reducer.h"

namespace {

uint32_t MeasureModel(const uint8_t* block, int pitch) {
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) sum += block[r * pitch + x];
  const int mean = sum / 64;
  uint32_t total = 0;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      const int d = block[r * pitch + x] - mean;
      total += uint32_t(d * d / 2);
    }
  return total >> 5;
}

TEST(NoiseBlockMeasure, MatchesTheRuleOnRandomAndFlatBlocks) {
  std::mt19937 random(4);
  for (int trial = 0; trial < 500; ++trial) {
    uint8_t block[8 * 11];
    const int spread = 1 + trial % 256, base = int(random() % 256);
    for (auto& b : block) b = uint8_t(std::clamp(base + int(random() % spread) - spread / 2, 0, 255));
    ASSERT_EQ(NoiseBlockMeasureIsse(block, 11), MeasureModel(block, 11)) << trial;
  }
  uint8_t flat[64];
  std::fill(std::begin(flat), std::end(flat), 77);
  EXPECT_EQ(NoiseBlockMeasureIsse(flat, 8), 0u);
}

// A 0/255 checkerboard: mean 127, each pixel's term 8064 or 8192, 520192 in all, far past 65535.
TEST(NoiseBlockMeasure, BusyBlockDoesNotWrap) {
  uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = ((i / 8 + i) & 1) ? 255 : 0;
  EXPECT_EQ(NoiseBlockMeasureIsse(block, 8), 520192u >> 5);
}

// Rows whose blocks at columns 8, 24, 40 have measures known from their content: the band adds
// the second smallest.
TEST(EstimateNoise, SecondSmallestOfEachBand) {
  auto engine = CreateNoiseReducer(0x0F);
  ASSERT_TRUE(engine->AllocateBuffers(64, 32));
  const int w = 64, n = 27;  // ((27 - 11) >> 3) + 1 = 3 bands
  std::vector<uint8_t> rows(size_t(w) * n, 100);
  std::mt19937 random(9);
  // Block columns 8 (quiet), 24 (medium), 40 (busy) in every band.
  for (int r = 0; r < n; ++r) {
    for (int x = 24; x < 32; ++x) rows[r * w + x] = uint8_t(100 + random() % 8);
    for (int x = 40; x < 48; ++x) rows[r * w + x] = uint8_t(random() % 256);
  }
  int32_t expected = 0;
  for (int band = 0; band < 3; ++band) expected += int32_t(MeasureModel(&rows[(2 + 8 * band) * w + 24], w));
  engine->EstimateNoise(rows.data(), w, w, n);
  EXPECT_EQ(engine->NoiseCount(), 3);
  EXPECT_EQ(engine->NoiseSum(), expected);
  // The first measurement sets the estimate at once, to the running mean after the first band.
  EXPECT_EQ(engine->NoiseEstimate(), int32_t(MeasureModel(&rows[2 * w + 24], w)));
}

TEST(EstimateNoise, NarrowBandsCountAs65535AndShortCallsMeasureNothing) {
  auto engine = CreateNoiseReducer(0x0F);
  ASSERT_TRUE(engine->AllocateBuffers(32, 32));
  std::vector<uint8_t> rows(32 * 32, 50);
  engine->EstimateNoise(rows.data(), 32, 32, 10);
  EXPECT_EQ(engine->NoiseCount(), 0);
  engine->EstimateNoise(rows.data(), 32, 32, 11);  // one block (column 8) only
  EXPECT_EQ(engine->NoiseCount(), 1);
  EXPECT_EQ(engine->NoiseSum(), 65535);
}

}  // namespace
