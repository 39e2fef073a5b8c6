/*
 * Packs bit fields into a growing byte vector, with used_ counting the bits taken in the last
 * byte.
 */
#pragma once
#include <cstdint>
#include <vector>

// Writes test headers field by field, most significant bit first.
class BitBuilder {
 public:
  BitBuilder& Put(uint32_t value, uint32_t bits) {
    // Takes the low bits of value, highest first: Put(5, 3) appends 1, 0, 1.
    for (uint32_t i = bits; i-- > 0;) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
    return *this;
  }
  BitBuilder& StartCode(uint8_t code) {
    Align();
    return Put(0x000001, 24).Put(code, 8);
  }
  // The next Put opens a new byte; the unused bits of the last one stay zero.
  BitBuilder& Align() {
    used_ = 0;
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};
