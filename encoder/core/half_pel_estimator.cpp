// Half-sample motion estimation: construction, reduced planes, per-picture set-up, the picture
// and macroblock searches, and the zero-vector row analysis of the row-interleaved path.
#include "encoder/core/half_pel_estimator.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kTypeI = 1;
constexpr int32_t kTypeP = 2;
constexpr int32_t kTypeB = 3;
// The reduced planes of one run must stay addressable from a 32-bit process.
constexpr uint64_t kMaxPlaneBytes = 0x7FFFFFFF;

// lround rounds halves away from zero, so 2.5 gives 3. The lambda and penalty formulas rely on
// this, where a plain cast would truncate.
int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

bool IsAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace

HalfPelMotionEstimator::HalfPelMotionEstimator() {
  // A constructor cannot report failure, so a null kernels_ records it here and Init returns false
  // because of it.
  if (!CreateMotionSearchKernels(&kernels_)) kernels_ = nullptr;
}

HalfPelMotionEstimator::~HalfPelMotionEstimator() {
  DropHeldFrames();
  delete[] planeAllocation_;
  delete[] predictorAllocation_;
  delete kernels_;
}

// Zeroes both rows including their end entries. Does nothing before the first successful
// allocation.
void HalfPelMotionEstimator::ClearPredictors() {
  if (predictorAllocation_) {
    std::fill(predictorAllocation_, predictorAllocation_ + 2 * predictorEntries_, PredictorEntry{});
  }
}

// May be called again for a new run: the plane buffer is always replaced, while the predictor rows
// are reallocated only when their length changes. The kernel object comes from the constructor and
// is only tested at the end, so a false result can also mean that its creation failed.
bool HalfPelMotionEstimator::Init(EncoderParams* params, PictureCoder* coder) {
  MotionEstimator::Init(params, coder);
  delete[] planeAllocation_;
  planeAllocation_ = planes_ = nullptr;

  const EncoderDerivedParams& d = params->derived;
  // One entry per macroblock of the widest row the run can have, and a zero entry either side
  // so that the neighbours of the first and last macroblock read as zero vectors.
  const int32_t entries = std::max((d.codedWidth + 15) >> 4, d.mbWidth) + 2;
  // A width of 720 gives 45 macroblocks and 47 entries per row, 94 in all. predictorEntries_ falls
  // to 0 when the allocation fails, so it never claims entries that do not exist.
  if (entries != predictorEntries_ || !predictorAllocation_) {
    delete[] predictorAllocation_;
    predictorAllocation_ = new (std::nothrow) PredictorEntry[2 * static_cast<size_t>(entries)];
    predictorEntries_ = predictorAllocation_ ? entries : 0;
  }
  if (!predictorAllocation_) return false;
  predictors_[0] = predictorAllocation_;
  predictors_[1] = predictorAllocation_ + entries;
  ClearPredictors();

  // The lowest bit is masked off because it is not part of the plane layout; in the per-picture
  // settings the same bit switches the full-sample window search.
  factor_ = params->motionIP[4] & 0xFE;
  // Reduced planes are only built when the run has inter pictures, is not row-interleaved and
  // motionIP[2] is 0. Factor 0 turns PreSearchRow into a no-op and, through activeFactor_, keeps
  // RefineHalfPel off the planes.
  if (!(params->gopLength > 1 && params->anchorDistance > 0 && params->rowInterleaved == 0 &&
        params->motionIP[2] == 0)) {
    factor_ = 0;
  }
  const int32_t hp = d.padH, vp = d.padV, w = d.codedWidth, h = d.codedHeight, s = d.pitch;
  // Two planes lie one after the other: the half plane of reducedWidth_ by reducedHeight_ samples,
  // then the quarter plane with half that row pitch. Both include the reduced padding, and the
  // origins skip it to reach the picture's top-left sample.
  if (factor_ == 4 || factor_ == 8) {
    reducedWidth_ = (w + 2 * hp) >> 1;
    reducedHeight_ = (h + 2 * vp) >> 1;
    halfOrigin_ = (vp >> 1) * reducedWidth_ + (hp >> 1);
    quarterOrigin_ = (reducedWidth_ >> 1) * (vp >> 2) + reducedHeight_ * reducedWidth_ + (hp >> 2);
  } else if (factor_ == 10) {
    reducedWidth_ = (w + 2 * hp) >> 1;
    reducedHeight_ = (h + 2 * vp) >> 2;
    halfOrigin_ = (vp >> 2) * reducedWidth_ + (hp >> 1);
    quarterOrigin_ = 0;
  } else {
    reducedWidth_ = reducedHeight_ = 0;
    halfOrigin_ = quarterOrigin_ = 0;
  }
  // Negative sizes are raised to 0 before the multiplication, since a negative value cast to
  // unsigned would become huge. The extra 128 bytes leave room for moving the start up to a
  // 128-byte boundary.
  const uint64_t bytes = static_cast<uint64_t>(std::max(h + 2 * vp + 4, 0)) *
                             static_cast<uint64_t>(std::max(s, 0)) + 128;
  if (bytes <= kMaxPlaneBytes) {
    planeAllocation_ = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
  }
  if (!planeAllocation_) return false;
  // The field-reduced rows begin after as many full-pitch rows as half the padded height, which
  // keeps them apart from the half and quarter planes at the front of the buffer.
  fieldOffset_ = ((h >> 1) + vp) * s;
  std::memset(planeAllocation_, 0, static_cast<size_t>(bytes));
  // Rounds the start up to a multiple of 128. An address 48 bytes past a boundary moves by 80; an
  // aligned one moves by (128 - 0) & 127 = 0. planeAllocation_ keeps the original pointer because
  // only that one may be passed to delete[].
  planes_ = planeAllocation_ + ((128 - (reinterpret_cast<uintptr_t>(planeAllocation_) & 127)) & 127);
  return kernels_ != nullptr;
}

