// VC-1 intra prediction: each block's DC from its left, upper-left and upper neighbours, and the
// AC prediction of the first row or column in the DC's direction, chosen per macroblock when it
// saves more than it costs.
#include <cstdlib>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_scans.h"

namespace {

int32_t DcStepSize(int32_t q) { return q == 1 ? 2 : (q == 2 ? 4 : (q <= 4 ? 8 : q / 2 + 6)); }

// DQScale of SMPTE 421M: about 2^18 / (i + 1), for rescaling a neighbour's DC to another step.
constexpr int32_t kDqScale[63] = {
    0x40000, 0x20000, 0x15555, 0x10000, 0xCCCD, 0xAAAB, 0x9249, 0x8000, 0x71C7, 0x6666, 0x5D17, 0x5555, 0x4EC5,
    0x4925,  0x4444,  0x4000,  0x3C3C,  0x38E4, 0x35E5, 0x3333, 0x30C3, 0x2E8C, 0x2C86, 0x2AAB, 0x28F6, 0x2762,
    0x25ED,  0x2492,  0x234F,  0x2222,  0x2108, 0x2000, 0x1F08, 0x1E1E, 0x1D42, 0x1C72, 0x1BAD, 0x1AF3, 0x1A42,
    0x199A,  0x18FA,  0x1862,  0x17D0,  0x1746, 0x16C1, 0x1643, 0x15CA, 0x1555, 0x14E6, 0x147B, 0x1414, 0x13B1,
    0x1352,  0x12F7,  0x129E,  0x1249,  0x11F7, 0x11A8, 0x115B, 0x1111, 0x10C9, 0x1084, 0x1000};

int32_t RescaleDc(int32_t dc, int32_t fromQuant, int32_t toQuant) {
  if (fromQuant == toQuant) return dc;
  return (dc * DcStepSize(fromQuant) * kDqScale[DcStepSize(toQuant) - 1] + 0x20000) >> 18;
}

// Store slots of each block: the column entry (entry 0) and the row entry (entry 1 + x). In
// place, each block's own column replaces the one its right neighbour reads next, and its row
// the one the block below (or the macroblock below) reads.
constexpr int32_t kColumnSlot[6] = {0, 0, 1, 1, 2, 3};
constexpr int32_t kRowSlot[6] = {0, 1, 0, 1, 2, 3};

}  // namespace

int16_t* Vc1PictureCoder::AcStoreSlot(int32_t entry, int32_t slot) {
  // The kernels take 16-byte aligned entries, which the heap does not give on 32-bit Windows.
  const uintptr_t base = (reinterpret_cast<uintptr_t>(acStore_.data()) + 15) & ~uintptr_t{15};
  return reinterpret_cast<int16_t*>(base) + 32 * entry + 8 * slot;
}

