/*
 * Codes a whole picture macroblock by macroblock, for MPEG-1 with overrides for MPEG-2. The rate
 * controller is consulted first, then the blocks are fetched or predicted, transformed and
 * quantised, written or skipped, and, where the picture is needed later, reconstructed. The shared
 * context carries the quantisers, predictors and last coefficient positions from one step to the
 * next, so the writer must run before the reconstruction. The Analyse methods do the transform and
 * quantisation for the row-interleaved path from small macroblock buffers instead of the picture.
 * Patterns hold block 0 in bit 5 down to block 5 in bit 0.
 */
#include "encoder/core/mpeg_picture_coder.h"

#include <cstring>

#include "encoder/core/mpeg_headers.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

// Where the four luma blocks of a macroblock start, and the row pitch to read them with.
struct LumaLayout {
  int32_t offset[4];
  int32_t pitch;
};

// With field set, blocks 0 and 1 take the even lines and blocks 2 and 3 the odd ones, so the lower
// pair starts one line down and the pitch doubles.
LumaLayout PictureLayout(int32_t pitch, bool field) {
  if (field) return {{0, 8, pitch, pitch + 8}, 2 * pitch};
  return {{0, 8, 8 * pitch, 8 * pitch + 8}, pitch};
}

LumaLayout BufferLayout(bool field) {
  if (field) return {{0, 8, 16, 24}, 32};
  return {{0, 8, 128, 136}, 16};
}

// Estimates the code that brings the largest level down to 255, and raises q by at least one so
// that the callers' loops end. With q = 2 and a largest level of 400 the result is 928 / 255 = 3;
// with q = 1 and 300 the quotient is 1, so 2 is returned.
int32_t RaiseLimitedQuantiser(int32_t q, int32_t largest) {
  int32_t raised = (q * largest + 128) / 255;
  if (raised <= q) raised = q + 1;
  if (raised > 5) raised = 5;
  return raised;
}

}  // namespace

// ---- headers ---------------------------------------------------------------------------------

void Mpeg1PictureCoder::WriteSequenceHeader(EncodeFrame*) { WriteMpegSequenceHeader(&bitWriter_, *params_); }
void Mpeg1PictureCoder::WriteGopHeader(EncodeFrame* f) { WriteMpegGopHeader(&bitWriter_, *f); }
void Mpeg1PictureCoder::WritePictureHeader(EncodeFrame* f, int32_t vbvDelay) {
  WriteMpegPictureHeader(&bitWriter_, *params_, *f, vbvDelay);
}
void Mpeg1PictureCoder::WriteSequenceEnd() { WriteMpegSequenceEnd(&bitWriter_); }
void Mpeg1PictureCoder::BuildVlcTables() { BuildMpegVlcTables(); }

// ---- the whole-picture body --------------------------------------------------------------------

