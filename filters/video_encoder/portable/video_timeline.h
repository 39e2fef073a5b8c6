// The time line of the "Video In" samples: each sample's time stamp becomes an input frame
// number and a place on the output time line, with jittery stamps smoothed, late samples
// followed only once they are clearly late, and (for field input) the field parity kept
// alternating. Pure arithmetic; the filter feeds it one sample at a time under its streaming
// lock and does the field pairing with the result.
#pragma once
#include <cstdint>

struct TimelineSample {
  int64_t start = 0;        // the sample's start time, 100 ns
  int64_t mappedStart = 0;  // the same after the Multiplexer's time map (the start itself without one)
  bool hasReferenceClock = false;
  bool mediaTimeValid = false;  // with a clock: the sample's media start is its frame number
  int64_t mediaStart = 0;
  bool discontinuity = false;
  // Field input: the sample's own parity, or -1 when it does not say.
  int32_t parity = -1;
};

struct TimelinePlacement {
  bool accepted = false;     // false: nothing new on the output time line, the sample is ignored
  bool timingError = false;  // ignored after the start was agreed: counted as a timing error
  int64_t frame = 0;         // input frame number f
  int64_t delta = 0;         // f minus the last accepted input frame
  int64_t output = 0;        // output frame number o
  int64_t start = 0;         // the start time after mapping and smoothing
  int32_t parity = 0;        // field input: the parity the pairing takes
  bool jump = false;         // the output skipped while the input did not (statistics)
};

class VideoTimeline {
 public:
  // rate: frames (or, for field input, fields) per second of the input's frame-rate index.
  void Reset(double rate, bool fieldInput, bool fieldIdentitiesValid);

  // Places one sample. startAgreed is false while the common start with the Multiplexer is
  // pending; expectedParity is the pairing's expected parity of the next field.
  TimelinePlacement Place(const TimelineSample& sample, bool startAgreed, int32_t expectedParity);

  // Field positions and times: pos(t) counts field periods (two per frame for frame input),
  // time(p) is its inverse.
  int64_t PositionOf(int64_t time) const;
  int64_t TimeOf(int64_t position) const;

  int64_t outputCounter() const { return outputCounter_; }
  int64_t lastInputFrame() const { return lastInputFrame_; }
  double runningOffset() const { return runningOffset_; }
  int32_t tolerance() const { return tolerance_; }
  int32_t lastParity() const { return lastParity_; }

 private:
  double rate_ = 30000.0 / 1001.0;
  bool fieldInput_ = false;
  bool identitiesValid_ = false;
  int64_t lastInputFrame_ = 0;
  int64_t outputCounter_ = -1;
  double runningOffset_ = 0.0;
  int32_t averagingCounter_ = 0;
  int64_t previousStart_ = 0;
  int64_t previousFrame_ = 0;
  int32_t tolerance_ = 50;  // per mille of a frame period
  int32_t runCounter_ = 0;
  int64_t lastJump_ = -200;
  bool jump_ = false;
  int32_t lastParity_ = 1;
};

// With frame decimation (factor above 1) only every factor-th output picture is coded: of the
// duplicates + 1 pictures an input stands for, from the output field position on, count those
// that fall on the decimated grid; the first of them sets the start time. The last input of
// the stream is always coded, on the next grid place when none of its pictures is on the grid:
// it closes the stream, and the pictures waiting to be coded as B pictures need it.
struct DecimatedSubmission {
  bool encode = false;    // false: none of the pictures is coded
  int32_t duplicates = 0; // pictures to code, minus one
  int64_t start = 0;
};
DecimatedSubmission PlanDecimatedSubmission(int64_t outputFieldPosition, int32_t duplicates, int32_t factor,
                                            int64_t start, double rate, bool fieldInput, bool endOfStream = false);
