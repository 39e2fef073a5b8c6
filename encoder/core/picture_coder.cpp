/*
 * Sets up, opens and closes each coded picture, and supplies the macroblock tools shared by the
 * format coders. InitPictureCoder has to succeed first, since it creates the kernels, the
 * quantiser tables and the scratch buffers that the other methods use. A picture then runs through
 * BeginPicture, its body or one NextMacroblockRow per row, and EndPicture; EncodePicture chains
 * the whole-picture form. The steps communicate through the context, the bit writer and the table
 * rows selected in the kernel object. FinishSequence closes the stream once a sequence header has
 * opened it.
 */
#include "encoder/core/picture_coder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/core/mpeg_block_writers.h"
#include "encoder/core/mpeg_vlc_tables.h"
#include "encoder/core/quant_matrices.h"

// Converts a raster-order scan to the transposed coefficient layout and builds its inverse in the
// same pass. Raster index 1 (u = 1, v = 0) becomes element 8, and raster index 8 (u = 0, v = 1)
// becomes element 1.
ScanTable MakeScanTable(const uint8_t* raster) {
  ScanTable t{};
  for (int32_t i = 0; i < 64; ++i) {
    // The transforms store the coefficient of horizontal frequency u, vertical v at 8u + v.
    const int32_t r = raster[i];
    t.order[i] = 8 * (r & 7) + (r >> 3);
    t.inverse[t.order[i]] = static_cast<uint8_t>(i);
  }
  return t;
}

// The table is built on the first call and lives until the program ends, so a pointer to it, such
// as scan_, stays valid.
const ScanTable& ZigzagScan() {
  static const ScanTable table = MakeScanTable(kZigzagScanRaster);
  return table;
}

const ScanTable& AlternateScan() {
  static const ScanTable table = MakeScanTable(kAlternateScanRaster);
  return table;
}

PictureCoder::~PictureCoder() { ReleaseBuffers(); }

// Can be called repeatedly, because each freed pointer is cleared. The prediction and coefficient
// pointers lead into the scratch block and must not be used afterwards.
void PictureCoder::ReleaseBuffers() {
  delete kernels_;
  kernels_ = nullptr;
  std::free(scratchBlock_);
  scratchBlock_ = nullptr;
  rowObserver_ = nullptr;
}