// Gives up the planes but keeps the predictors and kernels. PreSearchRow then returns at once, and
// Init has to run again before planes can be built.
void HalfPelMotionEstimator::Reset() {
  DropHeldFrames();
  delete[] planeAllocation_;
  planeAllocation_ = planes_ = nullptr;
}

// Reduces one macroblock row of the source picture into the planes. Rows can be handled one at a
// time because each writes only its own span of the reduced planes.
void HalfPelMotionEstimator::PreSearchRow(EncodeFrame* f, int32_t row) {
  if (f->copyMode != 0 || !planes_ || !kernels_ || !f->sourceLuma) return;
  const EncoderDerivedParams& d = params_->derived;
  const int32_t s = d.pitch, hp = d.padH, vp = d.padV;
  const int32_t top = row == 0 ? -vp : 16 * row;
  const int32_t bottom = row == d.mbHeight - 1 ? 16 * row + 16 + vp : 16 * row + 16;
  const uint8_t* source = f->sourceLuma + static_cast<std::ptrdiff_t>(top) * s - hp;
  const MotionSearchKernelsTable& t = *kernels_->table;
  const int32_t w2 = reducedWidth_;

  if (factor_ == 4 || factor_ == 8) {
    const int32_t halfRow = (top + vp) >> 1;
    const int32_t halfRows = (bottom - top) >> 1;
    uint8_t* half = planes_ + halfRow * w2;
    // The last argument is the step from the end of one output row's source samples to the next
    // pair of source rows: two source rows less the 2 * w2 samples already covered.
    t.Decimate2to1(kernels_, half, source, w2, halfRows, s, 2 * s - 2 * w2);
    const int32_t qw = w2 >> 1;
    uint8_t* quarter = planes_ + reducedHeight_ * w2 + ((top + vp) >> 2) * qw;
    // Made from the half plane, not from the source, so the half rows above must be written first.
    t.Decimate2to1(kernels_, quarter, half, qw, halfRows >> 1, w2, 2 * w2 - 2 * qw);

    if (params_->format == kFormatH264 && !f->progressiveFrame) {
      // Both fields, each reduced 2:1, interleaved row by row.
      const int32_t fieldPitch = (w2 + 15) & ~15;
      const int32_t outWidth = w2 & ~15;
      for (int32_t r = halfRow; r < halfRow + halfRows && outWidth > 0; ++r) {
        const int32_t line = 4 * (r >> 1) + (r & 1) - vp;
        const uint8_t* src = f->sourceLuma + static_cast<std::ptrdiff_t>(line) * s - hp;
        uint8_t* dst = planes_ + fieldOffset_ + r * fieldPitch;
        // The streaming kernel is chosen only when both pointers are 16-byte aligned. A pitch that
        // is a multiple of 8 makes 2 * s a multiple of 16, so the second source line is aligned as
        // well.
        if (IsAligned16(src) && IsAligned16(dst) && (s & 7) == 0) {
          t.DecimateStream(kernels_, dst, src, outWidth, 1, 2 * s, 0);
        } else {
          t.Decimate2to1(kernels_, dst, src, outWidth, 1, 2 * s, 0);
        }
      }
    }
  } else if (factor_ == 10 && (w2 & 7) == 0 && w2 > 0) {
    uint8_t* plane = planes_ + ((top + vp) >> 2) * w2;
    t.Decimate4to1(kernels_, plane, source, w2, (bottom - top) >> 2, s);
  }
}

