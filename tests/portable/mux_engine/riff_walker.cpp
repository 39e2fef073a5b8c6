/*
 * Walks the nested chunks of a RIFF file depth first and decodes three kinds of index chunk,
 * fetching bytes on demand through a reader callback. The walk demands that children fill their
 * parent exactly; the first error lands in the shared result and stops the loops at all depths.
 * The index readers take the offset of a chunk header, do not check its fourcc, and answer
 * unreadable data with empty or partial results.
 */
#include "tests/portable/mux_engine/riff_walker.h"

#include <cstring>

namespace {

// Goes from the last byte down so that the first ends up lowest: 10 27 00 00 gives 10000. n may be
// at most 8.
uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool IsContainer(const std::string& id) { return id == "RIFF" || id == "LIST"; }

void Walk(const RiffReader& read, uint64_t begin, uint64_t end, int depth, RiffWalk* walk) {
  uint64_t at = begin;
  while (walk->Error.empty() && at < end) {
    uint8_t head[12];
    // The header must fit inside the parent, not merely inside the file.
    if (at + 8 > end || !read(at, head, 8)) {
      walk->Error = "truncated chunk header at " + std::to_string(at);
      return;
    }
    RiffChunk c{std::string(reinterpret_cast<char*>(head), 4), "", at,
                static_cast<uint32_t>(Le(head + 4, 4)), depth};
    // The sum is 64 bits wide, so a size close to 4 GiB cannot wrap and slip past the check
    // against the parent.
    const uint64_t dataEnd = at + 8 + c.Size;
    if (dataEnd > end) {
      walk->Error = c.Id + " at " + std::to_string(at) + " runs past its parent";
      return;
    }
    if (IsContainer(c.Id)) {
      // The form type is the first four bytes of the payload, so the size must cover it and the
      // children start 12 bytes after the header.
      if (c.Size < 4 || !read(at + 8, head + 8, 4)) {
        walk->Error = "list without a type at " + std::to_string(at);
        return;
      }
      c.Form = std::string(reinterpret_cast<char*>(head + 8), 4);
      walk->Chunks.push_back(c);
      Walk(read, at + 12, dataEnd, depth + 1, walk);
    } else {
      walk->Chunks.push_back(c);
    }
    // Chunks are padded to even length and the size field leaves the pad out: size 5 at offset 100
    // ends at 113, and the next header is at 114.
    at = dataEnd + (c.Size & 1);
  }
  // An odd last chunk whose pad byte is missing from the parent leaves at one past end.
  if (walk->Error.empty() && at != end)
    walk->Error = "chunks do not end with their parent at " + std::to_string(end);
}

}  // namespace

// The reader holds a reference, so the vector must outlive it.
RiffReader MemoryReader(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint64_t offset, void* out, size_t n) {
    if (offset + n > bytes.size()) return false;
    std::memcpy(out, bytes.data() + offset, n);
    return true;
  };
}

RiffWalk WalkRiff(const RiffReader& read, uint64_t fileSize) {
  RiffWalk walk;
  Walk(read, 0, fileSize, 0, &walk);
  return walk;
}

RiffWalk WalkRiff(const std::vector<uint8_t>& bytes) { return WalkRiff(MemoryReader(bytes), bytes.size()); }

// When MemoryReader fails it leaves b untouched, so the answer is then 0.
uint32_t ReadU32At(const RiffReader& read, uint64_t offset) {
  uint8_t b[4] = {};
  read(offset, b, 4);
  return static_cast<uint32_t>(Le(b, 4));
}

std::string ReadFourccAt(const RiffReader& read, uint64_t offset) {
  char b[4] = {};
  read(offset, b, 4);
  return std::string(b, 4);
}

StandardIndex ReadStandardIndex(const RiffReader& read, uint64_t offset) {
  uint8_t h[32];
  StandardIndex ix{};
  if (!read(offset, h, 32)) return ix;
  ix.ChunkId = std::string(reinterpret_cast<char*>(h + 16), 4);
  ix.BaseOffset = Le(h + 20, 8);
  const uint32_t n = static_cast<uint32_t>(Le(h + 12, 4));
  std::vector<uint8_t> e(8 * static_cast<size_t>(n));
  // If the entries cannot be read, the chunk id and base offset are still returned, with no
  // entries.
  if (n > 0 && !read(offset + 32, e.data(), e.size())) return ix;
  for (uint32_t i = 0; i < n; ++i)
    ix.Entries.push_back({static_cast<uint32_t>(Le(&e[8 * i], 4)), static_cast<uint32_t>(Le(&e[8 * i + 4], 4))});
  return ix;
}

SuperIndex ReadSuperIndex(const RiffReader& read, uint64_t offset) {
  uint8_t h[32];
  SuperIndex s{};
  if (!read(offset, h, 32)) return s;
  s.LongsPerEntry = static_cast<uint32_t>(Le(h + 8, 2));
  s.SubType = h[10];
  s.Type = h[11];
  s.ChunkId = std::string(reinterpret_cast<char*>(h + 16), 4);
  const uint32_t n = static_cast<uint32_t>(Le(h + 12, 4));
  // At most 256 entries are taken whatever the count says, and a failed read keeps those before
  // it.
  for (uint32_t i = 0; i < n && i < 256; ++i) {
    uint8_t e[16];
    if (!read(offset + 32 + 16 * i, e, 16)) break;
    s.Entries.push_back({Le(e, 8), static_cast<uint32_t>(Le(e + 8, 4)), static_cast<uint32_t>(Le(e + 12, 4))});
  }
  return s;
}

std::vector<Idx1Entry> ReadIdx1(const RiffReader& read, uint64_t offset) {
  std::vector<Idx1Entry> out;
  const uint32_t size = ReadU32At(read, offset + 4);
  std::vector<uint8_t> e(size);
  if (!read(offset + 8, e.data(), size)) return out;
  // A remainder shorter than 16 bytes is ignored: size 40 gives two entries.
  for (uint32_t i = 0; i + 16 <= size; i += 16)
    out.push_back({std::string(reinterpret_cast<char*>(&e[i]), 4), static_cast<uint32_t>(Le(&e[i + 4], 4)),
                   static_cast<uint32_t>(Le(&e[i + 8], 4)), static_cast<uint32_t>(Le(&e[i + 12], 4))});
  return out;
}
