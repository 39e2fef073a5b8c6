/*
 * Records the boxes of an ISO base media file in Boxes, each parent before its children, and stops
 * at the first one that does not fit, described in Error. The constructor does the whole walk,
 * with Walk calling itself for container boxes; Find then selects by full path. The bytes are held
 * by reference, so the caller's vector has to outlive the object.
 */
#include "tests/portable/mux_engine/mp4_box_walker.h"

#include <set>

namespace {

// Boxes whose children follow the header directly; others, such as stsd with fields before its
// entries, are recorded but not entered.
const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"};

}  // namespace

Mp4BoxWalk::Mp4BoxWalk(const std::vector<uint8_t>& file) : file_(file) {
  Walk(0, file.size(), "");
}

uint32_t Mp4BoxWalk::U32(uint64_t o) const {
  // A read past the end gives 0 instead of touching memory outside the file.
  if (o + 4 > file_.size()) return 0;
  return (uint32_t{file_[o]} << 24) | (uint32_t{file_[o + 1]} << 16) |
         (uint32_t{file_[o + 2]} << 8) | file_[o + 3];
}

uint64_t Mp4BoxWalk::U64(uint64_t o) const { return (uint64_t{U32(o)} << 32) | U32(o + 4); }

void Mp4BoxWalk::Walk(uint64_t begin, uint64_t end, const std::string& parent) {
  uint64_t at = begin;
  while (at < end && Error.empty()) {
    if (at + 8 > end) {
      Error = "box header cut at " + std::to_string(at);
      return;
    }
    uint64_t size = U32(at);
    const std::string type(file_.begin() + at + 4, file_.begin() + at + 8);
    uint32_t header = 8;
    // A size of 1 means that the real size follows the type as 64 bits, which makes the header 16
    // bytes.
    if (size == 1) {
      size = U64(at + 8);
      header = 16;
    }
    // The lower limit also refuses a size of 0, with which the loop would never move on.
    if (size < header || at + size > end) {
      Error = type + " of " + std::to_string(size) + " bytes overruns its parent at " +
              std::to_string(at);
      return;
    }
    const std::string path = parent.empty() ? type : parent + "/" + type;
    Boxes.push_back({path, at, header, size});
    if (kContainers.count(type)) Walk(at + header, at + size, path);
    at += size;
  }
}

std::vector<Mp4Box> Mp4BoxWalk::Find(const std::string& path) const {
  std::vector<Mp4Box> found;
  for (const Mp4Box& b : Boxes)
    if (b.Path == path) found.push_back(b);
  return found;
}
