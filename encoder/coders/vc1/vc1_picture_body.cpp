// The VC-1 picture body: the macroblock loop, the transform and quantisation of intra and inter
// blocks, motion compensation and reconstruction with the non-uniform dequantiser; the rows are
// finished (overlap smoothing, in-loop filter, padding) behind the coding.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_scans.h"

namespace {

// Codes a picture in raster order, each macroblock passing through one shared block buffer: source
// minus a constant or a prediction, then transform, quantisation, writing, and dequantisation in
// place for the reconstruction. EncodePictureBody drives this and keeps position, source pointers
// and rate-control state in context_, while quantiser_ carries the step that coding, writing and
// reconstruction must agree on. Coded patterns hold six bits, 32 for block 0 down to 1 for block
// 5. Reconstructed rows are handed on for finishing, which lags behind the coding, so
// whole-picture consumers run after the last row.
constexpr int32_t kMbSkipped = 0x100;
constexpr int32_t kMbDirect = 0x200;

// Interlaced-frame pictures scan intra and inter blocks alike with the interlaced scan.
Vc1Scan PictureScan(const Vc1PictureState& s, int32_t type) {
  if (s.interlacedFrame) return kVc1ScanInterlacedIntra;
  return type == 1 ? kVc1ScanIntraNormal : kVc1ScanInter;
}

// Integer division makes the step grow every second quantiser above 4: 3, 4 and 5 all give 8, 6
// and 7 give 9, and 31 gives 21.
int32_t DcStepSize(int32_t q) { return q == 1 ? 2 : (q == 2 ? 4 : (q <= 4 ? 8 : q / 2 + 6)); }

}  // namespace

// The double modulus keeps the remainder non-negative for negative v, so the +1 applies on both
// sides of zero: 3 becomes 4 and gives 2, -1 becomes 0 and gives 0, while -3 has remainder 1 and
// floors to -2.
int32_t Vc1PictureCoder::ChromaVectorComponent(int32_t v) {
  const int32_t r = ((v % 4) + 4) % 4 == 3 ? 1 : 0;
  const int32_t s = v + r;
  return s >= 0 ? s / 2 : -((-s + 1) / 2);  // floor division
}

void Vc1PictureCoder::AllocatePictureState() {
  // Pictures of an unchanged size keep their arrays with the previous contents; EncodePictureBody
  // clears the pattern and intra flags itself for each picture.
  if (pictureWidthMbs_ == mbWidth_ && pictureHeightMbs_ == mbHeight_) return;
  pictureWidthMbs_ = mbWidth_;
  pictureHeightMbs_ = mbHeight_;
  const size_t mbs = static_cast<size_t>(mbWidth_) * mbHeight_;
  lumaDc_.assign(4 * mbs, 0);
  chromaDc_.assign(2 * mbs, 0);
  mbIntra_.assign(mbs, 0);
  mbQuant_.assign(mbs, 1);
  mbPattern_.assign(mbs, 0);
  // Six blocks of 64 values per macroblock; the 8 spare values are 16 bytes, enough room for
  // StoredIntraBlocks to move the start up to its alignment boundary.
  intraStorage_.assign(384 * mbs + 8, 0);
  bForward_.assign(mbs, 0);
  acStore_.assign(static_cast<size_t>(mbWidth_ + 1) * 32 + 8, 0);
  bBackward_.assign(mbs, 0);
}

// ---- intra and inter blocks -----------------------------------------------------------------------

void Vc1PictureCoder::QuantiseLimit(int16_t* block, int32_t first) {
  // Escape-mode-3 levels have a fixed size per picture: larger levels are held to it here, so
  // that the reconstruction uses the level the decoder reads.
  const int32_t limit = (1 << state_.escapeLevelSize) - 1;
  // A level size of 7 holds levels to -127 .. 127. Callers pass first = 1 to leave an intra DC
  // alone, which is coded as a differential and not as an escape level.
  for (int32_t i = first; i < 64; ++i) block[i] = static_cast<int16_t>(std::clamp<int32_t>(block[i], -limit, limit));
}

