#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/mux_types.h"

// A file sink that leaves runs of zero bytes as holes, so that a test can write a file of many
// gigabytes in seconds and with little disk. Positioned writes land at their offsets.
class SparseFileSink final : public MuxBlockSink {
 public:
  explicit SparseFileSink(const std::string& path);
  ~SparseFileSink();
  uint8_t* GetBuffer(uint32_t blockSize) override;
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override;
  void Flush() override {}
  // Sets the file's length to what was appended; false when a write failed.
  bool Close();
  uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool ok_ = true;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
};
