// The picture body of the H.264 coder: the macroblock loop with its quantiser handling, the
// intra decisions and the intra coding paths, the deblocking schedule and the reference padding.
#include <cassert>
#include <initializer_list>
#include <cmath>
#include <cstring>

#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/core/rate_controller.h"
#include "encoder/kernels/h264_deblock_tables.h"

namespace {

// The rate controller's scale of each quantiser index (its table T).
int32_t ScaleOf(int32_t q) { return kH264QpToScale[q]; }

// Luma 4x4 blocks in coding order as raster positions.
constexpr uint8_t kCodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Stands in for modes whose neighbours are missing. It lies above the 0xFFFF that mode 2 starts
// from in CodeIntra16x16, so such a mode can't win the comparison.
constexpr int32_t kUnavailableCost = 0x7FFFFFF;

}  // namespace

// Indices are QP - 12 while the table is indexed by QP, hence the shift in and back out. Index 18
// is QP 30, whose chroma QP is 29, giving 17. Above 39 the result stays at 27, chroma QP 39.
int32_t H264PictureCoder::ChromaIndex(int32_t q) {
  if (q > 39) return 27;
  return kH264ChromaQp[q + 12] - 12;
}

void H264PictureCoder::BuildVlcTables() { BuildCavlcLevelTables(); }

// Each macroblock takes 48 bytes: 16 luma blocks and 8 chroma blocks (4 per component), with two
// bytes per entry. LayoutScratch relies on this split, so the two must change together.
int32_t H264PictureCoder::GetScratchSize() {
  const EncoderDerivedParams& d = params_->derived;
  return d.mbWidth * d.mbHeight * 48 + 2432;
}

// The luma grid takes 32 bytes per macroblock and the chroma grid follows directly. Nothing is
// cleared here, and laying out the scratch again also restarts frameNum_.
void H264PictureCoder::LayoutScratch(uint8_t* base) {
  const EncoderDerivedParams& d = params_->derived;
  lumaGrid_ = base;
  chromaGrid_ = base + 32 * d.mbWidth * d.mbHeight;
  frameNum_ = 0;
}

