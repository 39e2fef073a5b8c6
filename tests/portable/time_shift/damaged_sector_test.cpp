// Readers run the sector parsers on whatever the file holds: every damaged form must stay
// inside the sector (ASan checks each buffer, allocated at exactly the length passed).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "filters/file_writer/portable/pack_times.h"
#include "filters/file_writer/portable/sector_stamp.h"
#include "tests/portable/time_shift/time_shift_packs.h"

namespace {

std::vector<uint8_t> GoodSector(bool mpeg2) {
  TestPack pack;
  pack.mpeg2 = mpeg2;
  pack.scr = 123456;
  pack.systemHeader = true;
  TestPes video;
  video.hasPts = video.hasDts = true;
  video.pts = 130000;
  video.dts = 127000;
  pack.packets = {video};
  return BuildSector(pack);
}

// Runs every parser on an exactly sized heap copy of the first `length` bytes.
RebaseResult RunAll(const std::vector<uint8_t>& bytes, size_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), copy.get());
  PackTime t;
  ReadPackTime(copy.get(), length, 0, &t);
  IsEntryPointSector(copy.get(), length);
  return RebaseSector(copy.get(), length, 90000, 0);
}

}  // namespace

TEST(DamagedSector, TruncatedSectorsStayInside) {
  for (bool mpeg2 : {false, true}) {
    const std::vector<uint8_t> sector = GoodSector(mpeg2);
    for (size_t length = 0; length <= 80; ++length) RunAll(sector, length);
  }
}

TEST(DamagedSector, LengthFieldsPointingPastTheEnd) {
  struct Damage {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Offsets in the MPEG-2 sector: pack header 14, system header at 14 (length at 18-19),
  // PES at 26 (length 30-31, flags 33, header_data_length 34, PTS 35, DTS 40).
  const Damage damages[] = {
      {"pack stuffing 7", 13, 0xFF},          {"system header length huge", 18, 0xFF},
      {"PES length huge", 30, 0xFF},          {"header_data_length 255", 34, 0xFF},
      {"header_data_length 0", 34, 0x00},     {"PTS and DTS flags, no room", 33, 0xC0},
      {"mpeg-1 marker bit", 4, 0x21},         {"stream id below BC", 29, 0x10},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> sector = GoodSector(true);
    sector[d.offset] = d.value;
    for (size_t length : {size_t{2048}, size_t{40}, size_t{36}, size_t{30}}) RunAll(sector, length);
  }
  // A header_data_length too small for the flagged stamps reports no time.
  std::vector<uint8_t> sector = GoodSector(true);
  sector[34] = 4;
  EXPECT_FALSE(RunAll(sector, sector.size()).hasTime);
  // A PES packet cut by the sector end right inside its DTS.
  EXPECT_FALSE(RunAll(GoodSector(true), 44).hasTime);
  EXPECT_TRUE(RunAll(GoodSector(true), 45).hasTime);
}

TEST(DamagedSector, MutationLoop) {
  std::mt19937 random(23);
  const std::vector<uint8_t> good[2] = {GoodSector(false), GoodSector(true)};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> sector = good[round & 1];
    const int mutations = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < mutations; ++i) sector[random() % 64] = static_cast<uint8_t>(random());
    // Packets that end near the sector's end, and sectors cut anywhere.
    RunAll(sector, sector.size());
    RunAll(sector, random() % sector.size());
  }
}