void Mpeg1PictureCoder::EncodePictureBody(EncodeFrame* f) {
  MacroblockContext& c = context_;
  const BlockKernelsTable* t = kernels_->table;
  c.frame = f;
  // A picture with a copy mode keeps the flags and vectors set for it earlier; its macroblocks
  // have no pattern and are just skipped or written.
  const bool analyse = f->copyMode == 0;
  const bool statistics = params_->statisticsCallback != nullptr;
  const int32_t n = params_->gopLength;
  bool reconstruct = analyse;
  if (!statistics) {
    reconstruct = analyse && ((f->pictureType == 1 && n > 1) || (f->pictureType == 2 && n > 2));
  }
  const bool pPicture = f->pictureType == 2;
  for (int32_t y = 0; y < mbHeight_; ++y) {
    c.mbY = y;
    c.rowY = 16 * y;
    c.srcLuma = f->sourceLuma + static_cast<size_t>(16 * y) * pitch_;
    c.srcChroma = f->sourceChroma + static_cast<size_t>(8 * y) * pitch_;
    c.reconLuma = f->reconLuma ? f->reconLuma + static_cast<size_t>(16 * y) * pitch_ : nullptr;
    c.reconChroma = f->reconChroma ? f->reconChroma + static_cast<size_t>(8 * y) * pitch_ : nullptr;
    // qInForce is the quantiser the decoder has at this point and qWanted the one chosen for the
    // coming macroblock. They start equal because the slice header sends this value.
    c.qInForce = rateController_->RowQuantiser(&c);
    WriteSliceHeader(&bitWriter_, *params_, y, c.qInForce);
    c.qWanted = c.qInForce;
    c.addressIncrement = 1;
    c.record = f->macroblocks + static_cast<size_t>(y) * mbWidth_;
    // Each row is a slice of its own, and predictors do not cross a slice boundary.
    ResetRowPredictors();
    c.mbX = 0;
    for (int32_t x = 0; x < mbWidth_; ++x) {
      MacroblockRecord* r = c.record + x;
      int32_t pattern = 0;
      if (analyse) {
        rateController_->MacroblockUpdate(r, &c);
        if (r->flags & kMbIntra) {
          pattern = CodeIntraBlocks(r);
          if (c.budgetExceeded) {
            // Over budget, the AC terms are dropped and element 0, the DC term, is kept.
            for (int32_t b = 0; b < 6; ++b) std::memset(Block(b) + 1, 0, 63 * sizeof(int16_t));
            if (format_ == kFormatMpeg2Variant) pattern = 0;
          }
          // Tested after the blocks are coded, because the limited quantiser loop may have raised
          // qWanted. With no pattern the change is not sent and qInForce stays.
          if (pattern && c.qInForce != c.qWanted) r->flags |= kMbQuant;
        } else {
          MotionCompensateMacroblock(x, r);
          if (!c.budgetExceeded) pattern = CodeInterBlocks(r);
          if (pattern) {
            r->flags |= kMbPattern;
            if (c.qInForce != c.qWanted) r->flags |= kMbQuant;
          }
        }
      }
      if (pattern == 0 && CanSkipMacroblock(r, x)) {
        ++c.addressIncrement;
        // A skipped P macroblock stands for a zero vector, so the predictors start afresh. In a B
        // picture it repeats the previous vectors, so they must be kept.
        if (pPicture) ResetRowPredictors();
      } else {
        WriteMacroblock(r, pattern, x);
        c.addressIncrement = 1;
        if (r->flags & kMbQuant) c.qInForce = c.qWanted;
        if (!(r->flags & kMbIntra)) {
          // Intra DC prediction restarts after a non-intra macroblock at mid-grey: 128 for
          // precision 0, 512 for precision 2.
          const int32_t dc = 128 << f->intraDcPrecision;
          c.dcPred[0] = c.dcPred[1] = c.dcPred[2] = dc;
        }
        if ((r->flags & kMbIntra) || (pPicture && !(r->flags & kMbForward))) {
          c.pmvForward[0] = c.pmvForward[1] = c.pmvBackward[0] = c.pmvBackward[1] = 0;
        }
      }
      if (reconstruct) {
        uint8_t* luma = c.reconLuma + 16 * x;
        uint8_t* chroma = c.reconChroma + 16 * x;
        if (r->flags & kMbIntra) {
          ReconstructIntra(luma, chroma, r);
        } else if (pattern) {
          ReconstructInter(luma, chroma, r, pattern);
        } else {
          // With no coded residual the prediction is the result: two luma calls of eight lines and
          // one for the chroma.
          t->CopySmall(kernels_, luma, predictionLuma_, pitch_, 16);
          t->CopySmall(kernels_, luma + 8 * pitch_, predictionLuma_ + 128, pitch_, 16);
          t->CopySmall(kernels_, chroma, predictionChroma_, pitch_, 16);
        }
        if (statistics) AccumulateRowStatistics(f, x, y);
      }
      rateController_->AddMacroblockBits(r);
      c.mbX = x + 1;
      c.srcLuma += 16;
      c.srcChroma += 16;
    }
    if (rowObserver_) rowObserver_->PreSearchRow(f, y);
  }
}

// ---- macroblock writer -------------------------------------------------------------------------

