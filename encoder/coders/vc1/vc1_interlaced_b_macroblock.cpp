// The B macroblock of VC-1 interlaced-frame pictures: direct, interpolated (with 2MVBP),
// forward, backward and intra frame macroblocks, and the vectors each macroblock leaves for its
// neighbours' prediction. A one-direction macroblock leaves the field predictor of its other
// direction, as the decoder stores it.
#include "encoder/coders/vc1/vc1_interlaced_picture_coder.h"
#include "encoder/coders/vc1/vc1_vlc_tables.h"

namespace {

constexpr int32_t kMbSkipped = 0x100;
constexpr int32_t kMbDirect = 0x200;

void PutCode(BitWriter* bw, const Vc1Code& c) { bw->PutBits(c.code, c.length); }

}  // namespace

void Vc1InterlacedPictureCoder::PredictBFrameVector(const MacroblockRecord* r, int32_t x, bool backward, int32_t* px,
                                                    int32_t* py) const {
  const int32_t p =
      Vc1FrameVectorPredictor(GatherCandidates(r, x, backward ? bBackward_.data() : bForward_.data()), mbWidth_ == 1);
  *px = VectorX(p);
  *py = VectorY(p);
}

int32_t Vc1InterlacedPictureCoder::PredictBFieldVector(const MacroblockRecord* r, int32_t x, bool backward) const {
  const int32_t p = Vc1FieldVectorPredictor(GatherCandidates(r, x, backward ? bBackward_.data() : bForward_.data()));
  return PackVector(Vc1WrapComponent(VectorX(p), state_.rangeX), Vc1WrapComponent(VectorY(p), state_.rangeY));
}

void Vc1InterlacedPictureCoder::WriteInterlacedBMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  BitWriter& bw = bitWriter_;
  const Vc1PictureState& s = state_;
  const size_t mb = static_cast<size_t>(context_.mbY) * mbWidth_ + x;
  if (r->flags & kMbIntra) {
    bForward_[mb] = bBackward_[mb] = 0;
    WriteInterlacedIntra(r, pattern, x);
    return;
  }
  // Without residual the decoder takes the macroblock as frame-transformed.
  if (pattern == 0) r->flags &= ~kMbFieldDct;
  const bool fieldTransform = (r->flags & kMbFieldDct) != 0;
  auto putPattern = [&]() {
    if (pattern) PutCode(&bw, kVc1InterlacedCbpcy[s.fieldCbpTable][pattern - 1]);
  };
  auto finish = [&]() {
    if (pattern) WriteMquant(quantiser_);
    WriteInterBlocks(pattern);
  };
  if (r->flags & kMbDirect) {
    // DecideBMacroblock left the direct vectors as the offered ones.
    if (pattern == 0) {
      bw.PutBits(3, 2);  // SKIPMB, DIRECTBIT
      r->flags |= kMbSkipped;
      return;
    }
    bw.PutBits(0, 1);
    PutCode(&bw, kVc1InterlacedMbMode[s.mbModeTable][FrameMbModeIndex(false, true, fieldTransform)]);
    bw.PutBits(1, 1);  // DIRECTBIT
    putPattern();
    finish();
    return;
  }
  const bool forward = (r->flags & kMbForward) != 0, backward = (r->flags & kMbBackward) != 0;
  auto differential = [&](bool back, int32_t* dx, int32_t* dy) {
    int32_t px = 0, py = 0;
    PredictBFrameVector(r, x, back, &px, &py);
    const int32_t v = back ? r->backwardVector : r->forwardVector;
    *dx = Vc1WrapComponent(VectorX(v) - px, s.rangeX);
    *dy = Vc1WrapComponent(VectorY(v) - py, s.rangeY);
  };
  if (forward && backward) {
    int32_t fdx, fdy, bdx, bdy;
    differential(false, &fdx, &fdy);
    differential(true, &bdx, &bdy);
    bForward_[mb] = r->forwardVector;
    bBackward_[mb] = r->backwardVector;
    // 2MVBP: bit 1 the forward differential, bit 0 the backward one.
    const int32_t present = ((fdx | fdy) != 0 ? 2 : 0) | ((bdx | bdy) != 0 ? 1 : 0);
    if (pattern == 0 && present == 0) {
      bw.PutBits(1, 1);  // SKIPMB
      bw.PutBits(0, 1);  // DIRECTBIT
      bw.PutBits(3, 2);  // BMVTYPE interpolated
      r->flags |= kMbSkipped;
      return;
    }
    bw.PutBits(0, 1);
    PutCode(&bw, kVc1InterlacedMbMode[s.mbModeTable][FrameMbModeIndex(present != 0, pattern != 0, fieldTransform)]);
    bw.PutBits(0, 1);
    bw.PutBits(3, 2);
    putPattern();
    PutCode(&bw, kVc1TwoMvBlockPattern[s.twoMvPatternTable][present]);
    if (present & 2) WriteFieldMvDifferential(fdx, fdy);
    if (present & 1) WriteFieldMvDifferential(bdx, bdy);
    finish();
  } else {
    int32_t dx, dy, length = 0;
    differential(backward, &dx, &dy);
    const int32_t type = BMvTypeCode(backward, bFractionScale_, &length);
    // The decoder keeps the field predictor of the other direction for this macroblock.
    if (backward) {
      bBackward_[mb] = r->backwardVector;
      bForward_[mb] = PredictBFieldVector(r, x, false);
    } else {
      bForward_[mb] = r->forwardVector;
      bBackward_[mb] = PredictBFieldVector(r, x, true);
    }
    const bool moved = dx != 0 || dy != 0;
    if (pattern == 0 && !moved) {
      bw.PutBits(2, 2);  // SKIPMB 1, DIRECTBIT 0
      bw.PutBits(static_cast<uint32_t>(type), length);
      r->flags |= kMbSkipped;
      return;
    }
    bw.PutBits(0, 1);
    PutCode(&bw, kVc1InterlacedMbMode[s.mbModeTable][FrameMbModeIndex(moved, pattern != 0, fieldTransform)]);
    bw.PutBits(0, 1);
    bw.PutBits(static_cast<uint32_t>(type), length);
    putPattern();
    if (moved) WriteFieldMvDifferential(dx, dy);
    finish();
  }
}
