// The run-time AC tables of the VC-1 coder: for each coding set and LAST value, every event of
// run 0..47 and level -64..63 resolved once to its complete code (the set's own code with the
// sign, or the escape-mode-1 or -2 form), so that writing an event is one look-up.
#pragma once
#include <cstdint>

#include "encoder/coders/vc1/vc1_vlc_table_data.h"

constexpr int32_t kVc1AcTableRuns = 48;
constexpr int32_t kVc1AcTableLevels = 128;  // level + 64

struct Vc1AcTable {
  // Code left-aligned in the word, its length in the low five bits; 0 where the event needs
  // escape mode 3.
  uint32_t entry[kVc1AcTableRuns][kVc1AcTableLevels];
  Vc1Code escape;
  int32_t last;
  int32_t maxRun;    // largest run of the set's own codes
  int32_t maxLevel;  // largest level of the set's own codes
  int8_t deltaLevel[64];  // by run: the largest level of that run, 0 past maxRun
  int8_t deltaRun[64];    // by level: the largest run of that level, -1 past maxLevel
  int16_t codeIndex[64][64];  // [run][level] -> index of the set's own code, -1 when none
};

// Builds the tables once per process (thread-safe); later calls return at once.
void BuildVc1VlcTables();
// [coding set][last]; valid after BuildVc1VlcTables.
const Vc1AcTable& Vc1AcTableFor(int32_t codingSet, int32_t last);

// Packs a code into a table entry.
inline uint32_t Vc1PackEntry(uint32_t code, int32_t length) {
  return (code << (32 - length)) | static_cast<uint32_t>(length);
}
