// Constant tables of the MPEG-1 Layer III encoder (ISO/IEC 11172-3): Huffman codes, long-block
// band boundaries, the windowed MDCT and the aliasing butterflies. Built once per process.
#pragma once
#include <cstdint>

constexpr int kLayer3Granule = 576;  // spectral values of one granule and channel

// One big-value table. Each code entry holds the codeword shifted left by 8 and its length in
// the low 8 bits, indexed xlen * x + y; tables 0, 4 and 14 have no codes.
struct Layer3HuffmanTable {
  int xlen;
  int linbits;
  int linmax;  // 2^linbits - 1, 0 without linbits
  const uint32_t* codes;
};
const Layer3HuffmanTable& GetLayer3HuffmanTable(int table);  // 0-31
// Count1 table A (0) or B (1), 16 entries in the same form, indexed 8v + 4w + 2x + y.
const uint32_t* GetLayer3Count1Table(int table);
// The 23 long-block band boundaries (0 .. 576) for sampling index 0 (44.1 kHz), 1 (48), 2 (32).
const int16_t* GetLayer3LongBands(int samplingIndex);
// T[k][n] = cos(pi/72 (2n + 19)(2k + 1)) sin(pi/36 (n + 1/2)) / 9, 18 x 36, rows 16-byte aligned.
const float* GetLayer3MdctTable();
// Aliasing-reduction butterflies cs[i] and ca[i].
struct Layer3AliasCoefficients {
  double cs[8];
  double ca[8];
};
const Layer3AliasCoefficients& GetLayer3AliasCoefficients();