void Mpeg1PictureCoder::WriteMacroblock(MacroblockRecord* r, int32_t pattern, int32_t) {
  MacroblockContext& c = context_;
  const EncodeFrame* f = c.frame;
  if (f->pictureType == 2 && pattern == 0 && !(r->flags & kMbIntra)) {
    // Forward prediction, not coded; a macroblock that had no forward bit was predicted with
    // the zero vector, so that is the vector it is written with.
    if (!(r->flags & kMbForward)) r->forwardVector = 0;
    r->flags |= kMbForward;
  }
  WriteAddressIncrementCode(c.addressIncrement);
  // Thirty-two entries per picture type, indexed by the low five flag bits: a B picture starts at
  // entry 64. The lookup must come after the step above that may add the forward flag.
  const VlcCode type = kMacroblockTypeCodes[(f->pictureType - 1) * 32 + (r->flags & 31)];
  uint32_t bits = type.code;
  int32_t length = type.length;
  // Motion type and DCT type exist in the stream only when the picture is not restricted to frame
  // prediction and frame DCT. The motion type comes first and the quantiser code follows both.
  if (f->framePredFrameDct == 0) {
    if (r->flags & (kMbForward | kMbBackward)) {
      bits = (bits << 2) | 2u;  // frame_motion_type: frame-based
      length += 2;
    }
    if (pattern) {
      bits = (bits << 1) | ((r->flags & kMbFieldDct) ? 1u : 0u);
      ++length;
    }
  }
  if (r->flags & kMbQuant) {
    bits = (bits << 5) | static_cast<uint32_t>(c.qWanted);
    length += 5;
  }
  bitWriter_.PutBits(bits, length);
  if (r->flags & kMbForward) {
    const int32_t vx = VectorX(r->forwardVector), vy = VectorY(r->forwardVector);
    WriteMotionVector(vx - c.pmvForward[0], f->fCode[0][0]);
    WriteMotionVector(vy - c.pmvForward[1], f->fCode[0][1]);
    c.pmvForward[0] = static_cast<int16_t>(vx);
    c.pmvForward[1] = static_cast<int16_t>(vy);
  }
  if (r->flags & kMbBackward) {
    const int32_t vx = VectorX(r->backwardVector), vy = VectorY(r->backwardVector);
    WriteMotionVector(vx - c.pmvBackward[0], f->fCode[1][0]);
    WriteMotionVector(vy - c.pmvBackward[1], f->fCode[1][1]);
    c.pmvBackward[0] = static_cast<int16_t>(vx);
    c.pmvBackward[1] = static_cast<int16_t>(vy);
  }
  if (r->flags & kMbIntra) {
    for (int32_t i = 0; i < 6; ++i) {
      // Blocks 4 and 5 become components 1 and 2. The returned position is kept for the
      // reconstruction, where 0 tells that no AC term was written.
      c.lastPos[i] = WriteIntraBlock(Block(i), c.dcPred, i < 4 ? 0 : i - 3, f->intraVlcFormat);
    }
  } else if (r->flags & kMbPattern) {
    WriteCodedBlockPatternCode(pattern & 63);
    for (int32_t i = 0; i < 6; ++i) {
      // Uncoded blocks keep an old lastPos, so it may be read only for blocks in the pattern.
      if (pattern & (32 >> i)) c.lastPos[i] = WriteInterBlock(Block(i));
    }
  }
  // The block writers do not check for room, so the buffer has to hold the threshold plus one
  // whole macroblock.
  if (bitWriter_.PendingBytes() >= kSinkBufferBytes) bitWriter_.Flush(false);
}

// ---- transform and quantisation ------------------------------------------------------------------

void Mpeg1PictureCoder::TransformQuantiseIntra(int16_t* block) {
  // Works in place with the tables chosen last, so SelectQuantTables must come first.
  const BlockKernelsTable* t = kernels_->table;
  t->ForwardDct8x8(kernels_, block);
  t->DeadZone(kernels_, block);
  t->QuantIntra(kernels_, block);
}

int32_t Mpeg1PictureCoder::TransformQuantiseInter(int16_t* block) {
  const BlockKernelsTable* t = kernels_->table;
  t->ForwardDct8x8(kernels_, block);
  t->DeadZone(kernels_, block);
  return t->QuantInter(kernels_, block);
}

int32_t Mpeg1PictureCoder::QuantiseIntraLimited() {
  const BlockKernelsTable* t = kernels_->table;
  // MPEG-1 levels end at 255. The coefficients stay unquantised in the second buffer, so a retry
  // with a higher quantiser starts from exact values. From code 5 on the result is accepted as it
  // is, which ends the loop.
  for (;;) {
    SelectQuantTables(QuantKind::IntraQuant, context_.qWanted);
    bool again = false;
    for (int32_t i = 0; i < 6 && !again; ++i) {
      const int32_t largest = t->QuantIntra255(kernels_, SecondBlock(i), Block(i));
      if (largest > 255 && context_.qWanted < 5) {
        context_.qWanted = RaiseLimitedQuantiser(context_.qWanted, largest);
        again = true;
      }
    }
    if (!again) return 63;
  }
}

