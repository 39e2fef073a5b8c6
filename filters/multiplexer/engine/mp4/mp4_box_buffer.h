#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Big-endian byte assembly for ISO base media boxes. A box is opened with Begin and closed with
// End, which fills in its 32-bit size once the contents are known.
class Mp4BoxBuffer {
 public:
  void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U24(uint32_t v) {
    U8(v >> 16);
    U16(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Tag(const char* fourcc) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(fourcc[i]));
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }

  // Opens a box; answers its start for End.
  size_t Begin(const char* type) {
    const size_t start = bytes_.size();
    U32(0);
    Tag(type);
    return start;
  }
  size_t BeginFull(const char* type, uint32_t version, uint32_t flags) {
    const size_t start = Begin(type);
    U8(version);
    U24(flags);
    return start;
  }
  void End(size_t start) {
    const uint32_t size = static_cast<uint32_t>(bytes_.size() - start);
    for (int i = 0; i < 4; ++i) bytes_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Data() const { return bytes_; }
  std::vector<uint8_t>& Data() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};
