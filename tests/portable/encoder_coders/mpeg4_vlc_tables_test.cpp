/*
 * Checks the MPEG-4 code tables without a decoder. The source tables hold codes as text, which
 * Bits reduces to plain digit strings; PrefixFree then shows that a set can be decoded
 * unambiguously, and KraftSum shows how much of the code space it leaves unused, so a mistyped
 * length tends to show in one or the other. The escape limits are derived again from the code list
 * rather than trusted. The Mpeg4BuiltTables tests turn the packed entries back into digit strings
 * with EntryBits and compare them with the same source codes plus their sign or value bits.
 */
#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Codes as strings of '0' and '1'.
std::string Bits(const char* text) {
  std::string s;
  // Grouping characters are dropped, so code lengths and comparisons count digits alone.
  for (const char* c = text; *c; ++c)
    if (*c == '0' || *c == '1') s += *c;
  return s;
}

// Two equal codes at different indices also fail, since each is a prefix of the other. A shorter
// codes[j] cannot match, because compare then sees strings of unequal length.
bool PrefixFree(const std::vector<std::string>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
  return true;
}

// Kraft sum in units of 2^-16 (every code here is at most 16 bits long).
uint32_t KraftSum(const std::vector<std::string>& codes) {
  uint32_t sum = 0;
  for (const std::string& c : codes) sum += 1u << (16 - c.size());
  return sum;
}

// An entry holds its length in the low 8 bits and its code left-aligned from bit 31 down:
// 0x80000003 has length 3 and reads "100". An entry of 0 gives an empty string.
std::string EntryBits(uint32_t entry) {
  const int32_t length = static_cast<int32_t>(entry & 0xFF);
  std::string s;
  for (int32_t i = 0; i < length; ++i) s += ((entry >> (31 - i)) & 1) ? '1' : '0';
  return s;
}

using Event = std::tuple<int, int, int>;  // last, run, level

// Each record carries one code text with two meanings, an intra and an inter event, so the same
// list is read once for either table.
std::vector<Event> Events(bool intra) {
  std::vector<Event> events;
  for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) {
    events.emplace_back(intra ? r.intraLast : r.interLast, intra ? r.intraRun : r.interRun,
                        intra ? r.intraLevel : r.interLevel);
  }
  return events;
}

// The largest level per run, and the largest run per level, that the code list holds; each run's
// levels must run 1..LMAX without a gap.
void DeriveLimits(bool intra, int last, std::vector<int>* lmax, std::vector<int>* rmax) {
  // The ordered containers put runs and levels in ascending sequence and merge duplicates, which
  // the gap checks below depend on.
  std::map<int, std::set<int>> levelsByRun;
  for (const Event& e : Events(intra))
    if (std::get<0>(e) == last) levelsByRun[std::get<1>(e)].insert(std::get<2>(e));
  lmax->clear();
  rmax->clear();
  for (const auto& [run, levels] : levelsByRun) {
    // The run is the index into lmax, so a missing run would shift every later limit. A failed
    // ASSERT leaves only this helper; the caller still goes on to its comparisons.
    ASSERT_EQ(run, static_cast<int>(lmax->size())) << "runs must start at 0 without a gap";
    ASSERT_EQ(*levels.begin(), 1);
    // With distinct levels starting at 1, the largest equals the count only if none is missing:
    // {1, 2, 4} has largest 4 but size 3.
    ASSERT_EQ(*levels.rbegin(), static_cast<int>(levels.size())) << "gap in the levels of run " << run;
    lmax->push_back(*levels.rbegin());
  }
  const int maxLevel = *std::max_element(lmax->begin(), lmax->end());
  for (int level = 1; level <= maxLevel; ++level) {
    // Takes the last run that reaches the level, even if runs before it do not. For lmax {3, 1, 2}
    // the result is {2, 2, 0}, where index 0 stands for level 1.
    int largest = -1;
    for (size_t run = 0; run < lmax->size(); ++run)
      if ((*lmax)[run] >= level) largest = static_cast<int>(run);
    rmax->push_back(largest);
  }
}

// N comes from the array itself, so comparing the vectors also checks the table's length. Widening
// to int makes a mismatch print as numbers, not characters.
template <size_t N>
std::vector<int> AsVector(const uint8_t (&table)[N]) {
  return std::vector<int>(table, table + N);
}

TEST(Mpeg4VlcTables, TcoefCodesArePrefixFreeWithTheEscapeAndLeaveOnlyTheAllZeroPrefix) {
  std::vector<std::string> codes;
  for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) codes.push_back(Bits(r.text));
  codes.push_back(Bits(kMpeg4TcoefEscape));
  EXPECT_TRUE(PrefixFree(codes));
  // Only nine zeros (a start-code prefix) are left without a code: 1 - 2^-9.
  EXPECT_EQ(KraftSum(codes), 65536u - 128u);
}

