/*
 * Holds the H.264 CAVLC code words as readable bit strings and turns them, on first use, into
 * packed integers that need no further parsing. BuildCavlcLevelTables constructs a single Builder,
 * whose constructor packs the strings, computes the level codes arithmetically and inverts the
 * coded block pattern table. A packed code sits left-aligned in the high bits with its length in
 * the low bits, and a zero entry means that no code exists. The scan orders and the nC class map
 * are plain constants that need no building.
 */
#include "encoder/coders/h264/h264_cavlc_tables.h"

#include <cstdlib>

#include "encoder/core/mpeg_vlc_tables.h"

// Table 9-5, one row per total_coeff, columns trailing_ones 0 to 3.
const char* const kH264CoeffTokenText[5][17][4] = {
    {  // 0 <= nC < 2
        {"1", nullptr, nullptr, nullptr},
        {"000101", "01", nullptr, nullptr},
        {"00000111", "000100", "001", nullptr},
        {"000000111", "00000110", "0000101", "00011"},
        {"0000000111", "000000110", "00000101", "000011"},
        {"00000000111", "0000000110", "000000101", "0000100"},
        {"0000000001111", "00000000110", "0000000101", "00000100"},
        {"0000000001011", "0000000001110", "00000000101", "000000100"},
        {"0000000001000", "0000000001010", "0000000001101", "0000000100"},
        {"00000000001111", "00000000001110", "0000000001001", "00000000100"},
        {"00000000001011", "00000000001010", "00000000001101", "0000000001100"},
        {"000000000001111", "000000000001110", "00000000001001", "00000000001100"},
        {"000000000001011", "000000000001010", "000000000001101", "00000000001000"},
        {"0000000000001111", "000000000000001", "000000000001001", "000000000001100"},
        {"0000000000001011", "0000000000001110", "0000000000001101", "000000000001000"},
        {"0000000000000111", "0000000000001010", "0000000000001001", "0000000000001100"},
        {"0000000000000100", "0000000000000110", "0000000000000101", "0000000000001000"},
    },
    {  // 2 <= nC < 4
        {"11", nullptr, nullptr, nullptr},
        {"001011", "10", nullptr, nullptr},
        {"000111", "00111", "011", nullptr},
        {"0000111", "001010", "001001", "0101"},
        {"00000111", "000110", "000101", "0100"},
        {"00000100", "0000110", "0000101", "00110"},
        {"000000111", "00000110", "00000101", "001000"},
        {"00000001111", "000000110", "000000101", "000100"},
        {"00000001011", "00000001110", "00000001101", "0000100"},
        {"000000001111", "00000001010", "00000001001", "000000100"},
        {"000000001011", "000000001110", "000000001101", "00000001100"},
        {"000000001000", "000000001010", "000000001001", "00000001000"},
        {"0000000001111", "0000000001110", "0000000001101", "000000001100"},
        {"0000000001011", "0000000001010", "0000000001001", "0000000001100"},
        {"0000000000111", "00000000001011", "0000000000110", "0000000001000"},
        {"00000000001001", "00000000001000", "00000000001010", "0000000000001"},
        {"00000000000111", "00000000000110", "00000000000101", "00000000000100"},
    },
    {  // 4 <= nC < 8
        {"1111", nullptr, nullptr, nullptr},
        {"001111", "1110", nullptr, nullptr},
        {"001011", "01111", "1101", nullptr},
        {"001000", "01100", "01110", "1100"},
        {"0001111", "01010", "01011", "1011"},
        {"0001011", "01000", "01001", "1010"},
        {"0001001", "001110", "001101", "1001"},
        {"0001000", "001010", "001001", "1000"},
        {"00001111", "0001110", "0001101", "01101"},
        {"00001011", "00001110", "0001010", "001100"},
        {"000001111", "00001010", "00001101", "0001100"},
        {"000001011", "000001110", "00001001", "00001100"},
        {"000001000", "000001010", "000001101", "00001000"},
        {"0000001101", "000000111", "000001001", "000001100"},
        {"0000001001", "0000001100", "0000001011", "0000001010"},
        {"0000000101", "0000001000", "0000000111", "0000000110"},
        {"0000000001", "0000000100", "0000000011", "0000000010"},
    },
    {  // 8 <= nC: six bits, total_coeff - 1 then trailing_ones, and 000011 for no coefficient
        {"000011", nullptr, nullptr, nullptr},
        {"000000", "000001", nullptr, nullptr},
        {"000100", "000101", "000110", nullptr},
        {"001000", "001001", "001010", "001011"},
        {"001100", "001101", "001110", "001111"},
        {"010000", "010001", "010010", "010011"},
        {"010100", "010101", "010110", "010111"},
        {"011000", "011001", "011010", "011011"},
        {"011100", "011101", "011110", "011111"},
        {"100000", "100001", "100010", "100011"},
        {"100100", "100101", "100110", "100111"},
        {"101000", "101001", "101010", "101011"},
        {"101100", "101101", "101110", "101111"},
        {"110000", "110001", "110010", "110011"},
        {"110100", "110101", "110110", "110111"},
        {"111000", "111001", "111010", "111011"},
        {"111100", "111101", "111110", "111111"},
    },
    {  // chroma DC, nC = -1
        {"01", nullptr, nullptr, nullptr},
        {"000111", "1", nullptr, nullptr},
        {"000100", "000110", "001", nullptr},
        {"000011", "0000011", "0000010", "000101"},
        {"000010", "00000011", "00000010", "0000000"},
    },
};

