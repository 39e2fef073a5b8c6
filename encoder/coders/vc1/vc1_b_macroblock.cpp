// The VC-1 B-picture macroblock: direct-mode vectors scaled from the co-located macroblock of
// the backward reference, the forward and backward predictors, the macroblock modes (direct,
// interpolated, forward, backward, intra) with BMVTYPE, and the bidirectional prediction.
#include <algorithm>
#include <cstdlib>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_vlc_tables.h"

namespace {

constexpr int32_t kMbSkipped = 0x100;
constexpr int32_t kMbDirect = 0x200;


}  // namespace

int32_t Vc1PictureCoder::ScaleDirectComponent(int32_t v, int32_t scale, bool backward, bool quarterPel) {
  const int32_t n = backward ? scale - 256 : scale;
  // The half-sample form rounds on the half-sample grid of the quarter-sample one.
  return quarterPel ? (v * n + 128) >> 8 : (2 * v * n + 255) >> 9;
}

int32_t Vc1PictureCoder::BMvTypeCode(bool backward, int32_t scale, int32_t* length) {
  // The short code goes to the direction nearer in time.
  const bool nearer = backward ? scale >= 128 : scale < 128;
  *length = nearer ? 1 : 2;
  return nearer ? 0 : 2;
}

// The rounding of a B picture's prediction: the Advanced profile signals RNDCTRL 0; the Simple
// and Main profiles keep the value of the last anchor (1 after an I picture).
int32_t Vc1PictureCoder::BRounding() const {
  if (advanced()) return 0;
  const EncodeFrame* f = context_.frame;
  return (f->backwardRef && f->backwardRef->pictureType == 1) ? 1 : roundingToggle_;
}

int32_t Vc1PictureCoder::DirectVector(int32_t colocated, bool backward, int32_t x) const {
  const bool qp = state_.quarterPel;
  const int32_t toQuarter = qp ? 1 : 2;
  const int32_t y = context_.mbY;
  const int32_t vx = ScaleDirectComponent(VectorX(colocated), bFractionScale_, backward, qp) * toQuarter;
  const int32_t vy = ScaleDirectComponent(VectorY(colocated), bFractionScale_, backward, qp) * toQuarter;
  // The decoder pulls the direct vectors back to 15 samples outside the picture (quarter
  // samples; every bound is even, so the half-sample vector stays exact).
  const int32_t cx = std::clamp(vx, -60 - 64 * x, 64 * mbWidth_ - 4 - 64 * x);
  const int32_t cy = std::clamp(vy, -60 - 64 * y, 64 * mbHeight_ - 4 - 64 * y);
  return PackVector(cx / toQuarter, cy / toQuarter);
}

void Vc1PictureCoder::PredictBVector(int32_t x, bool backward, int32_t* px, int32_t* py) const {
  const std::vector<int32_t>& offered = backward ? bBackward_ : bForward_;
  const int32_t y = context_.mbY;
  const size_t mb = static_cast<size_t>(y) * mbWidth_ + x;
  int32_t mx = 0, my = 0;
  if (y > 0) {
    const int32_t a = offered[mb - mbWidth_];
    if (mbWidth_ == 1) {
      mx = VectorX(a);
      my = VectorY(a);
    } else {
      const int32_t b = offered[x == mbWidth_ - 1 ? mb - mbWidth_ - 1 : mb - mbWidth_ + 1];
      const int32_t c = x > 0 ? offered[mb - 1] : 0;
      mx = Median3(VectorX(a), VectorX(b), VectorX(c));
      my = Median3(VectorY(a), VectorY(b), VectorY(c));
    }
  } else if (x > 0) {
    mx = VectorX(offered[mb - 1]);
    my = VectorY(offered[mb - 1]);
  }
  // Pull-back in quarter samples. The Simple and Main profiles take the macroblock position at
  // half its scale here (ffmpeg's decoder does the same for B pictures).
  const int32_t toQuarter = state_.quarterPel ? 1 : 2;
  const int32_t shift = advanced() ? 6 : 5;
  const int32_t qx = x << shift, qy = y << shift;
  const int32_t low = 4 - (1 << shift);
  const int32_t highX = (mbWidth_ << shift) - 4, highY = (mbHeight_ << shift) - 4;
  *px = std::clamp(mx * toQuarter, low - qx, highX - qx) / toQuarter;
  *py = std::clamp(my * toQuarter, low - qy, highY - qy) / toQuarter;
}

