#include "filters/video_encoder/portable/video_timeline.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t Rint(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

}  // namespace

void VideoTimeline::Reset(double rate, bool fieldInput, bool fieldIdentitiesValid) {
  *this = VideoTimeline();
  rate_ = rate;
  fieldInput_ = fieldInput;
  identitiesValid_ = fieldIdentitiesValid;
}

int64_t VideoTimeline::PositionOf(int64_t time) const {
  const int64_t p = Rint(rate_ * 1e-7 * static_cast<double>(time));
  return fieldInput_ ? p : 2 * p;
}

int64_t VideoTimeline::TimeOf(int64_t position) const {
  const int64_t t = Rint(static_cast<double>(position) / (rate_ * 1e-7));
  return fieldInput_ ? t : (t >> 1);
}

TimelinePlacement VideoTimeline::Place(const TimelineSample& s, bool startAgreed, int32_t expectedParity) {
  TimelinePlacement out;
  const double r = rate_;

  // Input frame number: never repeats or goes back; follows a late sample only once it is
  // 1.25 frames or more behind its slot, otherwise advances by one.
  int64_t f;
  if (s.hasReferenceClock && s.mediaTimeValid) {
    f = s.mediaStart;
  } else {
    const double x = static_cast<double>(s.start) * r * 1e-7;
    const int64_t lo = Rint(x - 0.75), hi = Rint(x + 0.75);
    const int64_t next = lastInputFrame_ + 1;
    if (next >= lo && next >= hi) {
      f = next;
    } else if (lo > lastInputFrame_) {
      f = lo;
    } else {
      f = Rint(x);
    }
  }
  const int64_t delta = f - lastInputFrame_;
  int64_t start = s.mappedStart;

  // Smoothing of clock-stamped samples: an interval shorter than the tolerance allows is
  // stretched to the minimum; a source that keeps arriving too fast widens the tolerance
  // until smoothing gives up.
  if (s.hasReferenceClock && tolerance_ > 0) {
    const int64_t fd = f - previousFrame_;
    previousFrame_ = f;
    if (f > 1 && averagingCounter_ > 0 && !s.discontinuity) {
      const int64_t period = static_cast<int64_t>(1e7 / r);
      const int64_t minimum = period - static_cast<int64_t>(tolerance_ * 10000.0 / r);
      int64_t dt = start - previousStart_;
      if (fd > 1) dt /= fd;
      if (dt >= minimum) {
        runCounter_ = 0;
      } else {
        dt = std::min<int64_t>(dt + 10000000, minimum);
        if (++runCounter_ > 80 && ++tolerance_ >= 1000) tolerance_ = 0;
      }
      if (fd > 1) dt *= fd;
      start = previousStart_ + dt;
    }
    previousStart_ = start;
  }

  // Running offset between the stamps and the frame numbers, in frames.
  const double e = static_cast<double>(start) * r * 1e-7 - static_cast<double>(f);
  if (averagingCounter_ == 0 || s.discontinuity) {
    runningOffset_ = e;
  } else if (!startAgreed) {
    runningOffset_ = e < runningOffset_ ? e : runningOffset_ + 0.02 * (e - runningOffset_);
  } else {
    runningOffset_ += 0.025 * (e - runningOffset_);
  }
  averagingCounter_ = std::min(averagingCounter_ + 1, 100);

  // Output frame number: keep the input's step while it stays inside the window around the
  // averaged position; a jump is limited to two seconds of frames per sample.
  const int64_t low = std::min(Rint(f + runningOffset_ - 0.2), Rint(f + e));
  const int64_t high = std::max(Rint(f + runningOffset_ + 0.4), Rint(f + e));
  const int64_t q = outputCounter_ + delta;
  int64_t o = (low <= q && q <= high) ? q : Rint(f + runningOffset_);
  o = std::min(o, outputCounter_ + 2 * Rint(r));

  // Field parity: fields must alternate on the output time line.
  int32_t parity = expectedParity;
  if (fieldInput_) {
    if (identitiesValid_ && (s.parity == 0 || s.parity == 1)) parity = s.parity;
    if (startAgreed && identitiesValid_) {
      int64_t d = o - outputCounter_;
      const int64_t same = parity == lastParity_ ? 1 : 0;
      if ((d + same) % 2 != 0) {
        // already consistent
      } else if ((delta + same) % 2 != 0) {
        d = (d > delta && d > 0) ? d - 1 : d + 1;
      } else if (parity != expectedParity) {
        d = d > 1 ? d - 1 : d + 1;
      }
      o = outputCounter_ + d;
    }
  }

  // Jump statistics: the output skipping while the input did not.
  if (!startAgreed) {
    jump_ = true;
  } else if (delta != 1) {
    jump_ = false;
  } else if (o - outputCounter_ > 1) {
    jump_ = o - lastJump_ >= (fieldInput_ ? 200 : 100);
    lastJump_ = o;
  }

  out.frame = f;
  out.delta = delta;
  out.output = o;
  out.start = start;
  out.parity = parity;
  out.jump = jump_;
  if (o <= outputCounter_) {
    out.timingError = startAgreed;
    return out;
  }
  out.accepted = true;
  lastInputFrame_ = f;
  outputCounter_ = o;
  lastParity_ = parity;
  return out;
}

DecimatedSubmission PlanDecimatedSubmission(int64_t outputFieldPosition, int32_t duplicates, int32_t factor,
                                            int64_t start, double rate, bool fieldInput, bool endOfStream) {
  DecimatedSubmission plan;
  plan.start = start;
  if (factor <= 1) {
    plan.encode = true;
    plan.duplicates = duplicates;
    return plan;
  }
  const int64_t picturePeriod = Rint((fieldInput ? 2e7 : 1e7) / rate);
  const uint32_t position = static_cast<uint32_t>(outputFieldPosition);
  int32_t count = 0;
  for (int32_t i = 0; i <= duplicates; ++i) {
    if (((position + 2u * static_cast<uint32_t>(i)) >> 1) % static_cast<uint32_t>(factor) == 0) {
      ++count;
    } else if (count == 0) {
      plan.start += picturePeriod;
    }
  }
  plan.encode = count > 0;
  plan.duplicates = count > 0 ? count - 1 : 0;
  if (!plan.encode && endOfStream) {
    // The grid place after the pictures: plan.start already stands one picture past them.
    uint32_t i = static_cast<uint32_t>(duplicates) + 1;
    while (((position + 2u * i) >> 1) % static_cast<uint32_t>(factor) != 0) {
      ++i;
      plan.start += picturePeriod;
    }
    plan.encode = true;
    return plan;
  }
  if (!plan.encode) plan.start = start;
  return plan;
}