// Releases earlier buffers first, so an object can be initialised again. It keeps the params and
// rate controller pointers without taking ownership, so both must outlive the coder's use.
bool PictureCoder::InitPictureCoder(EncoderParams* p, RateController* rc) {
  ReleaseBuffers();
  if (!CreateBlockKernels(&kernels_)) return false;
  params_ = p;
  rateController_ = rc;
  sequenceOpen_ = 0;
  roundingToggle_ = 0;
  format_ = p->format;

  EncoderDerivedParams& d = p->derived;
  // MPEG-4 with advancedClass 0 and VC-1 take the value 16 at every position, so loaded matrices
  // have no effect on them.
  const bool flat = (p->format == kFormatMpeg4 && d.advancedClass == 0) || p->format == kFormatVc1;
  const bool mpeg4Defaults = p->format == kFormatMpeg4 || p->format == kFormatH264;
  if (flat) {
    std::memset(d.intraMatrix, 16, 64);
    std::memset(d.nonIntraMatrix, 16, 64);
  } else {
    // A custom matrix needs both its flag and a pointer; if either is absent the format's default
    // is used.
    if (p->loadIntraMatrix && p->intraMatrix) {
      std::memcpy(d.intraMatrix, p->intraMatrix, 64);
    } else {
      std::memcpy(d.intraMatrix, mpeg4Defaults ? kMpeg4DefaultIntraMatrix : kDefaultIntraMatrix, 64);
    }
    if (p->loadNonIntraMatrix && p->nonIntraMatrix) {
      std::memcpy(d.nonIntraMatrix, p->nonIntraMatrix, 64);
    } else if (mpeg4Defaults) {
      std::memcpy(d.nonIntraMatrix, kMpeg4DefaultNonIntraMatrix, 64);
    } else {
      std::memset(d.nonIntraMatrix, 16, 64);
    }
  }

  BuildVlcTables();
  const int32_t classBytes = GetScratchSize();
  // kFixedBytes exceeds kClassArea by 128 bytes, which pays for the alignment below; the bytes
  // requested by GetScratchSize come on top for the class area. calloc starts everything at zero.
  scratchBlock_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(classBytes) + CoderScratchLayout::kFixedBytes));
  if (!scratchBlock_) {
    // Dropping the kernels here leaves the object as it is after ReleaseBuffers, so a failed start
    // holds no memory.
    delete kernels_;
    kernels_ = nullptr;
    return false;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(scratchBlock_);
  // Moves up to the next 128-byte boundary by 0 to 127 bytes: a remainder of 16 gives 112, and a
  // remainder of 0 gives 0. scratchBlock_ keeps the original address because free needs it.
  uint8_t* base = scratchBlock_ + ((128 - address % 128) % 128);
  predictionLuma_ = base + CoderScratchLayout::kPredictionLuma;
  predictionChroma_ = base + CoderScratchLayout::kPredictionChroma;
  coefficients_ = reinterpret_cast<int16_t*>(base + CoderScratchLayout::kCoefficients);
  secondCoefficients_ = reinterpret_cast<int16_t*>(base + CoderScratchLayout::kSecondCoefficients);

  QuantTableParams q{};
  // A format outside the MPEG-1 to H.264 range builds its tables as MPEG-1.
  q.format = p->format >= kFormatMpeg1 && p->format <= kFormatH264 ? p->format : kFormatMpeg1;
  q.mpeg4QuantType = p->format == kFormatMpeg4 ? d.advancedClass : 1;
  // The matrices must be final by now, because the tables are computed from these copies; changing
  // the derived matrices later does not alter the tables.
  std::memcpy(q.intraMatrix, d.intraMatrix, 64);
  std::memcpy(q.nonIntraMatrix, d.nonIntraMatrix, 64);
  kernels_->BuildQuantTables(q, base + CoderScratchLayout::kQuantTables, base + CoderScratchLayout::kQuantWork);
  kernels_->qScaleSet = 0;
  kernels_->roundingControl = 0;
  kernels_->table->InstallMcTables(kernels_);
  LayoutScratch(base + CoderScratchLayout::kClassArea);

  bitWriter_.Attach(reinterpret_cast<uint32_t*>(base + CoderScratchLayout::kBitWriterBuffer));
  bitWriter_.Reset(p->sink);
  gopCounter_ = 0;
  // With a GOP length above 1, or in DVD mode, every GOP start gets a sequence header. Otherwise a
  // header comes at frame 0 and then at every twelfth GOP start.
  sequenceHeaderPeriod_ = (p->gopLength > 1 || p->subMode == kSubModeDvd) ? 1 : 12;
  return true;
}

// Opens a picture in stream order: sequence and GOP headers, then the picture header. The geometry
// is copied from the derived parameters for each picture, so the row methods can rely on the
// cached members.
void PictureCoder::BeginPicture(EncodeFrame* f) {
  bitWriter_.BeginPictureCount();
  const EncoderDerivedParams& d = params_->derived;
  codedWidth_ = d.codedWidth;
  codedHeight_ = d.codedHeight;
  pitch_ = d.pitch;
  mbWidth_ = d.mbWidth;
  mbHeight_ = d.mbHeight;
  format_ = params_->format;
  pictureType_ = f->pictureType;
  f->coding = CodingStatistics{};

  if (f->gopStart) {
    // The rate controller learns of the new GOP before its headers are written and before this
    // picture is planned.
    rateController_->BeginGop(f, f->gopPCount, f->gopBCount);
    ++gopCounter_;
    if (f->frameNumber == 0 || gopCounter_ >= sequenceHeaderPeriod_) {
      gopCounter_ = 0;
      sequenceOpen_ = 1;
      WriteSequenceHeader(f);
    }
    WriteGopHeader(f);
  }
  if (params_->sink) params_->sink->SetSampleTime(f->decodeTime, f->presentationTime, f->pictureType, 0);

  // The delay is taken before PlanPicture runs and is handed on to the picture header.
  const int32_t vbvDelay = rateController_->CheckVbv(f);
  rateController_->PlanPicture(f);

  if (format_ >= kFormatMpeg4) {
    if (f->pictureType == 1) {
      roundingToggle_ = 0;
    } else if (f->pictureType == 2 && f->forwardRef && f->forwardRef->pictureType != 1) {
      roundingToggle_ ^= 1;
    }
  }
  WritePictureHeader(f, vbvDelay);

  // Selects the bank of 32 table rows for the quantiser scale type: type 0 starts at row 0, type 1
  // at row 32. SelectQuantTables adds the quantiser code to it.
  kernels_->qScaleSet = 32 * f->qScaleType;
  kernels_->roundingControl =
      (format_ >= kFormatMpeg4 && (f->pictureType == 2 || format_ == kFormatVc1)) ? roundingToggle_ : 0;
  if (format_ == kFormatMpeg2 || format_ == kFormatMpeg2Variant) kernels_->SetIntraDcPrecision(f->intraDcPrecision);
  scan_ = f->alternateScan == 1 ? &AlternateScan() : &ZigzagScan();

  context_.frame = f;
  context_.mbX = context_.mbY = context_.rowY = 0;
  // The row calls walk this pointer through the picture's macroblock records, so the array needs
  // mbWidth_ entries for each row coded.
  context_.record = f->macroblocks;
  context_.budgetExceeded = 0;
}

