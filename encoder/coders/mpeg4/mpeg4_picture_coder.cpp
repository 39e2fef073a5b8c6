/*
 * Turns a stream of prepared frames into MPEG-4 part 2 syntax, from the sequence and group headers
 * down to the macroblock layer. EncodePictureBody drives a picture: it asks the rate controller
 * for a quantiser, writes the VOP header with the first row, then quantises, predicts, writes and
 * reconstructs macroblock by macroblock. The steps share context_, the block buffers and
 * intraPlan_, so writing must come before reconstruction, which transforms the coefficients in
 * place. Time stamps depend on calls in stream order, because a group header or an anchor VOP
 * moves the time base that later VOPs count from.
 */
#include "encoder/coders/mpeg4/mpeg4_picture_coder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/coders/mpeg4/mpeg4_block_writers.h"
#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "encoder/core/frame_rate_table.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

// These two flags live in the macroblock record beside the framework's own flags. kMbSkipped
// outlasts its picture: a later B-VOP reads it through colocated_.
constexpr int32_t kMbSkipped = 0x100;
constexpr int32_t kMbDirect = 0x200;

// Counts the bits needed for v, as the smallest n with 2^n > v; zero gives 0. For 30000 the loop
// stops at 15, since 16384 <= 30000 < 32768. v must stay below 2^30, or the shift runs into the
// sign bit.
int32_t SignificantBits(int32_t v) {
  int32_t n = 0;
  while ((1 << n) <= v) ++n;
  return n;
}



}  // namespace

// ---- headers -------------------------------------------------------------------------------

int32_t Mpeg4SpPictureCoder::TimeResolution() const { return kFrameRates[params_->frameRateIndex].nominal1000; }
// Ticks per frame, in units of 1 / TimeResolution() second. With a resolution of 30000 and an
// increment of 1001, frame 30 falls at tick 30030, which is second 1 plus 30 ticks.
int32_t Mpeg4SpPictureCoder::TimeIncrement() const { return kFrameRates[params_->frameRateIndex].tickDivisor; }

// The pair {3, 2} gives 3 - 1 = 2, while {1, 1} gives 0 and is raised to 1, the smallest value the
// 3-bit header field may hold.
int32_t Mpeg4SpPictureCoder::VopFCode(const int32_t* f) { return std::clamp(std::max(f[0], f[1]) - 1, 1, 7); }

void Mpeg4SpPictureCoder::BuildVlcTables() {
  BuildMpegVlcTables();
  BuildMpeg4VlcTables();
}