TEST(Mpeg4VlcTables, EachTableNamesEveryEventOnce) {
  for (bool intra : {false, true}) {
    const std::vector<Event> events = Events(intra);
    // The set merges repeated events, so equal sizes mean that no event has two codes.
    EXPECT_EQ(std::set<Event>(events.begin(), events.end()).size(), events.size()) << intra;
    int lastZero = 0;
    for (const Event& e : events) lastZero += std::get<0>(e) == 0;
    EXPECT_EQ(lastZero, intra ? 67 : 58);
  }
  // The inter list is in the standard's order: last, run, level ascending.
  const std::vector<Event> inter = Events(false);
  // Tuples compare field by field, which gives exactly this order.
  EXPECT_TRUE(std::is_sorted(inter.begin(), inter.end()));
}

TEST(Mpeg4VlcTables, EscapeLimitsAgreeWithTheCodeList) {
  struct Case {
    bool intra;
    int last;
    std::vector<int> lmax;
    std::vector<int> rmax;
  };
  const Case cases[] = {
      {true, 0, AsVector(kMpeg4IntraLmaxLast0), AsVector(kMpeg4IntraRmaxLast0)},
      {true, 1, AsVector(kMpeg4IntraLmaxLast1), AsVector(kMpeg4IntraRmaxLast1)},
      {false, 0, AsVector(kMpeg4InterLmaxLast0), AsVector(kMpeg4InterRmaxLast0)},
      {false, 1, AsVector(kMpeg4InterLmaxLast1), AsVector(kMpeg4InterRmaxLast1)},
  };
  for (const Case& c : cases) {
    std::vector<int> lmax, rmax;
    DeriveLimits(c.intra, c.last, &lmax, &rmax);
    EXPECT_EQ(lmax, c.lmax) << "intra " << c.intra << " last " << c.last;
    EXPECT_EQ(rmax, c.rmax) << "intra " << c.intra << " last " << c.last;
  }
}

TEST(Mpeg4VlcTables, MacroblockTypeAndPatternCodes) {
  struct Case {
    const Mpeg4McbpcEntry* table;
    int32_t entries;
    const char* stuffing;
    uint32_t kraft;  // units of 2^-16
    int32_t firstType;
  };
  // B-6 lacks only 0000 0000 0 and 0000 0000 1x beyond stuffing; B-7 lacks 0000 0000 000,
  // 0000 0000 0011 and 0000 0000 0110 1.
  const Case cases[] = {
      {kMpeg4IntraMcbpc, kMpeg4IntraMcbpcEntries, kMpeg4McbpcIntraStuffing, 65536u * 505 / 512, 3},
      {kMpeg4InterMcbpc, kMpeg4InterMcbpcEntries, kMpeg4McbpcInterStuffing, 65536u * 8183 / 8192, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> codes;
    for (int32_t i = 0; i < c.entries; ++i) {
      // Entries are grouped by type with the four cbpc values inside each group: inter entry 12
      // must be type 0 + 12 / 4 = 3 with cbpc 0.
      EXPECT_EQ(c.table[i].mbType, c.firstType + i / 4);
      EXPECT_EQ(c.table[i].cbpc, i % 4);
      codes.push_back(Bits(c.table[i].text));
    }
    codes.push_back(Bits(c.stuffing));
    EXPECT_TRUE(PrefixFree(codes));
    // The expected values are exact, as the product is formed before the division and fits 32
    // bits: 65536 * 505 / 512 = 64640.
    EXPECT_EQ(KraftSum(codes), c.kraft);
  }
  EXPECT_EQ(Bits(kMpeg4IntraMcbpc[0].text), "1");
  EXPECT_EQ(Bits(kMpeg4InterMcbpc[12].text), "00011");  // intra, cbpc 0
}

TEST(Mpeg4VlcTables, LumaPatternCodes) {
  std::vector<std::string> codes;
  for (const char* text : kMpeg4Cbpy) codes.push_back(Bits(text));
  EXPECT_TRUE(PrefixFree(codes));
  EXPECT_EQ(KraftSum(codes), 65536u * 31 / 32);  // 00000x is unused
  EXPECT_EQ(codes[15], "11");  // all four luma blocks of an intra macroblock, none of an inter one
  EXPECT_EQ(codes[0], "0011");
}

TEST(Mpeg4VlcTables, DcSizeCodes) {
  for (const VlcTextEntry* table : {kMpeg4DcSizeLuminance, kMpeg4DcSizeChrominance}) {
    std::vector<std::string> codes;
    for (int32_t i = 0; i < kMpeg4DcSizeEntries; ++i) {
      // The run field holds the DC size here and must equal the index. The sum check below relies
      // on the last entry having the longest code.
      EXPECT_EQ(table[i].run, i);
      codes.push_back(Bits(table[i].text));
    }
    EXPECT_TRUE(PrefixFree(codes));
    // Both leave exactly the all-zero code of their longest length.
    EXPECT_EQ(KraftSum(codes), 65536u - (1u << (16 - codes.back().size())));
  }
}

TEST(Mpeg4VlcTables, AlternateHorizontalScanIsTheTransposedVerticalScan) {
  std::set<int> seen;
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t v = kAlternateScanRaster[i];
    // A raster position is 8 * row + column, so the transposition swaps quotient and remainder: 10
    // (row 1, column 2) becomes 17 (row 2, column 1).
    EXPECT_EQ(kAlternateHorizontalScanRaster[i], (v % 8) * 8 + v / 8) << i;
    seen.insert(kAlternateHorizontalScanRaster[i]);
  }
  // 64 distinct values mean that the scan visits no position twice.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kAlternateHorizontalScanRaster[4], 8);  // the first row's four, then down
}

