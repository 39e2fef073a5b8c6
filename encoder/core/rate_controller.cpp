/*
 * Chooses the quantiser scale of pictures, rows and macroblocks so that the stream keeps to its
 * bit rate and to a model of the decoder's buffer. For each picture CheckVbv first brings the
 * buffer fullness and decode clock up to date, and PlanPicture turns the picture's cost into a
 * scale, bit limits and row tracks. RowQuantiser and MacroblockUpdate then correct the scale
 * against the bits written so far, while AddMacroblockBits releases reserved bits. EndPicture
 * feeds the result back into the running averages and the bit total that the next CheckVbv needs.
 * In variable-rate mode an accumulated error against the average rate also moves the scale limits,
 * at GOP starts or after a long interval.
 */
#include "encoder/core/rate_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encoder/core/enc_debug_print.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

// Every conversion of a model value to an integer goes through these, so that a degenerate
// model (zero or infinite terms) yields a bounded number instead of undefined behaviour.
int32_t ToInt32(double v) {
  // The comparison fails only for NaN, which becomes 0.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
int64_t ToInt64(double v) {
  if (!(v == v)) return 0;
  // Half the limit leaves room for terms that callers add afterwards.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max() / 2;
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min() / 2;
  return static_cast<int64_t>(v);
}
// In the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t Round32(double v) { return ToInt32(std::nearbyint(v)); }
int64_t Round64(double v) { return ToInt64(std::nearbyint(v)); }
double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A divisor kept away from zero, with its sign.
double NonZero(double v, double least) {
  // With least = 1, a value of -0.2 becomes -1 and 0 becomes 1.
  if (std::fabs(v) >= least) return v;
  return v < 0 ? -least : least;
}

// These values index complexity_, costEstimate_ and codedCount_, whereas gopCount_ holds the same
// three types from index 0.
constexpr int32_t kI = 1;
constexpr int32_t kP = 2;
constexpr int32_t kB = 3;

// Variable rate: the accumulated error is repaid over this many seconds, and the floor moves
// by at most these factors per update.
constexpr double kVbrRepaySeconds = 6;
constexpr double kVbrStepDown = 0.67;
constexpr double kVbrStepUp = 1.5;
// The largest vbv_delay of a constant-rate picture; 0xFFFF means variable rate.
constexpr int32_t kMaxVbvDelay = 0xFFFE;
// The finest quantiser_scale of every scale.
constexpr double kFinestScale = 2;

}  // namespace

// Sets the starting state of the model. The pointers are kept, so the parameters, writer and the
// four stats entries must outlive the controller. SetBitRate needs the buffer size and peak rate
// from above it, and UpdateModel in turn reads samplesPerBit and the variable-rate values that
// SetBitRate changes.
bool RateController::Init(EncoderParams* p, BitWriter* writer, int32_t* stats) {
  params_ = p;
  writer_ = writer;
  stats_ = stats;
  for (int32_t i = 0; i < 4; ++i) stats_[i] = 0;
  const EncoderDerivedParams& d = p->derived;
  rowMode_ = p->rowInterleaved;
  bitRate_ = std::max(p->bitRate, 1);
  frameRate_ = d.frameRate > 0 ? d.frameRate : 25.0;
  bitsPerPicture_ = bitRate_ / frameRate_;
  mbWidth_ = std::max(d.mbWidth, 1);
  mbHeight_ = std::max(d.mbHeight, 1);
  mbCount_ = mbWidth_ * mbHeight_;
  format_ = p->format;
  mode_ = p->rateMode;
  twiceFrameRate_ = Round32(2 * frameRate_);
  // The parameter counts units of 16384 bits: 112 gives 1835008 bits.
  vbvSize_ = std::max(p->vbvBufferSize, 1) * 16384;
  // vbv_delay counts at most 0xFFFE ticks of 90 kHz. A buffer that holds more of a constant-rate
  // MPEG-1/2 stream than that (the DVD buffer below about 2.5 Mbit/s) would make the written
  // delays saturate and disagree with the arrival schedule, so the model keeps within what
  // the delay can say (a tick spare for its rounding).
  if (mode_ == 0 && format_ <= 2) {
    // At 2 Mbit/s this allows 2000000 * 65533 / 90000 = 1456288 bits, so a buffer of 1835008 is
    // cut to that.
    vbvSize_ = static_cast<int32_t>(std::min<double>(vbvSize_, std::floor(bitRate_ * (kMaxVbvDelay - 1) / 90000.0)));
  }

  int32_t f0 = Round32(vbvSize_ * static_cast<double>(p->initialVbvFill));
  // A fill that rounds to less than one bit counts as not given and becomes three quarters of the
  // buffer.
  if (f0 < 1) f0 = Round32(vbvSize_ * 0.75);
  vbvFullness_ = f0;
  // Decode times count 360000 ticks a second, four to a 90 kHz tick. The first picture is decoded
  // once f0 bits have arrived: 1500000 bits at 6 Mbit/s take 0.25 s, or 90000 ticks.
  decodeTime_ = ToInt64(f0 / bitRate_ * 360000.0);
  prevDecodeTime_ = 0;
  totalBits_ = 0;
  virtualStuffing_ = 0;

  fillSlow_ = fillFast_ = 0.75;
  // Both terms grow with the picture size relative to the buffer: 1620 macroblocks and 1835008
  // bits give a cost ratio of about 3.7 and a fill floor of about 0.45.
  costRatio_ = Clamp(mbCount_ * 3072.0 / vbvSize_ + 1, 2, 16);
  fillFloor_ = Clamp(mbCount_ * 512.0 / vbvSize_, 0.4, 0.75);

  vbrScale_ = 2;
  avgBitRate_ = bitRate_;
  avgBitsPerPicture_ = bitsPerPicture_;
  vbrError_ = vbrTrend_ = vbrLast_ = vbrErrorMin_ = vbrErrorMax_ = 0;
  vbrGain_ = 0;

  // About a second's worth of GOPs: 25 pictures a second and a GOP of 12 give 2. The counter
  // starts near the middle, so the first update comes early.
  updatePeriodGops_ = p->gopLength > 1 ? Round32(frameRate_ / p->gopLength) : Round32(frameRate_ * 0.5);
  gopCounter_ = updatePeriodGops_ / 2 - 1;
  lastUpdateFrame_ = 0;
  updateIntervalFrames_ = p->anchorDistance + Round32(frameRate_);

  if (mode_ == 1) {
    // An average below 2 counts as unset and takes the peak rate.
    if (p->averageBitRate < 2) p->averageBitRate = p->bitRate;
    SetBitRate(p, p->averageBitRate);
  }
  UpdateModel(p);

  bShare_ = 0.5;
  // Starting guesses per macroblock, used until EndPicture has measured pictures to replace them.
  complexity_[kI] = 1600.0 * mbCount_;
  complexity_[kP] = 1500.0 * mbCount_;
  complexity_[kB] = 1000.0 * mbCount_;
  pictureIntraCost_ = 1600.0 * mbCount_;
  motionMeasure_ = 400;
  intraBitsRatio_ = 0;
  avgIntraCostPerMb_ = 1600;
  costEstimate_[kI] = 1600.0 * mbCount_;
  costEstimate_[kP] = 1200.0 * mbCount_;
  costEstimate_[kB] = 800.0 * mbCount_;
  rowAdjusted_ = false;
  busyP_ = false;
  headerBits_ = format_ == 0 ? 72 : format_ == 3 ? 80 : 144;
  pictureScale_ = modelScale_;
  return true;
}

