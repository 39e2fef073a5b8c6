#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads the RIFF structure of an AVI file, from memory or through a reader of file ranges (so
// that large sparse files need not be loaded), and the OpenDML index chunks it holds.

// Copies n bytes from the file offset into out; false past the end.
using RiffReader = std::function<bool(uint64_t offset, void* out, size_t n)>;

struct RiffChunk {
  std::string Id;    // "RIFF", "LIST" or a chunk fourcc
  std::string Form;  // RIFF and LIST: the form or list type
  uint64_t Offset;   // of the chunk header
  uint32_t Size;     // the header's size field
  int Depth;
};

struct RiffWalk {
  std::vector<RiffChunk> Chunks;  // in file order, lists before their contents
  std::string Error;              // empty when the chunks tile the file exactly
};

RiffWalk WalkRiff(const RiffReader& read, uint64_t fileSize);
RiffWalk WalkRiff(const std::vector<uint8_t>& bytes);
RiffReader MemoryReader(const std::vector<uint8_t>& bytes);

struct StandardIndex {
  std::string ChunkId;
  uint64_t BaseOffset;
  std::vector<std::pair<uint32_t, uint32_t>> Entries;  // offset of the data from the base, size word
};
struct SuperIndexEntry {
  uint64_t Offset;
  uint32_t Size;
  uint32_t Duration;
};
struct SuperIndex {
  std::string ChunkId;
  uint32_t LongsPerEntry, SubType, Type;
  std::vector<SuperIndexEntry> Entries;
};
struct Idx1Entry {
  std::string ChunkId;
  uint32_t Flags, Offset, Size;
};

// Read the index chunk whose header is at offset (an ix## chunk, an indx chunk, idx1).
StandardIndex ReadStandardIndex(const RiffReader& read, uint64_t offset);
SuperIndex ReadSuperIndex(const RiffReader& read, uint64_t offset);
std::vector<Idx1Entry> ReadIdx1(const RiffReader& read, uint64_t offset);

uint32_t ReadU32At(const RiffReader& read, uint64_t offset);
std::string ReadFourccAt(const RiffReader& read, uint64_t offset);