int32_t Mpeg1PictureCoder::QuantiseInterLimited(int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  for (;;) {
    SelectQuantTables(QuantKind::InterQuant, context_.qWanted);
    int32_t result = 0;
    bool again = false;
    for (int32_t i = 0; i < 6 && !again; ++i) {
      // Shifted even for a block that is passed over, so that block 0 ends up in bit 5. A retry
      // starts again from 0.
      result <<= 1;
      if (!(pattern & (32 >> i))) continue;
      int32_t largest = 0;
      result |= t->QuantInter255(kernels_, SecondBlock(i), Block(i), &largest) ? 1 : 0;
      if (largest > 255 && context_.qWanted < 5) {
        context_.qWanted = RaiseLimitedQuantiser(context_.qWanted, largest);
        again = true;
      }
    }
    if (!again) return result;
  }
}

int32_t Mpeg1PictureCoder::CodeIntraBlocks(MacroblockRecord*) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const LumaLayout l = PictureLayout(pitch_, false);
  // Above code 4 the blocks are quantised in place in one pass. From 4 down the transform is done
  // once into the second buffer, which the limited loop can read again, and the dead zone is not
  // applied.
  if (c.qWanted > 4) {
    SelectQuantTables(QuantKind::IntraQuant, c.qWanted);
    for (int32_t i = 0; i < 4; ++i) t->GetBlock(kernels_, Block(i), c.srcLuma + l.offset[i], l.pitch);
    t->GetChromaPair(kernels_, Block(4), c.srcChroma, pitch_);
    for (int32_t i = 0; i < 6; ++i) TransformQuantiseIntra(Block(i));
    return 63;
  }
  for (int32_t i = 0; i < 4; ++i) t->GetBlock(kernels_, SecondBlock(i), c.srcLuma + l.offset[i], l.pitch);
  t->GetChromaPair(kernels_, SecondBlock(4), c.srcChroma, pitch_);
  for (int32_t i = 0; i < 6; ++i) t->ForwardDct8x8(kernels_, SecondBlock(i));
  return QuantiseIntraLimited();
}

int32_t Mpeg1PictureCoder::CodeInterBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const LumaLayout l = PictureLayout(pitch_, false);
  const LumaLayout pl = BufferLayout(false);
  const int32_t threshold = c.interThreshold;
  // Low quantisers transform all six blocks whatever the residual test says; the quantiser alone
  // decides the pattern.
  if (c.qWanted <= 4) {
    for (int32_t i = 0; i < 4; ++i) {
      t->GetResidual(kernels_, SecondBlock(i), c.srcLuma + l.offset[i], predictionLuma_ + pl.offset[i], pitch_, 16,
                     threshold);
    }
    t->GetChromaResidualPair(kernels_, SecondBlock(4), c.srcChroma, predictionChroma_, pitch_, 16, threshold);
    for (int32_t i = 0; i < 6; ++i) t->ForwardDct8x8(kernels_, SecondBlock(i));
    return QuantiseInterLimited(63);
  }
  SelectQuantTables(QuantKind::InterQuant, c.qWanted);
  int32_t result = 0;
  // A small prediction error skips the luma blocks without fetching them and leaves their bits 0.
  // Chroma is still tested on its own.
  if (r->chosenCost >= threshold) {
    for (int32_t i = 0; i < 4; ++i) {
      // The order of the two tests matters: a block whose residual test gives 0 is not
      // transformed.
      if (t->GetResidual(kernels_, Block(i), c.srcLuma + l.offset[i], predictionLuma_ + pl.offset[i], pitch_, 16,
                         threshold) &&
          TransformQuantiseInter(Block(i))) {
        result |= 32 >> i;
      }
    }
  }
  // Bit 1 stands for block 4 and bit 0 for block 5, the same places as in the pattern.
  const int32_t chroma =
      t->GetChromaResidualPair(kernels_, Block(4), c.srcChroma, predictionChroma_, pitch_, 16, threshold);
  if ((chroma & 2) && TransformQuantiseInter(Block(4))) result |= 2;
  if ((chroma & 1) && TransformQuantiseInter(Block(5))) result |= 1;
  return result;
}

