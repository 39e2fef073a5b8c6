// Output times of coded audio frames, tied to the sample count: frame k of a stream starts at
// origin + floor(k x samples per frame x 10^7 / rate) (100 ns units), which is the sum of the
// per-frame durations with their remainders carried. A frame that was dropped still advances
// the count, so a delivery failure never shifts the times of later frames.
#pragma once
#include <cstdint>

class AudioFrameClock {
 public:
  void Reset(int samplesPerChannel, int rate, int64_t origin) {
    samplesPerChannel_ = samplesPerChannel;
    rate_ = rate;
    origin_ = origin;
    frames_ = 0;
  }
  // Start and stop of frame k.
  int64_t FrameStart(uint64_t k) const {
    return origin_ + static_cast<int64_t>(k * uint64_t(samplesPerChannel_) * 10000000u / uint64_t(rate_));
  }
  int64_t FrameStop(uint64_t k) const { return FrameStart(k + 1); }
  // The frame the next Deliver belongs to; Advance after every frame, delivered or dropped.
  uint64_t NextFrame() const { return frames_; }
  void Advance() { ++frames_; }
  int64_t FrameDuration() const { return static_cast<int64_t>(uint64_t(samplesPerChannel_) * 10000000u / uint64_t(rate_)); }
  uint32_t FrameTimeRemainder() const {
    return static_cast<uint32_t>(uint64_t(samplesPerChannel_) * 10000000u % uint64_t(rate_));
  }

 private:
  int samplesPerChannel_ = 1152;
  int rate_ = 48000;
  int64_t origin_ = 0;
  uint64_t frames_ = 0;
};