// Sets the average rate, between 32000 and the peak, and derives the first variable-rate scale and
// the strength of the error control from it. The lower limit is applied last and wins over a
// smaller peak. The accumulated error starts again from zero.
void RateController::SetBitRate(EncoderParams* p, int32_t rate) {
  rate = std::max(std::min(rate, p->bitRate), 32000);
  if (mode_ == 0) {
    // A bit-rate change turns a constant-rate stream into a variable-rate one.
    mode_ = 1;
    p->rateMode = 1;
  }
  const double samples =
      static_cast<double>(p->derived.codedWidth) * p->derived.codedHeight * frameRate_;
  p->averageBitRate = rate;
  p->derived.samplesPerBit = samples / rate;
  avgBitRate_ = rate;
  // Bits per luma sample, at least 0.1: 4 Mbit/s for 720x576 at 25 pictures a second is about
  // 0.386.
  double s = std::max(rate / NonZero(samples, 1), 0.1);
  if (rate >= 0.95 * bitRate_) {
    s = std::min(s, 4.0);
    double v = std::min((format_ <= 2 ? 4.0 : 3.0) / s, 8.0);
    v = v < 2 ? std::max(2 * v, 2.0) : std::max(v, 4.0);
    vbrScale_ = v;
    // An average this close to the peak has nothing to save up, so the gain of 0 turns off the
    // error feedback, and the equal limits pin the error to 0.
    vbrGain_ = 0;
    vbrErrorMin_ = vbrErrorMax_ = 0;
  } else {
    avgBitsPerPicture_ = rate / frameRate_;
    const double h = std::max(vbvSize_ / 2.0, std::min<double>(rate, bitRate_ - rate));
    // The error times this gain is the control signal used elsewhere, and it reaches 1 at ten
    // times h. With an average of 4 Mbit/s and a peak of 9, h is 4000000, so 1 stands for 40 Mbit,
    // ten seconds of the average.
    vbrGain_ = 1.0 / (10.0 * h);
    const double limit = std::max(100.0 * h, 2.0 * vbvSize_ + 60.0 * bitRate_);
    vbrErrorMax_ = limit;
    vbrErrorMin_ = -limit;
    double k = 3.5;
    double ceiling = 20;
    if (p->gopLength < 2 || p->anchorDistance < 1) {
      k = 5;
      ceiling = 32;
    } else if (format_ <= 2) {
      k = 4;
      ceiling = 24;
    }
    // With k = 4 and s = 0.386 this is about 9.87, which rounds to a starting scale of 10.
    vbrScale_ = Clamp(std::nearbyint(k / s - 0.5), 4, ceiling);
  }
  lastUpdateFrame_ = 0;
  bitsAtUpdate_ = 0;
  // UpdateModel may raise this base, and vbrScaleFloor_ starts from it.
  vbrScaleBase_ = vbrScale_;
  vbrError_ = vbrTrend_ = vbrLast_ = 0;
}

// Derives the normal scale and its limits from the bits available per sample, taking the scale as
// inversely proportional to them. b includes allowances for motion search and coding tools, while
// b0 leaves most of them out and serves the low-fill scale and the ceiling.
void RateController::UpdateModel(EncoderParams* p) {
  double b0 = 1.0 / NonZero(p->derived.samplesPerBit, 1e-9);
  double b = b0;
  const int32_t n = p->gopLength;
  const int32_t m = p->anchorDistance;
  if (n > 1 && b0 < 0.4 && p->motionIP[2] == 0) {
    b = b0 + 0.01;
    if (p->motionIP[5]) b += 0.01;
    if (m > 1) {
      b += 0.01;
      if (p->motionB[5]) b += 0.01;
    }
  }
  if (format_ > 2 && p->derived.advancedClass) b *= 1.1;
  if (p->progressiveSequence == 0 && p->fieldMode == 0) {
    b *= 0.9;
    b0 *= 0.9;
  }
  b = NonZero(b, 1e-9);
  b0 = NonZero(b0, 1e-9);
  double k = format_ <= 2 ? 5.0 : format_ == 3 ? 4.5 : 4.275;
  if (n > 0 && m > 0) {
    k *= 0.9;
    if (p->progressiveSequence || p->fieldMode) k *= 0.9;
  }
  // With k = 4.5 and both b and b0 at 0.45 the model scale is 10, the floor 6, the low-fill scale
  // 12 and the ceiling 20.
  modelScale_ = Clamp(k / b, 4, 40);
  double floor = std::min(0.6 * k / b, modelScale_ - 2);
  floor = 2 * std::nearbyint(floor / 2);
  floor = std::max(floor, b0 >= 1 ? 2.0 : 4.0);
  scaleFloor_ = std::min(floor, 12.0);
  scaleLowFill_ = Clamp(std::nearbyint(1.1 * k / b0 + 1), 8, 16);
  scaleCeiling_ = Clamp(2 * std::nearbyint((1.8 * k / b0 + 2) / 2), 12, 40);
  // UpdateComplexity moves the working ceiling and floor and returns to the saved copies, so these
  // must hold the model's own values.
  savedScaleCeiling_ = scaleCeiling_;
  lastScale_ = modelScale_;
  if (n > 1 && m > 0 && p->motionIP[2] == 0 && p->motionIP[5]) {
    scaleFloor_ = std::min(scaleFloor_, 8.0);
    if (format_ > 2 && p->derived.advancedClass) scaleLowFill_ = std::min(scaleLowFill_, 12.0);
  }
  if (vbrGain_ > 0) vbrScaleBase_ = std::max(vbrScaleBase_, scaleFloor_ + 2);
  vbrScaleFloor_ = vbrScaleBase_;
  savedScaleFloor_ = scaleFloor_;
}

// Starts a GOP with its planned picture counts and clears the coded counts, from which PlanPicture
// measures the progress. In variable-rate mode it also triggers the periodic update of the scale
// limits.
void RateController::BeginGop(EncodeFrame* frame, int32_t pCount, int32_t bCount) {
  gopCount_[0] = 1;
  gopCount_[1] = pCount;
  gopCount_[2] = bCount;
  codedCount_[kI] = codedCount_[kP] = codedCount_[kB] = 0;
  if (mode_ == 1) {
    if (++gopCounter_ >= updatePeriodGops_) {
      UpdateComplexity(frame);
      gopCounter_ = 0;
    }
  }
}