// Loads the picture's geometry, limits and decision thresholds from in_. It must run before
// SearchPicture or AnalyseRow, which use these members, and it clears the totals and maxima that
// they accumulate; StoreResults comes after the search.
void HalfPelMotionEstimator::ComputePictureStatistics() {
  width_ = in_.width;
  height_ = in_.height;
  pitch_ = in_.pitch;
  mbPerRow_ = width_ >> 4;
  mbRows_ = height_ >> 4;
  local_[0] = in_.settings[0];
  local_[1] = in_.settings[1];
  rangeH_ = in_.rangeH;
  rangeV_ = in_.rangeV;
  EncodeFrame* f = in_.frame;
  f->motion.chosenCostSum = f->motion.intraChosenCostSum = f->motion.intraCount = 0;
  for (int32_t i = kForwardRangeXWord; i <= kBackwardRangeYWord; ++i) f->motion.estimatorWords[i] = 0;
  std::fill(maxima_, maxima_ + 4, 0);

  // The planes are used only if this picture asks for the layout that Init prepared; with any
  // other factor the search works without them.
  activeFactor_ = ((in_.settings[4] & 0xFE) == factor_ && in_.settings[2] == 0) ? factor_ : 0;

  // m is the number of border samples kept out of reach of the block position, so that fractional
  // interpolation still finds samples. H.264 needs the most because its six-tap filter reads up to
  // three samples beyond the block.
  int32_t m = 1;
  if (params_->format == kFormatH264) {
    m = 3;
  } else if (params_->format == kFormatVc1) {
    m = params_->derived.profileLevel < 48 ? 1 : 2;
  }
  const int32_t hp = params_->derived.padH, vp = params_->derived.padV;
  // With less than 16 samples of padding, blocks must stay inside the picture. Otherwise they may
  // hang over the edge but keep at least one picture column: for hp = 32, m = 1 and width 720, x
  // runs from max(-31, -15) = -15 to min(735, 719) = 719. With hp = 16 and m = 3 the padding is
  // the tighter limit and x starts at -13.
  if (hp < 16) {
    xMin_ = 0;
    xMax_ = width_ - 16;
  } else {
    xMin_ = std::max(m - hp, -15);
    xMax_ = std::min(hp - m + width_ - 16, width_ - 1);
  }
  // In a sequence that is not progressive the vertical margin doubles, because neighbouring lines
  // of one field are two frame lines apart.
  const int32_t mv = params_->progressiveSequence ? m : 2 * m;
  if (vp < 16) {
    yMin_ = 0;
    yMax_ = height_ - 16;
  } else {
    yMin_ = std::max(mv - vp, -15);
    yMax_ = std::min(vp - mv + height_ - 16, height_ - 1);
  }

  // The quantiser is taken from the coded references, since they indicate the coarseness to expect
  // here. Values below 2 count as 2, and a B picture takes the larger of its two references. The
  // clamp to 1..100 bounds the formulas below.
  double q = 2.0;
  if (f->forwardRef && f->forwardRef->coding.pictureQuant >= 2.0f) q = f->forwardRef->coding.pictureQuant;
  if (in_.pictureType == kTypeB && f->backwardRef && f->backwardRef->coding.pictureQuant > q) {
    q = f->backwardRef->coding.pictureQuant;
  }
  if (params_->rateMode < 0) q -= 2.0;
  q = std::min(std::max(q, 1.0), 100.0);

  // lambda_ is the cost advantage intra coding must overcome. For H.264 and q = 26 it is Round(26
  // * 8.052) + 12 = 221.
  if (params_->format == kFormatH264) {
    lambda_ = Round(q * (0.002 * q + 8)) + 12;
  } else {
    int32_t l0 = (params_->format == kFormatMpeg4 || params_->format == kFormatVc1)
                     ? Round(q * (0.05 * q + 16))
                     : Round(q * (32 - 0.00115 * q * q));
    // The other formats blend from a small threshold t towards l0 with weight q * q / 10000, which
    // reaches 1 at q = 100. An MPEG-2 P picture at q = 10 has l0 = 319 and t = 40, so lambda_ =
    // Round(2.79) + 40 = 43. Limiting t to l0 keeps the difference from going negative.
    int32_t t = in_.pictureType == kTypeB ? Round(8 * q) : Round(4 * q);
    l0 = std::min(std::max(l0, 32), 2048);
    t = std::min(std::max(t, 32), l0);
    lambda_ = Round((l0 - t) * q * q * 0.0001) + t;
  }
  // penalty_ is the charge for a vector component that differs from its neighbour. It rises
  // steeply from q = 12 and is capped at half of lambda_: H.264 at q = 26 gives 34 + 144 = 178,
  // cut to 221 / 2 = 110.
  penalty_ = Round(q + 8);
  if (q >= 12) penalty_ += Round((q - 12) * 10) + 4;
  if (2 * penalty_ > lambda_) penalty_ = lambda_ / 2;
}

