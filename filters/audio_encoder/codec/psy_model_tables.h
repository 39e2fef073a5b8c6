// Tables of psychoacoustic model 1 for layer II, per sampling frequency.
#pragma once
#include <cstdint>

struct ThresholdEntry {
  int16_t line;        // frequency line of the 1024-point spectrum
  double bark;         // critical-band rate z
  double thresholdDb;  // absolute threshold
};

struct PsyRateTables {
  const ThresholdEntry* entries;  // entry 0 is line 0
  int entryCount;                 // 131 at 44100 Hz, 127 at 48000 Hz, 133 at the others
  const int16_t* bandBoundaries;  // critical-band boundaries in frequency lines
  int boundaryCount;
};

// id: 1 MPEG-1, 0 MPEG-2 low sampling frequencies; samplingIndex 0-2 as in the frame header.
PsyRateTables GetPsyRateTables(int id, int samplingIndex);
