// Standard tables of MPEG-1/2 audio Layer II (ISO/IEC 11172-3 and 13818-3) that the encoder
// core, the Layer II encoder and their tests share.
#pragma once
#include <cstdint>

// Bit rates in kbit/s by index 0-15 (0 free format, 15 forbidden, stored as 0).
extern const int32_t kLayer2BitrateKbps[2][16];  // [Id: 0 MPEG-2 low rates, 1 MPEG-1]
extern const int32_t kLayer3BitrateKbps[2][16];
// Sampling frequencies in Hz by index 0-2 (3 reserved).
extern const int32_t kMpegSampleRate[2][3];  // [Id][SamplingIndex]

// The analysis window of the polyphase filter bank, Table C.1.
extern const double kAnalysisWindow[512];

// Scalefactors, Table B.1 (indices 0-62), extended by index 63 = 1e-20 for silent parts.
extern const double kLayer2Scalefactor[64];

// Quantisation classes, Table B.4: class 0 (3 steps) to 16 (65535 steps).
constexpr int kQuantClassCount = 17;
struct QuantClass {
  uint16_t steps;
  uint16_t halfRange;       // S: 2^(N-1) for N-bit codes, 2, 4, 8 for the grouped classes
  uint8_t bits;             // bits of one codeword (a grouped codeword holds three samples)
  uint8_t codewords;        // codewords per three samples: 1 grouped, 3 not grouped
  double a;                 // Table B.4 A
  double b;                 // Table B.4 B
};
extern const QuantClass kQuantClass[kQuantClassCount];

// Signal-to-noise ratio of each class in dB, Table C.5 (index 0: no allocation, 0 dB).
extern const double kLayer2ClassSnrDb[kQuantClassCount + 1];

// Scalefactor transmission patterns, Table C.4, indexed by the classes (1-5) of the two index
// differences minus one; values 0x123, 0x122, 0x133, 0x113, 0x111, 0x222, 0x333, 0x444.
extern const uint16_t kScfsiPattern[5][5];

// One entry of an allocation table.
struct AllocationEntry {
  uint16_t steps;       // 0 for no allocation (entry 0) and past the last entry
  uint16_t halfRange;
  uint16_t bits;        // entry 0: nbal, the width of the allocation field; else codeword bits
  uint8_t codewords;
  uint8_t quantClass;
};
struct AllocationTable {
  int subbands;                       // sblimit
  AllocationEntry entry[32][16];
};
enum AllocationTableId { kTableB2a, kTableB2b, kTableB2c, kTableB2d, kTableLowRate };
// Built once per process (thread-safe), never changes afterwards.
const AllocationTable& GetAllocationTable(AllocationTableId id);

// CRC-16 of ISO/IEC 11172-3 (polynomial 0x8005, MSB first) over the low n bits of value.
uint16_t MpegCrcUpdate(uint16_t crc, uint32_t value, int n);