// Moves the floor and ceiling of the scale by the variable-rate error; the complexity_ values are
// not touched. x is the scaled error, positive when too many bits have been spent.
void RateController::UpdateComplexity(EncodeFrame* frame) {
  if (vbrGain_ > 0) {
    const double x = vbrGain_ * vbrError_;
    const double dx = x - vbrTrend_;
    double q = vbrScaleBase_;
    if (x >= -8) {
      scaleFloor_ = savedScaleFloor_;
    } else {
      // Far under budget, the saved-up bits are gradually written off, by up to one per cent an
      // update, so that an easy stretch does not count forever.
      vbrError_ += std::min(-0.01 * vbrError_, 0.25 * std::min(bitRate_ - avgBitRate_, avgBitRate_));
      double f = std::min(savedScaleFloor_, 4.0);
      f = std::max(f, savedScaleFloor_ / 2);
      f = std::max(f, savedScaleFloor_ - 4);
      // Between x = -8 and -10 the floor slides down to its lowest value. A saved floor of 12
      // gives f = 8, and x = -9 lands halfway at 10.
      if (x > -10) f = (0.5 * x + 5) * (savedScaleFloor_ - f) + f;
      scaleFloor_ = f;
    }
    // Ten seconds of the average too many hold the floor at least at the base quantiser, or at
    // the low-fill one when that is coarser; within that the model's floor bounds it, and while
    // the stream is under budget not even that: the average asked for is used, down to the
    // finest quantiser, and the planning's own floor follows.
    if (x >= 1) {
      q = std::max(scaleLowFill_, vbrScaleBase_);
    } else if (x >= 0) {
      q = scaleFloor_;
    } else {
      q = kFinestScale;
    }
    // The floor follows the rate written since the last update: bits go roughly with the
    // inverse of the quantiser, so the square root of the miss moves it about half way, aiming
    // at the average plus a repayment of the accumulated error over a few seconds. Fixed steps
    // of one or two per cent an update, held at the base quantiser until ten seconds of the
    // average were missing, left material that wants another quantiser than the rate's first
    // guess far from the average for minutes.
    const double measured = MeasuredRateSinceUpdate(frame);
    if (measured > 0) {
      // With an average of 4 Mbit/s and 6 Mbit overspent, the wanted rate is 3 Mbit/s. A measured
      // 4 Mbit/s then multiplies the floor by sqrt(4 / 3), about 1.15.
      const double wanted = Clamp(avgBitRate_ - vbrError_ / kVbrRepaySeconds, 0.5 * avgBitRate_,
                                  std::min(bitRate_, 1.5 * avgBitRate_));
      vbrScaleFloor_ *= Clamp(std::sqrt(measured / wanted), kVbrStepDown, kVbrStepUp);
    }
    // Over budget the same holds the other way: material that costs more than the average
    // even at the model's ceiling may go up to the coarsest quantiser of the format.
    const double ceiling = x > 0 ? CoarsestScale() : savedScaleCeiling_;
    // The ceiling is applied last, so it wins when q lies above it. scaleCeiling_ then follows the
    // floor upwards, because PlanPicture clamps vbrScale_ to it.
    vbrScaleFloor_ = std::min(std::max(vbrScaleFloor_, q), ceiling);
    scaleCeiling_ = std::max(savedScaleCeiling_, vbrScaleFloor_);
    if (x < 0) scaleFloor_ = std::min(scaleFloor_, vbrScaleFloor_);
    vbrTrend_ += 0.25 * dx;
    vbrLast_ = x;
  }
  // The measuring marks move in any case, so the next rate covers only the pictures from here on.
  lastUpdateFrame_ = frame->frameNumber;
  bitsAtUpdate_ = totalBits_;
}

// These are the largest scales that SelectScaleTables can set for the same formats.
double RateController::CoarsestScale() const {
  if (format_ == 1 || format_ == 2) return 112;
  return format_ == 5 ? 94 : 62;
}

double RateController::MeasuredRateSinceUpdate(const EncodeFrame* frame) const {
  const int32_t pictures = frame->frameNumber - lastUpdateFrame_;
  // Returning 0 tells the caller there is no measurement, and it leaves the floor's step out.
  if (pictures < 1) return 0;
  return static_cast<double>(totalBits_ - bitsAtUpdate_) * frameRate_ / pictures;
}

// Picks the scale table for the planned scale and clamps the scale to its range. Null tables mean
// the linear scale, where RowQuantiser uses even values up to 62. It must follow the last change
// of pictureScale_, since the choice depends on it.
void RateController::SelectScaleTables(EncodeFrame* frame) {
  maxScale_ = 62;
  scaleToCode_ = nullptr;
  codeToScale_ = nullptr;
  frame->qScaleType = 0;
  // A fixed odd scale cannot be expressed on the linear scale of even steps.
  const bool fixedOdd = mode_ < 0 && ((-mode_) & 1);
  if ((format_ == 1 || format_ == 2) && (pictureScale_ > 30 || fixedOdd)) {
    frame->qScaleType = 1;
    maxScale_ = 112;
    scaleToCode_ = kNonLinearScaleToCode;
    codeToScale_ = kNonLinearQuantiserScale;
  } else if (format_ == 5) {
    maxScale_ = 94;
    scaleToCode_ = kH264ScaleToQp;
    codeToScale_ = kH264QpToScale;
  }
  pictureScale_ = Clamp(pictureScale_, 2, maxScale_);
}

