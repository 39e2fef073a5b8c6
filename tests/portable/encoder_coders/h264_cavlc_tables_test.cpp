// The H.264 CAVLC tables checked by their properties (prefix-free, Kraft sums, sizes), by spot
// codes of the standard, and the level codes by the standard's level decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "tests/portable/encoder_coders/h264_cavlc_model.h"

namespace {

// Compares each ordered pair, so a duplicate code fails too. A shorter code never equals a longer
// one here, because compare() stops at its end.
bool PrefixFree(const std::vector<std::string>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
  return true;
}

// Sums 2^-length over the codes. For a prefix-free set, 1 means no bit string is left unused, and
// any gap shows how much is free. The terms are powers of two no smaller than 2^-16, so the sum is
// exact in a double.
double Kraft(const std::vector<std::string>& codes) {
  double sum = 0;
  for (const std::string& c : codes) sum += 1.0 / static_cast<double>(1u << c.size());
  return sum;
}

// Null entries stand for pairs that cannot occur, such as more trailing ones than coefficients.
// That leaves 1 + 2 + 3 + 14 * 4 = 62 codes for up to 16 coefficients, and 1 + 2 + 3 + 4 + 4 = 14
// for up to 4.
std::vector<std::string> CoeffTokens(int32_t cls) {
  std::vector<std::string> codes;
  for (int32_t n = 0; n < 17; ++n)
    for (int32_t t = 0; t < 4; ++t)
      if (kH264CoeffTokenText[cls][n][t]) codes.push_back(CodeText(kH264CoeffTokenText[cls][n][t]));
  return codes;
}

TEST(H264CavlcTables, CoeffTokenClassesArePrefixFreeWithTheStandardsCounts) {
  // 62 (total_coeff, trailing_ones) pairs per 4x4 class, 14 for chroma DC.
  const size_t counts[5] = {62, 62, 62, 62, 14};
  // Each class leaves free only the run of zeros no code starts with (15 zeros for class 0, 13
  // for class 1, 10 for class 2), class 3 its two unused 6-bit codes; chroma DC is complete.
  const double kraft[5] = {1.0 - 1.0 / 32768, 1.0 - 1.0 / 8192, 1.0 - 1.0 / 1024, 62.0 / 64.0, 1.0};
  for (int32_t cls = 0; cls < 5; ++cls) {
    const std::vector<std::string> codes = CoeffTokens(cls);
    EXPECT_EQ(codes.size(), counts[cls]) << "class " << cls;
    EXPECT_TRUE(PrefixFree(codes)) << "class " << cls;
    EXPECT_DOUBLE_EQ(Kraft(codes), kraft[cls]) << "class " << cls;
    for (const std::string& c : codes) EXPECT_LE(c.size(), 16u);
  }
  // Trailing ones never exceed total_coeff or 3.
  for (int32_t cls = 0; cls < 5; ++cls)
    for (int32_t n = 0; n < 17; ++n)
      for (int32_t t = 0; t < 4; ++t)
        if (kH264CoeffTokenText[cls][n][t]) {
          EXPECT_LE(t, n);
        }
}

TEST(H264CavlcTables, CoeffTokenSpotCodes) {
  EXPECT_EQ(CodeText(kH264CoeffTokenText[3][0][0]), "000011");  // empty block, nC >= 8
  EXPECT_EQ(CodeText(kH264CoeffTokenText[0][0][0]), "1");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[0][1][1]), "01");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[0][16][3]), "0000000000001000");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[1][15][3]), "0000000000001");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[2][16][0]), "0000000001");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[3][16][3]), "111111");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[4][4][3]), "0000000");
  EXPECT_EQ(CodeText(kH264CoeffTokenText[4][1][1]), "1");
  const H264CavlcTables& t = BuildCavlcLevelTables();
  // An entry holds the code left-aligned in the word and its length in the low five bits. The six
  // bits 000011 are 3 shifted up by 32 - 6 = 26, with length 6.
  EXPECT_EQ(t.coeffToken[3][0][0], (3u << 26) | 6u);
  EXPECT_EQ(t.coeffToken[4][4][3], 7u);  // seven zeros
  // nC classes.
  const uint8_t classes[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(kH264NcClass[i], classes[i]);
}