void Mpeg4SpPictureCoder::WriteSequenceHeader(EncodeFrame*) {
  BitWriter& bw = bitWriter_;
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  // The visual object part goes out once in the life of the coder, while the video object layer
  // below is repeated on every call.
  if (!visualObjectWritten_) {
    visualObjectWritten_ = true;
    bw.AlignStuffing();
    bw.PutBits(0x000001B0, 32);
    bw.PutBits(static_cast<uint32_t>(d.profileLevel), 8);
    bw.PutBits(0x000001B5, 32);
    bw.PutBits(0, 1);  // is_visual_object_identifier
    bw.PutBits(1, 4);  // video
    // The handheld mode writes a 0 for the signal description, so the format, range and colour
    // fields are left out altogether.
    if (p.subMode == kSubModeHandheld) {
      bw.PutBits(0, 1);
    } else {
      bw.PutBits(1, 1);
      bw.PutBits(static_cast<uint32_t>(p.videoFormat), 3);
      bw.PutBits(0, 1);  // video_range: capture sources are studio range
      bw.PutBits(1, 1);
      bw.PutBits(static_cast<uint32_t>(p.colourPrimaries), 8);
      bw.PutBits(static_cast<uint32_t>(p.transferCharacteristics), 8);
      bw.PutBits(static_cast<uint32_t>(p.matrixCoefficients), 8);
    }
  }
  bw.AlignStuffing();
  bw.PutBits(0x00000100, 32);
  bw.PutBits(0x00000120, 32);
  bw.PutBits(0, 1);
  bw.PutBits(d.profileLevel > 3 ? 17 : 1, 8);
  bw.PutBits(0, 1);
  const int32_t aspect = d.aspectCode & 15;
  bw.PutBits(static_cast<uint32_t>(aspect), 4);
  // Code 15 announces an explicit pixel aspect ratio. Its two bytes are packed in aspectCode above
  // the code itself: bits 8 to 15 go first, then bits 16 to 23.
  if (aspect == 15) {
    bw.PutBits(static_cast<uint32_t>(d.aspectCode >> 8) & 0xFF, 8);
    bw.PutBits(static_cast<uint32_t>(d.aspectCode >> 16) & 0xFF, 8);
  }
  // Three cases follow. With buffer parameters the control block is written with its VBV part;
  // with B-VOPs alone it is written with the VBV flag at 0; with neither, a single 0 bit says that
  // the block is absent.
  const bool vbvParameters = p.rateMode == 0 && p.subMode != kSubModeHandheld;
  // Without the block decoders assume low_delay 1, which B-VOPs contradict: they then output
  // the first picture twice. A stream with B-VOPs states low_delay 0.
  if (vbvParameters || p.anchorDistance > 1) {
    bw.PutBits(1, 1);
    bw.PutBits(1, 2);  // 4:2:0
    bw.PutBits(0, 1);  // low_delay
    bw.PutBits(vbvParameters ? 1 : 0, 1);
  }
  if (vbvParameters) {
    // Units of 400 bit/s, rounded up so that the stream never claims less than it uses.
    const uint32_t rate = static_cast<uint32_t>(std::max((static_cast<int64_t>(p.bitRate) + 399) / 400, int64_t{1}));
    // The 30-bit rate is sent in two halves of 15 bits with marker bits, which keep long runs of
    // zeros from imitating a start code. For 1000000 bit/s the value is 2500, so the high half is
    // 0 and the low half 2500.
    bw.PutBits(rate >> 15, 15);
    bw.PutBits(1, 1);
    bw.PutBits(rate & 0x7FFF, 15);
    bw.PutBits(1, 1);
    const uint32_t vbv = static_cast<uint32_t>(p.vbvBufferSize);
    // Upper 15 bits, marker, lower 3 bits: the buffer size has to fit in 18 bits.
    bw.PutBits(vbv >> 3, 15);
    bw.PutBits(1, 1);
    bw.PutBits(vbv & 7, 3);
    // The field counts in units of 64. A negative occupancy is raised to 0 first, because the
    // unsigned cast would otherwise turn it into a huge value.
    const uint32_t occupancy = static_cast<uint32_t>(std::max(rateController_->VbvOccupancy(), 0)) / 64;
    bw.PutBits(occupancy >> 15, 11);
    bw.PutBits(1, 1);
    bw.PutBits(occupancy & 0x7FFF, 15);
    bw.PutBits(1, 1);
  } else if (p.anchorDistance <= 1) {
    // Reached only when the control block was not written. With B-VOPs but no buffer parameters
    // neither branch runs, as the presence bit has gone out above.
    bw.PutBits(0, 1);
  }
  bw.PutBits(0, 2);  // rectangular
  bw.PutBits(1, 1);
  const int32_t resolution = TimeResolution();
  // The resolution has to fit in 16 bits and must not be zero, since the time computations divide
  // by it.
  bw.PutBits(static_cast<uint32_t>(resolution), 16);
  bw.PutBits(1, 1);
  bw.PutBits(1, 1);  // fixed_vop_rate
  // Decoders derive the width of this field from the resolution, 15 bits for 30000. WriteVopHeader
  // uses the same width for its tick field, so the two must change together.
  bw.PutBits(static_cast<uint32_t>(TimeIncrement()), SignificantBits(resolution));
  bw.PutBits(1, 1);
  bw.PutBits(static_cast<uint32_t>(p.width), 13);
  bw.PutBits(1, 1);
  bw.PutBits(static_cast<uint32_t>(p.height), 13);
  bw.PutBits(1, 1);
  // This interlaced bit tells decoders to expect the field bits in VOP headers and macroblocks.
  // WriteVopHeader and WriteMacroblock test the same parameter, which therefore must not change
  // within a layer.
  bw.PutBits(p.progressiveSequence == 0 ? 1 : 0, 1);
  bw.PutBits(1, 1);  // obmc_disable
  bw.PutBits(0, 1);  // sprite_enable
  bw.PutBits(0, 1);  // not_8_bit
  WriteQuantisationFields();
  bw.PutBits(1, 1);  // complexity_estimation_disable
  bw.PutBits(1, 1);  // resync_marker_disable
  bw.PutBits(0, 1);  // data_partitioned
  bw.PutBits(0, 1);  // scalability
}

// quant_type 0 selects H.263 quantisation, which has no matrices to send. It has to agree with the
// dequantisers in ReconstructIntra and ReconstructInter, so a subclass that changes the one must
// override the others.
void Mpeg4SpPictureCoder::WriteQuantisationFields() { bitWriter_.PutBits(0, 1); }

