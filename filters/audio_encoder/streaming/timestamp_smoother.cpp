/*
 * Turns jittery buffer stamps into steady times by adding a slowly changing offset to the time
 * computed from the frame count. Smooth must see the buffers in order, since each call advances
 * that count and leaves its offset for the next call to compare with.
 */
#include "filters/audio_encoder/streaming/timestamp_smoother.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

void TimestampSmoother::Reset(int rate) {
  rate_ = rate > 0 ? rate : 48000;
  historyCount_ = 0;
  historyIndex_ = 0;
  sampleCount_ = 0;
  lastOffset_ = 0;
  std::fill(std::begin(history_), std::end(history_), 0);
}

int64_t TimestampSmoother::TimeOf(uint64_t frames) const {
  // round(frames x 10^7 / rate), exact in 64 bits for any realistic recording length.
  return static_cast<int64_t>((frames * 10000000u + static_cast<uint64_t>(rate_) / 2) / static_cast<uint64_t>(rate_));
}

int64_t TimestampSmoother::Smooth(int64_t start, int64_t stop, int64_t frames) {
  const uint64_t count = frames > 0 ? static_cast<uint64_t>(frames) : 0;
  const int64_t startOffset = start - TimeOf(sampleCount_);
  const int64_t stopOffset = stop - TimeOf(sampleCount_ + count);
  int64_t offset;
  if (historyCount_ == 0) {
    // For 480 frames at 48000 Hz stamped 400..101000 the offsets are 400 and 1000, so their mean,
    // 700, is taken. A stop offset nearer zero than the start offset is taken alone.
    offset = std::llabs(stopOffset) < std::llabs(startOffset) ? stopOffset : (startOffset + stopOffset) >> 1;
    history_[0] = startOffset;
    history_[1] = offset;
    history_[2] = stopOffset;
    historyCount_ = 3;
    historyIndex_ = 3;
  } else {
    const int64_t candidate =
        std::llabs(stopOffset - lastOffset_) < std::llabs(startOffset - lastOffset_) ? stopOffset : startOffset;
    history_[historyIndex_] = candidate;
    historyIndex_ = (historyIndex_ + 1) % 4;
    if (historyCount_ < 4) ++historyCount_;
    int64_t sorted[4];
    std::copy(std::begin(history_), std::end(history_), sorted);
    std::sort(sorted, sorted + 4);
    // The first buffer filled three places, so all four are set here. After 400, 700 and 1000 a
    // stray 5000 gives only 1000.
    offset = sorted[2];
  }
  lastOffset_ = offset;
  const int64_t result = TimeOf(sampleCount_) + offset;
  sampleCount_ += count;
  return result;
}
