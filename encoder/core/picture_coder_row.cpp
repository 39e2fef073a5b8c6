// The row coder of the row-interleaved mode: the picture analysis calls it after each analysed
// row. The current row sits in a row buffer (mbWidth luma blocks of 256 bytes, then mbWidth
// chroma blocks of 128 bytes) that context().srcLuma points at; pictures are macroblock-ordered.
#include <cstring>

#include "encoder/core/mpeg_headers.h"
#include "encoder/core/picture_coder.h"

// Codes one row as a slice of its own: each macroblock is analysed, skipped or written, then
// rebuilt if needed. BeginPicture must have run, and srcLuma must point at this row.
void PictureCoder::EncodeMacroblockRow() {
  MacroblockContext& c = context_;
  EncodeFrame* f = c.frame;
  const BlockKernelsTable* t = kernels_->table;
  const bool analyse = f->copyMode == 0;
  bool statistics = params_->statisticsCallback != nullptr;
  // B pictures and intra-only streams are rebuilt only for the statistics callback, as no later
  // picture refers to them. A copied picture is never rebuilt.
  bool reconstruct = statistics || (params_->gopLength != 1 && f->pictureType != 3);
  if (f->copyMode != 0) reconstruct = statistics = false;
  const bool pPicture = f->pictureType == 2;

  c.qInForce = rateController_->RowQuantiser(&c);
  WriteSliceHeader(&bitWriter_, *params_, c.mbY, c.qInForce);
  // qInForce is the quantiser the decoder currently holds, and qWanted is the one chosen for the
  // macroblock. They start equal because the slice header has just sent the value.
  c.qWanted = c.qInForce;
  ResetRowPredictors();
  c.addressIncrement = 1;

  const size_t rowOffset = static_cast<size_t>(c.mbY) * mbWidth_ * 384;
  for (int32_t x = 0; x < mbWidth_; ++x) {
    MacroblockRecord* r = c.record + x;
    const uint8_t* luma = c.srcLuma + 256 * x;
    const uint8_t* chroma = c.srcLuma + 256 * mbWidth_ + 128 * x;
    const size_t lumaAt = rowOffset + 256 * x;
    const size_t chromaAt = rowOffset + 256 * mbWidth_ + 128 * x;
    int32_t pattern = 0;
    bool skipTest = false;
    if (analyse) {
      rateController_->MacroblockUpdate(r, &c);
      if (r->flags & kMbIntra) {
        pattern = AnalyseIntra(r, luma, chroma);
        if (c.budgetExceeded) {
          // Over budget, only the DC coefficients survive. An intra macroblock cannot be skipped,
          // so MPEG-1 and MPEG-2 still write it, at the lowest cost.
          for (int32_t b = 0; b < 6; ++b) std::memset(Block(b) + 1, 0, 63 * sizeof(int16_t));
          if (format_ > kFormatMpeg2) {
            pattern = 0;
            skipTest = true;
          }
        }
      } else {
        const EncodeFrame* fw = f->forwardRef;
        const EncodeFrame* bw = f->backwardRef;
        const int32_t directions = r->flags & (kMbForward | kMbBackward);
        // The prediction comes from the same position in the reference pictures, without a vector.
        // It is loaded even when the budget is exceeded, because the reconstruction below needs
        // it.
        if (directions == kMbBackward) {
          t->CopyMacroblockBuffer(kernels_, predictionLuma_, bw->reconLuma + lumaAt, bw->reconLuma + chromaAt);
        } else if (directions == (kMbForward | kMbBackward)) {
          t->AverageMacroblockPredictions(kernels_, predictionLuma_, fw->reconLuma + lumaAt, fw->reconLuma + chromaAt,
                                          bw->reconLuma + lumaAt, bw->reconLuma + chromaAt);
        } else {
          t->CopyMacroblockBuffer(kernels_, predictionLuma_, fw->reconLuma + lumaAt, fw->reconLuma + chromaAt);
        }
        if (c.budgetExceeded) {
          skipTest = true;
        } else {
          pattern = AnalyseInter(r, luma, chroma);
        }
      }
      if (pattern) {
        if (!(r->flags & kMbIntra)) r->flags |= kMbPattern;
        // A quantiser change is flagged only when there are coefficients to use it; otherwise
        // qInForce stays behind until a later macroblock.
        if (c.qInForce != c.qWanted) r->flags |= kMbQuant;
      }
    }
    if (pattern == 0) skipTest = true;
    if (skipTest && CanSkipMacroblock(r, x)) {
      // Two skipped macroblocks in a row make the next written one carry an increment of 3.
      ++c.addressIncrement;
      // A skipped P macroblock resets the predictors. In a B picture the DC predictors are already
      // neutral, since a skip there never follows an intra macroblock.
      if (pPicture && !(r->flags & kMbForward)) ResetRowPredictors();
    } else {
      WriteMacroblock(r, pattern, x);
      c.addressIncrement = 1;
      // Updated only after the write, and only if the new value was sent, so it keeps matching the
      // decoder.
      if (r->flags & kMbQuant) c.qInForce = c.qWanted;
      if (!(r->flags & kMbIntra)) {
        const int32_t dc = 128 << f->intraDcPrecision;
        c.dcPred[0] = c.dcPred[1] = c.dcPred[2] = dc;
      }
      if ((r->flags & kMbIntra) || (pPicture && !(r->flags & kMbForward))) {
        c.pmvForward[0] = c.pmvForward[1] = c.pmvBackward[0] = c.pmvBackward[1] = 0;
      }
    }
    if (reconstruct) {
      uint8_t* recLuma = f->reconLuma + lumaAt;
      uint8_t* recChroma = f->reconLuma + chromaAt;
      if (r->flags & kMbIntra) {
        const bool field = (r->flags & kMbFieldDct) != 0;
        SelectQuantTables(QuantKind::IntraReconstruct, c.qWanted);
        for (int32_t i = 0; i < 6; ++i) {
          // A last position of 0 means that only the DC can be present, so the block is filled
          // without an inverse transform.
          if (c.lastPos[i]) {
            if (format_ == kFormatMpeg1) {
              t->DequantMpeg1Intra(kernels_, Block(i));
            } else {
              t->DequantIntra(kernels_, Block(i), i);
            }
            t->InverseDct8x8(kernels_, Block(i));
          } else {
            t->FillDcOnlyIntra(kernels_, Block(i), i);
          }
        }
        t->PutBlockPair(kernels_, recLuma, Block(0), field ? 32 : 16);
        t->PutBlockPair(kernels_, recLuma + (field ? 16 : 128), Block(2), field ? 32 : 16);
        t->PutChromaPair(kernels_, recChroma, Block(4), 16);
      } else {
        if (pattern) {
          SelectQuantTables(QuantKind::InterReconstruct, c.qWanted);
          for (int32_t i = 0; i < 6; ++i) {
            // Block 0 is tested with bit 32 and block 5 with bit 1. Blocks outside the pattern are
            // left alone, and PrepareRowMacroblock omits or adds residuals by the same bits.
            if (!(pattern & (32 >> i))) continue;
            if (format_ == kFormatMpeg1) {
              t->DequantMpeg1Inter(kernels_, Block(i));
              t->InverseDct8x8(kernels_, Block(i));
            } else if (c.lastPos[i]) {
              t->DequantMpeg2Inter(kernels_, Block(i));
              t->InverseDct8x8(kernels_, Block(i));
            } else {
              t->FillDcOnlyInter(kernels_, Block(i));
            }
          }
        }
        PrepareRowMacroblock(recLuma, recChroma, coefficients_, r->flags, pattern);
      }
    }
    // Has to follow the reconstruction, which it compares with the source.
    if (statistics) AccumulateRowStatistics(f, x, c.mbY);
    rateController_->AddMacroblockBits(r);
    c.mbX = x + 1;
  }
}
