// Code tables of ISO/IEC 14496-10 that the H.264 CAVLC macroblock layer writes: coeff_token
// (Table 9-5), total_zeros (Tables 9-7, 9-8 and 9-9 (a)), run_before (Table 9-10), the
// coded_block_pattern mapping (Table 9-4, inverted), the 4x4 scans (Table 8-12) in the
// column-major form of the encoder's coefficient blocks, and the level codes.
#pragma once
#include <cstdint>

// coeff_token texts, index [class][total_coeff][trailing_ones]; class 0 for 0 <= nC < 2, 1 for
// 2 <= nC < 4, 2 for 4 <= nC < 8, 3 for nC >= 8, 4 for chroma DC (nC = -1). Null where the
// combination does not exist (trailing_ones above total_coeff, chroma DC above 4).
extern const char* const kH264CoeffTokenText[5][17][4];
// The class of nC 0 to 16.
extern const uint8_t kH264NcClass[17];
// total_zeros texts: rows 0-14 for total_coeff 1-15 of a 4x4 block, rows 16-18 for
// total_coeff 1-3 of chroma DC; column total_zeros. Null past the row's end.
extern const char* const kH264TotalZerosText[19][16];
// run_before texts: rows zerosLeft 1-6 and above 6 (row 6), column run_before.
extern const char* const kH264RunBeforeText[7][15];
// Table 9-4 (chroma_format_idc 1): coded_block_pattern of each codeNum 0-47, [0] Intra 4x4,
// [1] inter.
extern const uint8_t kH264CbpByCodeNum[48][2];
// Scan position -> column-major storage index (4·column + row): frame zig-zag and field scan;
// the zig-zag scan as raster indices for the Intra 16x16 DC block (stored in natural order).
extern const uint8_t kH264FrameScan4x4[16];
extern const uint8_t kH264FieldScan4x4[16];
extern const uint8_t kH264DcScan4x4[16];

// A code left-aligned in the high bits, its length in the low 5 bits (lengths up to 27).
inline uint32_t H264CodeBits(uint32_t entry, int32_t length) { return entry >> (32 - length); }
inline int32_t H264CodeLength(uint32_t entry) { return static_cast<int32_t>(entry & 31); }

// Level code table of one suffixLength: word 0 the threshold, 1 twice it, 2 the range R,
// 3 2R - 2, and from word 1028 + level the code of every level -(R - 1) to R - 1.
constexpr int32_t kH264LevelTableWords = 2048;
constexpr int32_t kH264LevelZero = 1028;

struct H264CavlcTables {
  uint32_t coeffToken[5][17][4];  // code | length, 0 where none
  uint16_t totalZeros[19][16];    // code in the top 12 bits, length in the low 4
  uint32_t runBefore[7][15];
  uint32_t level[7][kH264LevelTableWords];
  uint8_t cbpCodeNum[48][2];  // Table 9-4 inverted: coded_block_pattern -> codeNum
};

// Builds the tables on the first call (thread-safe) and returns them.
const H264CavlcTables& BuildCavlcLevelTables();