void H264PictureCoder::EncodePictureBody(EncodeFrame* f) {
  frame_ = f;
  const EncoderParams& p = *params_;
  const int32_t type = f->pictureType;
  interlaced_ = p.progressiveSequence == 0;
  // Type 3 pictures are filtered only when a statistics callback is set. Types 1 and 2 are also
  // filtered when gopLength is above 1 and 2 respectively.
  deblock_ = p.derived.loopFilter != 0 && f->copyMode == 0 &&
             (p.statisticsCallback != nullptr || (type == 1 && p.gopLength > 1) || (type == 2 && p.gopLength > 2));
  // P and B slices number their inter macroblock types first, so intra types start at 5 and 23
  // there. WriteH264Macroblock adds the Intra 16x16 variants on top of this offset.
  intraTypeOffset_ = type == 1 ? 0 : (type == 2 ? 5 : 23);
  skipRun_ = 0;
  if (interlaced_) {
    // Earlier pictures may have left a reference's padding in the field form.
    for (int32_t slot = 0; slot < 2; ++slot) {
      const EncodeFrame* ref = slot == 0 ? f->forwardRef : f->backwardRef;
      // When both references are the same frame, its padding is handled once, through slot 0.
      if (!ref || (slot == 1 && ref == f->forwardRef)) continue;
      for (int32_t edge = 0; edge < 2; ++edge) {
        paddingForm_[slot][edge] = 1;
        SetReferencePadding(ref, edge, false);
      }
    }
  }
  const float base = static_cast<float>(rateController_->pictureScale());
  intra4x4Weight_ = static_cast<int32_t>(std::lround(base * 1.1f + 4.0f));
  chromaWeight_ = static_cast<int32_t>(std::lround(base * 0.75 + 3.0));
  // CodeIntra4x4 shifts this weight left by 16 and ORs it with the kernel flags. The limit keeps
  // it to 12 bits, 16 to 27.
  if (intra4x4Weight_ > 4095) intra4x4Weight_ = 4095;

  // An interlaced sequence is coded as macroblock-adaptive frames: pairs in raster order, the
  // top macroblock before the bottom one.
  const int32_t pairRows = interlaced_ ? mbHeight_ / 2 : mbHeight_;
  // An interlaced picture needs an even mbHeight_, because halving it for pairRows would drop an
  // odd last row.
  const int32_t perPair = interlaced_ ? 2 : 1;
  for (int32_t pr = 0; pr < pairRows; ++pr) {
    context_.mbX = 0;
    context_.mbY = pr * perPair;
    context_.rowY = 16 * context_.mbY;
    context_.record = f->macroblocks + context_.mbY * mbWidth_;
    const int32_t rowQ = rateController_->RowQuantiser(&context_);
    if (pr == 0) {
      // The header carries the first row's quantiser, and qInForce starts from the same value
      // because the first mb_qp_delta is measured against it.
      WriteSliceHeader(f, rowQ);
      context_.qInForce = rowQ;
    }
    for (int32_t mx = 0; mx < mbWidth_; ++mx) {
      for (int32_t k = 0; k < perPair; ++k) {
        mbX_ = mx;
        mbY_ = pr * perPair + k;
        MacroblockRecord* record = f->macroblocks + mbY_ * mbWidth_ + mx;
        context_.mbX = mx;
        context_.mbY = mbY_;
        context_.record = f->macroblocks + mbY_ * mbWidth_;
        CodeMacroblock(f, record);
      }
    }
    // Filtering runs one row late. Intra prediction of row pr reads the unfiltered bottom lines of
    // row pr - 1, so that row may change only once row pr is coded. The last row has no successor
    // and is filtered after the loop.
    if (deblock_ && pr > 0) DeblockRow(pr - 1);
    if (rowObserver_) {
      for (int32_t k = 0; k < perPair; ++k) rowObserver_->PreSearchRow(f, pr * perPair + k);
    }
  }
  if (deblock_) DeblockRow(pairRows - 1);
  // Skipped macroblocks at the end of the picture are still only counted in skipRun_ here, since
  // WriteH264Macroblock writes the run just ahead of a coded macroblock.
  WriteSliceEnd();
  if (p.statisticsCallback) {
    for (int32_t my = 0; my < mbHeight_; ++my)
      for (int32_t mx = 0; mx < mbWidth_; ++mx) AccumulateRowStatistics(f, mx, my);
  }
  // Padding comes after the last DeblockRow, so that the borders repeat filtered samples.
  if (type != 3 && f->copyMode == 0) PadReference(f);
}