// Chooses the intra VLC table, the scan and the intra DC precision. It reads pictureScale_ and
// therefore runs after SelectScaleTables has clamped it.
void RateController::ChooseCodingElements(EncodeFrame* f, double cost, double fill) {
  const MotionStatistics& s = f->motion;
  const int32_t t = f->pictureType;
  f->intraVlcFormat = 0;
  if ((format_ == 1 || format_ == 2) && pictureScale_ < 50) {
    if (rowMode_ == 0) {
      // Compares the average cost of intra macroblocks with 160 times the scale: at scale 10 the
      // average must be above 1600. Without intra macroblocks and their cost, the test fails.
      if (static_cast<double>(s.intraCount) * pictureScale_ * 160 < s.intraChosenCostSum)
        f->intraVlcFormat = 1;
    } else {
      const double factor = t == kP ? 0.9 : t == kB ? 0.81 : 1.0;
      // With interleaved rows the intra cost comes from the last coded picture, because EndPicture
      // sets it there.
      if (mbCount_ * pictureScale_ * 170 < pictureIntraCost_ * factor) f->intraVlcFormat = 1;
    }
  }
  f->alternateScan = 0;
  if (f->progressiveFrame == 0 && params_->progressiveSequence == 0 && f->fieldSelection <= 0) {
    f->alternateScan = 1;
    if (rowMode_ == 0) {
      if (t == kI) {
        if (10.0 * s.fieldMeasure2 < 4.0 * s.intraCostSum && s.fieldMeasure1 <= mbCount_ / 4 &&
            cost / mbCount_ < 3000 - pictureScale_)
          f->alternateScan = 0;
      } else if (s.fieldMeasure1 == 0 && 128.0 * s.fieldMeasure2 < s.intraCostSum) {
        // A reference with strong field structure, or one that used the alternate scan itself,
        // keeps the alternate scan for this picture.
        bool refKeeps = false;
        for (const EncodeFrame* r : {f->forwardRef, f->backwardRef}) {
          if (r && (128.0 * r->motion.fieldMeasure2 >= r->motion.intraCostSum || r->alternateScan == 1))
            refKeeps = true;
        }
        if (!refKeeps) f->alternateScan = 0;
      }
    }
  }
  f->intraDcPrecision = 0;
  // More DC precision is kept for fine scales with a well-filled buffer or a fixed quantiser, and
  // for low intra cost: below 1000 per intra macroblock gives 1, and below 100 with a scale under
  // 3 gives 2.
  if (format_ == 1 && (t != kB || pictureScale_ < scaleFloor_) && (fill >= 0.75 || mode_ < 0) &&
      pictureScale_ < 5 && (mode_ != 1 || vbrLast_ <= 0.1)) {
    if (s.intraChosenCostSum < 1000.0 * s.intraCount) {
      f->intraDcPrecision = 1;
      if (s.intraChosenCostSum < 100.0 * s.intraCount && pictureScale_ < 3) f->intraDcPrecision = 2;
    }
  }
}