void Mpeg4SpPictureCoder::WriteGopHeader(EncodeFrame* f) {
  BitWriter& bw = bitWriter_;
  bw.AlignStuffing();
  bw.PutBits(0x000001B3, 32);
  // The whole second of the GOP's first picture in display order, which decoders take as the
  // time base of the VOPs that follow.
  const int64_t firstDisplay = static_cast<int64_t>(f->frameNumber) - f->temporalReference;
  const int32_t seconds = static_cast<int32_t>(std::max<int64_t>(firstDisplay, 0) * TimeIncrement() / TimeResolution());
  timeBase_ = seconds;
  const uint32_t hours = static_cast<uint32_t>(seconds / 3600) & 31;
  const uint32_t minutes = static_cast<uint32_t>(seconds / 60 % 60);
  // Packs 5 bits of hours, 6 of minutes, a marker and 6 of seconds. For 3725 seconds these are 1,
  // 2 and 5.
  bw.PutBits((hours << 13) | (minutes << 7) | (1u << 6) | static_cast<uint32_t>(seconds % 60), 18);
  bw.PutBits(f->closedGop ? 1 : 0, 1);
  bw.PutBits(0, 1);
}

// Only aligns the stream. The VOP header needs the first row's quantiser, so EncodePictureBody
// writes it once the rate controller has supplied that.
void Mpeg4SpPictureCoder::WritePictureHeader(EncodeFrame*, int32_t) { bitWriter_.AlignStuffing(); }

void Mpeg4SpPictureCoder::WriteSequenceEnd() {
  bitWriter_.AlignStuffing();
  bitWriter_.PutBits(0x000001B1, 32);
}

void Mpeg4SpPictureCoder::WriteVopHeader(EncodeFrame* f, int32_t quantiser) {
  BitWriter& bw = bitWriter_;
  bw.AlignStuffing();
  bw.PutBits(0x000001B6, 32);
  // Picture types 1, 2 and 3 (I, P, B) become the codes 0, 1 and 2.
  bw.PutBits(static_cast<uint32_t>(f->pictureType - 1), 2);
  // Seconds count from the time base the decoder holds: the last I/P VOP (or the GOV) for an
  // I/P VOP, the one before it for a B-VOP.
  const int32_t resolution = TimeResolution();
  const int64_t ticks = static_cast<int64_t>(f->frameNumber) * TimeIncrement();
  const int32_t seconds = static_cast<int32_t>(ticks / resolution);
  const int32_t base = f->pictureType == 3 ? lastTimeBase_ : timeBase_;
  int32_t elapsed = std::max(seconds - base, 0);
  // An anchor VOP shifts the bases and a B-VOP leaves them alone, so consecutive B-VOPs count from
  // the same one. With timeBase_ at 4, a P-VOP in second 5 sends one elapsed second and leaves 4
  // in lastTimeBase_; a B-VOP in second 4 that follows it sends none.
  if (f->pictureType != 3) {
    lastTimeBase_ = timeBase_;
    timeBase_ = base + elapsed;
  }
  // Elapsed seconds are sent as that many ones and a closing zero, 1110 for three. Groups of 31 go
  // first, which leaves at most 30 and keeps the shift below within 32 bits.
  for (; elapsed >= 31; elapsed -= 31) bw.PutBits(0x7FFFFFFFu, 31);
  bw.PutBits(((1u << elapsed) - 1) << 1, elapsed + 1);
  bw.PutBits(1, 1);
  bw.PutBits(static_cast<uint32_t>(ticks - static_cast<int64_t>(seconds) * resolution), SignificantBits(resolution));
  bw.PutBits(1, 1);
  bw.PutBits(1, 1);  // vop_coded
  // Only P-VOPs carry the rounding bit. It is read from the kernels, so their rounding control
  // must be set for this picture before the header is written.
  if (f->pictureType == 2) bw.PutBits(static_cast<uint32_t>(kernels_->roundingControl), 1);
  // Threshold 0 keeps the intra DC in its own code at every quantiser, which is why
  // WriteMacroblock passes the DC apart and starts the intra coefficients at scan position 1.
  bw.PutBits(0, 3);  // intra_dc_vlc_thr
  if (params_->progressiveSequence == 0) {
    bw.PutBits(f->topFieldFirst ? 1 : 0, 1);
    bw.PutBits(f->alternateScan ? 1 : 0, 1);
  }
  bw.PutBits(static_cast<uint32_t>(quantiser), 5);
  if (f->pictureType != 1) bw.PutBits(static_cast<uint32_t>(VopFCode(f->fCode[0])), 3);
  if (f->pictureType == 3) bw.PutBits(static_cast<uint32_t>(VopFCode(f->fCode[1])), 3);
}

// ---- intra coding, DC prediction, reconstruction ------------------------------------------------

