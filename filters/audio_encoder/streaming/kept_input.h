// Input buffers the Audio Encoder keeps, in arrival order, while the start of the recording is
// not agreed with the Multiplexer yet: the same thread may have to deliver the video whose start
// is awaited, so the audio cannot wait for it.
//
// Memory is bounded: at most the PCM bytes and the number of buffers given to Init. Keeping a
// buffer when either bound is reached gives up the oldest kept buffers first (a buffer larger
// than the whole store keeps only its newest frames). Audio given up this way lies before the
// audio that follows it; the start alignment turns any of it that lies after the agreed start
// into silence, so later audio keeps its time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class KeptInput {
 public:
  struct Buffer {
    const uint8_t* data;
    int64_t frames;
    int64_t time;  // the smoothed time of the first frame, 100 ns
  };

  // Sizes the store for `capacityBytes` of PCM in `maxBuffers` buffers of `blockAlign` bytes a
  // frame at `rate` frames a second; allocates once (false when that fails). Empties it.
  bool Init(size_t capacityBytes, size_t maxBuffers, int blockAlign, int rate);
  bool IsReady() const { return bytes_ != nullptr; }
  void Clear();
  // Empties it and gives its memory back; Init sizes it again.
  void Free();

  // Keeps a copy of `frames` frames from `data`, first stamped `time`.
  void Keep(const uint8_t* data, int64_t frames, int64_t time);
  bool Empty() const { return count_ == 0; }
  size_t Count() const { return count_; }
  Buffer Front() const;
  void PopFront();
  // Input frames given up to keep within the bounds since Init.
  int64_t GivenUpFrames() const { return givenUp_; }

 private:
  struct Entry {
    size_t offset;
    int64_t frames;
    int64_t time;
  };
  void GiveUpOldest();

  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<Entry[]> entries_;
  size_t capacity_ = 0;    // bytes, a whole number of frames
  size_t maxBuffers_ = 0;
  size_t blockAlign_ = 1;
  int rate_ = 48000;
  size_t first_ = 0;       // ring index of the oldest entry
  size_t count_ = 0;
  size_t head_ = 0;        // byte offset of the oldest kept byte
  size_t tail_ = 0;        // byte offset just after the newest
  int64_t givenUp_ = 0;
};