TEST(Mpeg4BuiltTables, DcEntries) {
  const Mpeg4BuiltTables& t = BuildMpeg4VlcTables();
  struct Case {
    int32_t differential;
    const char* luminance;
    const char* chrominance;
  };
  const Case cases[] = {
      {0, "011", "11"},
      {-1, "110", "100"},
      {1, "111", "101"},
      {255, "000000111111111", "0000000111111111"},
      {-255, "000000100000000", "0000000100000000"},
      {256, "00000001" "100000000" "1", "000000001" "100000000" "1"},  // size 9: marker follows
      {-511, "00000001" "000000000" "1", "000000001" "000000000" "1"},
  };
  for (const Case& c : cases) {
    // The tables are indexed by differential + 511, so -511 lands on entry 0. After the size code
    // a negative value is stored as value + 2^size - 1: -1 has size 1 and stores 0, giving "11" +
    // "0" in luminance.
    EXPECT_EQ(EntryBits(t.dcLuminance[c.differential + 511]), c.luminance) << c.differential;
    EXPECT_EQ(EntryBits(t.dcChrominance[c.differential + 511]), c.chrominance) << c.differential;
  }
}

TEST(Mpeg4BuiltTables, EveryRecordHasItsSignedEntriesAndNothingElseIsCoded) {
  const Mpeg4BuiltTables& t = BuildMpeg4VlcTables();
  size_t coded = 0;
  for (int last = 0; last < 2; ++last) {
    for (int i = 0; i < kMpeg4TcoefTableSize; ++i) {
      coded += t.intraCoefficients[last][i] != 0;
      coded += t.interCoefficients[last][i] != 0;
    }
  }
  // Each record yields four entries, two tables times two signs. The total catches a stray entry,
  // or two records sharing a slot, which the lookups by record below might not reveal.
  EXPECT_EQ(coded, 4u * kMpeg4TcoefRecords);
  for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) {
    const std::string code = Bits(r.text);
    // The sign is the last bit, 0 for positive and 1 for negative, and the index takes the signed
    // level, so either sign has its own complete entry.
    EXPECT_EQ(EntryBits(t.interCoefficients[r.interLast][Mpeg4TcoefIndex(r.interRun, r.interLevel)]), code + "0");
    EXPECT_EQ(EntryBits(t.interCoefficients[r.interLast][Mpeg4TcoefIndex(r.interRun, -r.interLevel)]), code + "1");
    EXPECT_EQ(EntryBits(t.intraCoefficients[r.intraLast][Mpeg4TcoefIndex(r.intraRun, r.intraLevel)]), code + "0");
    EXPECT_EQ(EntryBits(t.intraCoefficients[r.intraLast][Mpeg4TcoefIndex(r.intraRun, -r.intraLevel)]), code + "1");
  }
  // Escape cases of the macroblock layer: intra run 0 level 28 and run 15 level 1 have no code.
  EXPECT_EQ(t.intraCoefficients[0][Mpeg4TcoefIndex(0, 28)], 0u);
  EXPECT_EQ(t.intraCoefficients[0][Mpeg4TcoefIndex(15, 1)], 0u);
  // Code "10" plus sign 0; the inter entry below is "0111" plus sign 1.
  EXPECT_EQ(EntryBits(t.intraCoefficients[0][Mpeg4TcoefIndex(0, 1)]), "100");
  EXPECT_EQ(EntryBits(t.interCoefficients[1][Mpeg4TcoefIndex(0, -1)]), "01111");
}

}  // namespace
