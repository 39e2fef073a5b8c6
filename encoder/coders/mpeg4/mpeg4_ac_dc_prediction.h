// Intra AC/DC prediction of MPEG-4 part 2 and the scratch it keeps across macroblocks: the
// first rows and columns of the neighbouring intra blocks (scaled by their quantiser) and the
// reconstructed DC of every block of the picture. Each intra macroblock predicts its DCs from
// the left, upper-left and upper blocks, takes the AC prediction of the direction the DC chose
// when it saves more magnitude than it costs, and picks each block's scan and last position.
#pragma once
#include <cstdint>

#include "encoder/core/picture_coder.h"
#include "encoder/kernels/block_kernels.h"

// The scan of blocks predicted from above: the alternate horizontal scan, in the transposed
// element order of the coefficient blocks.
const ScanTable& AlternateHorizontalScan();

// Which neighbouring macroblocks exist and are intra.
struct Mpeg4IntraNeighbours {
  bool left = false;
  bool above = false;
  bool aboveLeft = false;
};

// What the prediction leaves for writing and reconstructing one intra macroblock.
struct Mpeg4IntraPlan {
  bool acPrediction = false;      // ac_pred_flag: the blocks to write are the predicted ones
  int32_t pattern = 0;            // six bits, block 0 highest: blocks with AC codes
  int32_t dcPrediction[6] = {};   // predicted DC in quantised units
  int32_t lastPosition[6] = {};   // last scan position to code
  bool fromAbove[6] = {};         // the direction of each block's DC (and AC) prediction
  const ScanTable* scan[6] = {};  // the scan each block is written with
};

class Mpeg4AcDcPrediction {
 public:
  // Bytes of scratch for a picture of mbWidth by mbHeight macroblocks: the row/column store
  // ((mbWidth + 1) entries of four slots of eight values), the luma DC plane and the chroma
  // DC plane, all 16-bit.
  static int32_t ScratchSize(int32_t mbWidth, int32_t mbHeight);
  // Places the three areas in `area` (ScratchSize bytes, 16-byte aligned).
  void Layout(uint8_t* area, int32_t mbWidth, int32_t mbHeight);

  // Predicts one intra macroblock at (mbX, mbY) whose six quantised blocks are in `blocks`
  // (64 values apart); the AC-predicted blocks go to `predicted`. `pictureScan` is the VOP's
  // scan (alternate vertical when alternate_vertical_scan_flag is set).
  void Predict(BlockKernels* kernels, const int16_t* blocks, int16_t* predicted, int32_t mbX, int32_t mbY,
               int32_t quantiser, const Mpeg4IntraNeighbours& neighbours, const ScanTable* pictureScan,
               bool alternateVerticalScan, Mpeg4IntraPlan* plan);

  // Slot `slot` of store entry `entry` (entry 0: columns of the macroblock to the left, entry
  // 1 + x: rows of the last intra macroblock of column x).
  int16_t* StoreSlot(int32_t entry, int32_t slot) { return store_ + 32 * entry + 8 * slot; }
  int16_t LumaDc(int32_t blockX, int32_t blockY) const { return lumaDc_[blockY * 2 * mbWidth_ + blockX]; }
  int16_t ChromaDc(int32_t mbX, int32_t mbY, int32_t component) const {
    return chromaDc_[2 * (mbY * mbWidth_ + mbX) + component];
  }

 private:
  int32_t PredictDc(int32_t block, int32_t mbX, int32_t mbY, int32_t quantiser, int32_t reconstructedDc,
                    const Mpeg4IntraNeighbours& n, bool* fromAbove);

  int16_t* store_ = nullptr;
  int16_t* lumaDc_ = nullptr;
  int16_t* chromaDc_ = nullptr;
  int32_t mbWidth_ = 0;
};
