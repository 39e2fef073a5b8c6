/*
 * Checks the four-byte stamp that SectorStamper writes at the end of a sector, on sectors made by
 * BuildSector. A stamper carries its counters from call to call, so the order of the Stamp calls
 * decides the expected bytes. IsEntryPointSector is tested apart, on sectors that each differ from
 * an entry point in at most one property.
 */
#include <gtest/gtest.h>

#include "filters/file_writer/portable/sector_stamp.h"
#include "tests/portable/time_shift/time_shift_packs.h"

namespace {

std::vector<uint8_t> Sector(bool mpeg2, bool systemHeader, uint8_t streamId, uint32_t stuffing = 0) {
  TestPack pack;
  pack.mpeg2 = mpeg2;
  pack.systemHeader = systemHeader;
  pack.stuffing = stuffing;
  TestPes pes;
  pes.streamId = streamId;
  pack.packets = {pes};
  return BuildSector(pack);
}

// The stamp is 0xDD, the entry count, then the sectors since the last entry as two bytes, high
// byte first.
std::vector<uint8_t> StampOf(const std::vector<uint8_t>& s) { return {s.end() - 4, s.end()}; }

}  // namespace

TEST(SectorStamp, EntryPointsCountAndSectorsSinceFollow) {
  for (bool mpeg2 : {false, true}) {
    SectorStamper stamper;
    std::vector<uint8_t> first = Sector(mpeg2, false, 0xE0);
    stamper.Stamp(first.data());
    EXPECT_EQ(StampOf(first), (std::vector<uint8_t>{0xDD, 0, 0, 1}));
    std::vector<uint8_t> entry = Sector(mpeg2, true, 0xE0);
    stamper.Stamp(entry.data());
    EXPECT_EQ(StampOf(entry), (std::vector<uint8_t>{0xDD, 1, 0, 0}));
    std::vector<uint8_t> next = Sector(mpeg2, false, 0xE0);
    stamper.Stamp(next.data());
    EXPECT_EQ(StampOf(next), (std::vector<uint8_t>{0xDD, 1, 0, 1}));
  }
}

TEST(SectorStamp, NotEntryPoints) {
  EXPECT_FALSE(IsEntryPointSector(Sector(true, true, 0xC0).data(), 2048));     // audio after the header
  EXPECT_FALSE(IsEntryPointSector(Sector(true, true, 0xE0, 1).data(), 2048));  // stuffed pack header
  EXPECT_TRUE(IsEntryPointSector(Sector(true, true, 0xE0).data(), 2048));
  EXPECT_TRUE(IsEntryPointSector(Sector(false, true, 0xE0).data(), 2048));
}

TEST(SectorStamp, CountersWrap) {
  SectorStamper stamper;
  std::vector<uint8_t> plain = Sector(true, false, 0xE0);
  // The count is 16 bits wide, so 65536 sectors bring it back to 0; the 8-bit entry count below
  // does the same after 256.
  for (int i = 0; i < 65536; ++i) stamper.Stamp(plain.data());
  EXPECT_EQ(stamper.SectorsSinceEntry(), 0);
  std::vector<uint8_t> entry = Sector(true, true, 0xE0);
  for (int i = 0; i < 256; ++i) stamper.Stamp(entry.data());
  EXPECT_EQ(stamper.EntryCount(), 0);
  stamper.Stamp(plain.data());
  stamper.Stamp(plain.data());
  EXPECT_EQ(StampOf(plain), (std::vector<uint8_t>{0xDD, 0, 0, 2}));
}
