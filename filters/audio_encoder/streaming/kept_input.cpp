/*
 * Stores PCM back to back in one byte block, with a ring of entries that gives each buffer's
 * offset, length and time. Keep appends at tail_ and PopFront advances head_, so the kept bytes
 * always lie in one unbroken run. Init must succeed before Keep stores anything.
 */
#include "filters/audio_encoder/streaming/kept_input.h"

#include <cstring>
#include <new>

bool KeptInput::Init(size_t capacityBytes, size_t maxBuffers, int blockAlign, int rate) {
  blockAlign_ = blockAlign > 0 ? static_cast<size_t>(blockAlign) : 1;
  rate_ = rate > 0 ? rate : 48000;
  // Rounded down to whole frames: 1001 bytes at 4 bytes a frame become 1000.
  capacity_ = capacityBytes / blockAlign_ * blockAlign_;
  maxBuffers_ = maxBuffers;
  bytes_.reset(capacity_ && maxBuffers_ ? new (std::nothrow) uint8_t[capacity_] : nullptr);
  entries_.reset(bytes_ ? new (std::nothrow) Entry[maxBuffers_] : nullptr);
  if (!entries_) bytes_.reset();
  givenUp_ = 0;
  Clear();
  return IsReady();
}

void KeptInput::Clear() {
  first_ = count_ = head_ = tail_ = 0;
}

void KeptInput::Free() {
  Clear();
  bytes_.reset();
  entries_.reset();
  givenUp_ = 0;
}

// Needs a kept buffer, so check Empty first. The pointer leads into the store, where the next Keep
// may move or overwrite the bytes.
KeptInput::Buffer KeptInput::Front() const {
  const Entry& e = entries_[first_];
  return Buffer{bytes_.get() + e.offset, e.frames, e.time};
}

void KeptInput::PopFront() {
  if (count_ == 0) return;
  const Entry& e = entries_[first_];
  head_ = e.offset + static_cast<size_t>(e.frames) * blockAlign_;
  first_ = (first_ + 1) % maxBuffers_;
  // An empty store starts again at offset 0, which also ends the loop in Keep: a length within the
  // capacity then fits.
  if (--count_ == 0) head_ = tail_ = 0;
}

void KeptInput::GiveUpOldest() {
  givenUp_ += entries_[first_].frames;
  PopFront();
}

void KeptInput::Keep(const uint8_t* data, int64_t frames, int64_t time) {
  if (!IsReady() || frames <= 0) return;
  const int64_t room = static_cast<int64_t>(capacity_ / blockAlign_);
  if (frames > room) {
    // Only the newest part fits: it keeps its own time.
    const int64_t dropped = frames - room;
    givenUp_ += dropped;
    data += dropped * static_cast<int64_t>(blockAlign_);
    // In 100 ns units: 480 dropped frames at 48000 Hz move the time on by 100000, which is 10 ms.
    time += dropped * 10000000 / rate_;
    frames = room;
  }
  const size_t length = static_cast<size_t>(frames) * blockAlign_;
  for (;;) {
    if (count_ == maxBuffers_) {
      GiveUpOldest();
      continue;
    }
    if (tail_ + length <= capacity_) break;
    // Move what is kept to the front when that makes room; otherwise give up the oldest.
    if (count_ > 0 && head_ > 0 && tail_ - head_ + length <= capacity_) {
      std::memmove(bytes_.get(), bytes_.get() + head_, tail_ - head_);
      for (size_t i = 0; i < count_; ++i) entries_[(first_ + i) % maxBuffers_].offset -= head_;
      tail_ -= head_;
      head_ = 0;
      continue;
    }
    GiveUpOldest();
  }
  std::memcpy(bytes_.get() + tail_, data, length);
  entries_[(first_ + count_) % maxBuffers_] = Entry{tail_, frames, time};
  ++count_;
  tail_ += length;
}
