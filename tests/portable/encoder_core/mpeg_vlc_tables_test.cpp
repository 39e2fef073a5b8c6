/*
 * Checks the variable-length code tables, scans and quantiser tables of the MPEG coder, both for
 * structure and for spot values. Most tests turn a table into a list of value and length pairs and
 * pass it to PrefixFree and KraftSum, so a wrong entry tends to show as a clash or a wrong sum
 * even when no spot value names it. Bits turns a code into text for the spot checks. Two tests
 * then look at the packed words that BuildMpegVlcTables makes from the same codes.
 */
#include "encoder/core/mpeg_vlc_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The low bits of value, sent from the highest of them down. The length is needed as well as the
// value: {1, 2} is "01" while {1, 6} is "000001".
struct Code {
  uint32_t value;
  int32_t length;
};

// Walks from bit length - 1 down to bit 0, so leading zeros are kept. A length of 0 gives an empty
// string.
std::string Bits(Code c) {
  std::string s;
  for (int32_t i = c.length - 1; i >= 0; --i) s += ((c.value >> i) & 1) ? '1' : '0';
  return s;
}

// No code is the beginning of another.
bool PrefixFree(const std::vector<Code>& codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i == j) continue;
      const std::string a = Bits(codes[i]);
      const std::string b = Bits(codes[j]);
      // If b is shorter than a, compare takes the whole of b and finds it unequal. Two equal codes
      // at different positions count as a clash, and so does an empty code, which begins any
      // other.
      if (b.compare(0, a.size(), a) == 0) return false;
    }
  }
  return true;
}

// Kraft sum of the code lengths: 1 for a complete code.
double KraftSum(const std::vector<Code>& codes) {
  double sum = 0;
  // Each term is a power of two, so for the short lengths used here the sum is exact in a double
  // and can be compared with values such as 1 - 1/512.
  for (const Code& c : codes) sum += 1.0 / static_cast<double>(1ull << c.length);
  return sum;
}

Code Parse(const char* text) {
  Code c{};
  ParseVlcText(text, &c.value, &c.length);
  return c;
}

// The table text gives the code without a value for its sign. With withSign each entry yields two
// codes one bit longer, so "11" becomes "110" and "111".
std::vector<Code> DctCodes(const VlcTextEntry* table, bool withSign, bool firstCoefficient) {
  std::vector<Code> codes;
  for (int32_t i = 0; i < kDctTableEntries; ++i) {
    Code c = Parse(table[i].text);
    if (withSign) {
      codes.push_back({c.value << 1, c.length + 1});
      codes.push_back({(c.value << 1) | 1, c.length + 1});
    } else {
      codes.push_back(c);
    }
  }
  (void)firstCoefficient;
  return codes;
}

TEST(ParseVlcText, SkipsBlanksAndSignMarker) {
  // The outputs start at 99 so that a parser that leaves them untouched fails the checks.
  uint32_t v = 99;
  int32_t n = 99;
  ParseVlcText("0000 01 s", &v, &n);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(n, 6);
  ParseVlcText("", &v, &n);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(n, 0);
}

TEST(MpegVlcTables, AddressIncrementIsPrefixFreeWithEscapeAndSpotValues) {
  std::vector<Code> codes;
  // The table is indexed by the increment itself, from 1 to 33, so codes[0] below is increment 1
  // and codes[32] is increment 33.
  for (int32_t n = 1; n <= 33; ++n) codes.push_back({kAddressIncrementCodes[n].code, kAddressIncrementCodes[n].length});
  codes.push_back({kAddressEscapeCode, kAddressEscapeLength});
  codes.push_back({0xF, 11});  // macroblock_stuffing, which MPEG-1 decoders still know
  EXPECT_TRUE(PrefixFree(codes));
  EXPECT_EQ(Bits(codes[0]), "1");
  EXPECT_EQ(Bits(codes[32]), "00000011000");
}