// Plans one picture: the cost divided by a bit target gives a first scale, which buffer fill,
// floors, content and references then correct in turn. The order matters because each step starts
// from the scale left by the one before. It relies on CheckVbv having set the fullness and moved
// decodeTime_ to the next picture.
void RateController::PlanPicture(EncodeFrame* f) {
  const int32_t t = f->pictureType >= 1 && f->pictureType <= 3 ? f->pictureType : kI;
  const MotionStatistics& s = f->motion;
  const bool vbr = mode_ == 1;
  const int32_t n = params_->gopLength;
  const int32_t m = params_->anchorDistance;
  // A GOP longer than the interval would otherwise delay the variable-rate update until its end.
  if (vbr && f->frameNumber - lastUpdateFrame_ >= updateIntervalFrames_) UpdateComplexity(f);
  pictureType_ = t;

  // 2. Costs.
  double c;
  if (rowMode_ == 0) {
    // A sum below 1 means there are no statistics, and the running average per macroblock takes
    // its place.
    pictureIntraCost_ = s.intraCostSum >= 1 ? s.intraCostSum + 1.0
                                            : std::trunc(mbCount_ * avgIntraCostPerMb_);
    c = s.chosenCostSum >= 1 ? s.chosenCostSum + 1.0 : pictureIntraCost_;
    motionMeasure_ = std::min(4.0 * s.smallestRowSum1, static_cast<double>(s.smallestRowSum2)) / mbWidth_;
    // Only a P picture changes this here, so the pictures up to the next P inherit it.
    if (t == kP) busyP_ = s.intraCount > mbCount_ / 2;
  } else {
    // With interleaved rows the cost is the one EndPicture stored for the last picture of this
    // type.
    c = costEstimate_[t];
    busyP_ = false;
  }
  c = std::min(c, pictureIntraCost_);
  double* x = complexity_;
  if (intraBitsRatio_ > 0) x[kI] = intraBitsRatio_ * pictureIntraCost_;

  // 3. Progress through the GOP.
  const int32_t* g = gopCount_;
  const double nGop = std::max(g[0] + g[1] + g[2], 1);
  const double sumX = NonZero(g[0] * x[kI] + g[1] * x[kP] + g[2] * x[kB], 1);
  const double delta =
      (codedCount_[kI] * x[kI] + codedCount_[kP] * x[kP] + codedCount_[kB] * x[kB] + x[t] - c) / sumX -
      (codedCount_[kI] + codedCount_[kP] + codedCount_[kB]) / nGop;

  // 4. Fill.
  double fill = vbvFullness_ / vbvSize_;
  double b = bitsPerPicture_;
  if (vbr && vbrError_ > 0) {
    const double r = vbrGain_ * vbrError_;
    if (r >= 1) {
      // Between r = 1 and 2 the bits per picture slide from the peak rate to the average; r = 1.5
      // is halfway. From 3 on, the excess is also taken off the fill, as if the buffer were
      // emptier.
      b = r < 2 ? (r - 1) * (avgBitsPerPicture_ - bitsPerPicture_) + bitsPerPicture_ : avgBitsPerPicture_;
      if (r >= 3) fill = (vbvFullness_ - (r - 3) / vbrGain_) / vbvSize_;
    }
  }
  fill = Clamp(fill, 0, 1);

  // 5. Target fill.
  double target = std::max({1.25 * fill, fill + (t == kB ? 0.2 : 0.1), fillFloor_});
  // The usual limit is three quarters full, but when the model already works at its floor the
  // buffer may be aimed at 0.9.
  if (target > 0.75) target = modelScale_ <= scaleFloor_ + 0.5 ? std::min(target, 0.9) : 0.75;
  if (format_ == 4) target = (target + 1) / 2;

  // 6-7. Bits per unit of complexity, raw target. The denominator is kept away from zero: the
  // GOP's progress can make it vanish.
  const double denominator = NonZero(twiceFrameRate_ - nGop * delta, 1);
  const double beta =
      ((nGop * b * delta + (fill - target) * vbvSize_) / denominator + b) * nGop / sumX;
  // twiceFrameRate_ in beta spreads the gap to the target fill over about two seconds of pictures.
  // A picture costlier than its type's complexity is charged just the mean of the two.
  double targetBits = std::trunc(beta * std::min(c, (c + x[t]) / 2));
  if (busyP_) targetBits = std::trunc(beta * x[kI]);

  // 8. VBV bounds.
  minPictureBits_ = ToInt64(std::ceil((decodeTime_ - prevDecodeTime_) * bitRate_ / 360000.0 -
                                      (vbvSize_ - vbvFullness_))) +
                    (Round64(bitRate_) >> 15) + 32;
  // Bits held back for each macroblock still to come: 112 under the hard limit, and 32 or 64 more
  // under the soft one. AddMacroblockBits gives them back one macroblock at a time, so after the
  // last one both limits meet at the fullness less the header bits.
  hardReserve_ = 112;
  hardLimit_ = ToInt32(Round64(vbvFullness_) - 112LL * mbCount_ - headerBits_);
  softReserve_ = 112 + (t == kI ? 64 : 32);
  softLimit_ = hardLimit_ - (softReserve_ - 112) * mbCount_;

  // 9. Target within the buffer and a sane range.
  targetBits -= static_cast<double>(PictureBits());
  // Keeps the target between an eighth and eight times the average picture. The lower bounds come
  // last, so the division of the cost by the target stays finite even with an empty buffer.
  targetBits = std::min(targetBits, std::nearbyint(vbvFullness_));
  targetBits = std::min(targetBits, std::nearbyint(8 * bitsPerPicture_));
  targetBits = std::max(targetBits, std::nearbyint(bitsPerPicture_ / 8));
  targetBits = std::max(targetBits, 1.0);

  // 10.
  pictureScale_ = c / targetBits;
  double u = pictureIntraCost_ / mbCount_;

  // 11. VBR floor.
  if (vbr) {
    // The weight is zero at an intra cost of 1600 per macroblock and stays within about 0.175
    // either way, so costly pictures get a coarser scale. The next lines fade out whichever sign
    // would make the present error grow.
    double w = std::log10(Clamp(u / 1600, 0.2, 5)) / 4;
    if (w < 0 && vbrLast_ > 0) w = vbrLast_ >= 1 ? 0 : (1 - vbrLast_) * w;
    if (w > 0 && vbrLast_ < 0) w = vbrLast_ <= -1 ? 0 : (1 + vbrLast_) * w;
    vbrScale_ = (1 + w) * vbrScaleFloor_;
    double floor = scaleFloor_;
    if (!f->duplicate && n > 1 && m > 1 && params_->motionIP[2] == 0 && t != kB && floor > 4 &&
        vbrLast_ < 0 && bShare_ < 1) {
      double k = (t == kI ? 0.5 : 0.25) * (1 - bShare_);
      if (vbrLast_ > -1) k = -k * vbrLast_;
      floor = std::max((1 - k) * floor, 4.0);
    }
    vbrScale_ = Clamp(std::max(vbrScale_, floor), 2, scaleCeiling_);
  }

  // 12.
  f->coding.bufferFill = static_cast<float>(fill);
  f->coding.intraCostPerMb = static_cast<float>(u);
  f->coding.chosenCostPerMb = static_cast<float>(c / mbCount_);
  u = std::max(u, 256.0);
  // A slow and a fast average of the fill: the slow one being higher means the buffer is draining.
  // A drop from 0.75 to 0.55 gives 0.73 and 0.65.
  fillSlow_ += 0.1 * (fill - fillSlow_);
  fillFast_ += 0.5 * (fill - fillFast_);
  pictureScale_ = std::min(pictureScale_, 1000.0);

  // 13. Fill response.
  const double q = modelScale_;
  // Below 0.7 the model scale is corrected by that trend. For 0.73 and 0.65 at fill 0.55, d is
  // 1.55 * 0.08 * 0.75, about 0.09, so the scale becomes at least 1.09 q.
  if (fill <= 0.7) {
    double d = (fill + 1) * (fillSlow_ - fillFast_);
    if (d > 0) {
      d *= 1.3 - fill;
    } else {
      d = (fill >= fillFloor_ / 2 && (fill >= fillFloor_ || t != kI)) ? 5 * d : 0;
    }
    d = Clamp(d, -0.25, 0.2);
    const double qd = (1 + d) * q;
    if (qd > pictureScale_) {
      pictureScale_ = qd;
    } else if (fill > 0.3) {
      // A plan coarser than qd is drawn back towards it, by 0.8 of the gap at fill 0.7 and less as
      // the buffer empties, down to nothing at 0.3.
      pictureScale_ += (qd - pictureScale_) * 2 * (fill - 0.3);
    }
    if (t == kB) {
      // B pictures take the larger part of the saving: at fill 0.35 the scale grows by a tenth,
      // then by the fixed steps below.
      if (fill < 0.4) pictureScale_ *= 1.8 - 2 * fill;
      if (fill < 0.6) pictureScale_ += 1;
      if (fill < fillFloor_) pictureScale_ += 0.5;
    }
  } else {
    // A fuller buffer lowers the ceiling: q at fill 0.75, three quarters of q when full. Over the
    // average budget, that generosity is withheld.
    const double ceiling = (vbr && vbrGain_ * vbrError_ > 1) ? 1.01 * q : (1.75 - fill) * q;
    pictureScale_ = std::min(pictureScale_, ceiling);
    if (fill > 0.85 && u < avgIntraCostPerMb_ + 1 && fillSlow_ < fillFast_ && lastScale_ < pictureScale_)
      pictureScale_ = lastScale_;
    if (pictureScale_ < scaleFloor_ && pictureScale_ < 0.9 * lastScale_) pictureScale_ = 0.9 * lastScale_;
  }

  // 14. Lower bounds.
  if (pictureScale_ < scaleFloor_) {
    if (fill < 0.9 || scaleFloor_ < lastScale_) {
      pictureScale_ = scaleFloor_;
    } else {
      // Above 0.9 the floor gives way gradually: at fill 0.95, a scale of 4 under a floor of 6
      // moves halfway, to 5.
      pictureScale_ += 10 * (1 - fill) * (scaleFloor_ - pictureScale_);
      if (q <= scaleFloor_ && pictureScale_ < 0.8 * q) pictureScale_ = 0.8 * q;
    }
  }
  if (pictureScale_ < scaleLowFill_) {
    if (fill < 0.6) {
      pictureScale_ = scaleLowFill_;
    } else if (fill < 0.75) {
      // The pull towards the low-fill scale covers 0.9 of the gap at fill 0.6 and fades out at
      // 0.75.
      pictureScale_ += 6 * (0.75 - fill) * (scaleLowFill_ - pictureScale_);
    }
  }

  // 15. A harder picture than usual.
  if (u > avgIntraCostPerMb_ + 200) {
    // With an average of 1600, a picture at 2550 has rho = 1.5. If its chosen cost is half the
    // intra cost at constant rate, kappa is 0.3 and the scale becomes at least 1.15 times base.
    double rho = u / (avgIntraCostPerMb_ + 100);
    if (rho > 1 + fill / 4) {
      double kappa = 0.6 * c / pictureIntraCost_;
      if (vbr) kappa *= avgBitRate_ / bitRate_;
      double base = q;
      if (mode_ != 0 && q < vbrScale_ + 2) {
        base = std::min(q, avgIntraCostPerMb_ / 1600 * q);
        kappa *= 1 - 0.2 * fill;
      }
      rho = std::min((rho - 1) * kappa + 1, 8.0);
      pictureScale_ = std::max(pictureScale_, rho * base);
    }
  }

  // 16. Cost floor.
  double tau = std::max((c + 1) * costRatio_ / (pictureIntraCost_ + 1), 2.0);
  // An emptier buffer raises the floor by the inverse of the fill, held at fourfold from a quarter
  // full downwards.
  tau = fill <= 0.25 ? 4 * tau : tau / NonZero(fill, 1e-6);
  if (u > 2500) tau *= 0.0004 * u;
  if (pictureScale_ < tau) {
    double floorTau = tau;
    // Easy pictures get a lower floor: half a tau plus a share that reaches the full tau at 1600;
    // at 800 it is 0.75 tau.
    if (u < 1600) floorTau = (0.0003125 * u + 0.5) * tau;
    pictureScale_ = std::max(pictureScale_, floorTau);
  }

  // 17. Motion.
  const bool motionTest = mode_ != 0 || fill < 0.9;
  if (motionTest && motionMeasure_ > 1000) {
    double gain = motionMeasure_ >= 3000 ? 3 : motionMeasure_ / 1000;
    const double h = mode_ != 0 ? 0.9 : 0.75;
    // Above h the extra gain fades linearly as the buffer fills.
    if (fill > h) gain = (gain - 1) * (1 - 6 * (fill - h)) + 1;
    double v = u / std::max(avgIntraCostPerMb_, 1600.0) * q;
    v = std::min({v, pictureScale_ / 2, scaleLowFill_});
    v = std::max(v, scaleFloor_);
    const double tauShare = (t == kI && n > 1) ? 0.4 : (t == kP && m > 1) ? 0.6 : 0.8;
    v = std::max(v, tauShare * tau);
    pictureScale_ = std::max(pictureScale_, gain * v);
  }

  // 18. B pictures stay at least as coarse as their references.
  if (t == kB && motionTest) {
    const EncodeFrame* fw = f->forwardRef;
    const EncodeFrame* bw = f->backwardRef;
    double r = pictureScale_;
    if (fw && bw) {
      r = (fw->coding.pictureQuant + bw->coding.pictureQuant) / 2.0;
    } else if (fw) {
      r = fw->coding.pictureQuant;
    } else if (bw) {
      r = bw->coding.pictureQuant;
    }
    pictureScale_ = std::max(pictureScale_, r);
  }

  // 19.
  if (!f->duplicate) {
    if (n < 2 || m < 2 || params_->motionIP[2]) {
      if (n > 4 && m == 1 && u < 5000 && t == kI && pictureScale_ > 4 && pictureScale_ > scaleFloor_ &&
          pictureScale_ > q && fill > 0.5) {
        pictureScale_ += 0.75 * fill * (q - pictureScale_);
        pictureScale_ = std::max({pictureScale_, 4.0, scaleFloor_});
      }
    } else if (t != kB && bShare_ < 0.75 && pictureScale_ > 4) {
      // Reference pictures are refined when B pictures are cheap. With bShare_ = 0.35, m = 3 and
      // fill 0.75 the scale is multiplied by 0.865.
      pictureScale_ = std::max((1 - 0.15 * (0.75 - bShare_) * m * fill) * pictureScale_, 4.0);
    }
    if (t == kB) bShare_ = std::min(bShare_ + 0.25 * ((c + 100) / (pictureIntraCost_ + 100) - bShare_), 1.0);
  }

  // 20. The first picture.
  if (f->frameNumber == 0 && t == kI && pictureScale_ > scaleLowFill_)
    pictureScale_ = std::max(pictureScale_ / 2, scaleLowFill_);

  // 21.
  if (mode_ < 0) {
    // A negative mode carries the fixed scale itself and overrides the whole plan above.
    pictureScale_ = -mode_;
  } else if (vbr) {
    pictureScale_ = std::max(pictureScale_, vbrScale_);
  }

  // 22-25. Scale tables and picture coding elements.
  SelectScaleTables(f);
  ChooseCodingElements(f, c, fill);

  // 26.
  mbSlope_ = static_cast<float>(params_->rateFactor / NonZero(7000 - (t == kB ? 40 : 20) * pictureScale_, 1));
  f->coding.pictureQuant = static_cast<float>(pictureScale_);
  f->coding.vbrPosition = static_cast<float>(vbrGain_ * vbrError_);
  f->coding.vbrQuant = static_cast<float>(vbrScale_);

  // 27.
  if (!f->duplicate) {
    // The first picture sets the average outright; later ones move it by a tenth of the
    // difference.
    avgIntraCostPerMb_ = f->frameNumber == 0 ? u : avgIntraCostPerMb_ + 0.1 * (u - avgIntraCostPerMb_);
  }

  // 28. Row tracks.
  int64_t least = 0;
  // least is the bit count below which the picture counts as too cheap. Spread over the rows it
  // becomes the low track, under which RowQuantiser goes finer.
  if (f->frameNumber == 0 && t == kI) {
    least = Round64(avgBitsPerPicture_);
  } else {
    const int64_t s2 = 2LL * mbCount_ + minPictureBits_;
    if (mode_ == 0 && s2 > 0) {
      least = s2 + ((t != kB && m > 1) ? 4LL * mbCount_ : 0);
    } else if (vbr && vbrLast_ < 0.5 && fill >= 0.99) {
      const double k = (t == kB || m < 2) ? 0.25 : 0.5;
      least = vbrLast_ <= -1 ? Round64(k * avgBitsPerPicture_ / 2) : Round64(-vbrLast_ * k * avgBitsPerPicture_);
      least = std::min<int64_t>(least, hardLimit_ / 4);
    }
  }
  least = std::min<int64_t>(least, hardLimit_);
  lowStep_ = ToInt32(Round64(static_cast<double>(least) / mbHeight_) + 8);
  lowTrack_ = 0;
  // The high track starts near the soft limit and rises by highStep_ with each row, so
  // overspending is caught early as well as at the end.
  highTrack_ = std::max(softLimit_ - (t == kI ? 40 : 16) * mbCount_, 1024);
  highStep_ = (t == kI ? 208 : 156) * mbWidth_;
  if (format_ == 5 && f->progressiveFrame == 0) highStep_ *= 2;

  // 29.
  rowMaxScale_ = std::max(1.1 * pictureScale_ + 2, 0.9 * q);
  rowAdjusted_ = false;
  lastScale_ = pictureScale_;
  // Cleared for this picture; EndPicture derives the scale actually used from the sum and count.
  scaleSum_ = scaleCount_ = codedIntraCost_ = 0;
}