int32_t Vc1PictureCoder::CodeIntraBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const int32_t offset = state_.intraOffset;
  // The tables follow quantiser_, so the caller must have settled it for this macroblock before
  // coding any block.
  SelectQuantTables(QuantKind::IntraQuant, quantiser_);
  int32_t pattern = 0;
  auto code = [&](int32_t i) {
    t->ForwardTransform8x8Int(kernels_, Block(i));
    t->DeadZone(kernels_, Block(i));
    if (t->QuantIntraDcTrunc(kernels_, Block(i), i)) pattern |= 32 >> i;
    QuantiseLimit(Block(i), 1);
  };
  // Field-transform macroblocks take blocks 0 and 1 from the top field, 2 and 3 from the bottom.
  const bool field = FieldTransform(r);
  const int32_t stride = field ? 2 * pitch_ : pitch_;
  const int32_t lower = field ? pitch_ : 8 * pitch_;
  // Luma gets the full transform only when its intra cost is high against its activity. With
  // activity 100 and a flat threshold of 50, a cost of 351 does and 350 takes the DC-only path,
  // which leaves the four luma pattern bits clear.
  if (r->intraCost > 3 * r->activity + c.intraFlatThreshold) {
    const int32_t offsets[4] = {0, 8, lower, lower + 8};
    for (int32_t i = 0; i < 4; ++i) {
      t->GetBlockMinusConst(kernels_, Block(i), c.srcLuma + offsets[i], stride, offset);
      code(i);
    }
  } else {
    t->CodeDcOnlyPairAlt(kernels_, Block(0), c.srcLuma, stride, offset);
    t->CodeDcOnlyPairAlt(kernels_, Block(2), c.srcLuma + lower, stride, offset);
  }
  // Chroma keeps the frame stride even when luma is field-transformed.
  t->GetChromaPairMinusConst(kernels_, Block(4), c.srcChroma, pitch_, offset);
  code(4);
  code(5);
  return pattern;
}

int32_t Vc1PictureCoder::CodeInterBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const int32_t threshold = c.interThreshold;
  SelectQuantTables(QuantKind::InterQuant, quantiser_);
  auto code = [&](int32_t i) {
    t->ForwardTransform8x8Int(kernels_, Block(i));
    t->DeadZone(kernels_, Block(i));
    const bool any = t->QuantInter(kernels_, Block(i)) != 0;
    // Limiting after the test is sound: with a limit of at least 1 no non-zero level becomes zero,
    // so the returned flag still describes the block.
    QuantiseLimit(Block(i), 0);
    return any;
  };
  int32_t pattern = 0;
  // At or below the threshold the luma residual is not even formed; its pattern bits stay 0 and
  // the prediction stands as the result.
  if (r->chosenCost > threshold) {
    const bool field = FieldTransform(r);
    const int32_t stride = field ? 2 * pitch_ : pitch_;
    const int32_t lower = field ? pitch_ : 8 * pitch_;
    const int32_t offsets[4] = {0, 8, lower, lower + 8};
    const int32_t predictionOffsets[4] = {0, 8, field ? 16 : 128, field ? 24 : 136};
    for (int32_t i = 0; i < 4; ++i) {
      if (t->GetResidual(kernels_, Block(i), c.srcLuma + offsets[i], predictionLuma_ + predictionOffsets[i], stride,
                         field ? 32 : 16, threshold) &&
          code(i)) {
        pattern |= 32 >> i;
      }
    }
  }
  // The result's bits already match the pattern: 2 for block 4, 1 for block 5. A component whose
  // bit is clear skips the transform.
  const int32_t chroma = t->GetChromaResidualPair(kernels_, Block(4), c.srcChroma, predictionChroma_, pitch_, 16, threshold);
  if ((chroma & 2) && code(4)) pattern |= 2;
  if ((chroma & 1) && code(5)) pattern |= 1;
  return pattern;
}

// Overwrites whatever an earlier picture left at this position, so that neighbours predicting from
// it find an inter macroblock with zero DC. With 10 macroblocks per row, x = 3 and y = 1 clears
// luma entries 46, 47, 66 and 67.
void Vc1PictureCoder::MarkInter(int32_t x) {
  const int32_t y = context_.mbY;
  const size_t mb = static_cast<size_t>(y) * mbWidth_ + x;
  const size_t lw = 2 * static_cast<size_t>(mbWidth_);
  mbIntra_[mb] = 0;
  mbQuant_[mb] = static_cast<uint8_t>(quantiser_);
  for (int32_t i = 0; i < 4; ++i) lumaDc_[(2 * y + (i >> 1)) * lw + 2 * x + (i & 1)] = 0;
  chromaDc_[2 * mb] = chromaDc_[2 * mb + 1] = 0;
}