// Codes one row and then moves the context to the next. It does not move srcLuma, which the caller
// has to point at the new row. Call it at most mbHeight_ times after BeginPicture.
void PictureCoder::NextMacroblockRow() {
  EncodeMacroblockRow();
  ++context_.mbY;
  context_.rowY += 16;
  context_.record += mbWidth_;
}

void PictureCoder::EndPicture(EncodeFrame* f) {
  // Except for VC-1, the picture is padded to its boundary before the rate controller closes it,
  // and the flush comes before the sink is told that the picture is done.
  if (format_ != kFormatVc1) bitWriter_.AlignZero();
  rateController_->EndPicture(f);
  bitWriter_.Flush(true);
  if (params_->sink) params_->sink->PictureDone();
  if (params_->statisticsCallback) {
    // The callback receives pointers to the frame's own reconstruction, not a copy of the pixels.
    f->coding.reconLuma = f->reconLuma;
    f->coding.reconChroma = f->reconChroma;
    f->coding.lumaPitch = params_->derived.pitch;
    params_->statisticsCallback(f->pictureType, f->frameNumber, &f->coding);
  }
}

void PictureCoder::EncodePicture(EncodeFrame* f, PictureRowObserver* observer) {
  rowObserver_ = observer;
  BeginPicture(f);
  EncodePictureBody(f);
  EndPicture(f);
}

// Returns false and writes nothing when no sequence header has been written since the start or
// since the last end code, so a second call in a row has no effect.
bool PictureCoder::FinishSequence() {
  if (!sequenceOpen_) return false;
  WriteSequenceEnd();
  bitWriter_.AlignZero();
  bitWriter_.Flush(true);
  sequenceOpen_ = 0;
  return true;
}

// Points the kernels at the table rows for one quantiser code. Each table row holds the intra part
// first and the inter part 64 entries on. Code 10 with scale type 1 uses row 42. Quantising and
// reconstruction set different pointers, so one selection of each can be in force together.
void PictureCoder::SelectQuantTables(QuantKind kind, int32_t q) {
  BlockKernels* k = kernels_;
  const int32_t row = k->qScaleSet + q;
  uint8_t* t = k->quantTables;
  switch (kind) {
    case QuantKind::IntraQuant:
      k->quantRow = QuantRowAt(t, row);
      k->dcQuantPair = DcQuantPairAt(t, row);
      // The threshold looks at the code itself and not at the row, so it is the same for both
      // scale types. Below 20 the null pointer replaces any dead-zone row left by an earlier
      // selection.
      k->deadZoneRow = q >= 20 ? QuantRowAt(t, row) + 128 : nullptr;
      break;
    case QuantKind::InterQuant:
      k->quantRow = QuantRowAt(t, row) + 64;
      k->deadZoneRow = q >= 20 ? QuantRowAt(t, row) + 128 : nullptr;
      break;
    case QuantKind::IntraReconstruct:
      k->dequantRow = DequantRowAt(t, row);
      k->dcDequantPair = DcDequantPairAt(t, row);
      break;
    case QuantKind::InterReconstruct:
      k->dequantRow = DequantRowAt(t, row) + 64;
      break;
  }
}

