// Times in program-stream packs: the SCR of the pack header and the PTS/DTS of its PES
// packets (MPEG-1 and MPEG-2 syntax), read and shifted in place. Readers run these on file
// data, so every field is checked against the end of the buffer before it is touched.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSectorSize = 2048;

struct PackTime {
  int64_t time = 0;      // 100 ns, unwrapped near the newest time
  uint32_t muxRate = 0;  // units of 50 bytes per second
};

// The pack header at the start of `pack`: false unless it holds 00 00 01 BA and the whole SCR
// and mux rate fields.
bool ReadPackTime(const uint8_t* pack, size_t length, int64_t newestTime, PackTime* out);

struct RebaseResult {
  bool hasTime = false;  // the first PES packet after the headers carries a time stamp
  int64_t time = 0;      // its DTS when present, else its PTS (100 ns, after the shift)
};

// Adds offset90k to the SCR and to every PTS and DTS of the pack in `sector` (0 only finds
// the time). A damaged header stops the scan; nothing outside [sector, sector + length) is
// read or written.
RebaseResult RebaseSector(uint8_t* sector, size_t length, int64_t offset90k, int64_t newestTime);

// The SCR at which the pack after the newest whole one begins, in 90 kHz ticks.
int64_t ContinuationTicks(const PackTime& newestPack);