// Forms each block's predicted DC and its AC prediction, stores its own values for the
// neighbours, decides the macroblock's AC prediction and returns the coded block pattern.
int32_t Vc1PictureCoder::PredictAcDc(int32_t x, MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t y = context_.mbY;
  const int32_t q = quantiser_;
  const int32_t step = DcStepSize(q);
  const size_t mb = static_cast<size_t>(y) * mbWidth_ + x;
  const bool iPicture = state_.type == 1;
  const bool iPictureRule = iPicture && !advanced();
  const int32_t missing = state_.intraOffset == 0 ? (1024 + step / 2) / step : 0;
  const size_t lw = 2 * static_cast<size_t>(mbWidth_);
  // The quantiser the AC entries are scaled by: the decoder rescales a neighbour's first row or
  // column by (2 * its MQUANT - 1) / (2 * MQUANT - 1); a Simple/Main I picture has one quantiser.
  const int32_t acQuant = iPictureRule ? 2 * q : 2 * q - 1;
  mbIntra_[mb] = 1;
  mbQuant_[mb] = static_cast<uint8_t>(q);
  bool fromLeft[6] = {};
  bool predicted[6] = {};  // the neighbour predicted from is there
  int32_t gain = 0;
  for (int32_t i = 0; i < 6; ++i) {
    // Neighbour value by block coordinates in the plane of block i; available when inside the
    // picture and intra.
    auto value = [&](int32_t bx, int32_t by, bool* available) -> int32_t {
      const int32_t mx = i < 4 ? bx / 2 : bx, my = i < 4 ? by / 2 : by;
      if (bx < 0 || by < 0) {
        *available = false;
        return missing;
      }
      const size_t m = static_cast<size_t>(my) * mbWidth_ + mx;
      *available = mbIntra_[m] != 0;
      if (!*available) return 0;
      const int32_t dc = i < 4 ? lumaDc_[static_cast<size_t>(by) * lw + bx] : chromaDc_[2 * m + (i - 4)];
      return iPictureRule ? dc : RescaleDc(dc, mbQuant_[m], q);
    };
    const int32_t bx = i < 4 ? 2 * x + (i & 1) : x, by = i < 4 ? 2 * y + (i >> 1) : y;
    bool hasA = false, hasB = false, hasC = false;  // A upper, B upper-left, C left
    const int32_t a = value(bx, by - 1, &hasA);
    const int32_t b = value(bx - 1, by - 1, &hasB);
    const int32_t c = value(bx - 1, by, &hasC);
    int32_t prediction;
    bool left;
    if (iPictureRule) {
      left = std::abs(a - b) <= std::abs(b - c);
      prediction = left ? c : a;
    } else if (hasC && (!hasA || std::abs(a - b) <= std::abs(b - c))) {
      left = true;
      prediction = c;
    } else {
      left = !hasA;
      prediction = hasA ? a : 0;
    }
    // Intra blocks of P and B pictures turn the AC direction to the neighbour that exists.
    if (!iPicture) {
      if (!hasA) left = true;
      if (!hasC) left = false;
    }
    const bool available = left ? hasC : hasA;
    fromLeft[i] = left;
    predicted[i] = available;
    dcPrediction_[i] = prediction;
    int16_t* block = Block(i);
    if (i < 4) {
      lumaDc_[static_cast<size_t>(by) * lw + bx] = block[0];
    } else {
      chromaDc_[2 * mb + (i - 4)] = block[0];
    }
    // Transposed blocks: the kernels' row (values 1..7) is the picture block's first column.
    int16_t* column = AcStoreSlot(0, kColumnSlot[i]);
    int16_t* row = AcStoreSlot(1 + x, kRowSlot[i]);
    if (left) {
      gain += t->AcPredictRowVc1(kernels_, block, SecondBlock(i), column, available ? 1 : 0, acQuant);
      t->ScaleAcPredColumn(kernels_, block, row, acQuant);
    } else {
      gain += t->AcPredictColumnVc1(kernels_, block, SecondBlock(i), row, available ? 1 : 0, acQuant);
      t->ScaleAcPredRow(kernels_, block, column, acQuant);
    }
  }
  const bool acPrediction = gain > 0;
  if (acPrediction) r->flags |= kMbAcPrediction;
  int32_t pattern = 0;
  for (int32_t i = 0; i < 6; ++i) {
    const ScanTable* scan = scan_;
    codedBlock_[i] = Block(i);
    if (acPrediction) {
      codedBlock_[i] = SecondBlock(i);
      // I pictures scan along the predicted edge; P and B pictures keep their inter scan.
      // Interlaced-frame pictures scan along the edge only where the neighbour predicted from
      // is there, and keep the interlaced scan otherwise.
      if (state_.interlacedFrame) {
        if (predicted[i]) scan = &Vc1ScanTable(fromLeft[i] ? kVc1ScanIntraVertical : kVc1ScanIntraHorizontal);
      } else if (iPicture) {
        scan = &Vc1ScanTable(fromLeft[i] ? kVc1ScanIntraVertical : kVc1ScanIntraHorizontal);
      }
    }
    blockScan_[i] = scan;
    lastPosition_[i] = t->LastScanPosition(kernels_, codedBlock_[i], scan->inverse);
    if (lastPosition_[i] > 0) pattern |= 32 >> i;
  }
  return pattern;
}