void PictureCoder::ResetRowPredictors() {
  // The neutral DC value grows with the precision: 0 gives 128, and 3 gives 1024.
  const int32_t dc = 128 << context_.frame->intraDcPrecision;
  context_.dcPred[0] = context_.dcPred[1] = context_.dcPred[2] = dc;
  context_.pmvForward[0] = context_.pmvForward[1] = 0;
  context_.pmvBackward[0] = context_.pmvBackward[1] = 0;
}

// Tells whether position and motion permit a skip; the caller must already know that there are no
// coefficients to send. The first and last macroblocks of a row are refused because MPEG requires
// both ends of a slice to be coded. That also makes r[-1] valid below.
bool PictureCoder::CanSkipMacroblock(const MacroblockRecord* r, int32_t x) const {
  if (x < 1 || x >= mbWidth_ - 1 || (r->flags & kMbIntra)) return false;
  if (pictureType_ == 3) {
    const MacroblockRecord& before = r[-1];
    const int32_t directions = kMbForward | kMbBackward;
    // A skipped B macroblock repeats the prediction of the one before it, so directions and
    // vectors must match, and an intra neighbour offers nothing to repeat.
    if ((r->flags & kMbFieldMotion) || (r->flags & directions) != (before.flags & directions) ||
        (before.flags & kMbIntra))
      return false;
    if ((r->flags & kMbForward) && r->forwardVector != before.forwardVector) return false;
    if ((r->flags & kMbBackward) && r->backwardVector != before.backwardVector) return false;
    return true;
  }
  // A skipped P macroblock means a zero vector, so one that carries a forward vector must be
  // written.
  if (pictureType_ == 2) return (r->flags & kMbForward) == 0;
  return false;
}

// Codes the DC as a difference from the previous block of the same component, then makes this DC
// the next predictor. With a predictor of 128 and a DC of 140 it sends 12, and the next block is
// predicted from 140. Blocks must therefore come in stream order. The return value is the last
// scan position.
int32_t PictureCoder::WriteIntraBlock(int16_t* block, int32_t* dcPred, int32_t cc, int32_t v) {
  const int32_t last = kernels_->table->LastScanPosition(kernels_, block, scan_->inverse);
  const int32_t diff = block[0] - dcPred[cc];
  dcPred[cc] = block[0];
  if (format_ == kFormatMpeg1) {
    WriteIntraAcMpeg1(&bitWriter_, block, scan_->order, 1, last, diff, cc);
  } else if (format_ == kFormatMpeg2) {
    if (v == 1) {
      WriteIntraAcB15(&bitWriter_, block, scan_->order, 1, last, diff, cc);
    } else {
      WriteIntraAcB14(&bitWriter_, block, scan_->order, 1, last, diff, cc);
    }
  }
  // Formats 2 and above code their blocks with the MPEG-4 writers of the format coders.
  return last;
}

// Coding starts at scan position 0, since an inter block has no separately predicted DC.
int32_t PictureCoder::WriteInterBlock(int16_t* block) {
  const int32_t last = kernels_->table->LastScanPosition(kernels_, block, scan_->inverse);
  if (format_ == kFormatMpeg1) {
    WriteInterCoefficientsMpeg1(&bitWriter_, block, scan_->order, 0, last);
  } else if (format_ == kFormatMpeg2) {
    WriteInterCoefficientsMpeg2(&bitWriter_, block, scan_->order, 0, last);
  }
  return last;
}

void PictureCoder::WriteAddressIncrementCode(int32_t n) { WriteAddressIncrement(&bitWriter_, n); }

// Writes one component, already reduced by its predictor; the caller supplies the f code for that
// direction.
void PictureCoder::WriteMotionVector(int32_t delta, int32_t fCode) {
  if (format_ >= kFormatMpeg4) {
    WriteMotionVectorExtended(&bitWriter_, delta, fCode);
  } else {
    WriteMotionVectorMpeg(&bitWriter_, delta, fCode);
  }
}

