#include "encoder/coders/mpeg4/mpeg4_ac_dc_prediction.h"

#include <cstdlib>

#include "encoder/coders/mpeg4/mpeg4_block_writers.h"
#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"

namespace {

constexpr int32_t kMissingDc = 1024;
constexpr int32_t kStoreEntryValues = 32;  // four slots of eight values

// Store slots of each block: the column entry (entry 0) and the row entry (entry 1 + x).
// In place, each block's own column replaces the one its right neighbour reads next, and its
// row the one the block below (or the macroblock below) reads.
constexpr int32_t kColumnSlot[6] = {0, 0, 1, 1, 2, 3};
constexpr int32_t kRowSlot[6] = {0, 1, 0, 1, 2, 3};

}  // namespace

const ScanTable& AlternateHorizontalScan() {
  static const ScanTable table = MakeScanTable(kAlternateHorizontalScanRaster);
  return table;
}

int32_t Mpeg4AcDcPrediction::ScratchSize(int32_t mbWidth, int32_t mbHeight) {
  const int32_t store = (mbWidth + 1) * kStoreEntryValues * 2;
  const int32_t lumaPlane = 4 * mbWidth * mbHeight * 2;
  const int32_t chromaPlane = 2 * mbWidth * mbHeight * 2;
  return store + lumaPlane + chromaPlane;
}

void Mpeg4AcDcPrediction::Layout(uint8_t* area, int32_t mbWidth, int32_t mbHeight) {
  mbWidth_ = mbWidth;
  store_ = reinterpret_cast<int16_t*>(area);
  lumaDc_ = store_ + (mbWidth + 1) * kStoreEntryValues;
  chromaDc_ = lumaDc_ + 4 * mbWidth * mbHeight;
}

// Stores the block's reconstructed DC and returns its prediction in quantised units, from above
// when the left and upper-left DCs differ less than the upper-left and upper ones.
int32_t Mpeg4AcDcPrediction::PredictDc(int32_t k, int32_t x, int32_t y, int32_t q, int32_t dc,
                                       const Mpeg4IntraNeighbours& n, bool* fromAbove) {
  int32_t fa = kMissingDc, fb = kMissingDc, fc = kMissingDc;
  const bool luma = k < 4;
  if (luma) {
    const int32_t bx = 2 * x + (k & 1), by = 2 * y + (k >> 1);
    const int32_t w = 2 * mbWidth_;
    // Inside the macroblock the neighbours always exist; across its edges only intra ones.
    const bool left = (k & 1) || n.left;
    const bool upper = (k & 2) || n.above;
    const bool upperLeft = k == 3 || (k == 1 && n.above) || (k == 2 && n.left) || (k == 0 && n.aboveLeft);
    if (left) fa = lumaDc_[by * w + bx - 1];
    if (upperLeft) fb = lumaDc_[(by - 1) * w + bx - 1];
    if (upper) fc = lumaDc_[(by - 1) * w + bx];
    lumaDc_[by * w + bx] = static_cast<int16_t>(dc);
  } else {
    const int32_t c = k - 4;
    if (n.left) fa = chromaDc_[2 * (y * mbWidth_ + x - 1) + c];
    if (n.aboveLeft) fb = chromaDc_[2 * ((y - 1) * mbWidth_ + x - 1) + c];
    if (n.above) fc = chromaDc_[2 * ((y - 1) * mbWidth_ + x) + c];
    chromaDc_[2 * (y * mbWidth_ + x) + c] = static_cast<int16_t>(dc);
  }
  *fromAbove = std::abs(fa - fb) < std::abs(fb - fc);
  const int32_t chosen = *fromAbove ? fc : fa;
  const int32_t scaler = Mpeg4DcScaler(q, luma);
  return (chosen + scaler / 2) / scaler;
}

void Mpeg4AcDcPrediction::Predict(BlockKernels* kernels, const int16_t* blocks, int16_t* predicted, int32_t x,
                                  int32_t y, int32_t q, const Mpeg4IntraNeighbours& n, const ScanTable* pictureScan,
                                  bool alternateVerticalScan, Mpeg4IntraPlan* plan) {
  const BlockKernelsTable* t = kernels->table;
  int32_t codedPattern = 0;
  for (int32_t k = 0; k < 6; ++k) {
    if (t->LastScanPosition(kernels, blocks + 64 * k, pictureScan->inverse) > 0) codedPattern |= 32 >> k;
  }
  int32_t gain = 0;
  for (int32_t k = 0; k < 6; ++k) {
    const int16_t* block = blocks + 64 * k;
    const int32_t dc = block[0] * Mpeg4DcScaler(q, k < 4);
    plan->dcPrediction[k] = PredictDc(k, x, y, q, dc, n, &plan->fromAbove[k]);
    int16_t* column = StoreSlot(0, kColumnSlot[k]);
    int16_t* row = StoreSlot(1 + x, kRowSlot[k]);
    // Transposed blocks: the kernels' row (values 1..7) is the picture block's first column.
    if (codedPattern == 0) {
      t->ScaleAcPredRow(kernels, block, column, q);
      t->ScaleAcPredColumn(kernels, block, row, q);
    } else if (plan->fromAbove[k]) {
      const bool available = (k == 2 || k == 3) || n.above;
      gain += t->AcPredictColumnMpeg4(kernels, block, predicted + 64 * k, row, available ? 1 : 0, q);
      t->ScaleAcPredRow(kernels, block, column, q);
    } else {
      const bool available = (k == 1 || k == 3) || n.left;
      gain += t->AcPredictRowMpeg4(kernels, block, predicted + 64 * k, column, available ? 1 : 0, q);
      t->ScaleAcPredColumn(kernels, block, row, q);
    }
  }
  plan->acPrediction = gain > 0;
  plan->pattern = 0;
  for (int32_t k = 0; k < 6; ++k) {
    const ScanTable* scan = pictureScan;
    const int16_t* coded = blocks + 64 * k;
    if (plan->acPrediction) {
      scan = alternateVerticalScan || !plan->fromAbove[k] ? &AlternateScan() : &AlternateHorizontalScan();
      coded = predicted + 64 * k;
    }
    plan->scan[k] = scan;
    plan->lastPosition[k] = t->LastScanPosition(kernels, coded, scan->inverse);
    if (plan->lastPosition[k] > 0) plan->pattern |= 32 >> k;
  }
}
