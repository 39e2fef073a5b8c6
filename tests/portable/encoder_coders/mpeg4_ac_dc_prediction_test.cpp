// Intra AC/DC prediction of the MPEG-4 part 2 coder on small macroblock fixtures: the direction
// and the value of each DC prediction, the AC prediction's choice (only for a positive saving),
// its rescaling across quantisers, missing neighbours, and the bits it saves.
#include "encoder/coders/mpeg4/mpeg4_ac_dc_prediction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "encoder/coders/mpeg4/mpeg4_block_writers.h"
#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

constexpr int32_t kMbWidth = 3;
constexpr int32_t kMbHeight = 2;

// The six blocks of one macroblock, stored transposed as the coder keeps them.
struct alignas(16) Macroblock {
  int16_t values[6 * 64] = {};
  int16_t* block(int32_t k) { return values + 64 * k; }
  // The picture block's first column (vertical frequencies 1..7) and first row.
  void SetColumn(int32_t k, std::vector<int16_t> column) {
    for (size_t v = 0; v < column.size(); ++v) block(k)[CoefficientIndex(static_cast<int>(v) + 1, 0)] = column[v];
  }
  void SetRow(int32_t k, std::vector<int16_t> row) {
    for (size_t h = 0; h < row.size(); ++h) block(k)[CoefficientIndex(0, static_cast<int>(h) + 1)] = row[h];
  }
  void SetDc(int16_t dc) {
    for (int32_t k = 0; k < 6; ++k) block(k)[0] = dc;
  }
};

// The first 16-byte boundary of a byte vector.
void* SixteenByteAligned(std::vector<uint8_t>& bytes) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
  return reinterpret_cast<void*>((p + 15) & ~uintptr_t{15});
}

class Mpeg4AcDcPredictionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateBlockKernels(&kernels_));
    scratch_.assign(static_cast<size_t>(Mpeg4AcDcPrediction::ScratchSize(kMbWidth, kMbHeight)) / 2 + 8, 0);
    uint8_t* area = reinterpret_cast<uint8_t*>(scratch_.data());
    area += (16 - reinterpret_cast<uintptr_t>(area) % 16) % 16;
    prediction_.Layout(area, kMbWidth, kMbHeight);
    BuildMpegVlcTables();
    BuildMpeg4VlcTables();
  }
  void TearDown() override { delete kernels_; }

  Mpeg4IntraPlan Predict(Macroblock& mb, int32_t x, int32_t y, int32_t q, Mpeg4IntraNeighbours n) {
    Mpeg4IntraPlan plan;
    prediction_.Predict(kernels_, mb.values, predicted_.values, x, y, q, n, &ZigzagScan(), false, &plan);
    return plan;
  }

  BlockKernels* kernels_ = nullptr;
  std::vector<int16_t> scratch_;
  Mpeg4AcDcPrediction prediction_;
  // The fixture lives on the heap, which gives only 8-byte alignment on 32-bit Windows even
  // for over-aligned members, and the kernels load the blocks aligned.
  std::vector<uint8_t> predictedStorage_ = std::vector<uint8_t>(sizeof(Macroblock) + 16);
  Macroblock& predicted_ = *new (SixteenByteAligned(predictedStorage_)) Macroblock;
};

Mpeg4IntraNeighbours Left() {
  Mpeg4IntraNeighbours n;
  n.left = true;
  return n;
}

TEST_F(Mpeg4AcDcPredictionTest, TheScratchHoldsTheStoreAndBothDcPlanes) {
  // (H * 12 + 64) * W + 64 bytes.
  EXPECT_EQ(Mpeg4AcDcPrediction::ScratchSize(45, 36), (36 * 12 + 64) * 45 + 64);
  EXPECT_EQ(Mpeg4AcDcPrediction::ScratchSize(22, 18), (18 * 12 + 64) * 22 + 64);
}

