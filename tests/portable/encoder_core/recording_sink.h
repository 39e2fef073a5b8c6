// An EncoderOutputSink double: hands out 4096-byte buffers with guard bytes behind them,
// records every call and collects the delivered stream and its per-picture sizes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/encoder_params.h"

class RecordingSink : public EncoderOutputSink {
 public:
  static constexpr int32_t kBufferBytes = 4096;
  static constexpr int32_t kGuardBytes = 64;
  static constexpr uint8_t kGuard = 0xA5;

  struct Picture {
    int64_t decodeTime;
    int64_t presentationTime;
    int32_t type;
    int64_t firstByte;  // offset of the picture's first byte in the stream
    int64_t bytes = 0;  // bytes delivered until PictureDone
  };

  uint8_t* GetBuffer() override {
    ++getBufferCalls;
    if (dropBuffers) return nullptr;
    buffer_.assign(kBufferBytes + kGuardBytes, kGuard);
    return buffer_.data();
  }
  void SetSampleTime(int64_t dts, int64_t pts, int32_t type, int32_t) override {
    pictures.push_back({dts, pts, type, static_cast<int64_t>(stream.size())});
  }
  void Deliver(uint8_t* buffer, int32_t length) override {
    ++deliveries;
    deliveredLengths.push_back(length);
    if (length > kBufferBytes) oversizedDelivery = true;
    for (int32_t i = kBufferBytes; i < kBufferBytes + kGuardBytes; ++i) {
      if (buffer_[i] != kGuard) guardOverwritten = true;
    }
    stream.insert(stream.end(), buffer, buffer + length);
  }
  void PictureDone() override {
    ++picturesDone;
    if (!pictures.empty()) pictures.back().bytes = static_cast<int64_t>(stream.size()) - pictures.back().firstByte;
  }
  void DeleteThis() override {}

  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveredLengths;
  std::vector<Picture> pictures;
  int32_t getBufferCalls = 0;
  int32_t deliveries = 0;
  int32_t picturesDone = 0;
  bool dropBuffers = false;
  bool oversizedDelivery = false;
  bool guardOverwritten = false;

 private:
  std::vector<uint8_t> buffer_;
};

// Reads a byte stream most significant bit first.
class TestBitReader {
 public:
  explicit TestBitReader(const std::vector<uint8_t>& bytes, size_t start = 0)
      : bytes_(bytes), pos_(start * 8) {}
  uint32_t Read(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i, ++pos_) {
      v = (v << 1) | ((bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    }
    return v;
  }
  size_t bitPosition() const { return pos_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_;
};

// Bits as a string of '0' and '1', for comparing with codes written in the standard's notation.
inline std::string BitString(const std::vector<uint8_t>& bytes, size_t firstBit, size_t count) {
  std::string s;
  for (size_t i = firstBit; i < firstBit + count; ++i) s += ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
  return s;
}