int32_t Mpeg4SpPictureCoder::CodeIntraBlocks(MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const MacroblockContext& c = context_;
  const bool field = (r->flags & kMbFieldDct) != 0;
  // With field DCT, blocks 0 and 1 take the even lines of the macroblock and blocks 2 and 3 the
  // odd ones: the lower pair starts one line down instead of eight, and the pitch doubles.
  const int32_t offsets[4] = {0, 8, field ? pitch_ : 8 * pitch_, field ? pitch_ + 8 : 8 * pitch_ + 8};
  const int32_t lumaPitch = field ? 2 * pitch_ : pitch_;
  SelectQuantTables(QuantKind::IntraQuant, c.qWanted);
  int32_t pattern = 0;
  auto code = [&](int32_t i) {
    t->ForwardDct8x8(kernels_, Block(i));
    t->DeadZone(kernels_, Block(i));
    // Block 0 sets bit 32 and block 5 sets bit 1, the order in which the pattern is written.
    if (t->QuantIntraDcTrunc(kernels_, Block(i), i)) pattern |= 32 >> i;
  };
  // Luma gets the full transform only when its intra cost is high against its activity: with
  // activity 100 and a threshold of 50 the cost must exceed 350. Otherwise the four blocks keep
  // just a DC and set no pattern bits. Chroma is transformed in both cases.
  if (r->intraCost > 3 * r->activity + c.intraFlatThreshold) {
    for (int32_t i = 0; i < 4; ++i) {
      t->GetBlock(kernels_, Block(i), c.srcLuma + offsets[i], lumaPitch);
      code(i);
    }
  } else {
    t->CodeDcOnlyPair(kernels_, Block(0), c.srcLuma, lumaPitch);
    t->CodeDcOnlyPair(kernels_, Block(2), c.srcLuma + offsets[2], lumaPitch);
  }
  t->GetChromaPair(kernels_, Block(4), c.srcChroma, pitch_);
  code(4);
  code(5);
  // EncodePictureBody ignores this pattern and writes the one from PredictAcDc, since AC
  // prediction can change which blocks have coefficients to send.
  return pattern;
}

// The scratch area serves the AC/DC prediction. LayoutScratch divides it using the same macroblock
// dimensions, so both must see the same parameters.
int32_t Mpeg4SpPictureCoder::GetScratchSize() {
  return Mpeg4AcDcPrediction::ScratchSize(params_->derived.mbWidth, params_->derived.mbHeight);
}

void Mpeg4SpPictureCoder::LayoutScratch(uint8_t* area) {
  prediction_.Layout(area, params_->derived.mbWidth, params_->derived.mbHeight);
}

// Predicts the DCs and ACs of a quantised intra macroblock, decides ac_pred_flag and returns the
// pattern to write.
int32_t Mpeg4SpPictureCoder::PredictAcDc(int32_t x, MacroblockRecord* r) {
  const int32_t y = context_.mbY;
  Mpeg4IntraNeighbours n;
  // A neighbour counts only if it lies inside the picture and is intra. The position tests come
  // first because r[-1] in column 0 would be the last macroblock of the row above.
  n.left = x > 0 && (r[-1].flags & kMbIntra);
  n.above = y > 0 && (r[-mbWidth_].flags & kMbIntra);
  n.aboveLeft = x > 0 && y > 0 && (r[-mbWidth_ - 1].flags & kMbIntra);
  prediction_.Predict(kernels_, Block(0), SecondBlock(0), x, y, context_.qWanted, n, scan_,
                      context_.frame->alternateScan == 1, &intraPlan_);
  // WriteMacroblock reads this flag to choose between the plain levels and the residuals in
  // SecondBlock, and ReconstructIntra to decide whether a block can be treated as DC only.
  if (intraPlan_.acPrediction) r->flags |= kMbAcPrediction;
  for (int32_t i = 0; i < 6; ++i) context_.lastPos[i] = intraPlan_.lastPosition[i];
  return intraPlan_.pattern;
}

void Mpeg4SpPictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r) {
  const BlockKernelsTable* t = kernels_->table;
  const bool field = (r->flags & kMbFieldDct) != 0;
  const int32_t q = context_.qWanted;
  SelectQuantTables(QuantKind::IntraReconstruct, q);
  for (int32_t i = 0; i < 6; ++i) {
    // With AC prediction lastPos describes the residual, not the block: a level of 5 predicted as
    // 5 leaves nothing to send, yet the 5 must still be dequantised. The DC shortcut is therefore
    // limited to macroblocks without it.
    if (context_.lastPos[i] > 0 || (r->flags & kMbAcPrediction)) {
      t->DequantIntraH263(kernels_, Block(i), i, q);
      t->InverseDct8x8(kernels_, Block(i));
    } else {
      t->FillDcOnlyIntra(kernels_, Block(i), i);
    }
  }
  t->PutBlockPair(kernels_, luma, Block(0), field ? 2 * pitch_ : pitch_);
  t->PutBlockPair(kernels_, luma + (field ? pitch_ : 8 * pitch_), Block(2), field ? 2 * pitch_ : pitch_);
  t->PutChromaPair(kernels_, chroma, Block(4), pitch_);
}