// Learns from the finished picture, pads it if it was too small and updates the bit total and the
// variable-rate error. It runs after the picture's last macroblock and before the next CheckVbv,
// which works from totalBits_. Pictures with a nonzero copyMode teach the model nothing but still
// count their bits.
void RateController::EndPicture(EncodeFrame* f) {
  const int32_t t = f->pictureType >= 1 && f->pictureType <= 3 ? f->pictureType : kI;
  const MotionStatistics& s = f->motion;
  if (rowMode_ != 0 && f->copyMode == 0) {
    costEstimate_[t] = s.chosenCostSum + 1.0;
    if (f->frameNumber == 0 && pictureIntraCost_ < s.intraCostSum) {
      // The guesses for P and B pictures shrink by a tenth at most when the first picture turns
      // out costlier than assumed.
      const double r = std::max(pictureIntraCost_ / (s.intraCostSum + 1.0), 0.9);
      costEstimate_[kP] *= r;
      costEstimate_[kB] *= r;
    }
    pictureIntraCost_ = s.intraCostSum + 1.0;
    motionMeasure_ = std::min(4.0 * s.smallestRowSum1, static_cast<double>(s.smallestRowSum2)) / mbWidth_;
    if (f->frameNumber == 0) avgIntraCostPerMb_ = pictureIntraCost_ / mbCount_;
  }
  const double bits = static_cast<double>(PictureBits());
  if (f->copyMode == 0) {
    if (rowAdjusted_ && scaleCount_ > 0) {
      // Once a row left the plan, the mean of the scales used replaces the planned one for the
      // model and for B pictures that refer to this picture.
      pictureScale_ = static_cast<float>(static_cast<double>(scaleSum_) / scaleCount_);
      f->coding.pictureQuant = static_cast<float>(pictureScale_);
    }
    modelScale_ = f->frameNumber == 0 ? pictureScale_ : modelScale_ + 0.1 * (pictureScale_ - modelScale_);
    // Bits times scale, extended to the whole picture when some macroblocks went uncounted: 100000
    // bits at scale 8 with 1000 of 1620 counted give 1296000. With fewer than half counted,
    // nothing is learned from it.
    const double cx = scaleCount_ < 1 ? 0 : mbCount_ * bits * pictureScale_ / scaleCount_;
    if (2 * scaleCount_ >= mbCount_) {
      if (t == kI) {
        const double limit = 500.0 * mbCount_;
        if (pictureIntraCost_ >= limit || intraBitsRatio_ <= 0) {
          intraBitsRatio_ = cx / pictureIntraCost_;
        } else {
          // For a picture with little intra cost the old ratio fills the missing weight, so a tiny
          // divisor cannot throw the estimate off. At half the limit, old and new count equally.
          intraBitsRatio_ = ((limit - pictureIntraCost_) * intraBitsRatio_ + cx) / limit;
        }
      } else {
        const double weight = t == kP ? (busyP_ ? 0.5 : 0.75) : (busyP_ ? 0.25 : 0.5);
        complexity_[t] += (cx - complexity_[t]) * weight;
      }
    }
  }
  int64_t pictureBits = PictureBits();
  // minPictureBits_ is what must leave the buffer so that the bits arriving before the next decode
  // still fit. At 6 Mbit/s and 40 ms, 240000 bits arrive; with room for 200000 the picture needs
  // 40000, plus a margin of 215.
  if (pictureBits < minPictureBits_) {
    // Rounds up to whole bytes: 20 missing bits take 3 bytes.
    const int64_t n = (minPictureBits_ - pictureBits + 7) >> 3;
    if (mode_ == 0 && format_ <= 2) {
      for (int64_t i = 0; i < n; ++i) writer_->PutBits(0, 8);
      stats_[1] += static_cast<int32_t>(n);
    } else {
      // No bytes are written here; CheckVbv adds the count to the arrived bits, so the model stays
      // below overflow.
      virtualStuffing_ += 8 * n;
    }
    pictureBits = PictureBits();
  }
  totalBits_ = writer_->StreamBits();
  ++codedCount_[t];
  if (mode_ == 1) {
    vbrError_ += static_cast<double>(pictureBits) - avgBitsPerPicture_;
    // A repeated field lengthens the display by half a picture and earns half a picture more
    // budget.
    if (f->repeatFirstField) vbrError_ -= avgBitsPerPicture_ / 2;
    vbrError_ = Clamp(vbrError_, vbrErrorMin_, vbrErrorMax_);
  }
}

