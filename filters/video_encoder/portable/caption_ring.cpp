/*
 * Passes caption pairs through a circular buffer in which equal positions mean empty, so one entry
 * stays unused and the oldest pair gives way when writing catches up with reading.
 */
#include "filters/video_encoder/portable/caption_ring.h"

void CaptionRing::Store(const uint8_t pair[2], int64_t startTime) {
  Entry& e = entries_[write_];
  e.pair[0] = pair[0];
  e.pair[1] = pair[1];
  e.time = startTime;
  if (pair[0] == 0 && pair[1] == 0) return;
  write_ = (write_ + 1) % kCaptionRingEntries;
  if (write_ == read_) read_ = (read_ + 1) % kCaptionRingEntries;
}

int32_t CaptionRing::FetchPairs(int64_t from, int64_t to, CaptionPair* out, int32_t maxPairs) {
  int32_t copied = 0;
  while (!Empty() && (out == nullptr || copied < maxPairs)) {
    const Entry& e = entries_[read_];
    // Stopping at the first late pair relies on pairs being stored in time order. A pair exactly
    // 80000 after `to` is still taken.
    if (e.time - to > kCaptionLateTolerance) break;
    if (out != nullptr && e.time - from > -kCaptionEarlyTolerance) {
      out[copied].bytes[0] = e.pair[0];
      out[copied].bytes[1] = e.pair[1];
      ++copied;
    }
    read_ = (read_ + 1) % kCaptionRingEntries;
  }
  return copied;
}

int32_t CaptionPairsWanted(int32_t duplicates, bool topFieldFirst, bool repeatFirstField) {
  int32_t n = duplicates + 1 + ((topFieldFirst && repeatFirstField) ? 1 : 0);
  if (n > kCaptionPairsPerPicture) n = kCaptionPairsPerPicture;
  return n < 0 ? 0 : n;
}