// The median is taken per component, so the predictor need not equal any candidate. For x = 5 with
// candidates 1, 7 and 3, the median is 3 and 2 is written.
void PictureCoder::PredictMotionVectorMedian(int32_t v, int32_t left, int32_t above, int32_t aboveRight,
                                             int32_t fCodeX, int32_t fCodeY) {
  WriteMotionVector(VectorX(v) - Median3(VectorX(left), VectorX(above), VectorX(aboveRight)), fCodeX);
  WriteMotionVector(VectorY(v) - Median3(VectorY(left), VectorY(above), VectorY(aboveRight)), fCodeY);
}

void PictureCoder::WriteCodedBlockPatternCode(int32_t p) { WriteCodedBlockPattern(&bitWriter_, p); }

// Fills the scratch prediction from the references' reconstructions, at column 16x of the
// context's current row. The references named by the flags must exist.
void PictureCoder::MotionCompensateMacroblock(int32_t x, const MacroblockRecord* r) {
  EncodeFrame* f = context_.frame;
  const PlaneSet dst{predictionLuma_, predictionChroma_};
  const int32_t px = 16 * x;
  const int32_t py = context_.rowY;
  if ((r->flags & kMbForward) && (r->flags & kMbBackward)) {
    const PlaneSet a{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
    const PlaneSet b{f->backwardRef->reconLuma, f->backwardRef->reconChroma};
    kernels_->PredictMacroblockBi(a, b, dst, pitch_, px, py, VectorX(r->forwardVector), VectorY(r->forwardVector),
                                  VectorX(r->backwardVector), VectorY(r->backwardVector));
  } else if (r->flags & kMbBackward) {
    const PlaneSet b{f->backwardRef->reconLuma, f->backwardRef->reconChroma};
    kernels_->PredictMacroblock(b, dst, pitch_, px, py, VectorX(r->backwardVector), VectorY(r->backwardVector));
  } else {
    const PlaneSet a{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
    // Without a direction flag the macroblock is predicted from the forward reference with a zero
    // vector, so forwardRef is needed here too.
    const int32_t v = (r->flags & kMbForward) ? r->forwardVector : 0;
    kernels_->PredictMacroblock(a, dst, pitch_, px, py, VectorX(v), VectorY(v));
  }
}

// Builds the reconstruction from the scratch prediction plus the residual. Pattern bits 32 to 4
// stand for the four luma blocks and 2 and 1 for chroma. Pattern 33 adds a residual to the first
// luma pair and to chroma, and copies the second luma pair.
void PictureCoder::PrepareRowMacroblock(uint8_t* y, uint8_t* c, const int16_t* coefficients,
                                        int32_t flags, int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  const bool field = (flags & kMbFieldDct) != 0;
  // With field DCT each luma pair covers every other line, so the second starts one line down (16
  // bytes) with a doubled pitch. With frame DCT it starts eight lines down (128 bytes).
  const int32_t pitch = field ? 32 : 16;
  const int32_t second = field ? 16 : 128;
  const int32_t pairs[2][2] = {{0, pattern >> 4}, {second, pattern >> 2}};
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t offset = pairs[i][0];
    const int32_t bits = pairs[i][1] & 3;
    if (bits) {
      t->AddResidual(kernels_, y + offset, predictionLuma_ + offset, coefficients + 128 * i, pitch, pitch, bits);
    } else {
      t->CopySmall(kernels_, y + offset, predictionLuma_ + offset, pitch, pitch);
    }
  }
  if (pattern & 3) {
    t->AddChromaResidualPair(kernels_, c, predictionChroma_, coefficients + 256, 16, 16, pattern & 3);
  } else {
    t->CopySmall(kernels_, c, predictionChroma_, 16, 16);
  }
}

void PictureCoder::AccumulateRowStatistics(EncodeFrame* f, int32_t x, int32_t y) {
  const BlockKernelsTable* t = kernels_->table;
  uint32_t lumaSad = 0, lumaSsd = 0, chromaSad = 0, chromaSsd = 0;
  if (params_->rowInterleaved) {
    // In this layout a row takes mbWidth_ x 384 bytes, all luma before all chroma, and chroma is
    // addressed from reconLuma. The source is the current row buffer, while the reconstruction
    // holds the whole picture.
    const uint8_t* src = context_.srcLuma + 256 * x;
    const uint8_t* srcC = context_.srcLuma + 256 * mbWidth_ + 128 * x;
    const uint8_t* rec = f->reconLuma + static_cast<size_t>(y) * mbWidth_ * 384 + 256 * x;
    const uint8_t* recC = f->reconLuma + static_cast<size_t>(y) * mbWidth_ * 384 + 256 * mbWidth_ + 128 * x;
    t->BlockDifferenceStats(kernels_, src, rec, 16, 16, &lumaSad, &lumaSsd);
    t->BlockDifferenceStats(kernels_, src + 128, rec + 128, 16, 16, &lumaSad, &lumaSsd);
    t->BlockDifferenceStats(kernels_, srcC, recC, 16, 16, &chromaSad, &chromaSsd);
  } else {
    const size_t luma = static_cast<size_t>(16 * y) * pitch_ + 16 * x;
    // A chroma line also has 16 bytes per macroblock, as both components share the plane, but
    // there are only 8 lines per row.
    const size_t chroma = static_cast<size_t>(8 * y) * pitch_ + 16 * x;
    t->BlockDifferenceStats(kernels_, f->sourceLuma + luma, f->reconLuma + luma, pitch_, pitch_, &lumaSad, &lumaSsd);
    t->BlockDifferenceStats(kernels_, f->sourceLuma + luma + 8 * pitch_, f->reconLuma + luma + 8 * pitch_, pitch_,
                            pitch_, &lumaSad, &lumaSsd);
    t->BlockDifferenceStats(kernels_, f->sourceChroma + chroma, f->reconChroma + chroma, pitch_, pitch_, &chromaSad,
                            &chromaSsd);
  }
  f->coding.lumaSsd += lumaSsd;
  f->coding.lumaSad += lumaSad;
  f->coding.chromaSsd += chromaSsd;
  f->coding.chromaSad += chromaSad;
}

void PictureCoder::PadReferenceRow(EncodeFrame* f, int32_t y) {
  const BlockKernelsTable* t = kernels_->table;
  const EncoderDerivedParams& d = params_->derived;
  uint8_t* luma = f->reconLuma + static_cast<size_t>(16 * y) * pitch_;
  uint8_t* chroma = f->reconChroma + static_cast<size_t>(8 * y) * pitch_;
  // The sides have to be extended before the rows are replicated, because the copies below include
  // the 32-byte side borders and so fill the corners as well.
  t->PadEdgesLuma(kernels_, luma, codedWidth_, pitch_, 16);
  t->PadEdgesChroma(kernels_, chroma, codedWidth_, pitch_, 8);
  // The distance from the end of one padded line to the start of the next: a pitch of 832 with a
  // coded width of 720 leaves 48.
  const int32_t skip = pitch_ - (codedWidth_ + 64);
  if (y == 0) {
    t->ReplicateRows(kernels_, f->reconLuma - static_cast<size_t>(d.padV) * pitch_ - 32, f->reconLuma - 32,
                     codedWidth_ + 64, d.padV, skip);
    t->ReplicateRows(kernels_, f->reconChroma - static_cast<size_t>(d.padV / 2) * pitch_ - 32, f->reconChroma - 32,
                     codedWidth_ + 64, d.padV / 2, skip);
  }
  // Not an else branch, since a picture of a single row needs both borders.
  if (y == mbHeight_ - 1) {
    uint8_t* lastLuma = f->reconLuma + static_cast<size_t>(codedHeight_ - 1) * pitch_ - 32;
    uint8_t* lastChroma = f->reconChroma + static_cast<size_t>(codedHeight_ / 2 - 1) * pitch_ - 32;
    t->ReplicateRows(kernels_, lastLuma + pitch_, lastLuma, codedWidth_ + 64, d.padV, skip);
    t->ReplicateRows(kernels_, lastChroma + pitch_, lastChroma, codedWidth_ + 64, d.padV / 2, skip);
  }
}