TEST(MpegVlcTables, MacroblockTypesPerPictureTypeArePrefixFreeAndComplete) {
  const int32_t expectedCounts[3] = {2, 7, 11};
  const double expectedKraft[3] = {0.75, 1.0 - 1.0 / 64, 1.0 - 1.0 / 64};
  for (int32_t t = 0; t < 3; ++t) {
    std::vector<Code> codes;
    for (int32_t i = 0; i < 32; ++i) {
      // The picture types I, P and B lie one after another with 32 entries each, so P type 0x0A is
      // at 32 + 10 = 42. Length 0 marks a type that has no code.
      const VlcCode c = kMacroblockTypeCodes[32 * t + i];
      if (c.length) codes.push_back({c.code, c.length});
    }
    EXPECT_EQ(static_cast<int32_t>(codes.size()), expectedCounts[t]);
    EXPECT_TRUE(PrefixFree(codes));
    EXPECT_DOUBLE_EQ(KraftSum(codes), expectedKraft[t]);
  }
  // P: forward MC coded "1", not coded "001"; B: interpolated coded "11"; intra "00011".
  EXPECT_EQ(Bits({kMacroblockTypeCodes[32 + 0x0A].code, kMacroblockTypeCodes[32 + 0x0A].length}), "1");
  EXPECT_EQ(Bits({kMacroblockTypeCodes[32 + 0x08].code, kMacroblockTypeCodes[32 + 0x08].length}), "001");
  EXPECT_EQ(Bits({kMacroblockTypeCodes[64 + 0x0E].code, kMacroblockTypeCodes[64 + 0x0E].length}), "11");
  EXPECT_EQ(Bits({kMacroblockTypeCodes[64 + 0x01].code, kMacroblockTypeCodes[64 + 0x01].length}), "00011");
}

TEST(MpegVlcTables, CodedBlockPatternIsCompleteOverSixtyFourEntries) {
  std::vector<Code> codes;
  // The list keeps the table's order, so codes[60] below is the entry of pattern 60.
  for (const VlcCode& c : kCodedBlockPatternCodes) codes.push_back({c.code, c.length});
  EXPECT_TRUE(PrefixFree(codes));
  // The 64 patterns leave only the forbidden all-zero 9-bit word unused.
  EXPECT_DOUBLE_EQ(KraftSum(codes), 1.0 - 1.0 / 512);
  EXPECT_EQ(Bits(codes[0]), "000000001");
  EXPECT_EQ(Bits(codes[60]), "111");
}

TEST(MpegVlcTables, MotionCodesWithSignArePrefixFree) {
  // Motion code 0 has no sign bit and goes in once. The other 16 go in with sign 0 and sign 1,
  // which makes 1 + 2 * 16 = 33 codes.
  std::vector<Code> codes = {{kMotionCodeCodes[0].code, kMotionCodeCodes[0].length}};
  for (int32_t m = 1; m <= 16; ++m) {
    const VlcCode c = kMotionCodeCodes[m];
    codes.push_back({static_cast<uint32_t>(c.code << 1), c.length + 1});
    codes.push_back({static_cast<uint32_t>((c.code << 1) | 1), c.length + 1});
  }
  EXPECT_TRUE(PrefixFree(codes));
  EXPECT_EQ(codes.size(), 33u);
  // Everything below "0000 0011" stays unused.
  EXPECT_DOUBLE_EQ(KraftSum(codes), 1.0 - 3.0 / 256);
  // With its sign this longest code starts with 00000011, which is 3 in eight bits. The eight-bit
  // words 0, 1 and 2 stay free, hence the 3/256 above.
  EXPECT_EQ(Bits({kMotionCodeCodes[16].code, kMotionCodeCodes[16].length}), "0000001100");
  EXPECT_EQ(Bits({kMotionCodeCodes[4].code, kMotionCodeCodes[4].length}), "000011");
}

