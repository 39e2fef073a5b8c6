// How a BlockKernels object takes its level: the feature-word table and the factory.
#include <gtest/gtest.h>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

TEST(LevelSelection, FeatureWordPicksTheLevel) {
  struct Case {
    uint32_t word;
    KernelLevel level;
  };
  const Case cases[] = {
      {0x00, KernelLevel::Plain},       // no processor identification: still a table
      {0x01, KernelLevel::Plain},       // MMX alone
      {0x03, KernelLevel::Plain},       // MMX and 3DNow!
      {0x07, KernelLevel::IntegerSse},  // AMD MMX extensions
      {0x0D, KernelLevel::IntegerSse},  // SSE
      {0x3D, KernelLevel::Sse2},        // SSE2 without SSE3 (or without the hyper-threading bit)
      {0x7D, KernelLevel::Sse2},        // SSE2 on a multiprocessor
      {0xFD, KernelLevel::Sse3},        // 0x80 always comes with 0x10 and 0x04
  };
  for (const Case& c : cases) EXPECT_EQ(c.level, BlockKernelsLevel(c.word)) << std::hex << c.word;
}

TEST(LevelSelection, TablesBuildOnTheLevelBelow) {
  // A level repeats the member of the level below where it has none of its own.
  EXPECT_EQ(kBlockKernelsPlain.ForwardDct8x8, kBlockKernelsIsse.ForwardDct8x8);
  EXPECT_NE(kBlockKernelsIsse.ForwardDct8x8, kBlockKernelsSse2.ForwardDct8x8);
  EXPECT_EQ(kBlockKernelsSse2.ForwardDct8x8, kBlockKernelsSse3.ForwardDct8x8);
  EXPECT_EQ(kBlockKernelsIsse.BlockDifferenceStats, kBlockKernelsSse2.BlockDifferenceStats);
  EXPECT_EQ(kBlockKernelsIsse.AverageInPlace64, kBlockKernelsSse3.AverageInPlace64);
  EXPECT_NE(kBlockKernelsSse2.InstallMcTables, kBlockKernelsSse3.InstallMcTables);
  // The SSE3 prediction tables: its own copy, vertical and horizontal entries, SSE2 elsewhere.
  BlockKernels sse2{}, sse3{};
  kBlockKernelsSse2.InstallMcTables(&sse2);
  kBlockKernelsSse3.InstallMcTables(&sse3);
  EXPECT_EQ(sse2.bicubicRow, sse3.bicubicRow);
  EXPECT_EQ(sse2.halfPelBi, sse3.halfPelBi);
  for (int e : {0, 1, 2, 4}) EXPECT_NE(sse2.halfPelRow->entry[e], sse3.halfPelRow->entry[e]) << e;
  for (int e : {3, 5, 6, 7}) EXPECT_EQ(sse2.halfPelRow->entry[e], sse3.halfPelRow->entry[e]) << e;
  EXPECT_EQ(sse3.halfPelRow->entry[0], sse3.halfPelRow->entry[4]);
}

TEST(LevelSelection, FactoryInstallsOneLevel) {
  BlockKernels* object = nullptr;
  ASSERT_TRUE(CreateBlockKernels(&object));
  EXPECT_EQ(&BlockKernelsTableFor(BlockKernelsLevel(GetCpuFeatureFlags())), object->table);
  EXPECT_EQ(nullptr, object->quantTables);
  EXPECT_EQ(nullptr, object->scratch);
  delete object;
}

}  // namespace
