// Program-stream sectors for the time-shift tests, built field by field from the standard
// layouts, and an independent reader of the fields they carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TestPes {
  uint8_t streamId = 0xE0;
  bool hasPts = false;
  bool hasDts = false;
  uint64_t pts = 0;
  uint64_t dts = 0;
  uint32_t payload = 100;
};

struct TestPack {
  bool mpeg2 = true;
  uint64_t scr = 0;
  uint32_t scrExtension = 0;
  uint32_t muxRate = 25200;
  bool systemHeader = false;
  uint32_t stuffing = 0;
  std::vector<TestPes> packets;
};

// One 2048-byte sector: the pack, then a padding packet up to the sector's end.
std::vector<uint8_t> BuildSector(const TestPack& pack);

// Reads back what BuildSector wrote, checking every marker bit and fixed field on the way.
struct ReadBackPes {
  bool hasPts = false, hasDts = false;
  uint64_t pts = 0, dts = 0;
};
struct ReadBackPack {
  bool ok = false;
  uint64_t scr = 0;
  uint32_t scrExtension = 0;
  uint32_t muxRate = 0;
  std::vector<ReadBackPes> packets;
};
ReadBackPack ReadSector(const std::vector<uint8_t>& sector, bool mpeg2);