void Vc1PictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t q = quantiser_;
  const int32_t step = DcStepSize(q);
  for (int32_t i = 0; i < 6; ++i) {
    // The DC shortcut is barred under AC prediction, because a block can then hold AC levels
    // although nothing beyond the DC was left to code.
    if (lastPosition_[i] > 0 || (r->flags & kMbAcPrediction)) {
      t->DequantVc1Intra(kernels_, Block(i), step, 2 * q);
      t->InverseTransform8x8Int(kernels_, Block(i));
    } else {
      t->FillDcOnlyVc1(kernels_, Block(i), step);
    }
  }
  // With overlap on, no pixels are written here: the 16-bit blocks are set aside, and
  // FinishReconstructedRows smooths them and writes a row once the row below has been smoothed
  // too.
  if (state_.overlap) {
    // Smoothed with the neighbours once the picture is complete.
    const size_t mb = static_cast<size_t>(context_.mbY) * mbWidth_ + context_.mbX;
    // One copy takes all six blocks, which relies on their lying contiguously from Block(0).
    std::memcpy(StoredIntraBlocks(mb), Block(0), 384 * sizeof(int16_t));
    return;
  }
  const int32_t offset = state_.intraOffset;
  t->PutBlockPlusConst(kernels_, luma, Block(0), Block(1), pitch_, offset, 8);
  t->PutBlockPlusConst(kernels_, luma + 8 * pitch_, Block(2), Block(3), pitch_, offset, 8);
  t->PutChromaPairPlusConst(kernels_, chroma, Block(4), Block(5), pitch_, offset, 8);
}

void Vc1PictureCoder::ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r, int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t q = quantiser_;
  AddResidualOrCopyPrediction(luma, chroma, FieldTransform(r), pattern, [&](int32_t i) {
    // Unlike intra blocks, the DC has no step of its own here; one step of twice the quantiser
    // serves the whole block.
    t->DequantVc1(kernels_, Block(i), 2 * q);
    t->InverseTransform8x8Int(kernels_, Block(i));
  });
}

// ---- motion compensation ----------------------------------------------------------------------------

int32_t Vc1PictureCoder::LimitVector(int32_t v, int32_t x) const {
  const int32_t s = state_.quarterPel ? 4 : 2;  // vector units per sample
  // The vector range is applied first and the picture window second. A macroblock inside the
  // picture always has the zero vector within its window, so the second clamp can only move a
  // component towards zero and never back out of the range.
  int32_t vx = std::clamp(VectorX(v), -state_.rangeX, state_.rangeX - 1);
  int32_t vy = std::clamp(VectorY(v), -state_.rangeY, state_.rangeY - 1);
  // Keep the predicted block within 16 samples of the picture, where the padded reference and
  // the decoder's edge extension agree. The bicubic filter of quarter-sample vectors also reads
  // the line above and two lines below the block, which must stay inside the 16 padded lines.
  const int32_t px = 16 * x * s, py = context_.rowY * s;
  const int32_t top = state_.quarterPel ? -15 : -16, bottom = state_.quarterPel ? codedHeight_ - 2 : codedHeight_ - 1;
  vx = std::clamp(vx, -16 * s - px, codedWidth_ * s - px);
  vy = std::clamp(vy, top * s - py, bottom * s - py);
  return PackVector(vx, vy);
}

