// Smooths the time stamps of PCM capture buffers: a buffer's time is the time of its first
// sample by the sample count, plus an offset that follows the stamps but ignores their jitter
// (the median-like third of the four latest offsets).
#pragma once
#include <cstdint>

class TimestampSmoother {
 public:
  explicit TimestampSmoother(int rate = 48000) { Reset(rate); }
  void Reset(int rate);
  // The smoothed start time of a buffer of `frames` input frames stamped start..stop.
  int64_t Smooth(int64_t start, int64_t stop, int64_t frames);
  uint64_t SampleCount() const { return sampleCount_; }

 private:
  int64_t TimeOf(uint64_t frames) const;

  int rate_ = 48000;
  int historyCount_ = 0;
  int historyIndex_ = 0;
  uint64_t sampleCount_ = 0;
  int64_t lastOffset_ = 0;
  int64_t history_[4] = {};
};
