// The H.264 macroblock measures: a pair of macroblocks whose lines alternate between two fields
// becomes a field pair measured per field; a smooth pair stays two frame macroblocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/core/macroblock_pair_measures.h"

namespace {

constexpr int32_t kPitch = 64;

struct Pair {
  std::vector<uint8_t> memory = std::vector<uint8_t>(kPitch * 32 + 16);
  uint8_t* luma() { return memory.data() + ((16 - (reinterpret_cast<uintptr_t>(memory.data()) & 15)) & 15); }
};

TEST(MacroblockPairMeasures, CombedPairBecomesFieldMacroblocks) {
  PictureKernels* k = nullptr;
  ASSERT_TRUE(CreatePictureKernels(&k));
  Pair pair;
  uint8_t* luma = pair.luma();
  // First field flat 40, second field a horizontal ramp: each field alone has activity only in
  // the second one, the frame rows comb.
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 16; ++x) luma[y * kPitch + x] = (y & 1) ? static_cast<uint8_t>(100 + 8 * x) : 40;
  }
  MacroblockRecord upper, lower;
  int32_t count = 0, cost = 0;
  MeasureMacroblockPair(k, luma, kPitch, &upper, &lower, &count, &cost);
  EXPECT_EQ(upper.flags, kMbIntra | kMbFieldDct);
  EXPECT_EQ(lower.flags, kMbIntra | kMbFieldDct);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(upper.intraCost, 0);  // the flat field
  EXPECT_EQ(upper.activity, 0);
  EXPECT_GT(lower.intraCost, 0);
  EXPECT_EQ(cost, upper.intraCost + lower.intraCost);
  // Measured as its own field, the lower macroblock equals a frame macroblock of those lines.
  Pair field;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) field.luma()[y * kPitch + x] = static_cast<uint8_t>(100 + 8 * x);
  }
  MacroblockRecord single;
  MeasureActivityMacroblock(k, field.luma(), kPitch, &single);
  EXPECT_EQ(single.flags, kMbIntra);
  EXPECT_EQ(single.intraCost, lower.intraCost);
  EXPECT_EQ(single.activity, lower.activity);
  delete k;
}

TEST(MacroblockPairMeasures, SmoothPairStaysFrameMacroblocks) {
  PictureKernels* k = nullptr;
  ASSERT_TRUE(CreatePictureKernels(&k));
  Pair pair;
  uint8_t* luma = pair.luma();
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 16; ++x) luma[y * kPitch + x] = static_cast<uint8_t>(3 * y + 2 * x);
  }
  MacroblockRecord upper, lower, expectUpper, expectLower;
  int32_t count = 0, cost = 0;
  MeasureMacroblockPair(k, luma, kPitch, &upper, &lower, &count, &cost);
  MeasureActivityMacroblock(k, luma, kPitch, &expectUpper);
  MeasureActivityMacroblock(k, luma + 16 * kPitch, kPitch, &expectLower);
  EXPECT_EQ(upper.flags, kMbIntra);
  EXPECT_EQ(lower.flags, kMbIntra);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(upper.intraCost, expectUpper.intraCost);
  EXPECT_EQ(lower.intraCost, expectLower.intraCost);
  EXPECT_EQ(lower.activity, expectLower.activity);
  delete k;
}

}  // namespace