int32_t Mpeg2PictureCoder::CodeIntraBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const LumaLayout l = PictureLayout(pitch_, (r->flags & kMbFieldDct) != 0);
  SelectQuantTables(QuantKind::IntraQuant, c.qWanted);
  // A flat macroblock has its luma coded with DC terms alone. With an activity of 100 and a
  // threshold of 50, the cost has to exceed 350 for the full transform.
  if (r->intraCost > 3 * r->activity + c.intraFlatThreshold) {
    for (int32_t i = 0; i < 4; ++i) {
      t->GetBlock(kernels_, Block(i), c.srcLuma + l.offset[i], l.pitch);
      TransformQuantiseIntra(Block(i));
    }
  } else {
    t->CodeDcOnlyPair(kernels_, Block(0), c.srcLuma, l.pitch);
    t->CodeDcOnlyPair(kernels_, Block(2), c.srcLuma + l.offset[2], l.pitch);
  }
  t->GetChromaPair(kernels_, Block(4), c.srcChroma, pitch_);
  TransformQuantiseIntra(Block(4));
  TransformQuantiseIntra(Block(5));
  return 63;
}

// Unlike CodeIntraBlocks, the pattern shows which blocks QuantIntraDc reports as coded. On the
// flat path the luma bits stay 0, and the result can be 0 altogether.
int32_t Mpeg2PictureCoder::CodeIntraBlocksScaledDc(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const LumaLayout l = PictureLayout(pitch_, (r->flags & kMbFieldDct) != 0);
  SelectQuantTables(QuantKind::IntraQuant, c.qWanted);
  int32_t pattern = 0;
  auto code = [&](int32_t i) {
    t->ForwardDct8x8(kernels_, Block(i));
    t->DeadZone(kernels_, Block(i));
    if (t->QuantIntraDc(kernels_, Block(i), i)) pattern |= 32 >> i;
  };
  if (r->intraCost > 3 * r->activity + c.intraFlatThreshold) {
    for (int32_t i = 0; i < 4; ++i) {
      t->GetBlock(kernels_, Block(i), c.srcLuma + l.offset[i], l.pitch);
      code(i);
    }
  } else {
    t->CodeDcOnlyPair(kernels_, Block(0), c.srcLuma, l.pitch);
    t->CodeDcOnlyPair(kernels_, Block(2), c.srcLuma + l.offset[2], l.pitch);
  }
  t->GetChromaPair(kernels_, Block(4), c.srcChroma, pitch_);
  code(4);
  code(5);
  return pattern;
}

int32_t Mpeg2PictureCoder::CodeInterBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const bool field = (r->flags & kMbFieldDct) != 0;
  const LumaLayout l = PictureLayout(pitch_, field);
  // Source and prediction must be split into fields the same way, or the residual would subtract
  // different lines. Chroma stays in frame order.
  const LumaLayout pl = BufferLayout(field);
  const int32_t threshold = c.interThreshold;
  SelectQuantTables(QuantKind::InterQuant, c.qWanted);
  int32_t result = 0;
  if (r->chosenCost > threshold) {
    for (int32_t i = 0; i < 4; ++i) {
      if (t->GetResidual(kernels_, Block(i), c.srcLuma + l.offset[i], predictionLuma_ + pl.offset[i], l.pitch,
                         pl.pitch, threshold) &&
          TransformQuantiseInter(Block(i))) {
        result |= 32 >> i;
      }
    }
  }
  const int32_t chroma =
      t->GetChromaResidualPair(kernels_, Block(4), c.srcChroma, predictionChroma_, pitch_, 16, threshold);
  if ((chroma & 2) && TransformQuantiseInter(Block(4))) result |= 2;
  if ((chroma & 1) && TransformQuantiseInter(Block(5))) result |= 1;
  return result;
}

// ---- reconstruction ----------------------------------------------------------------------------