TEST_F(Mpeg4AcDcPredictionTest, ColumnsFromTheLeftArePredictedAndSaveBits) {
  // Two macroblocks whose blocks all share one first column: the first predicts blocks 1 and 3
  // from blocks 0 and 2, the second every block from its left neighbour.
  const std::vector<int16_t> column = {12, -7, 5, 0, 3, 0, -1};
  Macroblock first, second;
  first.SetDc(40);
  second.SetDc(40);
  for (int32_t k = 0; k < 6; ++k) {
    first.SetColumn(k, column);
    second.SetColumn(k, column);
    second.block(k)[CoefficientIndex(2, 3)] = 2;  // something of its own to code
  }
  const Mpeg4IntraPlan a = Predict(first, 0, 0, 6, {});
  EXPECT_TRUE(a.acPrediction);
  EXPECT_EQ(a.pattern, 0x2B);  // blocks 1 and 3 become DC only
  for (int32_t k = 0; k < 6; ++k) {
    // Block 2 alone sees a known DC above and none to the left.
    EXPECT_EQ(a.fromAbove[k], k == 2) << k;
    EXPECT_EQ(a.scan[k], k == 2 ? &AlternateHorizontalScan() : &AlternateScan()) << k;
  }
  EXPECT_EQ(a.dcPrediction[0], (1024 + 6) / 12);  // no neighbour: 1024 over the luma scaler 12
  EXPECT_EQ(a.dcPrediction[1], 40);
  EXPECT_EQ(a.dcPrediction[2], 40);
  EXPECT_EQ(a.dcPrediction[4], (1024 + 4) / 9);  // chroma scaler (6 + 13) / 2 = 9
  EXPECT_EQ(a.lastPosition[1], 0);

  const Mpeg4IntraPlan b = Predict(second, 1, 0, 6, Left());
  ASSERT_TRUE(b.acPrediction);
  EXPECT_EQ(b.pattern, 0x3F);
  for (int32_t k = 0; k < 6; ++k) {
    for (int32_t v = 1; v < 8; ++v) EXPECT_EQ(predicted_.block(k)[CoefficientIndex(v, 0)], 0) << k << " " << v;
    EXPECT_EQ(predicted_.block(k)[CoefficientIndex(2, 3)], 2);
    EXPECT_EQ(b.dcPrediction[k], 40) << k;
  }

  // The predicted blocks in their scan take fewer bits than the plain ones in zigzag order.
  auto bits = [&](const int16_t* blocks, const Mpeg4IntraPlan* plan) {
    std::vector<uint32_t> words(kBitWriterBufferWords + 2, 0);
    BitWriter writer;
    writer.Attach(words.data());
    writer.Reset(nullptr);
    for (int32_t k = 0; k < 6; ++k) {
      const ScanTable& scan = plan ? *plan->scan[k] : ZigzagScan();
      const int32_t last = plan ? plan->lastPosition[k]
                                : kernels_->table->LastScanPosition(kernels_, blocks + 64 * k, scan.inverse);
      WriteIntraBlockMpeg4(&writer, blocks + 64 * k, scan.order, 1, last, 0, k < 4 ? 0 : k - 3);
    }
    return writer.PictureBits();
  };
  const int64_t plain = bits(second.values, nullptr);
  const int64_t withPrediction = bits(predicted_.values, &b);
  EXPECT_LT(withPrediction + 40, plain) << plain << " bits plain, " << withPrediction << " predicted";
}

TEST_F(Mpeg4AcDcPredictionTest, AZeroSavingKeepsThePlainBlocks) {
  // Block 1 predicted from block 0's column 2 leaves -1: one saved, one spent.
  Macroblock mb;
  mb.SetDc(20);
  mb.SetColumn(0, {2});
  mb.SetColumn(1, {1});
  const Mpeg4IntraPlan plan = Predict(mb, 0, 0, 4, {});
  EXPECT_FALSE(plan.acPrediction);
  EXPECT_EQ(plan.pattern, 0x30);
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(plan.scan[k], &ZigzagScan()) << k;
  EXPECT_EQ(plan.lastPosition[0], 2);  // vertical frequency 1 is zigzag position 2
}