// Publishes the largest vector components in the frame's words 1 to 4, in the order forward x,
// forward y, backward x, backward y. The distance is 0 when there is no forward reference.
void HalfPelMotionEstimator::StoreResults() {
  EncodeFrame* f = in_.frame;
  if (!f) return;
  for (int32_t i = 0; i < 4; ++i) f->motion.estimatorWords[kForwardRangeXWord + i] = maxima_[i];
  f->motion.estimatorWords[kReferenceDistanceWord] =
      f->forwardRef ? f->frameNumber - f->forwardRef->frameNumber : 0;
}

// Adds one vector from each source, scaled in 16.16 with 64-bit products. Adding 32767 rounds to
// nearest with exact halves going down: 5 scaled by 32768 is 2.5 and gives 2. Both source records
// are read even if a scale is 0, so both pointers must be valid.
void HalfPelMotionEstimator::TemporalPrediction(int32_t i, int32_t* x, int32_t* y) const {
  const int32_t a = in_.sourceASelector ? in_.sourceA[i].backwardVector : in_.sourceA[i].forwardVector;
  const int32_t b = in_.sourceBSelector ? in_.sourceB[i].backwardVector : in_.sourceB[i].forwardVector;
  *x = static_cast<int32_t>((int64_t{VectorX(a)} * in_.scaleA + int64_t{VectorX(b)} * in_.scaleB + 32767) >> 16);
  *y = static_cast<int32_t>((int64_t{VectorY(a)} * in_.scaleA + int64_t{VectorY(b)} * in_.scaleB + 32767) >> 16);
}

// The SAD kernels take the current block from the kernel object, so this must be called for each
// macroblock before any comparison.
void HalfPelMotionEstimator::SetCurrentBlock(const uint8_t* block, int32_t stride) {
  kernels_->current = block;
  kernels_->stride = stride;
  kernels_->rows = 16;
}

void HalfPelMotionEstimator::UpdateMaxima(int32_t mode, const MacroblockRecord* r) {
  // Mode 0 is a P macroblock with a zero vector; it still counts as forward so that the neighbour
  // becomes zero for the next macroblock. Vectors of unused directions are left out, and their
  // neighbour values stay as they were.
  if ((mode & kMbForward) || mode == 0) {
    forwardNeighbour_[0] = VectorX(r->forwardVector);
    forwardNeighbour_[1] = VectorY(r->forwardVector);
    maxima_[0] = std::max(maxima_[0], std::abs(forwardNeighbour_[0]));
    maxima_[1] = std::max(maxima_[1], std::abs(forwardNeighbour_[1]));
  }
  if (mode & kMbBackward) {
    backwardNeighbour_[0] = VectorX(r->backwardVector);
    backwardNeighbour_[1] = VectorY(r->backwardVector);
    maxima_[2] = std::max(maxima_[2], std::abs(backwardNeighbour_[0]));
    maxima_[3] = std::max(maxima_[3], std::abs(backwardNeighbour_[1]));
  }
}