TEST(H264CavlcTables, TotalZerosAndRunBeforeRowsAreCompletePrefixCodes) {
  for (int32_t row = 0; row < 19; ++row) {
    // Rows 0 to 14 serve 1 to 15 coefficients of a 4x4 block and rows 16 to 18 serve 1 to 3 of
    // chroma DC. Row 15 belongs to neither.
    if (row == 15) continue;
    std::vector<std::string> codes;
    for (int32_t z = 0; z < 16; ++z)
      if (kH264TotalZerosText[row][z]) codes.push_back(CodeText(kH264TotalZerosText[row][z]));
    // With n coefficients in 16 places, 0 to 16 - n zeros are possible. Row 0 therefore has 16
    // codes and row 14 has 2, while chroma DC goes from 4 codes down to 2.
    const size_t expected = row < 15 ? static_cast<size_t>(16 - row) : static_cast<size_t>(4 - (row - 16));
    EXPECT_EQ(codes.size(), expected) << "row " << row;
    EXPECT_TRUE(PrefixFree(codes)) << "row " << row;
    // One coefficient leaves nine zeros unused; every other row is complete.
    EXPECT_DOUBLE_EQ(Kraft(codes), row == 0 ? 1.0 - 1.0 / 512 : 1.0) << "row " << row;
  }
  EXPECT_EQ(CodeText(kH264TotalZerosText[16][3]), "000");  // chroma DC, one coefficient at 3
  EXPECT_EQ(CodeText(kH264TotalZerosText[0][15]), "000000001");
  for (int32_t row = 0; row < 7; ++row) {
    std::vector<std::string> codes;
    for (int32_t r = 0; r < 15; ++r)
      if (kH264RunBeforeText[row][r]) codes.push_back(CodeText(kH264RunBeforeText[row][r]));
    // Row r serves r + 1 zeros left, so runs of 0 to r + 1 give r + 2 codes. The last row serves 7
    // or more zeros left and has 15 codes, for runs 0 to 14.
    EXPECT_EQ(codes.size(), row < 6 ? static_cast<size_t>(row + 2) : 15u) << "row " << row;
    EXPECT_TRUE(PrefixFree(codes)) << "row " << row;
    EXPECT_DOUBLE_EQ(Kraft(codes), row < 6 ? 1.0 : 1.0 - 1.0 / 2048) << "row " << row;
  }
}

TEST(H264CavlcTables, CodedBlockPatternMappingIsAPermutationBothWays) {
  const H264CavlcTables& t = BuildCavlcLevelTables();
  for (int32_t column = 0; column < 2; ++column) {
    std::set<int32_t> patterns, codeNums;
    for (int32_t k = 0; k < 48; ++k) {
      patterns.insert(kH264CbpByCodeNum[k][column]);
      codeNums.insert(t.cbpCodeNum[k][column]);
      // The built table must undo the standard's mapping in each column, column 0 being intra and
      // column 1 inter. The set sizes below then rule out repeated values.
      EXPECT_EQ(t.cbpCodeNum[kH264CbpByCodeNum[k][column]][column], k);
    }
    EXPECT_EQ(patterns.size(), 48u);
    EXPECT_EQ(codeNums.size(), 48u);
    EXPECT_EQ(*patterns.rbegin(), 47);
  }
  EXPECT_EQ(t.cbpCodeNum[47][0], 0);  // Intra 4x4 with everything coded
  EXPECT_EQ(t.cbpCodeNum[0][0], 3);
  EXPECT_EQ(t.cbpCodeNum[0][1], 0);   // inter with nothing coded
  EXPECT_EQ(t.cbpCodeNum[16][1], 1);
  EXPECT_EQ(t.cbpCodeNum[41][1], 47);
}