void Mpeg4SpPictureCoder::ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r, int32_t pattern) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t q = context_.qWanted;
  // Called only with a nonzero pattern; EncodePictureBody copies the prediction itself when
  // nothing is coded.
  AddResidualOrCopyPrediction(luma, chroma, (r->flags & kMbFieldDct) != 0, pattern, [&](int32_t i) {
    t->DequantInterH263(kernels_, Block(i), q);
    t->InverseDct8x8(kernels_, Block(i));
  });
}

void Mpeg4SpPictureCoder::MotionCompensateMpeg4(int32_t x, const MacroblockRecord* r) {
  EncodeFrame* f = context_.frame;
  // The prediction goes to a separate buffer, from which the residual is formed and to which it is
  // later added back.
  const PlaneSet dst{predictionLuma_, predictionChroma_};
  const int32_t px = 16 * x;
  const int32_t py = context_.rowY;
  if ((r->flags & kMbForward) && (r->flags & kMbBackward)) {
    const PlaneSet a{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
    const PlaneSet b{f->backwardRef->reconLuma, f->backwardRef->reconChroma};
    kernels_->PredictMacroblockBiMpeg4(a, b, dst, pitch_, px, py, VectorX(r->forwardVector),
                                       VectorY(r->forwardVector), VectorX(r->backwardVector),
                                       VectorY(r->backwardVector));
  } else if (r->flags & kMbBackward) {
    const PlaneSet b{f->backwardRef->reconLuma, f->backwardRef->reconChroma};
    kernels_->PredictMacroblockRounded(b, dst, pitch_, px, py, VectorX(r->backwardVector),
                                       VectorY(r->backwardVector));
  } else {
    const PlaneSet a{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
    // Without a direction flag the forward vector may be left over from the mode decision, so zero
    // is used instead.
    const int32_t v = (r->flags & kMbForward) ? r->forwardVector : 0;
    kernels_->PredictMacroblockRounded(a, dst, pitch_, px, py, VectorX(v), VectorY(v));
  }
}

// ---- macroblock layer ---------------------------------------------------------------------------

void Mpeg4SpPictureCoder::WriteVectorPair(int32_t v, int32_t px, int32_t py, int32_t vopFCode) {
  // r_size = vop_fcode - 1, which the framework's writer derives from an f_code one larger.
  WriteMotionVector(VectorX(v) - px, vopFCode + 1);
  WriteMotionVector(VectorY(v) - py, vopFCode + 1);
}

// Tests whether a bidirectional macroblock equals what direct mode derives from the co-located
// vector and a small delta. With trb 1, trd 3 and a co-located x of 6, the scaled forward value is
// 2. A forward x of 2 gives delta 0 and needs backward (1 - 3) * 6 / 3 = -4; a forward x of 3
// gives delta 1 and needs 3 - 6 = -3. On false the record is unchanged.
bool Mpeg4SpPictureCoder::TryDirect(MacroblockRecord* r, int32_t x) {
  const EncodeFrame* f = context_.frame;
  const MacroblockRecord& col = colocated_[x];
  const int32_t colVector = (col.flags & kMbIntra) ? 0 : col.forwardVector;
  const int32_t trb = f->frameNumber - f->forwardRef->frameNumber;
  const int32_t trd = f->backwardRef->frameNumber - f->forwardRef->frameNumber;
  if (trd <= 0) return false;
  const int32_t cx = VectorX(colVector), cy = VectorY(colVector);
  const int32_t dx = VectorX(r->forwardVector) - trb * cx / trd;
  const int32_t dy = VectorY(r->forwardVector) - trb * cy / trd;
  // The delta is sent with f_code 1 and no prediction, so it has to stay within that code's range.
  if (dx < -32 || dx > 31 || dy < -31 || dy > 31) return false;
  const int32_t bx = dx == 0 ? (trb - trd) * cx / trd : VectorX(r->forwardVector) - cx;
  const int32_t by = dy == 0 ? (trb - trd) * cy / trd : VectorY(r->forwardVector) - cy;
  if (bx != VectorX(r->backwardVector) || by != VectorY(r->backwardVector)) return false;
  r->flags |= kMbDirect;
  // A zero delta is marked by clearing both directions, which WriteMacroblock turns into the
  // one-bit form. The motion compensated prediction exists by then, so clearing them does not
  // alter it.
  if (dx == 0 && dy == 0) r->flags &= ~(kMbForward | kMbBackward);
  return true;
}

void Mpeg4SpPictureCoder::WriteMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  MacroblockContext& c = context_;
  const EncodeFrame* f = c.frame;
  BitWriter& bw = bitWriter_;
  const bool intra = (r->flags & kMbIntra) != 0;
  const bool interlaced = params_->progressiveSequence == 0;
  // Indexed by the change plus 2: going from quantiser 8 to 7 reads entry 1 and sends code 0. The
  // middle entry is a filler, since kMbQuant is set only for a real change.
  const int32_t dquantCode[5] = {1, 0, 0, 2, 3};  // change -2..+2
  if (f->pictureType != 3) {
    if (f->pictureType == 2) {
      if (!intra) {
        // An inter macroblock that is written in a P-VOP must carry a vector, so one without
        // motion gets an explicit zero.
        if (!(r->flags & kMbForward)) r->forwardVector = 0;
        r->flags |= kMbForward;
      }
      // A skipRun_ of 3 writes 110: two skipped macroblocks, then this coded one.
      WriteUnaryField(&bw, skipRun_);
    }
    const bool quant = (r->flags & kMbQuant) != 0;
    WriteMacroblockTypeAndPattern(&bw, f->pictureType, r->flags, pattern, (r->flags & kMbAcPrediction) ? 1 : 0);
    if (quant) bw.PutBits(static_cast<uint32_t>(dquantCode[c.qWanted - c.qInForce + 2]), 2);
    if (interlaced) {
      // The DCT type is sent only when there are coefficients to which it applies.
      if (intra || pattern) bw.PutBits((r->flags & kMbFieldDct) ? 1 : 0, 1);
      if (!intra) bw.PutBits((r->flags & kMbFieldMotion) ? 1 : 0, 1);
    }
    if (!intra) {
      const MacroblockRecord* above = c.mbY > 0 ? r - mbWidth_ : nullptr;
      // A neighbour that is absent, intra or without forward motion counts as a zero vector.
      auto candidate = [](const MacroblockRecord* n) {
        return (n && (n->flags & kMbForward) && !(n->flags & kMbIntra)) ? n->forwardVector : 0;
      };
      const int32_t left = x > 0 ? candidate(r - 1) : 0;
      // In the first row only the left neighbour exists, so it fills all three places and becomes
      // the median. Elsewhere a position beyond the right edge counts as zero: horizontal values
      // 4, 6 and 0 then give 4.
      int32_t a = left, b = left;
      if (above) {
        a = candidate(above);
        b = x < mbWidth_ - 1 ? candidate(above + 1) : 0;
      }
      // r_size = vop_fcode - 1, which the framework's writer derives from an f_code one larger.
      const int32_t fCode = VopFCode(f->fCode[0]) + 1;
      PredictMotionVectorMedian(r->forwardVector, left, a, b, fCode, fCode);
    }
  } else {
    // Direct mode is tried only without coefficients, because the two direct forms below carry no
    // pattern field.
    if ((r->flags & kMbForward) && (r->flags & kMbBackward) && pattern == 0) TryDirect(r, x);
    const bool direct = (r->flags & kMbDirect) != 0;
    if (direct && !(r->flags & (kMbForward | kMbBackward))) {
      bw.PutBits(1, 1);
    } else if (direct) {
      bw.PutBits(3, 3);  // modb 01, mb_type direct
    } else {
      bw.PutBits(pattern ? 0 : 1, 2);
      const bool both = (r->flags & kMbForward) && (r->flags & kMbBackward);
      // The types are 01 for bidirectional, 001 for backward and 0001 for forward.
      bw.PutBits(1, both ? 2 : ((r->flags & kMbBackward) ? 3 : 4));
      if (pattern) bw.PutBits(static_cast<uint32_t>(pattern & 63), 6);
    }
    if (!direct && pattern) {
      const int32_t change = c.qWanted - c.qInForce;
      if (change == 0) {
        bw.PutBits(0, 1);
      } else {
        bw.PutBits(change < 0 ? 2 : 3, 2);
      }
    } else {
      // These forms have no field for a quantiser change, so the request is dropped. Otherwise
      // EncodePictureBody would advance qInForce to a value the decoder never received.
      r->flags &= ~kMbQuant;
      c.qWanted = c.qInForce;
    }
    if (interlaced) {
      if (pattern) bw.PutBits((r->flags & kMbFieldDct) ? 1 : 0, 1);
      if (!direct) bw.PutBits((r->flags & kMbFieldMotion) ? 1 : 0, 1);
    }
    if (direct) {
      if (r->flags & (kMbForward | kMbBackward)) {
        const MacroblockRecord& col = colocated_[x];
        const int32_t colVector = (col.flags & kMbIntra) ? 0 : col.forwardVector;
        const int32_t trb = f->frameNumber - f->forwardRef->frameNumber;
        const int32_t trd = f->backwardRef->frameNumber - f->forwardRef->frameNumber;
        // The same delta as in TryDirect, and it must be computed the same way. TryDirect has
        // already refused a trd of zero or less.
        const int32_t dx = VectorX(r->forwardVector) - trb * VectorX(colVector) / trd;
        const int32_t dy = VectorY(r->forwardVector) - trb * VectorY(colVector) / trd;
        WriteVectorPair(PackVector(dx, dy), 0, 0, 1);
      }
    } else {
      if (r->flags & kMbForward) {
        WriteVectorPair(r->forwardVector, c.pmvForward[0], c.pmvForward[1], VopFCode(f->fCode[0]));
        // In B-VOPs a vector is predicted from the last one sent in the same direction. Direct
        // macroblocks leave these predictors alone, and EncodePictureBody clears them at the start
        // of a row.
        c.pmvForward[0] = static_cast<int16_t>(VectorX(r->forwardVector));
        c.pmvForward[1] = static_cast<int16_t>(VectorY(r->forwardVector));
      }
      if (r->flags & kMbBackward) {
        WriteVectorPair(r->backwardVector, c.pmvBackward[0], c.pmvBackward[1], VopFCode(f->fCode[1]));
        c.pmvBackward[0] = static_cast<int16_t>(VectorX(r->backwardVector));
        c.pmvBackward[1] = static_cast<int16_t>(VectorY(r->backwardVector));
      }
    }
  }
  if (intra) {
    // Block(0) still holds the levels before prediction. With AC prediction the values to send are
    // in SecondBlock, while the DC difference comes from Block in both cases. The six blocks are
    // written whatever the pattern says, as an intra block always has a DC.
    const int16_t* blocks = (r->flags & kMbAcPrediction) ? SecondBlock(0) : Block(0);
    for (int32_t i = 0; i < 6; ++i) {
      WriteIntraBlockMpeg4(&bw, blocks + 64 * i, intraPlan_.scan[i]->order, 1, intraPlan_.lastPosition[i],
                           Block(i)[0] - intraPlan_.dcPrediction[i], i < 4 ? 0 : i - 3);
    }
  } else {
    for (int32_t i = 0; i < 6; ++i) {
      if (!(pattern & (32 >> i))) continue;
      c.lastPos[i] = kernels_->table->LastScanPosition(kernels_, Block(i), scan_->inverse);
      WriteInterBlockMpeg4(&bw, Block(i), scan_->order, 0, c.lastPos[i]);
    }
  }
  // Checked once per macroblock, so the writer needs room for one macroblock beyond the limit.
  if (bw.PendingBytes() >= kSinkBufferBytes) bw.Flush(false);
}

// ---- the picture loop ----------------------------------------------------------------------------

void Mpeg4SpPictureCoder::EncodePictureBody(EncodeFrame* f) {
  MacroblockContext& c = context_;
  const BlockKernelsTable* t = kernels_->table;
  c.frame = f;
  const bool copy = f->copyMode != 0 && f->pictureType != 1;
  const bool statistics = params_->statisticsCallback != nullptr;
  const int32_t n = params_->gopLength;
  bool reconstruct = !copy;
  if (!statistics) reconstruct = !copy && ((f->pictureType == 1 && n > 1) || (f->pictureType == 2 && n > 2));
  const bool pPicture = f->pictureType == 2;
  const bool bPicture = f->pictureType == 3;
  // B-VOPs read the flags and vectors of the backward reference, so its records must stay intact
  // until they are coded. Null switches the co-located skip test off.
  colocated_ = bPicture ? f->backwardRef->macroblocks : nullptr;
  for (int32_t y = 0; y < mbHeight_; ++y) {
    c.mbY = y;
    c.rowY = 16 * y;
    c.srcLuma = f->sourceLuma + static_cast<size_t>(16 * y) * pitch_;
    c.srcChroma = f->sourceChroma + static_cast<size_t>(8 * y) * pitch_;
    c.reconLuma = f->reconLuma ? f->reconLuma + static_cast<size_t>(16 * y) * pitch_ : nullptr;
    c.reconChroma = f->reconChroma ? f->reconChroma + static_cast<size_t>(8 * y) * pitch_ : nullptr;
    const int32_t rowQuantiser = rateController_->RowQuantiser(&c);
    // Only the first row's quantiser goes into the header. Later rows continue from qInForce, and
    // changes reach the decoder through the macroblocks.
    if (y == 0) {
      WriteVopHeader(f, rowQuantiser);
      c.qInForce = rowQuantiser;
    }
    c.qWanted = c.qInForce;
    // No skip run can be pending here, because the last macroblock of a P-VOP row is always
    // written.
    skipRun_ = 1;
    c.pmvForward[0] = c.pmvForward[1] = c.pmvBackward[0] = c.pmvBackward[1] = 0;
    c.record = f->macroblocks + static_cast<size_t>(y) * mbWidth_;
    const MacroblockRecord* colocatedRow = colocated_ ? colocated_ + static_cast<size_t>(y) * mbWidth_ : nullptr;
    for (int32_t x = 0; x < mbWidth_; ++x) {
      MacroblockRecord* r = c.record + x;
      r->flags &= ~(kMbSkipped | kMbDirect | kMbQuant | kMbAcPrediction | kMbPattern);
      int32_t pattern = 0;
      bool written = true;
      if (colocatedRow && (colocatedRow[x].flags & kMbSkipped)) {
        // The decoder infers a zero-vector forward copy and reads nothing for this macroblock.
        rateController_->MacroblockUpdate(r, &c);
        // Nothing is sent for this macroblock, so whatever quantiser the rate controller asked for
        // is withdrawn.
        c.qWanted = c.qInForce;
        r->flags = kMbForward | kMbSkipped;
        r->forwardVector = 0;
        if (reconstruct) MotionCompensateMpeg4(x, r);
        written = false;
      } else if (copy) {
        // A copy of a reference: zero vectors, nothing coded.
        r->flags = f->copyMode == 2 && bPicture ? kMbBackward : (bPicture ? kMbForward : 0);
        r->forwardVector = r->backwardVector = 0;
      } else {
        // B-VOPs have no intra macroblock type: such a decision is coded bidirectionally.
        if (bPicture && (r->flags & kMbIntra)) r->flags = (r->flags & ~kMbIntra) | kMbForward | kMbBackward;
        rateController_->MacroblockUpdate(r, &c);
        int32_t change = std::clamp(c.qWanted - c.qInForce, -2, 2);
        // B-VOPs can signal only no change or a step of 2, so a step of 1 is dropped. The
        // exception is at the top: from 30 to 31 the change becomes 2, and the clamp below brings
        // 32 back to 31.
        if (bPicture && change >= -1 && change <= 1) change = (change == 1 && c.qInForce + 1 >= 31) ? 2 : 0;
        c.qWanted = std::clamp(c.qInForce + change, 1, 31);
        if (r->flags & kMbIntra) {
          CodeIntraBlocks(r);
          // Without residual the blocks keep their DCs only, before prediction: a later block of
          // the macroblock then predicts from the coefficients the decoder has.
          if (c.budgetExceeded) {
            for (int32_t b = 0; b < 6; ++b) std::memset(Block(b) + 1, 0, 63 * sizeof(int16_t));
          }
          pattern = PredictAcDc(x, r);
        } else {
          MotionCompensateMpeg4(x, r);
          // Over budget the pattern stays 0, so the macroblock costs only its type and vectors.
          if (!c.budgetExceeded) pattern = CodeInterBlocks(r);
        }
        if (c.qWanted != c.qInForce) r->flags |= kMbQuant;
      }
      // A macroblock is skipped if it has no coefficients, no intra coding and no forward vector.
      // The first and last columns are excluded, so a run always ends within its row.
      if (written && pPicture && pattern == 0 && x > 0 && x < mbWidth_ - 1 &&
          !(r->flags & (kMbIntra | kMbForward))) {
        r->flags |= kMbSkipped;
        r->forwardVector = 0;
        ++skipRun_;
        c.qWanted = c.qInForce;
        written = false;
      }
      if (written) {
        WriteMacroblock(r, pattern, x);
        skipRun_ = 1;
        // The quantiser in force follows only a change that was really written; WriteMacroblock
        // may have cleared the flag.
        if (r->flags & kMbQuant) c.qInForce = c.qWanted;
      }
      if (reconstruct) {
        uint8_t* luma = c.reconLuma + 16 * x;
        uint8_t* chroma = c.reconChroma + 16 * x;
        if (r->flags & kMbIntra) {
          ReconstructIntra(luma, chroma, r);
        } else if (pattern) {
          ReconstructInter(luma, chroma, r, pattern);
        } else {
          t->CopySmall(kernels_, luma, predictionLuma_, pitch_, 16);
          // The prediction is 16 bytes wide, so offset 128 is its ninth line and the two copies
          // cover 16 lines.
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
    // Padding waits until the whole row is reconstructed, and the row observer is called after it.
    if (reconstruct) PadReferenceRow(f, y);
    if (rowObserver_) rowObserver_->PreSearchRow(f, y);
  }
  // The VOP ends with next_start_code(): a 0 and 1s up to the byte boundary, a whole byte when
  // the data ends on one. Decoders find the end of the last macroblock by it.
  bitWriter_.PutBits(0, 1);
  // After the 0 bit, ones fill the rest of the byte. If the data ended on a byte boundary, 7 bits
  // remain and the stuffing is 01111111.
  const int32_t ones = bitWriter_.freeBits() % 8;
  bitWriter_.PutBits((1u << ones) - 1, ones);
}