TEST(MpegVlcTables, Mpeg4MotionCodesExtendTheMpeg2Table) {
  std::vector<Code> codes = {{kMpeg4MotionCodeCodes[0].code, kMpeg4MotionCodeCodes[0].length}};
  for (int32_t m = 1; m <= 32; ++m) {
    const VlcCode c = kMpeg4MotionCodeCodes[m];
    codes.push_back({static_cast<uint32_t>(c.code << 1), c.length + 1});
    codes.push_back({static_cast<uint32_t>((c.code << 1) | 1), c.length + 1});
    // Codes 1 to 16 must equal the MPEG-2 ones bit for bit; 17 to 32 have no counterpart there to
    // compare with.
    if (m <= 16) {
      EXPECT_EQ(c.code, kMotionCodeCodes[m].code);
      EXPECT_EQ(c.length, kMotionCodeCodes[m].length);
    }
  }
  EXPECT_EQ(codes.size(), 65u);
  EXPECT_TRUE(PrefixFree(codes));
  EXPECT_EQ(Bits({kMpeg4MotionCodeCodes[32].code, kMpeg4MotionCodeCodes[32].length}), "000000000010");
}

TEST(MpegVlcTables, DcSizeTablesAreCompleteWithTwelveSizes) {
  for (const VlcTextEntry* table : {kDcSizeLuminance, kDcSizeChrominance}) {
    std::vector<Code> codes;
    for (int32_t i = 0; i < kDcSizeEntries; ++i) {
      // In the DC tables the run field holds the size, which must match the row so that a size can
      // be used as the index.
      EXPECT_EQ(table[i].run, i);
      codes.push_back(Parse(table[i].text));
    }
    EXPECT_TRUE(PrefixFree(codes));
    EXPECT_DOUBLE_EQ(KraftSum(codes), 1.0);
  }
  EXPECT_EQ(Bits(Parse(kDcSizeLuminance[0].text)), "100");
  EXPECT_EQ(Bits(Parse(kDcSizeChrominance[11].text)), "1111111111");
}

// Table zero with the end of block "10" and the escape "0000 01" (the first-coefficient code
// "1s" replaces "11s" and "10" only at the first position) fills the code space but for the
// forbidden words; table one likewise with "0110".
TEST(MpegVlcTables, DctTablesHave111DistinctEntriesAndArePrefixFree) {
  // The end of block differs by table: {0x2, 2} is "10" and {0x6, 4} is "0110".
  const struct {
    const VlcTextEntry* table;
    Code eob;
  } tables[] = {{kDctCoefficientsTableZero, {0x2, 2}}, {kDctCoefficientsTableOne, {0x6, 4}}};
  for (const auto& t : tables) {
    std::set<std::pair<int32_t, int32_t>> pairs;
    // The sign is part of what is sent, so the end of block and the escape are checked against the
    // codes with both signs.
    std::vector<Code> codes = DctCodes(t.table, true, false);
    for (int32_t i = 0; i < kDctTableEntries; ++i) {
      EXPECT_GE(t.table[i].run, 0);
      EXPECT_LE(t.table[i].run, 31);
      EXPECT_GE(t.table[i].level, 1);
      EXPECT_LE(t.table[i].level, 40);
      // A set drops repeats, so a size of 111 below proves that no run and level pair occurs
      // twice.
      pairs.insert({t.table[i].run, t.table[i].level});
    }
    EXPECT_EQ(pairs.size(), 111u);
    codes.push_back(t.eob);
    codes.push_back({0x1, 6});  // escape
    EXPECT_TRUE(PrefixFree(codes));
    EXPECT_LT(KraftSum(codes), 1.0);
    EXPECT_GT(KraftSum(codes), 0.99);
  }
  // Spot values: B.14 run 0 level 2 "0100 s", run 1 level 1 "011 s", run 31 level 1;
  // B.15 run 0 level 1 "10 s".
  EXPECT_EQ(Bits(Parse(kDctCoefficientsTableZero[1].text)), "0100");
  // Run 0 fills rows 0 to 39 with levels 1 to 40, so row 40 is the first of run 1.
  EXPECT_EQ(Bits(Parse(kDctCoefficientsTableZero[40].text)), "011");
  EXPECT_EQ(kDctCoefficientsTableZero[110].run, 31);
  EXPECT_EQ(Bits(Parse(kDctCoefficientsTableZero[110].text)), "0000000000011011");
  EXPECT_EQ(Bits(Parse(kDctCoefficientsTableOne[0].text)), "10");
}

