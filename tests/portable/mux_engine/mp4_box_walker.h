#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the box tree of an ISO base media file: every box with its path (e.g.
// "moov/trak/mdia/minf/stbl/stsz"), file offset, header size and total size.
struct Mp4Box {
  std::string Path;
  uint64_t Offset;
  uint32_t HeaderSize;
  uint64_t Size;
};

struct Mp4BoxWalk {
  explicit Mp4BoxWalk(const std::vector<uint8_t>& file);
  std::vector<Mp4Box> Boxes;
  std::string Error;  // empty when every box fitted its parent
  // Boxes whose path is path, in file order.
  std::vector<Mp4Box> Find(const std::string& path) const;
  // Big-endian fields at an offset of the file.
  uint32_t U32(uint64_t offset) const;
  uint64_t U64(uint64_t offset) const;
  const std::vector<uint8_t>& File() const { return file_; }

 private:
  void Walk(uint64_t begin, uint64_t end, const std::string& parent);
  const std::vector<uint8_t>& file_;
};