// Moves the buffer model to the picture about to be coded and returns its vbv_delay. It measures
// the fullness left by the earlier pictures, so it comes after the previous EndPicture and before
// PlanPicture.
int32_t RateController::CheckVbv(EncodeFrame* f) {
  double duration = 90000.0 / frameRate_;
  if (f->repeatFirstField) {
    if (params_->progressiveSequence == 0) {
      duration = 135000.0 / frameRate_;
    } else {
      duration = (f->topFieldFirst ? 270000.0 : 180000.0) / frameRate_;
    }
  }
  double advance = duration;
  if (f->pictureType != kB) {
    // A reference picture is displayed only after the B pictures that follow it in coding order,
    // so the decode clock advances by the duration of the previous reference picture.
    advance = f->frameNumber == 0 ? duration : prevAnchorDuration_;
    prevAnchorDuration_ = duration;
  }
  const double arrived = static_cast<double>(totalBits_ + virtualStuffing_);
  // Negative when the bits written so far exceed what the channel had delivered by the previous
  // picture's decode time, meaning that picture came too late.
  const double underflow = prevDecodeTime_ * bitRate_ / 360000.0 - arrived;
  if (underflow < 0) {
    stats_[0] += 1;
    if (!params_->quiet) {
      EncDebugPrint(
          "vbv_delay underflow (%d bits)! (decoding_time=%.1f, t_EOP=%.1f, frame_number=%d, "
          "avg_q=%.1f/%.1f)\n",
          ToInt32(underflow), decodeTime_ / 360000.0, arrived / bitRate_ * 90000.0, f->frameNumber,
          pictureScale_, modelScale_);
    }
  }
  vbvFullness_ = decodeTime_ * bitRate_ / 360000.0 - arrived;
  int32_t vbvDelay = 0xFFFF;
  if (mode_ == 0) {
    const int64_t now = writer_->StreamBits() + virtualStuffing_;
    // The delay is counted from the end of the 32-bit picture start code, which begins on a byte
    // boundary: position 1001 gives 1008 + 32 = 1040.
    const double a = static_cast<double>(((now + 7) & ~int64_t{7}) + 32);
    int64_t delay = Round64(decodeTime_ / 4.0) - ToInt64(a / bitRate_ * 90000.0);
    if (delay < 0) delay = 0;
    if (delay > kMaxVbvDelay) delay = kMaxVbvDelay;
    vbvDelay = static_cast<int32_t>(delay);
  }
  // The clock moves after the fullness and delay are taken, since both refer to this picture's
  // decode time. At 25 pictures a second it advances by 4 * 3600 = 14400 ticks.
  prevDecodeTime_ = decodeTime_;
  decodeTime_ += Round64(4 * advance);
  if (vbvFullness_ > vbvSize_ && !params_->quiet) EncDebugPrint("vbv_delay overflow!\n");
  return vbvDelay;
}

