// The Line-21 byte pairs received on "CC In", kept with their start times until the pictures
// whose time they fall into take them. 128 entries, at most 127 pairs: when full, the oldest
// pair is lost.
#pragma once
#include <cstdint>

constexpr int32_t kCaptionRingEntries = 128;
constexpr int32_t kCaptionPairsPerPicture = 32;  // the filter's buffer for one input picture

struct CaptionPair {
  uint8_t bytes[2];
};

class CaptionRing {
 public:
  // Empties the ring (on activation and at the end of a flush).
  void Clear() { read_ = write_ = 0; }
  bool Empty() const { return read_ == write_; }
  int32_t Count() const { return (write_ - read_ + kCaptionRingEntries) % kCaptionRingEntries; }

  // Stores one pair as it came (parity bits included). A 00 00 pair is written but not kept:
  // the next pair overwrites it.
  void Store(const uint8_t pair[2], int64_t startTime);

  // Takes the pairs for one picture, oldest first: at most maxPairs pairs timed less than
  // 16 ms before `from`; pairs 16 ms or more before it are dropped, and the first pair more
  // than 8 ms after `to` stays for a later picture. Returns the number copied. With a null
  // out every pair up to `to` + 8 ms is dropped.
  int32_t FetchPairs(int64_t from, int64_t to, CaptionPair* out, int32_t maxPairs);

 private:
  struct Entry {
    uint8_t pair[2];
    int64_t time;
  };
  Entry entries_[kCaptionRingEntries] = {};
  int32_t read_ = 0;
  int32_t write_ = 0;
};

// The window of caption times that belongs to a picture: from 100 ms before its start to the
// start of the picture after it.
constexpr int64_t kCaptionLeadTime = 1000000;
constexpr int64_t kCaptionLateTolerance = 80000;    // 8 ms after the window
constexpr int64_t kCaptionEarlyTolerance = 160000;  // 16 ms before the window

// How many pairs an input picture may take: one per coded picture, one more when it repeats
// its first field, at most the buffer.
int32_t CaptionPairsWanted(int32_t duplicates, bool topFieldFirst, bool repeatFirstField);