void Vc1PictureCoder::MotionCompensate(int32_t x, MacroblockRecord* r) {
  EncodeFrame* f = context_.frame;
  const PlaneSet dst{predictionLuma_, predictionChroma_};
  const PlaneSet ref{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
  const int32_t vx = VectorX(r->forwardVector), vy = VectorY(r->forwardVector);
  if (state_.quarterPel) {
    int32_t cx = ChromaVectorComponent(vx), cy = ChromaVectorComponent(vy);
    // Interlaced-frame pictures ignore FASTUVMC.
    const bool fast = (params_->derived.vc1Flags & 2) != 0 && !state_.interlacedFrame;
    // For example 3 becomes 2 and then 1, and -3 becomes -2 and then -1; the last argument of the
    // prediction call tells it which units the chroma vector is in.
    if (fast) {
      // FASTUVMC: rounded towards zero to an even value, then in half samples.
      cx = (cx - (cx % 2)) / 2;
      cy = (cy - (cy % 2)) / 2;
    }
    kernels_->PredictMacroblockQpel(ref, dst, pitch_, 16 * x, context_.rowY, vx, vy, cx, cy, fast ? 1 : 0);
    return;
  }
  // Half-sample chroma: each component halved towards zero (FASTUVMC).
  kernels_->PredictMacroblockRoundedSplit(ref, dst, pitch_, 16 * x, context_.rowY, vx, vy, vx / 2, vy / 2);
}

// ---- the picture loop ------------------------------------------------------------------------------

void Vc1PictureCoder::EncodePictureBody(EncodeFrame* f) {
  MacroblockContext& c = context_;
  const BlockKernelsTable* t = kernels_->table;
  c.frame = f;
  AllocatePictureState();
  const int32_t type = f->pictureType;
  const bool copy = f->copyMode != 0 && type != 1;
  const bool statistics = params_->statisticsCallback != nullptr;
  const int32_t n = params_->gopLength;
  bool reconstruct = !copy;
  if (!statistics) reconstruct = !copy && ((type == 1 && n > 1) || (type == 2 && n > 2));
  reconstructing_ = reconstruct;
  // Stale flags from the previous picture would otherwise be read as those of neighbours in this
  // one.
  std::fill(mbPattern_.begin(), mbPattern_.end(), 0);
  std::fill(mbIntra_.begin(), mbIntra_.end(), 0);
  scan_ = &Vc1ScanTable(PictureScan(state_, type));
  kernels_->roundingControl = type == 2 ? roundingToggle_ : (type == 3 ? BRounding() : 0);
  colocated_ = type == 3 ? f->backwardRef->macroblocks : nullptr;
  const Vc1PictureState& s = state_;
  c.qInForce = s.pquant;
  quantiser_ = s.pquant;
  finishedRows_ = 0;
  for (int32_t y = 0; y < mbHeight_; ++y) {
    c.mbY = y;
    c.rowY = 16 * y;
    c.mbX = 0;
    c.srcLuma = f->sourceLuma + static_cast<size_t>(16 * y) * pitch_;
    c.srcChroma = f->sourceChroma + static_cast<size_t>(8 * y) * pitch_;
    c.reconLuma = f->reconLuma ? f->reconLuma + static_cast<size_t>(16 * y) * pitch_ : nullptr;
    c.reconChroma = f->reconChroma ? f->reconChroma + static_cast<size_t>(8 * y) * pitch_ : nullptr;
    rateController_->RowQuantiser(&c);
    c.qWanted = c.qInForce;
    c.record = f->macroblocks + static_cast<size_t>(y) * mbWidth_;
    for (int32_t x = 0; x < mbWidth_; ++x) {
      MacroblockRecord* r = c.record + x;
      // Coding decisions left in the record must not leak in; a stale AC prediction flag, for
      // instance, would change how ReconstructIntra treats the blocks.
      r->flags &= ~(kMbSkipped | kMbDirect | kMbQuant | kMbAcPrediction | kMbPattern);
      int32_t pattern = 0;
      if (type == 1) r->flags = (r->flags & ~(kMbForward | kMbBackward)) | kMbIntra;
      if (copy) {
        // A copied macroblock starts from a zero forward vector and carries no coefficients; the
        // rate controller is not asked for a quantiser.
        r->flags = kMbForward;
        r->forwardVector = 0;
        quantiser_ = s.pquant;
        if (type == 3) {
          DecideBMacroblock(r, x);
          MotionCompensateB(x, r);
        } else {
          MotionCompensate(x, r);
        }
      } else {
        rateController_->MacroblockUpdate(r, &c);
        if (c.qWanted != c.qInForce) {
          // Picks the nearer of two permitted quantisers when ALTPQUANT is the larger, a tie going
          // to PQUANT: with 4 and 8, a wanted 6 gives 4 and a wanted 7 gives 8.
          quantiser_ = s.biLevel && 2 * c.qWanted > s.pquant + s.altPquant ? s.altPquant : s.pquant;
        }
        if (r->flags & kMbIntra) {
          pattern = CodeIntraBlocks(r);
          // Over budget, an intra macroblock keeps just its DC values. The AC levels are cleared
          // before PredictAcDc so that prediction and reconstruction work from what is really
          // coded; inter macroblocks skip residual coding altogether.
          if (c.budgetExceeded) {
            for (int32_t b = 0; b < 6; ++b) std::memset(Block(b) + 1, 0, 63 * sizeof(int16_t));
          }
          // Replaces the pattern from quantisation, since prediction can change which coefficients
          // remain to be coded.
          pattern = PredictAcDc(x, r);
          if (type == 3) DecideBMacroblock(r, x);
        } else if (type == 3) {
          DecideBMacroblock(r, x);
          MotionCompensateB(x, r);
          if (!c.budgetExceeded) pattern = CodeInterBlocks(r);
        } else {
          if (!(r->flags & kMbForward)) r->forwardVector = 0;
          // One frame vector per macroblock: a field-motion choice of the analysis is coded as
          // a frame vector.
          r->flags = (r->flags & ~(kMbBackward | kMbFieldMotion)) | kMbForward;
          // Limited before compensation, so the vector that is written is the one the prediction
          // was built with.
          r->forwardVector = LimitVector(r->forwardVector, x);
          MotionCompensate(x, r);
          if (!c.budgetExceeded) pattern = CodeInterBlocks(r);
        }
      }
      if (!(r->flags & kMbIntra)) {
        // Without coded blocks the decoder takes PQUANT for the macroblock.
        if (pattern == 0) quantiser_ = s.pquant;
        MarkInter(x);
      }
      // Writing comes before reconstruction because the latter dequantises and inverse-transforms
      // the levels in the same buffer.
      WriteMacroblock(r, pattern, x);
      // The loop filter reads the coded blocks of P pictures (the I-picture prediction reads
      // the same row as it goes).
      if (type != 1) mbPattern_[static_cast<size_t>(y) * mbWidth_ + x] = static_cast<uint8_t>((r->flags & kMbIntra) ? 63 : pattern);
      c.qInForce = c.qWanted;
      if (reconstruct) {
        uint8_t* luma = c.reconLuma + 16 * x;
        uint8_t* chroma = c.reconChroma + 16 * x;
        if (r->flags & kMbIntra) {
          ReconstructIntra(luma, chroma, r);
        } else if (pattern) {
          ReconstructInter(luma, chroma, r, pattern);
        } else {
          // With no residual the prediction is the result: two copies for the upper and lower
          // eight luma lines, one for chroma.
          t->CopySmall(kernels_, luma, predictionLuma_, pitch_, 16);
          t->CopySmall(kernels_, luma + 8 * pitch_, predictionLuma_ + 128, pitch_, 16);
          t->CopySmall(kernels_, chroma, predictionChroma_, pitch_, 16);
        }
      }
      rateController_->AddMacroblockBits(r);
      c.mbX = x + 1;
      c.srcLuma += 16;
      c.srcChroma += 16;
    }
    // The row just coded may not be final yet, as smoothing or filtering across its lower edge
    // needs the next row; the call for the last row finishes all that remain.
    if (reconstruct) FinishReconstructedRows(f, y);
  }
  WritePictureEnd();
  if (reconstruct) {
    // Gathered only now because finishing a row also alters pixels of its neighbour, so earlier
    // sums could miss filtered values.
    if (statistics) {
      for (int32_t y = 0; y < mbHeight_; ++y)
        for (int32_t x = 0; x < mbWidth_; ++x) AccumulateRowStatistics(f, x, y);
    }
  }
  // Runs for every row whether or not the picture was reconstructed.
  if (rowObserver_) {
    for (int32_t y = 0; y < mbHeight_; ++y) rowObserver_->PreSearchRow(f, y);
  }
}