// Sets the scale of one row and returns its code. The tracks advance by one step per call below
// the first row, so it must be called once for each row, in order.
int32_t RateController::RowQuantiser(MacroblockContext* ctx) {
  const int32_t y = ctx->mbY;
  const int64_t bits = PictureBits();
  double q = pictureScale_;
  if (y > 0) {
    lowTrack_ += lowStep_;
    highTrack_ += highStep_;
    const bool firstHalf = 2 * y < mbHeight_;
    const double x = pictureIntraCost_;
    const double coded = codedIntraCost_;
    // In the first half, overspending is accepted when the coded rows held at least their share of
    // the intra cost: after 9 of 36 rows, a quarter of it. The low track makes the opposite
    // allowance.
    if (bits > highTrack_ && !(firstHalf && y * x <= coded * mbHeight_)) {
      q = std::max(q, rowMaxScale_);
      rowAdjusted_ = true;
    } else if (bits < lowTrack_ && !(firstHalf && coded * mbHeight_ <= y * x)) {
      int32_t c = ScaleToCode(rowScale_);
      if (c > 1) --c;
      q = CodeToScale(c);
      // One code finer can be a small step on coarse scales, so the cut is at least a tenth.
      q = std::min(q, 0.9 * rowScale_);
      q = std::max(q, ((mode_ != 0) && pictureScale_ > 4) ? 4.0 : 2.0);
      rowAdjusted_ = true;
    }
  }
  if (bits > softLimit_) {
    q = maxScale_;
    rowAdjusted_ = true;
  }
  const int32_t n = Round32(128 * q);
  int32_t s;
  int32_t phase;
  int32_t step;
  if (!scaleToCode_) {
    // Approaches a fractional scale by mixing two even ones. For q = 9.5, n is 1216, s is 8 and
    // phase is 192, three quarters of a step.
    s = (n >> 7) & ~1;
    phase = n & 255;
    step = 2;
  } else {
    s = std::min(n >> 7, maxScale_);
    // Where neighbouring scales share a code, a step of 1 would change nothing, so the step is 2.
    if (s + 1 < maxScale_ && scaleToCode_[s] >= scaleToCode_[s + 1]) {
      phase = n & 127;
      step = 2;
    } else {
      phase = 2 * (n & 127);
      step = 1;
    }
  }
  const int32_t t = (mbHeight_ * phase + 256) >> 9;
  // The coarser scale goes to the top and bottom rows and the finer one to the middle. With 36
  // rows and phase 192, t is 14, so 27 rows, three quarters, take it.
  if (y < t || y > mbHeight_ - t) s += step;
  s = std::min(std::max(s, 2), maxScale_);
  if (bits + 63 > hardLimit_) s = maxScale_;
  // MacroblockUpdate scales this unrounded value, so the fraction is not lost there.
  rowQuant_ = static_cast<float>(q);
  if (mode_ < 0) s = std::min(std::max(-mode_, 2), maxScale_);
  rowScale_ = s;
  thresholdBase_ = pictureType_ == kB ? s + 1 : 1;
  ctx->interThreshold = thresholdBase_ + 8 * s;
  ctx->intraFlatThreshold = 8 * s + 32;
  return ScaleToCode(s);
}

// Sets the scale wanted for one macroblock: the row's, made coarser for high activity, or the
// coarsest one once a limit is passed. The activity step reads the records on both sides, so
// inside the row they must already hold their activity.
void RateController::MacroblockUpdate(const MacroblockRecord* r, MacroblockContext* ctx) {
  int32_t s = rowScale_;
  if (mode_ >= 0) {
    const int64_t bits = PictureBits();
    if (bits > hardLimit_ || bits > softLimit_) {
      ctx->budgetExceeded = bits > hardLimit_ ? 1 : 0;
      s = maxScale_;
    } else {
      // Counts the row's scale before the activity correction, so EndPicture averages row scales;
      // macroblocks over a limit stay out.
      scaleSum_ += s;
      ++scaleCount_;
      int32_t a = r->activity;
      if (ctx->mbX > 0 && ctx->mbX + 1 < mbWidth_) a = std::max(a, (r[1].activity + r[-1].activity + 1) >> 1);
      if (a > 1024) {
        // Activity of 1024 is neutral. With a slope of 0.0005, an activity of 1524 and a row value
        // of 10 this is 12.5, which becomes 12 on the linear scale.
        const double x = ((a - 1024) * static_cast<double>(mbSlope_) + 1) * rowQuant_;
        int32_t sp;
        if (scaleToCode_) {
          sp = std::min(std::max(Round32(x), 2), maxScale_);
          // Going through the code and back gives a scale the table really has.
          sp = codeToScale_[scaleToCode_[sp]];
        } else {
          sp = std::min(std::max(2 * Round32(x / 2), 2), maxScale_);
        }
        s = std::max(sp, rowScale_);
      }
      ctx->budgetExceeded = 0;
    }
  }
  ctx->interThreshold = thresholdBase_ + 8 * s;
  ctx->qWanted = ScaleToCode(s);
  // Going finer by a single code is not worth a change, so the quantiser in force stays, except at
  // the row's first macroblock and at the finest codes.
  if (ctx->qWanted > 4 && ctx->qWanted == ctx->qInForce - 1 && ctx->mbX >= 1) ctx->qWanted = ctx->qInForce;
}

// Releases one macroblock's reserve, so it must be called once per coded macroblock. The intra
// cost added here lets RowQuantiser judge how much of the picture's difficulty is done.
void RateController::AddMacroblockBits(const MacroblockRecord* r) {
  codedIntraCost_ += r->intraCost;
  softLimit_ += softReserve_;
  hardLimit_ += hardReserve_;
}

// The model may run outside the buffer's range; the reported value is held between 0 and its size.
int32_t RateController::VbvOccupancy() const {
  const double v = std::min(vbvFullness_, static_cast<double>(vbvSize_));
  return v < 0 ? 0 : ToInt32(v);
}

// Splits the picture scale, raised for average activity above 1024, into a whole quantiser and a
// half step. With addHalf and no raise, 7.25 gives 7 with half = 1, and 6.6 gives 7 with half = 0.
int32_t RateController::Vc1PictureQuantiser(const EncodeFrame* f, bool addHalf, int32_t* half) const {
  const double q0 = pictureScale_;
  const int32_t e = f->motion.activitySum / mbCount_ - 1024;
  const double q = e > 0 ? (e * static_cast<double>(mbSlope_) + 1) * q0 : q0;
  const int32_t n = Round32(128 * (addHalf ? q + 0.5 : q0));
  if (half) *half = Round32((n & 127) / 128.0 + q) - (n >> 7);
  return n >> 7;
}

// Puts the tracks and limits out of reach with zero steps, so RowQuantiser shows just its mixing
// of scales across the rows.
void RateController::SetPlannedPictureForTest(double scale, int32_t mbWidth, int32_t mbHeight,
                                              bool nonLinear, int32_t pictureType) {
  pictureScale_ = scale;
  mbWidth_ = mbWidth;
  mbHeight_ = mbHeight;
  mbCount_ = mbWidth * mbHeight;
  pictureType_ = pictureType;
  scaleToCode_ = nonLinear ? kNonLinearScaleToCode : nullptr;
  codeToScale_ = nonLinear ? kNonLinearQuantiserScale : nullptr;
  maxScale_ = nonLinear ? 112 : 62;
  lowStep_ = highStep_ = 0;
  lowTrack_ = -1000000000;
  highTrack_ = 1000000000;
  softLimit_ = hardLimit_ = 1000000000;
  rowAdjusted_ = false;
}