void Vc1PictureCoder::DecideBMacroblock(MacroblockRecord* r, int32_t x) {
  const size_t mb = static_cast<size_t>(context_.mbY) * mbWidth_ + x;
  if (r->flags & kMbIntra) {
    bForward_[mb] = bBackward_[mb] = 0;
    return;
  }
  if (!(r->flags & (kMbForward | kMbBackward))) {
    r->flags |= kMbForward;
    r->forwardVector = 0;
  }
  const bool forward = (r->flags & kMbForward) != 0, backward = (r->flags & kMbBackward) != 0;
  r->forwardVector = forward ? LimitVector(r->forwardVector, x) : 0;
  r->backwardVector = backward ? LimitVector(r->backwardVector, x) : 0;
  const MacroblockRecord& col = colocated_[mb];
  const bool colIntra = (col.flags & kMbIntra) != 0;
  const int32_t colVector = colIntra ? 0 : col.forwardVector;
  int32_t directForward, directBackward;
  bool directUsable = true;
  if (state_.interlacedFrame) {
    // Interlaced frames scale the co-located vector without pulling it back. The decoder keeps
    // zero vectors for the intra macroblocks of an I picture only: behind an intra macroblock
    // of a P picture no direct mode is coded.
    const bool qp = state_.quarterPel;
    auto scaled = [&](bool back) {
      return PackVector(ScaleDirectComponent(VectorX(colVector), bFractionScale_, back, qp),
                        ScaleDirectComponent(VectorY(colVector), bFractionScale_, back, qp));
    };
    directForward = scaled(false);
    directBackward = scaled(true);
    directUsable = (!colIntra || context_.frame->backwardRef->pictureType == 1) &&
                   LimitVector(directForward, x) == directForward && LimitVector(directBackward, x) == directBackward;
  } else {
    directForward = DirectVector(colVector, false, x);
    directBackward = DirectVector(colVector, true, x);
  }
  if (forward && backward) {
    // With FASTUVMC, ffmpeg rounds an odd backward chroma vector of a bidirectional macroblock
    // away from zero, the standard towards zero (and in interlaced frames, where the standard
    // ignores FASTUVMC, rounds it all the same): such vectors are kept out of the stream.
    const bool fast = (params_->derived.vc1Flags & 2) != 0;
    auto rounds = [&](int32_t m) { return state_.quarterPel ? (m & 3) == 2 : (m & 1) != 0; };
    auto even = [&](int32_t m) { return !rounds(m) ? m : (state_.quarterPel ? m - 1 : m - (m > 0 ? 1 : -1)); };
    const bool directSafe = !fast || (!rounds(VectorX(directBackward)) && !rounds(VectorY(directBackward)));
    if (directUsable && directSafe && r->forwardVector == directForward && r->backwardVector == directBackward) {
      r->flags |= kMbDirect;
    } else if (fast) {
      r->backwardVector = PackVector(even(VectorX(r->backwardVector)), even(VectorY(r->backwardVector)));
    }
  }
  bForward_[mb] = forward ? r->forwardVector : directForward;
  bBackward_[mb] = backward ? r->backwardVector : directBackward;
}

void Vc1PictureCoder::MotionCompensateB(int32_t x, MacroblockRecord* r) {
  EncodeFrame* f = context_.frame;
  const PlaneSet dst{predictionLuma_, predictionChroma_};
  const PlaneSet a{f->forwardRef->reconLuma, f->forwardRef->reconChroma};
  const PlaneSet b{f->backwardRef->reconLuma, f->backwardRef->reconChroma};
  const bool forward = (r->flags & kMbForward) != 0, backward = (r->flags & kMbBackward) != 0;
  const int32_t px = 16 * x, py = context_.rowY;
  if (!(forward && backward)) {
    const PlaneSet& ref = backward ? b : a;
    const int32_t v = backward ? r->backwardVector : r->forwardVector;
    const int32_t vx = VectorX(v), vy = VectorY(v);
    if (state_.quarterPel) {
      int32_t cx = ChromaVectorComponent(vx), cy = ChromaVectorComponent(vy);
      const bool fast = (params_->derived.vc1Flags & 2) != 0 && !state_.interlacedFrame;
      if (fast) {
        cx = (cx - (cx % 2)) / 2;
        cy = (cy - (cy % 2)) / 2;
      }
      kernels_->PredictMacroblockQpel(ref, dst, pitch_, px, py, vx, vy, cx, cy, fast ? 1 : 0);
    } else {
      kernels_->PredictMacroblockRoundedSplit(ref, dst, pitch_, px, py, vx, vy, vx / 2, vy / 2);
    }
    return;
  }
  const int32_t fx = VectorX(r->forwardVector), fy = VectorY(r->forwardVector);
  const int32_t bx = VectorX(r->backwardVector), by = VectorY(r->backwardVector);
  if (state_.quarterPel) {
    // Interlaced frames ignore FASTUVMC (the backward chroma vectors are even there).
    const bool fast = (params_->derived.vc1Flags & 2) != 0 && !state_.interlacedFrame;
    kernels_->PredictMacroblockBiQpel(a, b, dst, pitch_, px, py, fx, fy, bx, by, fast ? 1 : 0);
    return;
  }
  if (kernels_->roundingControl == 0) {
    kernels_->PredictMacroblockBiHalfPel(a, b, dst, pitch_, px, py, fx, fy, bx, by);
    return;
  }
  // Each direction with the picture's rounding, then their average rounded up.
  kernels_->PredictMacroblockRoundedSplit(a, dst, pitch_, px, py, fx, fy, fx / 2, fy / 2);
  const PlaneSet second{kernels_->scratch, kernels_->scratch + 512};
  kernels_->PredictMacroblockRoundedSplit(b, second, pitch_, px, py, bx, by, bx / 2, by / 2);
  for (int32_t i = 0; i < 256; ++i) dst.luma[i] = static_cast<uint8_t>((dst.luma[i] + second.luma[i] + 1) >> 1);
  for (int32_t i = 0; i < 128; ++i) dst.chroma[i] = static_cast<uint8_t>((dst.chroma[i] + second.chroma[i] + 1) >> 1);
}

