// The auto-configuration's rules: processor classes at their clock borders, the recommendation
// tables' cases, refused profiles and content columns, budgets and costs, the merge of a given
// configuration, its expansion into settings (the reserved word written) and the benchmark's
// load in 64-bit arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/noise_reduction/engine/noise_reduction_auto_config.h"

namespace {

TEST(NoiseAutoConfig, ProcessorClasses) {
  struct Case {
    uint32_t features;
    int32_t mhz;
    int cpuClass;
  };
  const Case cases[] = {{0x1F, 1499, 3}, {0x1F, 1500, 4}, {0x1F, 1999, 4}, {0x1F, 2000, 5}, {0x1F, 2400, 5},
                        {0x0F, 900, 1},  {0x0F, 901, 2},  {0x0F, 1200, 2}, {0x0F, 1201, 3}, {0x0F, 1500, 3},
                        {0x0F, 1501, 4}, {0x03, 3000, 0}, {0x00, 100, 0}};
  for (const Case& c : cases) EXPECT_EQ(NoiseReductionCpuClass(c.features, c.mhz), c.cpuClass) << c.mhz;
}

TEST(NoiseAutoConfig, RecommendationTableCases) {
  NoiseRecommendation r;
  // SSE2 at 2400 MHz, 720 x 480 at 25 per second: class 5, size class 0, L1 4, kind 4 at 40.
  ASSERT_TRUE(RecommendNoiseReduction(0x1F, 2400, 1, 720, 480, 0, 0, 0, 25000, &r));
  EXPECT_EQ(r.level, 4);
  EXPECT_EQ(r.kind, 4u);
  EXPECT_EQ(r.strength, 40u);
  // Above 30 per second the area counts double: size class 0 all the same.
  ASSERT_TRUE(RecommendNoiseReduction(0x1F, 2400, 1, 720, 480, 0, 0, 0, 30001, &r));
  EXPECT_EQ(r.level, 4);
  // 320 x 240 on a slow integer SSE processor: class 1, size class 2 (76800 is not below 76800),
  // L1 4; column 4 gives 3, the raise flag 4, adjustment -2 gives 2: profile 3 at level 2 is
  // kind 1 at 160.
  ASSERT_TRUE(RecommendNoiseReduction(0x0F, 900, 3, 320, 240, 4, 1, -2, 25000, &r));
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.kind, 1u);
  EXPECT_EQ(r.strength, 160u);
  // Held within 0 to 5; profile 10 at level 5 is the motion-compensated kind.
  ASSERT_TRUE(RecommendNoiseReduction(0x1F, 2400, 10, 320, 240, 0, 0, 7, 25000, &r));
  EXPECT_EQ(r.level, 5);
  EXPECT_EQ(r.kind, 5u);
  EXPECT_EQ(r.strength, 160u);
  ASSERT_TRUE(RecommendNoiseReduction(0x03, 2400, 1, 720, 480, 0, 0, -5, 25000, &r));
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.kind, 0u);
  // Rows the tables do not have.
  EXPECT_FALSE(RecommendNoiseReduction(0x1F, 2400, 11, 720, 480, 0, 0, 0, 25000, &r));
  EXPECT_FALSE(RecommendNoiseReduction(0x1F, 2400, 1, 720, 480, 5, 0, 0, 25000, &r));
  EXPECT_FALSE(RecommendNoiseReduction(0x1F, 2400, 1, 720, 480, 0xFFFFFFFFu, 0, 0, 25000, &r));
}

TEST(NoiseAutoConfig, BudgetsAndCosts) {
  const uint32_t budgets[6] = {0, 600, 800, 1200, 2000, 10000};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(NoiseCpuBudget(c), budgets[c]);
  EXPECT_EQ(NoiseCost(720, 576, 25000), 0u);
  EXPECT_EQ(NoiseCost(176, 144, 60000), 0u);
}

NoiseConfigBlock Block(uint32_t mask, uint32_t kind, uint32_t region, uint32_t strength) {
  return {24, mask, kind, region, strength, 0};
}

TEST(NoiseAutoConfig, MergeAndExpand) {
  NoiseReductionConfig stored = {kNoiseConfigSize, 0, {}};
  NoiseReductionConfig given = {kNoiseConfigSize, 0x5, {}};
  given.blocks[0] = Block(7, 3, 1, 300);
  given.blocks[2] = Block(1, 9, 4, 77);
  given.blocks[1] = Block(7, 2, 2, 20);  // not enabled: untouched
  MergeNoiseConfig(given, &stored);
  EXPECT_EQ(stored.stageMask, 0x5u);
  EXPECT_EQ(stored.blocks[0].strength, 50u);  // above 255
  EXPECT_EQ(stored.blocks[0].kind, 3u);
  EXPECT_EQ(stored.blocks[2].kind, 0u);      // above 5
  EXPECT_EQ(stored.blocks[2].region, 0u);    // its field mask lacks 0x2: kept from construction
  EXPECT_EQ(stored.blocks[2].strength, 0u);  // likewise
  EXPECT_EQ(stored.blocks[1].kind, 0u);
  NoiseReductionSettings settings;
  std::memset(&settings, 0xAB, sizeof settings);
  ExpandNoiseConfig(stored, &settings);
  EXPECT_EQ(settings.reserved, 0u);
  EXPECT_EQ(settings.stageCount, 1u);
  EXPECT_EQ(settings.filterRegion, 0u);  // the last enabled block's region
  EXPECT_EQ(settings.pairs[0].kind, 3u);
  EXPECT_EQ(settings.pairs[0].strength, 50u);
  EXPECT_EQ(settings.pairs[1].kind, 0u);
  EXPECT_TRUE(NoiseReductionSettingsValid(settings));

  NoiseReductionConfig four = {kNoiseConfigSize, 0xF,
                               {Block(7, 1, 1, 10), Block(7, 4, 2, 20), Block(7, 0, 3, 30), Block(7, 5, 5, 40)}};
  ExpandNoiseConfig(four, &settings);
  EXPECT_EQ(settings.stageCount, 3u);
  EXPECT_EQ(settings.filterRegion, 5u);
  EXPECT_EQ(settings.pairs[2].kind, 5u);
  EXPECT_EQ(settings.pairs[2].strength, 40u);
}

TEST(NoiseAutoConfig, BenchmarkLoadIn64Bits) {
  // 15 pictures in 300 ms at 25 per second: 300 x 25000 / 150000 = 50 percent.
  EXPECT_EQ(NoiseBenchmarkLoad(300, 25000), 50u);
  // A product past 32 bits: 200000 ms at 60000.
  EXPECT_EQ(NoiseBenchmarkLoad(200000, 60000), 80000u);
  EXPECT_EQ(NoiseBenchmarkLoad(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(NoiseAutoConfig, BenchmarkPictureIsWritten) {
  const int w = 64, h = 32;
  std::vector<uint8_t> a(size_t(w) * h * 3 / 2, 0), b(a.size(), 0xFF);
  FillNoiseBenchmarkPicture(a.data(), w, h);
  FillNoiseBenchmarkPicture(b.data(), w, h);
  EXPECT_EQ(a, b);  // every byte written, whatever was there
}

}  // namespace