void Mpeg1PictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord*) {
  const BlockKernelsTable* t = kernels_->table;
  // Block(i) holds the quantised levels until now and is overwritten with samples, so the
  // macroblock has to be written first.
  SelectQuantTables(QuantKind::IntraReconstruct, context_.qWanted);
  for (int32_t i = 0; i < 6; ++i) {
    // With no AC term the block is one flat value, and the inverse transform can be left out.
    if (context_.lastPos[i]) {
      t->DequantMpeg1Intra(kernels_, Block(i));
      t->InverseDct8x8(kernels_, Block(i));
    } else {
      t->FillDcOnlyIntra(kernels_, Block(i), i);
    }
  }
  t->PutBlockPair(kernels_, luma, Block(0), pitch_);
  t->PutBlockPair(kernels_, luma + 8 * pitch_, Block(2), pitch_);
  t->PutChromaPair(kernels_, chroma, Block(4), pitch_);
}

void Mpeg2PictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const bool field = (r->flags & kMbFieldDct) != 0;
  const bool acPrediction = (r->flags & kMbAcPrediction) != 0;
  SelectQuantTables(QuantKind::IntraReconstruct, context_.qWanted);
  for (int32_t i = 0; i < 6; ++i) {
    // With AC prediction a last position of 0 does not prove that the AC terms are zero, so the
    // full path is taken.
    if (context_.lastPos[i] || acPrediction) {
      t->DequantIntra(kernels_, Block(i), i);
      t->InverseDct8x8(kernels_, Block(i));
    } else {
      t->FillDcOnlyIntra(kernels_, Block(i), i);
    }
  }
  t->PutBlockPair(kernels_, luma, Block(0), field ? 2 * pitch_ : pitch_);
  // Puts the lines back as PictureLayout took them: for field DCT the second pair starts one line
  // down and fills alternate lines.
  t->PutBlockPair(kernels_, luma + (field ? pitch_ : 8 * pitch_), Block(2), field ? 2 * pitch_ : pitch_);
  t->PutChromaPair(kernels_, chroma, Block(4), pitch_);
}

void Mpeg1PictureCoder::ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord*, int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  SelectQuantTables(QuantKind::InterReconstruct, context_.qWanted);
  AddResidualOrCopyPrediction(luma, chroma, false, pattern, [&](int32_t i) {
    t->DequantMpeg1Inter(kernels_, Block(i));
    t->InverseDct8x8(kernels_, Block(i));
  });
}

void Mpeg2PictureCoder::ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r, int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  SelectQuantTables(QuantKind::InterReconstruct, context_.qWanted);
  AddResidualOrCopyPrediction(luma, chroma, (r->flags & kMbFieldDct) != 0, pattern, [&](int32_t i) {
    if (context_.lastPos[i]) {
      t->DequantMpeg2Inter(kernels_, Block(i));
      t->InverseDct8x8(kernels_, Block(i));
    } else {
      t->FillDcOnlyInter(kernels_, Block(i));
    }
  });
}

// ---- row-interleaved analysis (macroblock buffers, pitch 16) -----------------------------------------

int32_t Mpeg1PictureCoder::AnalyseIntra(MacroblockRecord*, const uint8_t* luma, const uint8_t* chroma) {
  const BlockKernelsTable* t = kernels_->table;
  const LumaLayout l = BufferLayout(false);
  // Same split at code 4 as CodeIntraBlocks, but without the dead zone, and the samples come from
  // a buffer with pitch 16.
  if (context_.qWanted > 4) {
    SelectQuantTables(QuantKind::IntraQuant, context_.qWanted);
    for (int32_t i = 0; i < 4; ++i) t->GetBlock(kernels_, Block(i), luma + l.offset[i], 16);
    t->GetChromaPair(kernels_, Block(4), chroma, 16);
    for (int32_t i = 0; i < 6; ++i) {
      t->ForwardDct8x8(kernels_, Block(i));
      t->QuantIntra(kernels_, Block(i));
    }
    return 63;
  }
  for (int32_t i = 0; i < 4; ++i) t->GetBlock(kernels_, SecondBlock(i), luma + l.offset[i], 16);
  t->GetChromaPair(kernels_, SecondBlock(4), chroma, 16);
  for (int32_t i = 0; i < 6; ++i) t->ForwardDct8x8(kernels_, SecondBlock(i));
  return QuantiseIntraLimited();
}