TEST(MpegVlcTables, BuiltDcEntriesHoldCodeAndDifferential) {
  // An entry is indexed by d + 2047 and holds its bits at the top of the word, their count in the
  // low byte. For d = -3 the bits 01 and 00 join to 0100, so 0x4 is shifted by 32 - 4 = 28.
  const MpegBuiltTables& t = BuildMpegVlcTables();
  // d = 0: luminance size 0 "100", length 3.
  EXPECT_EQ(t.dcLuminance[2047], (0x4u << 29) | 3u);
  // d = -3: size 2 "01", differential -3 + 3 = 0 "00".
  EXPECT_EQ(t.dcLuminance[2047 - 3], (0x4u << 28) | 4u);
  // d = 5 chrominance: size 3 "110", differential "101".
  EXPECT_EQ(t.dcChrominance[2047 + 5], (0x35u << 26) | 6u);
  // d = 2047: size 11 "1111 1111 1" (luma), differential all ones.
  EXPECT_EQ(t.dcLuminance[4094] & 0xFF, 20u);
}

TEST(MpegVlcTables, BuiltCoefficientEntriesCarryTheSign) {
  const MpegBuiltTables& t = BuildMpegVlcTables();
  // Run 0, level 2: "0100" then the sign, length 5.
  EXPECT_EQ(t.coefficientsZero[CoefficientCodeIndex(0, 2)], (0x8u << 27) | 5u);
  // The sign is the last bit: 01000 for level 2 and 01001 for level -2, which are 8 and 9 shifted
  // by 32 - 5 = 27.
  EXPECT_EQ(t.coefficientsZero[CoefficientCodeIndex(0, -2)], (0x9u << 27) | 5u);
  EXPECT_EQ(t.coefficientsZero[CoefficientCodeIndex(0, 41 - 1)] & 0xFF, 16u);
  EXPECT_EQ(t.coefficientsZero[CoefficientCodeIndex(2, 6)], 0u);  // escape
  // Building again changes nothing.
  EXPECT_EQ(&BuildMpegVlcTables(), &t);
}

TEST(MpegTables, ScansArePermutationsWithTheTransposedStarts) {
  for (const uint8_t* scan : {kZigzagScanRaster, kAlternateScanRaster}) {
    // 64 distinct unsigned values with 63 as the largest must be 0 to 63, each once.
    std::set<int32_t> seen(scan, scan + 64);
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(*seen.rbegin(), 63);
  }
  const int32_t zigzagStart[10] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3};
  const int32_t alternateStart[10] = {0, 1, 2, 3, 8, 9, 16, 17, 10, 11};
  for (int32_t i = 0; i < 10; ++i) {
    // Swaps row and column: raster position 1, in row 0 and column 1, becomes 8. The expected
    // starts above are written in that transposed order.
    const auto transpose = [](int32_t r) { return 8 * (r & 7) + (r >> 3); };
    EXPECT_EQ(transpose(kZigzagScanRaster[i]), zigzagStart[i]);
    EXPECT_EQ(transpose(kAlternateScanRaster[i]), alternateStart[i]);
  }
}

TEST(MpegTables, NonLinearScaleAndDefaultMatrix) {
  EXPECT_EQ(kNonLinearQuantiserScale[1], 1);
  EXPECT_EQ(kNonLinearQuantiserScale[8], 8);
  EXPECT_EQ(kNonLinearQuantiserScale[9], 10);
  EXPECT_EQ(kNonLinearQuantiserScale[17], 28);
  EXPECT_EQ(kNonLinearQuantiserScale[25], 64);
  EXPECT_EQ(kNonLinearQuantiserScale[31], 112);
  // Starts at 2 so that entry 0 takes no part; from entry 1 on the scale must rise at each step.
  for (int32_t i = 2; i < 32; ++i) EXPECT_GT(kNonLinearQuantiserScale[i], kNonLinearQuantiserScale[i - 1]);
  EXPECT_EQ(kDefaultIntraMatrix[0], 8);
  EXPECT_EQ(kDefaultIntraMatrix[63], 83);
  EXPECT_EQ(kDefaultIntraMatrix[1], 16);
  int32_t sum = 0;
  for (uint8_t v : kDefaultIntraMatrix) sum += v;
  // The sum catches a wrong value among the 61 entries that are not checked one by one.
  EXPECT_EQ(sum, 2114);
}

}  // namespace