// Codes one macroblock from decision to bits. The coding paths fill the levels, counts and
// reconstruction first; the macroblock is then either added to the skip run or written. The
// quantiser that really applied is stored last, for the record and for the next macroblock's
// delta.
void H264PictureCoder::CodeMacroblock(EncodeFrame* f, MacroblockRecord* record) {
  rateController_->MacroblockUpdate(record, &context_);
  q_ = context_.qWanted;
  // The controller's indices stay within 0 to 39 (QP 12 to 51).
  assert(q_ >= 0 && q_ <= 39);
  // Field pairs as the analysis decided them for each pair (the bottom macroblock follows its
  // top one).
  const MacroblockRecord* pairTop = f->macroblocks + (interlaced_ ? mbY_ & ~1 : mbY_) * mbWidth_ + mbX_;
  const bool field = interlaced_ && (pairTop->flags & kMbFieldDct) != 0;
  // The flag clearing below would lose the reference field choices, so they are saved here and put
  // back. Only an inter macroblock of a field pair keeps them.
  const int32_t parity = field && !(record->flags & kMbIntra) ? record->flags & (0x1000 | 0x4000) : 0;
  record->flags &= ~(0x20 | 0x1000 | 0x4000 | 0x100 | 0x02 | 0x10 | kDirectFlag | static_cast<int32_t>(0xFF000000u));
  record->flags |= parity;
  if (field) {
    record->flags |= kMbFieldDct;
    // A field vector moves by whole field quarter lines: an even vertical component in frame
    // units. The analysis can leave an odd one on a pair it marked late; take the even one
    // below it, so that prediction, mvd and the neighbours all see the same vector.
    record->forwardVector = PackVector(VectorX(record->forwardVector), VectorY(record->forwardVector) & ~1);
    record->backwardVector = PackVector(VectorX(record->backwardVector), VectorY(record->backwardVector) & ~1);
  }
  field_ = field;
  record_ = record;
  // Needs field_ already set, as the line offsets and stride depend on it.
  PlaceMacroblock(f);
  // The coding paths add to these sums block by block, so they must start at zero for each
  // macroblock.
  for (int32_t i = 0; i < 4; ++i) lumaSums_[i] = 0;
  lumaDcCount_ = 0;
  chromaDcCount_[0] = chromaDcCount_[1] = chromaAcSum_[0] = chromaAcSum_[1] = 0;

  bool skipped = false;
  direct_ = false;
  if (record->flags & kMbIntra) {
    // Activity is credited three times against the intra cost. With a scale of 20 the limit is 16
    // * 21 = 336: cost 1000 with activity 200 leaves 400 and takes 4x4 prediction, while activity
    // 230 leaves 310 and takes 16x16.
    if (record->intraCost - 3 * record->activity > 16 * (ScaleOf(q_) + 1)) {
      CodeIntra4x4(record);
    } else {
      record->flags |= 0x02;
      CodeIntra16x16(record);
    }
    CodeIntraChroma(record);
  } else {
    if (pictureType_ == 2) record->flags = (record->flags & ~kMbBackward) | kMbForward;
    if (pictureType_ == 3 && !(record->flags & (kMbForward | kMbBackward))) record->flags |= kMbForward;
    // A reference field is chosen only for a list the macroblock predicts from.
    if (!(record->flags & kMbForward)) record->flags &= ~0x1000;
    if (!(record->flags & kMbBackward)) record->flags &= ~0x4000;
    direct_ = pictureType_ == 3 && ChooseDirect(record);
    CodeInterLuma(record);
    CodeInterChroma(record);
    // Must come before the reconstruction, which has to be built from the same levels that are
    // written to the stream.
    if (context_.budgetExceeded) ZeroResidual();
    ReconstructInterMacroblock();
    if (pictureType_ == 2) {
      skipped = PredictPVectorAndSkip(record);
    } else {
      PredictBVectors(record);
      // A skipped macroblock carries neither vectors nor levels, so it must be direct and without
      // residual. In an interlaced picture it may also leave the pair's field flag unwritten,
      // hence the extra check.
      skipped = direct_ && NoResidual() && (!interlaced_ || SkipKeepsFieldFlag());
    }
  }
  if (skipped) {
    record->flags |= 0x100;
    ++skipRun_;
  } else {
    WriteH264Macroblock(record);
    if (bitWriter_.PendingBytes() >= 4096) bitWriter_.Flush(false);
  }
  // Flag 0x10 is set only where mb_qp_delta is written. Without it the decoder keeps the previous
  // quantiser, and so must the record. With 20 in force and 23 wanted, a skipped macroblock stores
  // 20, and the next coded one wanting 23 sends +3.
  if (!(record->flags & 0x10)) q_ = context_.qInForce;
  context_.qInForce = q_;
  record->flags = (record->flags & 0x00FFFFFF) | (q_ << 24);
  rateController_->AddMacroblockBits(record);
}

void H264PictureCoder::PlaceMacroblock(EncodeFrame* f) {
  // A field macroblock starts on the pair's first line (top field) or second line (bottom
  // field) and steps two lines; a frame macroblock takes 16 consecutive lines.
  const int32_t lumaLine = field_ ? 16 * (mbY_ & ~1) + (mbY_ & 1) : 16 * mbY_;
  const int32_t chromaLine = field_ ? 8 * (mbY_ & ~1) + (mbY_ & 1) : 8 * mbY_;
  stride_ = field_ ? 2 * pitch_ : pitch_;
  const int32_t lumaOffset = lumaLine * pitch_ + 16 * mbX_;
  // Cb and Cr are interleaved, so 8 chroma samples of each still span 16 bytes per macroblock.
  const int32_t chromaOffset = chromaLine * pitch_ + 16 * mbX_;
  reconLuma_ = f->reconLuma + lumaOffset;
  reconChroma_ = f->reconChroma + chromaOffset;
  srcLuma_ = f->sourceLuma + lumaOffset;
  srcChroma_ = f->sourceChroma + chromaOffset;
}

