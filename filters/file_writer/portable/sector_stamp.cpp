/*
 * Finds sectors in which a pack header, a system header and an E0 packet follow each other, and
 * writes a running count of them and the distance from the last one into the sector's final four
 * bytes.
 */
#include "filters/file_writer/portable/sector_stamp.h"

namespace {

bool StartCodeAt(const uint8_t* sector, size_t length, size_t at, uint8_t code) {
  return at <= length && length - at >= 4 && sector[at] == 0 && sector[at + 1] == 0 && sector[at + 2] == 1 &&
         sector[at + 3] == code;
}

}  // namespace

bool IsEntryPointSector(const uint8_t* sector, size_t length) {
  if (!StartCodeAt(sector, length, 0, 0xBA) || length < 14) return false;
  size_t p;
  if ((sector[4] & 0x40) == 0) {
    p = 12;
  } else {
    if ((sector[13] & 7) != 0) return false;
    p = 14;
  }
  if (!StartCodeAt(sector, length, p, 0xBB) || length - p < 6) return false;
  // The length field counts the bytes after itself, so a value of 18 moves p by 24; StartCodeAt
  // rejects a p beyond the sector.
  p += 6 + ((size_t{sector[p + 4]} << 8) | sector[p + 5]);
  return StartCodeAt(sector, length, p, 0xE0);
}

void SectorStamper::Stamp(uint8_t* sector) {
  if (IsEntryPointSector(sector, kSectorSize - 4)) {
    ++entryCount_;
    sectorsSinceEntry_ = 0;
  } else {
    ++sectorsSinceEntry_;
  }
  sector[kSectorSize - 4] = 0xDD;
  sector[kSectorSize - 3] = entryCount_;
  sector[kSectorSize - 2] = static_cast<uint8_t>(sectorsSinceEntry_ >> 8);
  sector[kSectorSize - 1] = static_cast<uint8_t>(sectorsSinceEntry_ & 0xFF);
}
