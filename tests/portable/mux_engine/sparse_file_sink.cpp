/*
 * Appends blocks to a file but skips the write when a block is all zeros, moving only the logical
 * size, which Close then gives to the file. A delivery of length 0 just marks a discontinuity; the
 * next appended block closes the current file and opens another.
 */
#include "tests/portable/mux_engine/sparse_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

SparseFileSink::SparseFileSink(std::string basePath, std::string extension)
    : base_(std::move(basePath)), extension_(std::move(extension)) {}

SparseFileSink::~SparseFileSink() { Close(); }

uint8_t* SparseFileSink::GetBuffer(uint32_t) { return buffer_.data(); }

bool SparseFileSink::Open() {
  char suffix[16] = "";
  // The first file has no suffix; the second sees one path and becomes "-001".
  if (!paths.empty()) std::snprintf(suffix, sizeof suffix, "-%03u", static_cast<unsigned>(paths.size()));
  paths.push_back(base_ + suffix + extension_);
  fd_ = ::open(paths.back().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  size_ = 0;
  return fd_ >= 0;
}

bool SparseFileSink::Close() {
  if (fd_ < 0) return true;
  // Holes at the end exist only once the size is set.
  const bool sized = ::ftruncate(fd_, static_cast<off_t>(size_)) == 0;
  if (!sized) std::perror("ftruncate");
  ::close(fd_);
  fd_ = -1;
  return sized;
}

uint8_t* SparseFileSink::DeliverBlock(const MuxBlock& block, uint32_t length) {
  if (length == 0) {
    discontinuity_ = true;
    return buffer_.data();
  }
  // Here Scr is the file offset to overwrite. The size stays as it was, so the range must lie
  // within the appended bytes: Close cuts the file at size_.
  if (block.Kind == kBlockPositionedWrite) {
    if (fd_ < 0) return nullptr;
    if (::pwrite(fd_, block.Data, length, static_cast<off_t>(block.Scr)) != static_cast<ssize_t>(length))
      return nullptr;
    return buffer_.data();
  }
  if (discontinuity_ || fd_ < 0) {
    Close();
    discontinuity_ = false;
    if (!Open()) return nullptr;
  }
  bool zero = true;
  // One nonzero byte makes the whole block a real write.
  for (uint32_t i = 0; i < length && zero; ++i) zero = block.Data[i] == 0;
  if (zero) {
    holeBytes += length;
  } else if (::pwrite(fd_, block.Data, length, static_cast<off_t>(size_)) != static_cast<ssize_t>(length)) {
    return nullptr;
  }
  size_ += length;
  return buffer_.data();
}