// Blocks are predicted, quantised and reconstructed one at a time in coding order, because later
// blocks predict from the reconstructed samples of earlier ones and read their modes from the
// grid.
void H264PictureCoder::CodeIntra4x4(MacroblockRecord*) {
  BlockKernels* k = kernels_;
  const int32_t kind = pictureType_ == 1 ? 0 : 1;
  k->quantRow = H264QuantRecordAt(k->quantTables, q_ + 12, kind);
  const bool above = AboveAvailable();
  // The block at the upper right corner predicts from the pair (or macroblock) above and to
  // the right; a bottom frame macroblock's is not coded yet.
  const bool bottomFrame = interlaced_ && (mbY_ & 1) && !field_;
  // Bit i says whether coding-order block i has decoded samples above and to its right. Blocks 3,
  // 7, 11, 13 and 15 never do. The mask 0x5757 also clears bit 5, the macroblock's upper right
  // corner block.
  uint32_t topRight = 0x5777;
  if (!above || bottomFrame || mbX_ == mbWidth_ - 1) topRight &= 0x5757;
  const uint32_t weight = static_cast<uint32_t>(intra4x4Weight_) << 16;
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t r = kCodingOrder[i];
    const int32_t ix = r & 3, iy = r >> 2;
    const int32_t bx = 4 * mbX_ + ix, by = 4 * mbY_ + iy;
    const bool left = ix > 0 || mbX_ > 0;
    const bool top = iy > 0 || above;
    uint32_t flags;
    int32_t predicted = 2;
    const uint32_t tr = (top && ((topRight >> i) & 1)) ? 0x800 : 0;
    if (left && top) {
      const int32_t a = LumaA(ix, iy)[0];
      const int32_t b = LumaB(ix, iy)[0];
      // The smaller neighbouring mode is the prediction. If either neighbour is missing, it stays
      // at 2, the DC mode.
      predicted = a < b ? a : b;
      flags = static_cast<uint32_t>(predicted) | 0x700 | tr;
    } else if (top) {
      flags = 2 | 0x200 | tr;
    } else if (left) {
      flags = 2 | 0x100;
    } else {
      flags = 2;
    }
    int16_t* block = coefficients_ + 16 * r;
    uint8_t* prediction = predictionLuma_ + 16 * r;
    const int32_t offset = 4 * iy * stride_ + 4 * ix;
    const int32_t mode = k->table->H264Intra4x4Predict(k, block, prediction, reconLuma_ + offset, srcLuma_ + offset,
                                                       stride_, flags | weight);
    // Code 8 means the mode equals the prediction and costs one bit. Otherwise the predicted mode
    // is left out of the numbering: with 4 predicted, mode 2 gives 2 and mode 7 gives 6. The
    // result is at most 7, so the writer's four bits begin with the required 0.
    modeCodes_[i] = static_cast<uint8_t>(mode == predicted ? 8 : (mode < predicted ? mode : mode - 1));
    const int32_t count = k->table->H264ForwardTransform4x4(k, block, 0);
    uint8_t* entry = LumaEntry(bx, by);
    entry[0] = static_cast<uint8_t>(mode);
    entry[1] = static_cast<uint8_t>(count);
    // Sums per 8x8 quadrant, which become the luma bits of coded_block_pattern. Raster block 6 (ix
    // 2, iy 1) counts towards quadrant 1.
    lumaSums_[(iy >> 1) * 2 + (ix >> 1)] += count;
    k->table->H264InverseTransformAdd(k, reconLuma_ + offset, prediction, block, stride_, 0, count);
  }
}