int32_t Mpeg1PictureCoder::AnalyseInter(MacroblockRecord* r, const uint8_t* luma, const uint8_t* chroma) {
  const BlockKernelsTable* t = kernels_->table;
  const LumaLayout l = BufferLayout(false);
  const int32_t threshold = context_.interThreshold;
  const bool low = context_.qWanted < 5;
  // Below quantiser code 5 the residual goes to the second buffer for the limited loop.
  auto target = [&](int32_t i) { return low ? SecondBlock(i) : Block(i); };
  int32_t pattern = 0;
  if (r->chosenCost >= threshold) {
    for (int32_t i = 0; i < 4; ++i) {
      if (t->GetResidual(kernels_, target(i), luma + l.offset[i], predictionLuma_ + l.offset[i], 16, 16,
                         threshold))
        pattern |= 32 >> i;
    }
  }
  pattern |= t->GetChromaResidualPair(kernels_, target(4), chroma, predictionChroma_, 16, 16, threshold) & 3;
  // Only blocks that passed the residual test are transformed, and the same pattern keeps the
  // limited loop away from the others.
  if (low) {
    for (int32_t i = 0; i < 6; ++i) {
      if (pattern & (32 >> i)) t->ForwardDct8x8(kernels_, SecondBlock(i));
    }
    return QuantiseInterLimited(pattern);
  }
  SelectQuantTables(QuantKind::InterQuant, context_.qWanted);
  int32_t result = 0;
  for (int32_t i = 0; i < 6; ++i) {
    if (!(pattern & (32 >> i))) continue;
    t->ForwardDct8x8(kernels_, Block(i));
    if (t->QuantInter(kernels_, Block(i))) result |= 32 >> i;
  }
  return result;
}

int32_t Mpeg2PictureCoder::AnalyseIntra(MacroblockRecord* r, const uint8_t* luma, const uint8_t* chroma) {
  const BlockKernelsTable* t = kernels_->table;
  const LumaLayout l = BufferLayout((r->flags & kMbFieldDct) != 0);
  SelectQuantTables(QuantKind::IntraQuant, context_.qWanted);
  if (r->intraCost > 3 * r->activity + context_.intraFlatThreshold) {
    for (int32_t i = 0; i < 4; ++i) {
      t->GetBlock(kernels_, Block(i), luma + l.offset[i], l.pitch);
      t->ForwardDct8x8(kernels_, Block(i));
      t->QuantIntra(kernels_, Block(i));
    }
  } else {
    t->CodeDcOnlyPair(kernels_, Block(0), luma, l.pitch);
    t->CodeDcOnlyPair(kernels_, Block(2), luma + l.offset[2], l.pitch);
  }
  t->GetChromaPair(kernels_, Block(4), chroma, 16);
  for (int32_t i = 4; i < 6; ++i) {
    t->ForwardDct8x8(kernels_, Block(i));
    t->QuantIntra(kernels_, Block(i));
  }
  return 63;
}

int32_t Mpeg2PictureCoder::AnalyseInter(MacroblockRecord* r, const uint8_t* luma, const uint8_t* chroma) {
  const BlockKernelsTable* t = kernels_->table;
  const LumaLayout l = BufferLayout((r->flags & kMbFieldDct) != 0);
  const int32_t threshold = context_.interThreshold;
  SelectQuantTables(QuantKind::InterQuant, context_.qWanted);
  int32_t result = 0;
  if (r->chosenCost >= threshold) {
    for (int32_t i = 0; i < 4; ++i) {
      // Input and prediction buffers share one 16-byte layout, so a single LumaLayout fits both;
      // for field DCT its pitch is 32.
      if (t->GetResidual(kernels_, Block(i), luma + l.offset[i], predictionLuma_ + l.offset[i], l.pitch, l.pitch,
                         threshold)) {
        t->ForwardDct8x8(kernels_, Block(i));
        if (t->QuantInter(kernels_, Block(i))) result |= 32 >> i;
      }
    }
  }
  const int32_t chroma2 = t->GetChromaResidualPair(kernels_, Block(4), chroma, predictionChroma_, 16, 16, threshold);
  for (int32_t j = 0; j < 2; ++j) {
    // 2 >> j is the pattern bit of block 4 + j, and the residual test uses the same bits.
    if (chroma2 & (2 >> j)) {
      t->ForwardDct8x8(kernels_, Block(4 + j));
      if (t->QuantInter(kernels_, Block(4 + j))) result |= 2 >> j;
    }
  }
  return result;
}