void HalfPelMotionEstimator::SearchPicture(MacroblockRecord* records) {
  EncodeFrame* f = in_.frame;
  MotionStatistics& s = f->motion;
  const bool reducedOk = in_.settings[2] == 0 && in_.settings[4] != 0;
  const bool usePredictors = reducedOk && (in_.settings[3] & 1);
  const bool temporal = (reducedOk && in_.scaleA != 0) || in_.scaleB != 0;
  centreX_ = centreY_ = 0;
  forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;

  // No search is needed: the totals are simply the intra ones. The forward vectors still receive
  // the temporal prediction, or zero.
  if (in_.pictureType == kTypeI) {
    s.chosenCostSum = s.intraChosenCostSum = s.intraCostSum;
    s.intraCount = mbPerRow_ * mbRows_;
    for (int32_t i = 0; i < mbPerRow_ * mbRows_; ++i) {
      int32_t tx = 0, ty = 0;
      if (reducedOk && temporal) TemporalPrediction(i, &tx, &ty);
      records[i].forwardVector = PackVector(tx, ty);
    }
    return;
  }

  // borderY is in luma lines: 32 excludes two macroblock rows at the top and two at the bottom.
  // Those rows get zero vectors and zero cost, and their predictor entries are cleared because the
  // next row reads them.
  const int32_t border = params_->borderY >> 4;
  for (int32_t r = 0; r < mbRows_; ++r) {
    const int32_t y = 16 * r;
    MacroblockRecord* row = records + r * mbPerRow_;
    // Neighbour vectors do not carry over from the end of one row to the start of the next.
    forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;
    if (r < border || r >= mbRows_ - border) {
      for (int32_t c = 0; c < mbPerRow_; ++c) {
        MacroblockRecord& mb = row[c];
        mb.forwardVector = 0;
        mb.chosenCost = 0;
        int32_t mode = 0;
        if (in_.pictureType == kTypeB) {
          mb.backwardVector = 0;
          mode = in_.forwardSearch ? kMbForward : kMbBackward;
        }
        mb.flags = (mb.flags & kMbFieldDct) | mode;
        *Predictor(y, c) = PredictorEntry{};
      }
      s.chosenCostSum += 1;
      continue;
    }
    // The row above was not searched, so only the temporal prediction is used in this row.
    const bool firstActive = r == border;
    int32_t interSum = 0, intraSum = 0, intraCount = 0;
    for (int32_t c = 0; c < mbPerRow_; ++c) {
      const int32_t x = 16 * c;
      MacroblockRecord* mb = row + c;
      record_ = mb;
      const int32_t index = r * mbPerRow_ + c;
      if (usePredictors) {
        int32_t tx = 0, ty = 0;
        if (temporal) TemporalPrediction(index, &tx, &ty);
        if (firstActive) {
          centreX_ = tx;
          centreY_ = ty;
        } else {
          const PredictorEntry* left = Predictor(y, c - 1);
          const PredictorEntry* ul = Predictor(y - 16, c - 1);
          const PredictorEntry* up = Predictor(y - 16, c);
          const PredictorEntry* ur = Predictor(y - 16, c + 1);
          if (c + 1 >= mbPerRow_) ur = Predictor(y - 16, mbPerRow_);  // the zero entry
          if (temporal) {
            // A weighted mean in sixteenths: the temporal vector counts 8, and the centre and the
            // stored vector of each of four neighbours count 1. With tx = 6 and every neighbour at
            // centre 4 and stored 2, (48 + 7 + 24) >> 4 = 4.
            int32_t sx = 8 * tx + 7, sy = 8 * ty + 7;
            for (const PredictorEntry* e : {left, ul, up, ur}) {
              sx += e->centreX + e->storedX;
              sy += e->centreY + e->storedY;
            }
            centreX_ = sx >> 4;
            centreY_ = sy >> 4;
          } else {
            // Without a temporal vector the four stored vectors are summed and divided by 8, half
            // their mean, which draws the centre towards zero: four times 8 gives 35 >> 3 = 4.
            int32_t sx = 3, sy = 3;
            for (const PredictorEntry* e : {ul, up, ur, left}) {
              sx += e->storedX;
              sy += e->storedY;
            }
            centreX_ = sx >> 3;
            centreY_ = sy >> 3;
          }
        }
        // The centre is saved before the search and the found vector after it; the next macroblock
        // and the next row read both. Two rows suffice because Predictor selects by the parity of
        // the macroblock row.
        Predictor(y, c)->centreX = centreX_;
        Predictor(y, c)->centreY = centreY_;
      }
      const int32_t fieldDct = mb->flags & kMbFieldDct;
      currentLuma_ = in_.currentLuma + static_cast<std::ptrdiff_t>(y) * pitch_ + x;
      const int32_t result = SearchMacroblock(x, y, mb);
      mb->flags = (mb->flags & ~kMbFieldDct) | fieldDct;
      if (usePredictors) {
        const int32_t v = in_.storedVectorSelector ? mb->backwardVector : mb->forwardVector;
        Predictor(y, c)->storedX = VectorX(v);
        Predictor(y, c)->storedY = VectorY(v);
      }
      const int32_t cost = mb->chosenCost;
      // Intra wins if inter is dearer by more than lambda_, with one penalty_ forgiven: for
      // lambda_ 221, penalty_ 110, result 110, cost 1500 and intra cost 1200, 1500 > 1421. A high
      // inter cost also loses once it exceeds three quarters of the intra cost, even when it is
      // the lower one: 8000 against 10000 goes intra. The product is 64-bit to avoid overflow.
      const bool intra =
          !in_.mpeg4B && (result - penalty_ + cost > lambda_ + mb->intraCost ||
                          (cost >= 7169 && 4 * int64_t{cost} > 3 * int64_t{mb->intraCost}));
      if (intra) {
        mb->flags = (mb->flags & ~(kMbForward | kMbBackward)) | kMbIntra;
        // An intra macroblock has no vector, so the next one is predicted from zero.
        forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;
        intraSum += mb->intraCost;
        ++intraCount;
      } else {
        interSum += cost;
        UpdateMaxima(mb->flags & (kMbForward | kMbBackward | kMbIntra), mb);
      }
    }
    // The added 1 keeps a row total above zero, because 0 in smallestRowSum2 means that no row has
    // been recorded yet.
    const int32_t total = 1 + interSum + intraSum;
    if (s.smallestRowSum2 == 0 || total < s.smallestRowSum2) s.smallestRowSum2 = total;
    s.intraChosenCostSum += intraSum;
    s.chosenCostSum += total;
    s.intraCount += intraCount;
  }
}