TEST(H264CavlcTables, ScansAreTheStandardsInColumnMajorForm) {
  const uint8_t zigzagRaster[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  const uint8_t fieldRaster[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  std::set<int32_t> frame, field, dc;
  for (int32_t i = 0; i < 16; ++i) {
    // Storage index 4·column + row of raster position 4·row + column.
    const int32_t z = kH264FrameScan4x4[i], f = kH264FieldScan4x4[i];
    // Swaps row and column to get back to raster order. Storage index 4 is row 0, column 1, so it
    // becomes 4 * 0 + 1 = raster position 1.
    EXPECT_EQ(4 * (z & 3) + (z >> 2), zigzagRaster[i]) << i;
    EXPECT_EQ(4 * (f & 3) + (f >> 2), fieldRaster[i]) << i;
    // The DC scan is compared directly because it is stored in raster order, without the swap.
    EXPECT_EQ(kH264DcScan4x4[i], zigzagRaster[i]);
    frame.insert(z);
    field.insert(f);
    dc.insert(kH264DcScan4x4[i]);
  }
  EXPECT_EQ(frame.size(), 16u);
  EXPECT_EQ(field.size(), 16u);
  EXPECT_EQ(dc.size(), 16u);
  EXPECT_EQ(kH264FrameScan4x4[1], 4);  // horizontal frequency 1 first
  EXPECT_EQ(kH264FieldScan4x4[1], 1);  // vertical frequency 1 first
}

TEST(H264CavlcTables, EveryLevelCodeDecodesToItsLevelByTheStandardsProcess) {
  const H264CavlcTables& t = BuildCavlcLevelTables();
  // Entry s is the magnitude above which suffixLength grows, 3 << (s - 1) for 1 to 5. The value at
  // 6 is beyond the levels tested here, in keeping with 6 being the largest suffixLength.
  const uint32_t thresholds[7] = {0, 3, 6, 12, 24, 48, 32768};
  // Each range is one more than the largest magnitude that can be coded with a prefix below 15.
  // For s = 2 that is 30: its code 58 has prefix 58 >> 2 = 14.
  const uint32_t ranges[7] = {16, 16, 31, 61, 121, 241, 481};
  for (int32_t s = 0; s < 7; ++s) {
    const uint32_t* table = t.level[s];
    EXPECT_EQ(table[0], thresholds[s]);
    EXPECT_EQ(table[1], 2 * thresholds[s]);
    EXPECT_EQ(table[2], ranges[s]);
    EXPECT_EQ(table[3], 2 * ranges[s] - 2);
    const int32_t range = static_cast<int32_t>(ranges[s]);
    for (int32_t level = -(range - 1); level < range; ++level) {
      if (level == 0) continue;
      // The first four words are the header checked above. Level entries are indexed around
      // kH264LevelZero, with negative levels below it.
      const uint32_t entry = table[kH264LevelZero + level];
      const int32_t length = H264CodeLength(entry);
      ASSERT_GT(length, 0);
      // Drops the length field so that only code bits remain to be shifted out.
      uint32_t word = entry & ~31u;
      // level_prefix: leading zeros up to the first one.
      int32_t prefix = 0;
      while (!(word & 0x80000000u)) {
        word <<= 1;
        ++prefix;
      }
      word <<= 1;
      ASSERT_LT(prefix, 15) << "suffixLength " << s << " level " << level;
      // Prefix 14 with suffixLength 0 is followed by 4 bits. Level -9 has code 17 = 14 + 3, so its
      // suffix is 0011, and the odd code decodes to (-17 - 1) >> 1 = -9.
      const int32_t suffixSize = (prefix == 14 && s == 0) ? 4 : s;
      ASSERT_EQ(length, prefix + 1 + suffixSize);
      // The +2 for the first level after fewer than three trailing ones is not applied, since the
      // table is indexed by the plain level.
      int32_t levelCode = std::min(15, prefix) << s;
      if (suffixSize) levelCode += static_cast<int32_t>(word >> (32 - suffixSize));
      const int32_t decoded = levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
      EXPECT_EQ(decoded, level) << "suffixLength " << s;
    }
  }
  // Spot codes: suffixLength 0, level 1 is "1", -1 "01", 8 takes prefix 14 and 4 bits (19 bits).
  EXPECT_EQ(t.level[0][kH264LevelZero + 1], (1u << 31) | 1u);
  EXPECT_EQ(t.level[0][kH264LevelZero - 1], (1u << 30) | 2u);
  EXPECT_EQ(H264CodeLength(t.level[0][kH264LevelZero + 8]), 19);
}

}  // namespace