// Prediction uses only samples outside the macroblock, so all 16 blocks can be transformed before
// any is reconstructed. That order is required, because the DC transform needs the DC terms of
// every block.
void H264PictureCoder::CodeIntra16x16(MacroblockRecord*) {
  BlockKernels* k = kernels_;
  const int32_t kind = pictureType_ == 1 ? 0 : 1;
  k->quantRow = H264QuantRecordAt(k->quantTables, q_ + 12, kind);
  const bool left = mbX_ > 0;
  const bool top = AboveAvailable();
  const uint32_t flags = (left ? 0x100u : 0u) | (top ? 0x200u : 0u) | (left && top ? 0x400u : 0u);
  // Mode 2 (DC) needs no neighbours, so it has a finite starting cost and remains the choice when
  // both are missing. The strict comparison below also lets it win ties.
  uint32_t cost[4] = {kUnavailableCost, kUnavailableCost, 0xFFFF, kUnavailableCost};
  auto costOf = [&](uint32_t mode) { return k->table->H264Intra16x16Predict(k, reconLuma_, srcLuma_, stride_, flags | mode, nullptr); };
  if (top) cost[0] = costOf(0);
  if (left) cost[1] = costOf(1);
  if (left || top) cost[2] = costOf(2);
  if (left && top) cost[3] = costOf(3);
  int32_t mode = 2;
  for (int32_t m : {0, 1, 2, 3}) {
    if (cost[m] < cost[mode]) mode = m;
  }
  intra16x16Mode_ = mode;
  // The cost calls passed no output buffer; this one passes no source and writes the chosen
  // prediction.
  k->table->H264Intra16x16Predict(k, reconLuma_, nullptr, stride_, flags | static_cast<uint32_t>(mode), predictionLuma_);
  int32_t counts[16];
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t r = kCodingOrder[i];
    const int32_t ix = r & 3, iy = r >> 2;
    int16_t* block = coefficients_ + 16 * r;
    k->table->H264Residual4x4(k, block, predictionLuma_ + 16 * r, srcLuma_ + 4 * iy * stride_ + 4 * ix, stride_);
    counts[r] = k->table->H264ForwardTransform4x4(k, block, 1);
    uint8_t* entry = LumaEntry(4 * mbX_ + ix, 4 * mbY_ + iy);
    // Later 4x4 blocks that use this macroblock as a neighbour must see mode 2 when they derive
    // their predicted mode.
    entry[0] = 2;
    entry[1] = static_cast<uint8_t>(counts[r]);
    lumaSums_[(iy >> 1) * 2 + (ix >> 1)] += counts[r];
  }
  lumaDcCount_ = k->table->H264LumaDcHadamard(k, lumaDc_, coefficients_);
  for (int32_t r = 0; r < 16; ++r) {
    const int32_t offset = 4 * (r >> 2) * stride_ + 4 * (r & 3);
    k->table->H264InverseTransformAdd(k, reconLuma_ + offset, predictionLuma_ + 16 * r, coefficients_ + 16 * r, stride_, 1,
                                      counts[r]);
  }
}