// Finds the vectors and mode of one macroblock and returns the vector penalty, while the matching
// cost goes into the record; SearchPicture combines the two in its intra test.
int32_t HalfPelMotionEstimator::SearchMacroblock(int32_t x, int32_t y, MacroblockRecord* mb) {
  SetCurrentBlock(currentLuma_, pitch_);
  int32_t pos[2];
  const int32_t keep = mb->flags & kMbFieldDct;
  if (in_.pictureType == kTypeP) {
    const int32_t cost = RefineHalfPel(in_.forwardReconLuma, x, y, forwardNeighbour_[0],
                                       forwardNeighbour_[1], pos);
    // Positions are absolute half samples, so the macroblock's own position is removed: at x = 32
    // a position of 69 is the vector 5, or 2.5 samples.
    const int32_t vx = pos[0] - 2 * x, vy = pos[1] - 2 * y;
    mb->forwardVector = PackVector(vx, vy);
    mb->chosenCost = cost;
    if (vx == 0 && vy == 0) {
      mb->flags = keep;
      return 0;
    }
    mb->flags = keep | kMbForward;
    return CandidatePenalty(vx, vy, forwardNeighbour_[0], forwardNeighbour_[1]);
  }

  int32_t cf, pf, vf[2] = {0, 0};
  if (in_.forwardSearch) {
    cf = RefineHalfPel(in_.forwardReconLuma, x, y, forwardNeighbour_[0], forwardNeighbour_[1], pos);
    vf[0] = pos[0] - 2 * x;
    vf[1] = pos[1] - 2 * y;
    pf = CandidatePenalty(vf[0], vf[1], forwardNeighbour_[0], forwardNeighbour_[1]);
  } else if (in_.backwardSearch) {
    vf[0] = VectorX(mb->forwardVector);
    vf[1] = VectorY(mb->forwardVector);
    cf = mb->chosenCost;
    pf = 0;
  } else {
    // A 16x16 SAD is at most 256 * 255 = 65280, so values above 65535 mark a direction that was
    // not measured.
    cf = 66014;
    pf = 65535;
  }
  int32_t cb, ci, pb, vb[2] = {0, 0};
  if (in_.backwardSearch) {
    cb = RefineHalfPel(in_.backwardReconLuma, x, y, backwardNeighbour_[0], backwardNeighbour_[1], pos);
    vb[0] = pos[0] - 2 * x;
    vb[1] = pos[1] - 2 * y;
    // The forward penalty from the search is folded in again: with penalty_ 110 and both
    // components changed, pf goes from 110 to (110 + 220) / 2 = 165, while pb is 110.
    pf = (pf + (vf[0] != forwardNeighbour_[0] ? penalty_ : 0) +
          (vf[1] != forwardNeighbour_[1] ? penalty_ : 0)) / 2;
    pb = ((vb[0] != backwardNeighbour_[0] ? penalty_ : 0) +
          (vb[1] != backwardNeighbour_[1] ? penalty_ : 0)) / 2;
    // Bidirectional prediction is considered only if both costs are real and above 640; if one
    // direction is already that good, ci stays out of reach at 66013.
    if (cf < 65536 && cf > 640 && cb > 640) {
      const int32_t m = std::min(cf, cb);
      const int32_t d = std::abs(cf - cb);
      // Costs within a quarter of each other are assumed to average well, so ci is estimated as
      // half the larger one: 1000 and 1200 give 600 plus penalties. For 1000 and 1500 the real SAD
      // is measured. Further apart, the plain mean is used, which is no lower than the better
      // direction.
      if (4 * d < m) {
        ci = pf + pb + ((d + m) >> 1);
      } else if (5 * d < 3 * m && pf + pb < m) {
        const int32_t fx = 2 * x + vf[0], fy = 2 * y + vf[1];
        const int32_t bx = 2 * x + vb[0], by = 2 * y + vb[1];
        const uint8_t* fp = in_.forwardReconLuma + static_cast<std::ptrdiff_t>(fy >> 1) * pitch_ + (fx >> 1);
        const uint8_t* bp = in_.backwardReconLuma + static_cast<std::ptrdiff_t>(by >> 1) * pitch_ + (bx >> 1);
        ci = pf + pb + kernels_->table->SadBidirectional(kernels_, fp, bp, fx & 1, fy & 1, bx & 1, by & 1);
      } else {
        ci = pf + pb + ((cf + cb) >> 1);
      }
    } else {
      ci = 66013;
    }
  } else {
    cb = 66010;
    ci = 66012;
    pf = 0;
    pb = 65535;
  }
  mb->forwardVector = PackVector(vf[0], vf[1]);
  mb->backwardVector = PackVector(vb[0], vb[1]);
  // Forward has to win by more than 9, so near ties go to another mode. ci already contains both
  // penalties, whereas cf and cb do not, which is why they are added for the comparison.
  if (cf + pf + 9 < cb + pb && cf <= ci + pb) {
    mb->flags = keep | kMbForward;
    mb->chosenCost = cf;
    return pf;
  }
  if (cb > ci + pf) {
    mb->flags = keep | kMbForward | kMbBackward;
    mb->chosenCost = ci;
    return pf + pb;
  }
  mb->flags = keep | kMbBackward;
  mb->chosenCost = cb;
  return pb;
}

