// The last four bytes of every time-shift sector: DD, the entry-point count and the sectors
// since the last entry point (high byte first), so a reader can find where decoding may start.
#pragma once
#include <cstdint>

#include "filters/file_writer/portable/pack_times.h"

class SectorStamper {
 public:
  // Writes bytes 2044-2047 of a kSectorSize-byte sector.
  void Stamp(uint8_t* sector);

  uint8_t EntryCount() const { return entryCount_; }
  uint16_t SectorsSinceEntry() const { return sectorsSinceEntry_; }

 private:
  uint8_t entryCount_ = 0;
  uint16_t sectorsSinceEntry_ = 0;
};

// An entry point: the pack header (no stuffing) followed by a system header and then a
// video PES packet of stream E0.
bool IsEntryPointSector(const uint8_t* sector, size_t length);
