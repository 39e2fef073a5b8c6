// Block input, output, padding, copies and measures at every level: the worked numbers of their
// definitions, including the coded hints that differ between levels.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <numeric>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

class BlockTransferTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  BlockTransferTest() : k(GetParam()) {}
  bool Sse2OrAbove() const { return GetParam() == KernelLevel::Sse2 || GetParam() == KernelLevel::Sse3; }
  TestKernels k;
  AlignedArray<uint8_t, 128> current, prediction, out;
  AlignedArray<int16_t, 128> pair;
};

TEST_P(BlockTransferTest, ResidualHints) {
  // Identical blocks: 64 zeros and no residual for any threshold from 0; threshold -1 codes it.
  EXPECT_EQ(GetParam() == KernelLevel::Plain ? 1 : 0, k.t().GetResidual(&k.object, pair, current, prediction, 16, 16, 0));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, pair[i]);
  EXPECT_EQ(1, k.t().GetResidual(&k.object, pair, current, prediction, 16, 16, -1));
  // SAD equal to the threshold reports 0 (1 at the plain level); one above reports 1.
  current[0] = 7;
  current[16 * 3 + 2] = 3;  // SAD 10
  EXPECT_EQ(GetParam() == KernelLevel::Plain ? 1 : 0, k.t().GetResidual(&k.object, pair, current, prediction, 16, 16, 10));
  EXPECT_EQ(1, k.t().GetResidual(&k.object, pair, current, prediction, 16, 16, 9));
  EXPECT_EQ(7, pair[0]);
  EXPECT_EQ(3, pair[8 * 3 + 2]);
  // Chroma: a Cr difference above the threshold, Cb below: 1 at SSE2 and SSE3, 3 below them.
  std::memset(current, 0, current.size());
  current[1] = 50;  // Cr
  current[2] = 5;   // Cb
  EXPECT_EQ(Sse2OrAbove() ? 1 : 3, k.t().GetChromaResidualPair(&k.object, pair, current, prediction, 16, 16, 10));
  current[4] = 20;
  EXPECT_EQ(3, k.t().GetChromaResidualPair(&k.object, pair, current, prediction, 16, 16, 10));
  EXPECT_EQ(25, pair[0] + pair[1] + pair[2]);
  EXPECT_EQ(50, pair[64]);
}

TEST_P(BlockTransferTest, OutputClipsAndCodedFlags) {
  pair[0] = 300;
  pair[1] = -5;
  pair[2] = -32768;
  pair[3] = 256;
  pair[64] = -1;
  k.t().PutBlockPair(&k.object, out, pair, 16);
  EXPECT_EQ(255, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0, out[2]);
  EXPECT_EQ(255, out[3]);
  EXPECT_EQ(0, out[8]);
  // AddResidual with flags 2: the right half is the prediction unchanged; 0 copies it.
  std::memset(prediction, 100, prediction.size());
  for (int i = 0; i < 128; ++i) pair[i] = 10;
  k.t().AddResidual(&k.object, out, prediction, pair, 16, 16, 2);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(x < 8 ? 110 : 100, out[16 * y + x]);
  }
  k.t().AddResidual(&k.object, out, prediction, pair, 16, 16, 0);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(100, out[i]);
  // Chroma: Cb (even bytes) only with flag 2.
  k.t().AddChromaResidualPair(&k.object, out, prediction, pair, 16, 16, 2);
  EXPECT_EQ(110, out[0]);
  EXPECT_EQ(100, out[1]);
}

TEST_P(BlockTransferTest, PaddingCopiesAndMeasures) {
  alignas(16) uint8_t row[96] = {};
  row[32] = 10;
  row[33] = 20;
  row[32 + 30] = 30;
  row[32 + 31] = 40;
  k.t().PadEdgesChroma(&k.object, row + 32, 32, 96, 1);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(i % 2 ? 20 : 10, row[i]) << i;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(i % 2 ? 40 : 30, row[64 + i]) << i;
  alignas(16) uint8_t luma[96] = {};
  luma[32] = 7;
  luma[63] = 9;
  k.t().PadEdgesLuma(&k.object, luma + 32, 32, 96, 1);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(7, luma[i]);
  for (int i = 64; i < 96; ++i) ASSERT_EQ(9, luma[i]);

  // Averages round up: 0 and 1 give 1, 254 and 255 give 255.
  alignas(16) uint8_t a[64], b[64];
  std::memset(a, 0, 32);
  std::memset(a + 32, 254, 32);
  std::memset(b, 1, 32);
  std::memset(b + 32, 255, 32);
  k.t().AverageInPlace64(&k.object, a, b);
  EXPECT_EQ(1, a[0]);
  EXPECT_EQ(255, a[40]);
  alignas(16) uint8_t mb[384], lumaA[256], chromaA[128], lumaB[256], chromaB[128];
  std::memset(lumaA, 0, 256);
  std::memset(lumaB, 1, 256);
  std::memset(chromaA, 254, 128);
  std::memset(chromaB, 255, 128);
  k.t().AverageMacroblockPredictions(&k.object, mb, lumaA, chromaA, lumaB, chromaB);
  EXPECT_EQ(1, mb[0]);
  EXPECT_EQ(255, mb[300]);

  // Last scan position: only the DC gives 0; only position 63 gives scan[63].
  uint8_t scan[64];
  std::iota(scan, scan + 64, 0);
  std::reverse(scan + 1, scan + 64);
  std::memset(pair, 0, pair.size() * sizeof(int16_t));
  pair[0] = 5;
  EXPECT_EQ(0, k.t().LastScanPosition(&k.object, pair, scan));
  pair[0] = 0;
  pair[63] = -1;
  EXPECT_EQ(scan[63], k.t().LastScanPosition(&k.object, pair, scan));

  // Block statistics add to the totals.
  std::memset(current, 3, current.size());
  std::memset(prediction, 1, prediction.size());
  uint32_t sad = 5, squares = 7;
  k.t().BlockDifferenceStats(&k.object, current, prediction, 16, 16, &sad, &squares);
  EXPECT_EQ(5u + 128 * 2, sad);
  EXPECT_EQ(7u + 128 * 4, squares);
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockTransferTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
