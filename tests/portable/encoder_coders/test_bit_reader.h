// Bit reading for the tests' stream readers: bits most significant first, and prefix codes
// read bit by bit against a table of (length, code) entries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "encoder/core/mpeg_vlc_tables.h"

class TestBits {
 public:
  TestBits(const std::vector<uint8_t>& data, size_t startByte) : data_(data), position_(8 * startByte) {}
  uint32_t Get(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      const size_t byte = position_ / 8;
      const uint32_t bit = byte < data_.size() ? (data_[byte] >> (7 - position_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
      ++position_;
    }
    return v;
  }
  bool Aligned() const { return position_ % 8 == 0; }
  size_t Byte() const { return position_ / 8; }
  bool PastEnd() const { return position_ > 8 * data_.size(); }

 private:
  const std::vector<uint8_t>& data_;
  size_t position_;
};

class TestVlc {
 public:
  // text in the standards' notation; characters other than 0 and 1 are skipped.
  void Add(const char* text, int32_t value) {
    uint32_t code = 0;
    int32_t length = 0;
    ParseVlcText(text, &code, &length);
    Add(code, length, value);
  }
  void Add(uint32_t code, int32_t length, int32_t value) {
    if (length > 0) codes_[Key(length, code)] = value;
  }
  // -1 when no code of up to 16 bits matches.
  int32_t Read(TestBits& b) const {
    uint32_t code = 0;
    for (int32_t length = 1; length <= 16; ++length) {
      code = (code << 1) | b.Get(1);
      const auto it = codes_.find(Key(length, code));
      if (it != codes_.end()) return it->second;
    }
    return -1;
  }

 private:
  static uint64_t Key(int32_t length, uint32_t code) { return (static_cast<uint64_t>(length) << 32) | code; }
  std::map<uint64_t, int32_t> codes_;
};
