// Reads a fuzzer's input as a sequence of small fields; past the end every field is 0 and every
// byte range empty, so a target never needs to check the length itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Remaining() const { return size_ - pos_; }

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

  // Up to n bytes; *taken is how many there were.
  const uint8_t* Bytes(size_t n, size_t* taken) {
    *taken = n < Remaining() ? n : Remaining();
    const uint8_t* p = data_ + pos_;
    pos_ += *taken;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
