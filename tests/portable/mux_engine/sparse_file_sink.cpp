#include "tests/portable/mux_engine/sparse_file_sink.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstring>

// Native only: the Windows build of the tests has no peer tools to read such a file with.
#ifndef _WIN32
namespace {

// memcmp against a zero block keeps this quick in unoptimised builds too.
bool AllZero(const uint8_t* data, uint32_t n) {
  static const uint8_t kZeros[65536] = {};
  return n <= sizeof(kZeros) && std::memcmp(data, kZeros, n) == 0;
}

bool WriteAll(int fd, const uint8_t* data, uint32_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t done = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (done <= 0) return false;
    data += done;
    n -= static_cast<uint32_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

}  // namespace

SparseFileSink::SparseFileSink(const std::string& path) {
  fd_ = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ok_ = fd_ >= 0;
}

SparseFileSink::~SparseFileSink() {
  if (fd_ >= 0) close(fd_);
}

uint8_t* SparseFileSink::GetBuffer(uint32_t) { return buffer_.data(); }

uint8_t* SparseFileSink::DeliverBlock(const MuxBlock& block, uint32_t length) {
  if (!ok_) return nullptr;
  if (block.Kind == kBlockPositionedWrite) {
    ok_ = WriteAll(fd_, block.Data, length, block.Scr);
  } else {
    // A zero run is left unwritten: the final length turns it into a hole.
    if (!AllZero(block.Data, length)) ok_ = WriteAll(fd_, block.Data, length, size_);
    size_ += length;
  }
  return ok_ ? buffer_.data() : nullptr;
}

bool SparseFileSink::Close() {
  if (fd_ < 0) return false;
  const bool sized = ftruncate(fd_, static_cast<off_t>(size_)) == 0;
  close(fd_);
  fd_ = -1;
  return ok_ && sized;
}
#else
SparseFileSink::SparseFileSink(const std::string&) { ok_ = false; }
SparseFileSink::~SparseFileSink() = default;
uint8_t* SparseFileSink::GetBuffer(uint32_t) { return buffer_.data(); }
uint8_t* SparseFileSink::DeliverBlock(const MuxBlock&, uint32_t) { return nullptr; }
bool SparseFileSink::Close() { return false; }
#endif