void Vc1PictureCoder::WriteBMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  BitWriter& bw = bitWriter_;
  const Vc1PictureState& s = state_;
  const bool acPrediction = (r->flags & kMbAcPrediction) != 0;
  auto putCbpcyAndQuant = [&]() {
    const Vc1Code& c = kVc1InterCbpcy[s.cbpTable][pattern];
    bw.PutBits(c.code, c.length);
    WriteMquant(quantiser_);
  };
  if (r->flags & kMbIntra) {
    bw.PutBits(0, 2);  // DIRECTBIT, SKIPMB
    WriteMvData(0, 0, pattern != 0, true);
    if (pattern == 0) {
      WriteMquant(quantiser_);
      bw.PutBits(acPrediction ? 1 : 0, 1);
    } else {
      bw.PutBits(acPrediction ? 1 : 0, 1);
      putCbpcyAndQuant();
    }
    WriteIntraBlocks(r);
  } else if (r->flags & kMbDirect) {
    bw.PutBits(1, 1);
    if (pattern == 0) {
      bw.PutBits(1, 1);
      r->flags |= kMbSkipped;
    } else {
      bw.PutBits(0, 1);
      putCbpcyAndQuant();
      WriteInterBlocks(pattern);
    }
  } else {
    bw.PutBits(0, 1);  // DIRECTBIT
    const bool forward = (r->flags & kMbForward) != 0, backward = (r->flags & kMbBackward) != 0;
    // Differentials as the decoder's signed modulus sees them.
    auto differential = [&](bool back, int32_t* dx, int32_t* dy) {
      int32_t px = 0, py = 0;
      PredictBVector(x, back, &px, &py);
      const int32_t v = back ? r->backwardVector : r->forwardVector;
      *dx = Vc1WrapComponent(VectorX(v) - px, s.rangeX);
      *dy = Vc1WrapComponent(VectorY(v) - py, s.rangeY);
    };
    if (forward && backward) {
      int32_t fdx, fdy, bdx, bdy;
      differential(false, &fdx, &fdy);
      differential(true, &bdx, &bdy);
      const bool forwardTrivial = pattern == 0 && fdx == 0 && fdy == 0;
      if (forwardTrivial && bdx == 0 && bdy == 0) {
        bw.PutBits(1, 1);
        bw.PutBits(3, 2);  // BMVTYPE interpolated
        r->flags |= kMbSkipped;
      } else {
        bw.PutBits(0, 1);
        WriteMvData(bdx, bdy, !forwardTrivial, false);
        bw.PutBits(3, 2);
        if (!forwardTrivial) WriteMvData(fdx, fdy, pattern != 0, false);
        if (pattern) {
          putCbpcyAndQuant();
          WriteInterBlocks(pattern);
        }
      }
    } else {
      int32_t dx, dy, length = 0;
      differential(backward, &dx, &dy);
      const int32_t type = BMvTypeCode(backward, bFractionScale_, &length);
      if (pattern == 0 && dx == 0 && dy == 0) {
        bw.PutBits(1, 1);
        bw.PutBits(static_cast<uint32_t>(type), length);
        r->flags |= kMbSkipped;
      } else {
        bw.PutBits(0, 1);
        WriteMvData(dx, dy, pattern != 0, false);
        bw.PutBits(static_cast<uint32_t>(type), length);
        if (pattern) {
          putCbpcyAndQuant();
          WriteInterBlocks(pattern);
        }
      }
    }
  }
  if (bw.PendingBytes() >= kSinkBufferBytes) bw.Flush(false);
}
