// MSB-first bit writers of the audio codecs: one writing straight into the held output buffer,
// one into the core's own byte buffer (Layer III main data), whose whole bytes are moved out.
#pragma once
#include <cstdint>

class AudioBitWriter {
 public:
  void Start(uint8_t* buffer) {
    start_ = ptr_ = buffer;
    *ptr_ = 0;
    freeBits_ = 8;
  }
  bool Active() const { return start_ != nullptr; }
  void Stop() { start_ = ptr_ = nullptr; }

  // Writes the low n bits of value (n up to 32), MSB first; each byte is zeroed when the writer
  // moves onto it.
  void PutBits(uint32_t value, int n);
  // Bytes written so far, the last partial byte counted.
  int32_t BytesWritten() const { return static_cast<int32_t>(ptr_ - start_) + (freeBits_ < 8 ? 1 : 0); }
  int64_t BitsWritten() const { return (ptr_ - start_) * 8 + (8 - freeBits_); }

  uint8_t* start_ = nullptr;
  uint8_t* ptr_ = nullptr;
  int freeBits_ = 8;  // free bits of the current byte, 8 = empty
};

// The core's internal byte buffer with the same bit order. Only whole bytes are moved out, so
// a caller moves bytes while the buffer ends on a byte boundary.
class BufferedBitWriter {
 public:
  static constexpr int kCapacity = 4100;

  void Reset() {
    count_ = 0;
    freeBits_ = 8;
    bytes_[0] = 0;
  }
  void PutBits(uint32_t value, int n);
  // Copies the first n bytes to out (advancing it and zeroing the byte there), then moves the
  // remaining complete bytes to the front.
  void MoveBytes(AudioBitWriter& out, int n);
  // Drops the first n bytes (a frame that found no output buffer).
  void DropBytes(int n);
  int ByteCount() const { return count_; }
  int FreeBits() const { return freeBits_; }
  const uint8_t* Bytes() const { return bytes_; }

 private:
  uint8_t bytes_[kCapacity + 4] = {};
  int count_ = 0;
  int freeBits_ = 8;
};