TEST_F(Mpeg4AcDcPredictionTest, ANeighbourOfAnotherQuantiserIsRescaled) {
  // Stored at q 4 as 4 * 6 = 24 and 4 * 5 = 20; at q 8 they predict 3 and 2.5 -> 3.
  Macroblock first, second;
  first.SetDc(30);
  second.SetDc(15);
  for (int32_t k = 0; k < 6; ++k) {
    first.SetColumn(k, {6, 5});
    second.SetColumn(k, {3, 3});
  }
  Predict(first, 0, 0, 4, {});
  const Mpeg4IntraPlan plan = Predict(second, 1, 0, 8, Left());
  ASSERT_TRUE(plan.acPrediction);
  EXPECT_EQ(plan.pattern, 0);
  for (int32_t k : {0, 2, 4, 5}) {
    EXPECT_EQ(predicted_.block(k)[CoefficientIndex(1, 0)], 0) << k;
    EXPECT_EQ(predicted_.block(k)[CoefficientIndex(2, 0)], 0) << k;
  }
  EXPECT_EQ(plan.dcPrediction[0], 30 * 8 / 16);  // 30 * scaler(4) = 240 over scaler(8) = 16
}

TEST_F(Mpeg4AcDcPredictionTest, AMissingNeighbourPredictsZeroAndTheDcFrom1024) {
  // The store still holds the first macroblock's columns, but the left macroblock is not intra.
  Macroblock first, second;
  first.SetDc(50);
  second.SetDc(50);
  for (int32_t k = 0; k < 6; ++k) {
    first.SetColumn(k, {9, 9});
    second.SetColumn(k, {9, 9});
  }
  Predict(first, 0, 0, 5, {});
  const Mpeg4IntraPlan plan = Predict(second, 1, 0, 5, {});
  EXPECT_EQ(plan.dcPrediction[0], (1024 + 5) / 10);
  EXPECT_EQ(plan.dcPrediction[1], 50);
  ASSERT_TRUE(plan.acPrediction);  // blocks 1 and 3 still gain from blocks 0 and 2
  EXPECT_EQ(predicted_.block(0)[CoefficientIndex(1, 0)], 9);
  EXPECT_EQ(predicted_.block(1)[CoefficientIndex(1, 0)], 0);
  EXPECT_EQ(predicted_.block(4)[CoefficientIndex(2, 0)], 9);
  EXPECT_EQ(predicted_.block(5)[CoefficientIndex(2, 0)], 9);
}

TEST_F(Mpeg4AcDcPredictionTest, AStepInTheLeftDcsPredictsFromAbove) {
  // Row 0: DC 10 then DC 50; row 1: DC 10 then the macroblock under test. Its block 0 sees
  // left 10, upper-left 10 and upper 50: the row above carries on, so it predicts from above.
  Macroblock a, b, c, d;
  a.SetDc(10);
  b.SetDc(50);
  c.SetDc(10);
  d.SetDc(50);
  for (int32_t k = 0; k < 6; ++k) {
    b.SetRow(k, {8, -4, 2});
    d.SetRow(k, {8, -4, 2});
  }
  Predict(a, 0, 0, 3, {});
  Predict(b, 1, 0, 3, Left());
  Mpeg4IntraNeighbours belowLeft;
  belowLeft.above = true;
  Predict(c, 0, 1, 3, belowLeft);
  Mpeg4IntraNeighbours all;
  all.left = all.above = all.aboveLeft = true;
  const Mpeg4IntraPlan plan = Predict(d, 1, 1, 3, all);
  EXPECT_TRUE(plan.fromAbove[0]);
  EXPECT_TRUE(plan.fromAbove[4]);
  EXPECT_EQ(plan.dcPrediction[0], 50);
  ASSERT_TRUE(plan.acPrediction);
  EXPECT_EQ(plan.scan[0], &AlternateHorizontalScan());
  // Blocks 1 and 3 see equal DCs around them, predict from the left and keep their rows.
  EXPECT_FALSE(plan.fromAbove[1]);
  EXPECT_EQ(plan.scan[1], &AlternateScan());
  EXPECT_EQ(plan.pattern, 0x14);
  for (int32_t h = 1; h < 8; ++h) EXPECT_EQ(predicted_.block(0)[CoefficientIndex(0, h)], 0) << h;
}

TEST(Mpeg4Scans, TheAlternateHorizontalScanIsTheVerticalOneTransposed) {
  const ScanTable& h = AlternateHorizontalScan();
  const ScanTable& v = AlternateScan();
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t e = v.order[i];
    EXPECT_EQ(h.order[i], 8 * (e & 7) + (e >> 3)) << i;
  }
}

}  // namespace