// Works in full samples up to the last step and returns the position in absolute half samples.
// Candidates are tried from coarse to fine, each starting at the best position so far.
int32_t HalfPelMotionEstimator::RefineHalfPel(const uint8_t* ref, int32_t x, int32_t y,
                                              int32_t nx, int32_t ny, int32_t pos[2]) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  // This setting disables the search: only the block at the same position is measured.
  if (in_.settings[2] != 0) {
    pos[0] = 2 * x;
    pos[1] = 2 * y;
    return t.Sad16x16Prefetch(kernels_, ref + static_cast<std::ptrdiff_t>(y) * pitch_ + x);
  }
  const SearchWindow window{std::max(x - rangeH_, xMin_), std::min(x + rangeH_, xMax_),
                            std::max(y - rangeV_, yMin_), std::min(y + rangeV_, yMax_)};
  int32_t s0 = local_[0], s1 = local_[1];
  // A large predicted vector suggests fast motion, so P pictures widen the local range. With s0 =
  // 4, a centre beyond 12 doubles it to 8.
  if (in_.pictureType == kTypeP) {
    if (std::abs(centreX_) > 3 * s0) s0 *= 2;
    if (std::abs(centreY_) > 3 * s1) s1 *= 2;
  }
  // The centre is in half samples and is halved here. It is clamped before the window around it is
  // built, so the start lies inside the allowed area and the local window is not empty.
  int32_t k[2] = {std::min(std::max(x + centreX_ / 2, window.x0), window.x1),
                  std::min(std::max(y + centreY_ / 2, window.y0), window.y1)};
  const SearchWindow local{std::max(k[0] - s0, window.x0), std::min(k[0] + s0, window.x1),
                           std::max(k[1] - s1, window.y0), std::min(k[1] + s1, window.y1)};
  if (activeFactor_ == 4) SearchReducedPlane4(local, k);
  int32_t cost = t.Sad16x16Prefetch(kernels_, ref + static_cast<std::ptrdiff_t>(k[1]) * pitch_ + k[0]);
  // The costlier window search is skipped when the match is already good, at a quarter of lambda_
  // or less.
  if ((in_.settings[4] & 1) && 4 * cost > lambda_) cost = SearchIntegerWindow(k, window, cost, ref);

  // The neighbour's vector is tried last and accepted even if it is up to penalty_ worse, because
  // repeating it saves that penalty. Halving truncates towards zero: nx = -5 moves by -2 samples.
  // It must lie inside the window, as it was not clamped.
  const int32_t cx = x + nx / 2, cy = y + ny / 2;
  if ((cx != k[0] || cy != k[1]) && cx >= window.x0 && cx <= window.x1 && cy >= window.y0 &&
      cy <= window.y1) {
    const int32_t c = t.Sad16x16Any(kernels_, ref + static_cast<std::ptrdiff_t>(cy) * pitch_ + cx);
    if (c <= cost + penalty_) {
      k[0] = cx;
      k[1] = cy;
      cost = c;
    }
  }
  // Half-sample refinement is spent only where it can matter: not on a match of 128 or less, nor
  // where three quarters of the cost would still reach the intra cost plus lambda_. Without it the
  // position is doubled, so the vector is even.
  if (in_.settings[5] != 0 && cost > 128 && cost - (cost >> 2) < record_->intraCost + lambda_) {
    cost = RefineHalfSample(k, cost, window, ref, pitch_, 2 * x + nx, 2 * y + ny);
    pos[0] = k[0];
    pos[1] = k[1];
  } else {
    pos[0] = 2 * k[0];
    pos[1] = 2 * k[1];
  }
  return cost;
}