// Maps nC 0 to 16 to the first index of the coefficient token table; nC 5, for example, gives 2.
// Index 4, chroma DC, never comes from here and has to be chosen directly.
const uint8_t kH264NcClass[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Rows 0 to 14 are total_coeff - 1 and columns are total_zeros, so total_coeff 14 with two zeros
// reads row 13, column 2, "1". Row 15 is empty because sixteen coefficients leave no zeros to
// code, but it must stay to keep the chroma DC rows at 16 to 18.
const char* const kH264TotalZerosText[19][16] = {
    // Table 9-7: total_coeff 1 to 7
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011",
     "000010", "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001",
     "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001",
     "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    // Table 9-8: total_coeff 8 to 15
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
    {},
    // Table 9-9 (a): chroma DC, total_coeff 1 to 3
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// The row is the number of zeros left minus one, with 7 or more sharing the last row, and the
// column is the run. Three zeros left and a run of 2 give "01".
const char* const kH264RunBeforeText[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001",
     "00000001", "000000001", "0000000001", "00000000001"},
};

// Table 9-4 as the standard prints it: codeNum -> (Intra 4x4 pattern, inter pattern).
const uint8_t kH264CbpByCodeNum[48][2] = {
    {47, 0},  {31, 16}, {15, 1},  {0, 2},   {23, 4},  {27, 8},  {29, 32}, {30, 3},
    {7, 5},   {11, 10}, {13, 12}, {14, 15}, {39, 47}, {43, 7},  {45, 11}, {46, 13},
    {16, 14}, {3, 6},   {5, 9},   {10, 31}, {12, 35}, {19, 37}, {21, 42}, {26, 44},
    {28, 33}, {35, 34}, {37, 36}, {42, 40}, {44, 39}, {1, 43},  {2, 45},  {4, 46},
    {8, 17},  {17, 18}, {18, 20}, {20, 24}, {24, 19}, {6, 21},  {9, 26},  {22, 28},
    {25, 23}, {32, 27}, {33, 29}, {34, 30}, {36, 22}, {40, 25}, {38, 38}, {41, 41},
};

namespace {
// A raster index is 4 * row + column and the result is 4 * column + row, so raster 1 becomes 4 and
// raster 4 becomes 1.
constexpr uint8_t ColumnMajor(int32_t raster) { return static_cast<uint8_t>(4 * (raster % 4) + raster / 4); }
}  // namespace

// Table 8-12 zig-zag and field scans (raster indices 0 1 4 8 5 2 3 6 9 12 13 10 7 11 14 15 and
// 0 4 1 8 12 5 9 13 2 6 10 14 3 7 11 15), stored column-major.
const uint8_t kH264FrameScan4x4[16] = {
    ColumnMajor(0), ColumnMajor(1),  ColumnMajor(4),  ColumnMajor(8),
    ColumnMajor(5), ColumnMajor(2),  ColumnMajor(3),  ColumnMajor(6),
    ColumnMajor(9), ColumnMajor(12), ColumnMajor(13), ColumnMajor(10),
    ColumnMajor(7), ColumnMajor(11), ColumnMajor(14), ColumnMajor(15)};
const uint8_t kH264FieldScan4x4[16] = {
    ColumnMajor(0), ColumnMajor(4),  ColumnMajor(1),  ColumnMajor(8),
    ColumnMajor(12), ColumnMajor(5), ColumnMajor(9),  ColumnMajor(13),
    ColumnMajor(2), ColumnMajor(6),  ColumnMajor(10), ColumnMajor(14),
    ColumnMajor(3), ColumnMajor(7),  ColumnMajor(11), ColumnMajor(15)};
// The Intra 16x16 DC levels are stored in natural order: the zig-zag scan as raster indices.
const uint8_t kH264DcScan4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

// Puts the code at the top of 32 bits and its length at the bottom: "0101" becomes 0x50000004.
uint32_t Packed32(const char* text) {
  uint32_t value = 0;
  int32_t length = 0;
  ParseVlcText(text, &value, &length);
  // A zero length must skip the shift, because shifting a 32-bit value by 32 is undefined.
  return (length ? value << (32 - length) : 0) | static_cast<uint32_t>(length);
}

// The same layout in 16 bits: "000011" becomes 3 << 10 | 6, or 0x0C06. The length takes the low
// four bits, so a code may have at most 12 bits; the longest total_zeros code has 9.
uint16_t Packed16(const char* text) {
  uint32_t value = 0;
  int32_t length = 0;
  ParseVlcText(text, &value, &length);
  return static_cast<uint16_t>((length ? value << (16 - length) : 0) | static_cast<uint32_t>(length));
}

// A left-aligned code of 'length' bits with value 'bits'.
uint32_t Code(uint32_t bits, int32_t length) { return (bits << (32 - length)) | static_cast<uint32_t>(length); }

// Fills the table of one suffixLength, 0 to 6: four header entries, then codes indexed by signed
// level around kH264LevelZero. At suffixLength 6 the levels reach 480 either way, so
// kH264LevelZero must be at least 484 or the lowest levels would overwrite the header.
void BuildLevelTable(uint32_t* t, int32_t suffixLength) {
  static const int32_t kThreshold[7] = {0, 3, 6, 12, 24, 48, 32768};
  // One more than the largest magnitude whose prefix stays at 14 or below. For suffixLength 2 this
  // is 31, so levels -30 to 30 get codes; larger ones have no entry and must be coded another way.
  const int32_t range = suffixLength == 0 ? 16 : 15 * (1 << (suffixLength - 1)) + 1;
  t[0] = static_cast<uint32_t>(kThreshold[suffixLength]);
  t[1] = static_cast<uint32_t>(2 * kThreshold[suffixLength]);
  t[2] = static_cast<uint32_t>(range);
  t[3] = static_cast<uint32_t>(2 * range - 2);
  for (int32_t level = -(range - 1); level <= range - 1; ++level) {
    // Level 0 has no code, and its levelCode would wrap to a huge unsigned value and lead to an
    // invalid shift.
    if (level == 0) continue;
    // Interleaves the signs by magnitude: levels 1, -1, 2, -2 become 0, 1, 2, 3.
    const uint32_t levelCode = 2 * (std::abs(level) - 1) + (level < 0 ? 1 : 0);
    uint32_t entry;
    if (suffixLength == 0) {
      // Unary up to 13 zeros; |level| 8 to 15 take prefix 14 with a 4-bit suffix.
      entry = std::abs(level) < 8 ? Code(1, static_cast<int32_t>(levelCode) + 1)
                                  : Code((1u << 4) | (levelCode - 14), 19);
    } else {
      // The quotient becomes the run of leading zeros and the remainder the suffix. With
      // suffixLength 2, level -3 has levelCode 5, so prefix 1 and suffix 1.
      const int32_t prefix = static_cast<int32_t>(levelCode >> suffixLength);
      const uint32_t suffix = levelCode & ((1u << suffixLength) - 1);
      // The 1 set above the suffix ends the zero run, and the zeros appear only through the
      // length. The example gives bits 101 in length 4, the code 0101.
      entry = Code((1u << suffixLength) | suffix, prefix + 1 + suffixLength);
    }
    t[kH264LevelZero + level] = entry;
  }
}

struct Builder {
  // Value-initialised so that slots no loop writes, such as level 0, read as zero.
  H264CavlcTables tables{};
  Builder() {
    for (int32_t c = 0; c < 5; ++c)
      for (int32_t n = 0; n < 17; ++n)
        for (int32_t t = 0; t < 4; ++t) {
          // The text is null where trailing_ones exceeds total_coeff, and for chroma DC above four
          // coefficients; the entry then becomes 0, with length 0.
          const char* text = kH264CoeffTokenText[c][n][t];
          tables.coeffToken[c][n][t] = text ? Packed32(text) : 0;
        }
    for (int32_t r = 0; r < 19; ++r)
      for (int32_t z = 0; z < 16; ++z) {
        const char* text = kH264TotalZerosText[r][z];
        tables.totalZeros[r][z] = text ? Packed16(text) : 0;
      }
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t z = 0; z < 15; ++z) {
        const char* text = kH264RunBeforeText[r][z];
        tables.runBefore[r][z] = text ? Packed32(text) : 0;
      }
    for (int32_t s = 0; s < 7; ++s) BuildLevelTable(tables.level[s], s);
    for (int32_t k = 0; k < 48; ++k) {
      // Inverts the mapping from codeNum to pattern: row 3 holds {0, 2}, so intra pattern 0 and
      // inter pattern 2 both get 3. Each column lists 0 to 47 exactly once, which leaves no
      // pattern unset or overwritten; an edit to the table must keep that.
      tables.cbpCodeNum[kH264CbpByCodeNum[k][0]][0] = static_cast<uint8_t>(k);
      tables.cbpCodeNum[kH264CbpByCodeNum[k][1]][1] = static_cast<uint8_t>(k);
    }
  }
};

}  // namespace

const H264CavlcTables& BuildCavlcLevelTables() {
  // A function-local static is initialised once, and other threads wait for it.
  static const Builder* builder = new Builder;
  // The Builder is never deleted, so the reference stays valid until the process ends, even in
  // destructors of other static objects.
  return builder->tables;
}