void H264PictureCoder::CodeIntraChroma(MacroblockRecord*) {
  BlockKernels* k = kernels_;
  const int32_t kind = pictureType_ == 1 ? 0 : 1;
  k->quantRow = H264QuantRecordAt(k->quantTables, ChromaIndex(q_) + 12, kind);
  const bool left = mbX_ > 0;
  const bool top = AboveAvailable();
  const uint32_t flags = (left ? 0x100u : 0u) | (top ? 0x200u : 0u) | (left && top ? 0x400u : 0u);
  auto costOf = [&](uint32_t mode) {
    return static_cast<int64_t>(k->table->H264IntraChromaPredict(k, reconChroma_, srcChroma_, stride_, flags | mode, nullptr));
  };
  int32_t mode = 0;
  // Without neighbours no cost is measured and this value stands. It then normally exceeds the
  // threshold below, so the residual is coded.
  int64_t best = 0xFFFF;
  if (left || top) best = costOf(0);
  if (left && top) {
    // Directional modes must beat DC by chromaWeight_, and plane by twice that. With a weight of
    // 18 and DC at 500, horizontal at 485 becomes 503 and loses, while vertical at 470 becomes 488
    // and wins.
    const int64_t h = costOf(1) + chromaWeight_;
    if (h < best) best = h, mode = 1;
    const int64_t v = costOf(2) + chromaWeight_;
    if (v < best) best = v, mode = 2;
    const int64_t pl = costOf(3) + 2 * chromaWeight_;
    if (pl < best) best = pl, mode = 3;
  } else if (top) {
    const int64_t v = costOf(2) + chromaWeight_;
    if (v < best) best = v, mode = 2;
  } else if (left) {
    const int64_t h = costOf(1) + chromaWeight_;
    if (h < best) best = h, mode = 1;
  }
  chromaMode_ = mode;
  k->table->H264IntraChromaPredict(k, reconChroma_, nullptr, stride_, flags | static_cast<uint32_t>(mode), predictionChroma_);
  // The bias is included in best. With a scale of 20, a cost of 200 or less keeps the bare
  // prediction and sends no chroma levels.
  const bool coded = best > 10 * ScaleOf(q_);
  int16_t* chroma = coefficients_ + 256;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
    int32_t counts[2] = {0, 0};
    if (coded) {
      const int32_t offset = 4 * (b >> 1) * stride_ + 8 * (b & 1);
      k->table->H264ChromaTransformQuant(k, chroma + 32 * b, predictionChroma_ + 32 * b, srcChroma_ + offset, stride_, counts);
    }
    for (int32_t c = 0; c < 2; ++c) {
      // Written even when zero, since ChromaNc reads these counts for neighbouring blocks and an
      // old value would select the wrong code table.
      ChromaEntry(cx, cy, c)[1] = static_cast<uint8_t>(counts[c]);
      chromaAcSum_[c] += counts[c];
    }
  }
  if (coded) {
    k->table->H264ChromaDcHadamard(k, chromaDc_, chroma, chromaDcCount_);
  } else {
    // The reconstruction below reads chromaDc_ in either case, so old values must not remain.
    // Entries 0 to 7 are the levels the writer scans; from 8 on there are two per block.
    std::memset(chromaDc_, 0, sizeof(chromaDc_));
    chromaDcCount_[0] = chromaDcCount_[1] = 0;
  }
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
    const int32_t offset = 4 * (b >> 1) * stride_ + 8 * (b & 1);
    const int32_t codedCount = ChromaEntry(cx, cy, 0)[1] + ChromaEntry(cx, cy, 1)[1];
    k->table->H264ChromaReconstruct(k, reconChroma_ + offset, predictionChroma_ + 32 * b, chroma + 32 * b,
                                    chromaDc_ + 8 + 2 * b, stride_, codedCount);
  }
}

// The sides are extended first, so that the rows copied up and down already include the 32 bytes
// on each side and fill the corners too. The planes need padV spare luma lines, and half as many
// chroma lines, above and below.
void H264PictureCoder::PadReference(EncodeFrame* f) {
  BlockKernels* k = kernels_;
  const EncoderDerivedParams& d = params_->derived;
  const int32_t padV = d.padV;
  const int32_t width = codedWidth_ + 64;
  k->table->PadEdgesLuma(k, f->reconLuma, codedWidth_, pitch_, codedHeight_);
  k->table->PadEdgesChroma(k, f->reconChroma, codedWidth_, pitch_, codedHeight_ / 2);
  // Steps from the end of one padded row to the start of the next: a coded width of 1920 gives
  // rows of 1984 bytes, and a pitch of 2048 leaves 64. The pitch must be at least codedWidth_ +
  // 64.
  const int32_t skip = pitch_ - width;
  k->table->ReplicateRows(k, f->reconLuma - 32 - padV * pitch_, f->reconLuma - 32, width, padV, skip);
  k->table->ReplicateRows(k, f->reconLuma - 32 + codedHeight_ * pitch_, f->reconLuma - 32 + (codedHeight_ - 1) * pitch_,
                          width, padV, skip);
  k->table->ReplicateRows(k, f->reconChroma - 32 - (padV / 2) * pitch_, f->reconChroma - 32, width, padV / 2, skip);
  k->table->ReplicateRows(k, f->reconChroma - 32 + (codedHeight_ / 2) * pitch_,
                          f->reconChroma - 32 + (codedHeight_ / 2 - 1) * pitch_, width, padV / 2, skip);
}
