// The macroblock layer of VC-1 interlaced-frame pictures: FIELDTX, the intra and 1-MV frame
// macroblocks of I and P pictures with their MBMODE, interlaced CBPCY and MV differential
// codes, and the frame-vector predictor of SMPTE 421M's interlaced frame syntax.
#include <cstdlib>

#include "encoder/coders/vc1/vc1_interlaced_picture_coder.h"
#include "encoder/coders/vc1/vc1_vlc_tables.h"

namespace {

constexpr int32_t kMbSkipped = 0x100;
constexpr int32_t kIntraMbMode = 8;

void PutCode(BitWriter* bw, const Vc1Code& c) { bw->PutBits(c.code, c.length); }

// Size class of a differential component: 0 for 0, else the bit length of the magnitude.
int32_t FieldMvClass(int32_t magnitude) {
  int32_t c = 0;
  while (magnitude) {
    ++c;
    magnitude >>= 1;
  }
  return c;
}


}  // namespace

int32_t Vc1InterlacedPictureCoder::FrameMbModeIndex(bool differential, bool pattern, bool fieldTransform) {
  if (!pattern) return 2;  // a differential without residual; the transform does not matter
  return (differential ? 0 : 3) + (fieldTransform ? 1 : 0);
}

int32_t Vc1PictureCoder::FieldMvDataIndex(int32_t dx, int32_t dy) {
  const int32_t cx = FieldMvClass(std::abs(dx)), cy = FieldMvClass(std::abs(dy));
  // Nine horizontal classes (up to 255) by eight vertical ones (up to 127); the rest escapes.
  if (cx > 8 || cy > 7) return 71;
  return cx + 9 * cy - 1;
}

void Vc1InterlacedPictureCoder::WriteFieldMvDifferential(int32_t dx, int32_t dy) {
  BitWriter& bw = bitWriter_;
  const Vc1PictureState& s = state_;
  dx = Vc1WrapComponent(dx, s.rangeX);
  dy = Vc1WrapComponent(dy, s.rangeY);
  const int32_t index = FieldMvDataIndex(dx, dy);
  PutCode(&bw, kVc1InterlacedMvData[s.fieldMvTable][index]);
  if (index == 71) {
    bw.PutBits(static_cast<uint32_t>(dx), s.kx);
    bw.PutBits(static_cast<uint32_t>(dy), s.ky);
    return;
  }
  // Class c carries c - 1 bits of the magnitude above 2^(c - 1), then the sign.
  for (int32_t d : {dx, dy}) {
    const int32_t m = std::abs(d);
    const int32_t c = FieldMvClass(m);
    if (c == 0) continue;
    bw.PutBits(static_cast<uint32_t>(((m - (1 << (c - 1))) << 1) | (d < 0 ? 1 : 0)), c);
  }
}

Vc1Candidates Vc1InterlacedPictureCoder::GatherCandidates(const MacroblockRecord* r, int32_t x,
                                                          const int32_t* offered) const {
  const int32_t y = context_.mbY;
  const ptrdiff_t mb = static_cast<ptrdiff_t>(y) * mbWidth_ + x;
  Vc1Candidates c;
  auto take = [&](int32_t slot, ptrdiff_t step) {
    const MacroblockRecord* n = r + step;
    if (n->flags & kMbIntra) return;
    c.valid[slot] = true;
    c.vector[slot] = offered ? offered[mb + step] : n->forwardVector;
  };
  if (x > 0) take(0, -1);
  if (y > 0) {
    take(1, -mbWidth_);
    if (mbWidth_ > 1) take(2, x < mbWidth_ - 1 ? 1 - mbWidth_ : -1 - mbWidth_);
  }
  return c;
}

void Vc1InterlacedPictureCoder::PredictFieldMotionVector(const MacroblockRecord* r, int32_t x, int32_t* px,
                                                         int32_t* py) const {
  const int32_t p = Vc1FrameVectorPredictor(GatherCandidates(r, x, nullptr), mbWidth_ == 1);
  *px = VectorX(p);
  *py = VectorY(p);
}

void Vc1InterlacedPictureCoder::WriteInterlacedIntra(MacroblockRecord* r, int32_t pattern, int32_t x) {
  BitWriter& bw = bitWriter_;
  const bool acPrediction = (r->flags & kMbAcPrediction) != 0;
  const bool field = (r->flags & kMbFieldDct) != 0;
  if (state_.type == 1) {
    bw.PutBits(field ? 1 : 0, 1);  // FIELDTX
    PutCode(&bw, kVc1IntraCbpcy[PredictCodedBlockPattern(pattern, x)]);
    bw.PutBits(acPrediction ? 1 : 0, 1);
  } else {
    bw.PutBits(0, 1);  // SKIPMB
    PutCode(&bw, kVc1InterlacedMbMode[state_.mbModeTable][kIntraMbMode]);
    bw.PutBits(field ? 1 : 0, 1);         // FIELDTX
    bw.PutBits(pattern != 0 ? 1 : 0, 1);  // CBPPRESENT
    if (pattern) PutCode(&bw, kVc1InterlacedCbpcy[state_.fieldCbpTable][pattern - 1]);
    bw.PutBits(acPrediction ? 1 : 0, 1);
  }
  WriteMquant(quantiser_);
  WriteIntraBlocks(r);
}

void Vc1InterlacedPictureCoder::WriteMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  if (!state_.interlacedFrame) {
    Vc1PictureCoder::WriteMacroblock(r, pattern, x);
    return;
  }
  BitWriter& bw = bitWriter_;
  if (state_.type == 3) {
    WriteInterlacedBMacroblock(r, pattern, x);
  } else if (r->flags & kMbIntra) {
    WriteInterlacedIntra(r, pattern, x);
  } else {
    int32_t px = 0, py = 0;
    PredictFieldMotionVector(r, x, &px, &py);
    const int32_t dx = Vc1WrapComponent(VectorX(r->forwardVector) - px, state_.rangeX);
    const int32_t dy = Vc1WrapComponent(VectorY(r->forwardVector) - py, state_.rangeY);
    // Without residual the decoder takes the macroblock as frame-transformed.
    if (pattern == 0) r->flags &= ~kMbFieldDct;
    if (pattern == 0 && dx == 0 && dy == 0) {
      bw.PutBits(1, 1);  // SKIPMB
      r->flags |= kMbSkipped;
    } else {
      const bool differential = dx != 0 || dy != 0;
      bw.PutBits(0, 1);
      PutCode(&bw, kVc1InterlacedMbMode[state_.mbModeTable]
                                       [FrameMbModeIndex(differential, pattern != 0, (r->flags & kMbFieldDct) != 0)]);
      if (pattern) PutCode(&bw, kVc1InterlacedCbpcy[state_.fieldCbpTable][pattern - 1]);
      if (differential) WriteFieldMvDifferential(dx, dy);
      if (pattern) WriteMquant(quantiser_);
      WriteInterBlocks(pattern);
    }
  }
  if (bw.PendingBytes() >= kSinkBufferBytes) bw.Flush(false);
}
