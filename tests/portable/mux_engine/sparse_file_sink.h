#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/mux_types.h"

// A block sink that writes real files but leaves runs of zero bytes as holes, so that files of
// several GiB cost seconds and little disk. A discontinuity continues in "name-001.avi" and so on.
class SparseFileSink final : public MuxBlockSink {
 public:
  explicit SparseFileSink(std::string basePath, std::string extension);
  ~SparseFileSink();
  uint8_t* GetBuffer(uint32_t blockSize) override;
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override;
  void Flush() override {}
  // Closes the current file at its full size; false when setting the size failed.
  bool Close();
  // Bytes appended to the current file.
  uint64_t Size() const { return size_; }

  std::vector<std::string> paths;
  uint64_t holeBytes = 0;  // appended bytes left as holes

 private:
  bool Open();
  std::string base_, extension_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
  int fd_ = -1;
  uint64_t size_ = 0;
  bool discontinuity_ = false;
};