// Row-wise counterpart of SearchPicture: it compares only zero vectors, so no penalties or
// predictors are involved. It adds to the picture totals and is meant to run once per row.
void HalfPelMotionEstimator::AnalyseRow(MacroblockRecord* records, int32_t row) {
  EncodeFrame* f = in_.frame;
  MotionStatistics& s = f->motion;
  if (in_.pictureType == kTypeI) {
    s.chosenCostSum = s.intraChosenCostSum = s.intraCostSum;
    s.intraCount += mbPerRow_;
    return;
  }
  const MotionSearchKernelsTable& t = *kernels_->table;
  // References are stored as 384 bytes per macroblock for the whole picture, so the row offset is
  // needed. The current luma holds just this row, with 256 bytes per macroblock and a stride of
  // 16.
  const std::ptrdiff_t rowOffset = static_cast<std::ptrdiff_t>(row) * mbPerRow_ * 384;
  int32_t interSum = 0, intraSum = 0, intraCount = 0;
  for (int32_t c = 0; c < mbPerRow_; ++c) {
    MacroblockRecord* mb = records + c;
    SetCurrentBlock(in_.currentLuma + 256 * c, 16);
    const uint8_t* fw = in_.forwardReconLuma ? in_.forwardReconLuma + rowOffset + 384 * c : nullptr;
    const uint8_t* bw = in_.backwardReconLuma ? in_.backwardReconLuma + rowOffset + 384 * c : nullptr;
    const int32_t keep = mb->flags & kMbFieldDct;
    int32_t cost;
    if (in_.pictureType == kTypeP) {
      cost = fw ? t.Sad16x16(kernels_, fw) : 66014;
      mb->flags = keep;
      mb->forwardVector = 0;
    } else {
      const int32_t cf = (in_.forwardSearch && fw) ? t.Sad16x16(kernels_, fw) : 66014;
      int32_t cb = 66010, ci = 66012;
      if (in_.backwardSearch && bw) {
        cb = t.Sad16x16(kernels_, bw);
        if (cf < 65536 && cf > 640 && cb > 640) {
          const int32_t m = std::min(cf, cb);
          const int32_t d = std::abs(cf - cb);
          // Same limits as in SearchMacroblock, 25 and 60 percent of the smaller cost: 1000 and
          // 1200 are estimated as 100 + 500 = 600, while 1000 and 1500 are measured.
          if (100 * d < 25 * m) {
            ci = d / 2 + m / 2;
          } else if (100 * d < 60 * m) {
            ci = t.SadBidirectional(kernels_, fw, bw, 0, 0, 0, 0);
          } else {
            ci = (cf + cb) / 2;
          }
        } else {
          ci = 66013;
        }
      }
      // Forward needs a lead of at least 9 over backward; between backward and bidirectional a tie
      // goes to backward, which needs one reference only.
      if (cf + 9 <= cb && cf <= ci) {
        mb->flags = keep | kMbForward;
        cost = cf;
      } else if (cb <= ci) {
        mb->flags = keep | kMbBackward;
        cost = cb;
      } else {
        mb->flags = keep | kMbForward | kMbBackward;
        cost = ci;
      }
      mb->forwardVector = mb->backwardVector = 0;
    }
    mb->chosenCost = cost;
    const bool intra = !in_.mpeg4B && (cost > lambda_ + mb->intraCost ||
                                       (cost > 7168 && 4 * int64_t{cost} > 3 * int64_t{mb->intraCost}));
    if (intra) {
      mb->flags = (mb->flags & ~(kMbForward | kMbBackward)) | kMbIntra;
      intraSum += mb->intraCost;
      ++intraCount;
    } else {
      interSum += cost;
    }
  }
  const int32_t total = 1 + interSum + intraSum;
  if (s.smallestRowSum2 == 0 || total < s.smallestRowSum2) s.smallestRowSum2 = total;
  s.intraChosenCostSum += intraSum;
  s.chosenCostSum += total;
  s.intraCount += intraCount;
}
