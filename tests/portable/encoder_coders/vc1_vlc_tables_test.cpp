// The VC-1 code tables by their properties: sizes, prefix-free codes, Kraft sums, the run and
// level lists against their DeltaLevel and DeltaRun rows, the scans as permutations, and every
// entry of the built AC tables decoded back to its event.
#include "encoder/coders/vc1/vc1_vlc_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Writes the code most significant bit first and keeps its leading zeros, which are part of a
// variable-length code: code 2 of length 3 gives "010".
std::string Bits(uint32_t code, int32_t length) {
  std::string s;
  for (int32_t i = length - 1; i >= 0; --i) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

std::vector<std::string> AsBits(const Vc1Code* codes, int32_t n) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(Bits(codes[i].code, codes[i].length));
  return out;
}

// Tests each ordered pair. A shorter codes[j] is clipped by compare and so never equals a longer
// codes[i], while two identical codes do count as a clash.
bool PrefixFree(const std::vector<std::string>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
  return true;
}

// Kraft sum in units of 2^-32.
uint64_t Kraft(const std::vector<std::string>& codes) {
  uint64_t sum = 0;
  // A code of n bits takes 2^(32 - n) units, so lengths up to 32 stay exact. The sum is 64 bits
  // wide because a complete code reaches 2^32.
  for (const std::string& c : codes) sum += uint64_t{1} << (32 - c.size());
  return sum;
}
constexpr uint64_t kComplete = uint64_t{1} << 32;

// Both checks are needed: "0", "00" and "01" also sum to 1 but are ambiguous. Together they show
// that every code is distinct and, at the default sum, that no bit pattern is left over. A count
// that is too small shows up as a sum below the expected one.
void ExpectCompletePrefixCode(const Vc1Code* codes, int32_t n, uint64_t kraft = kComplete) {
  const std::vector<std::string> bits = AsBits(codes, n);
  EXPECT_TRUE(PrefixFree(bits));
  EXPECT_EQ(Kraft(bits), kraft);
}

TEST(Vc1VlcTables, EveryTableIsAPrefixCodeOfTheStandardsSize) {
  ExpectCompletePrefixCode(kVc1IntraCbpcy, 64);
  for (int32_t t = 0; t < 4; ++t) {
    ExpectCompletePrefixCode(kVc1InterCbpcy[t], 64);
    ExpectCompletePrefixCode(kVc1MvData[t], 73);
    ExpectCompletePrefixCode(kVc1InterlacedMvData[t], 72);
    ExpectCompletePrefixCode(kVc1InterlacedMbMode[t], 9);
    ExpectCompletePrefixCode(kVc1TwoMvBlockPattern[t], 4);
  }
  for (int32_t t = 0; t < 8; ++t) ExpectCompletePrefixCode(kVc1InterlacedCbpcy[t], 63);
  for (int32_t t = 0; t < 2; ++t)
    for (int32_t c = 0; c < 2; ++c) ExpectCompletePrefixCode(kVc1DcDifferential[t][c], 120);
  const int32_t sizes[8] = {186, 169, 133, 149, 103, 103, 163, 175};
  for (int32_t s = 0; s < 8; ++s) {
    EXPECT_EQ(kVc1AcSizes[s], sizes[s]);
    // The two mid-rate sets leave one 9-bit code unused.
    const bool midRate = s == kVc1MidRateIntra || s == kVc1MidRateInter;
    ExpectCompletePrefixCode(kVc1AcCodes[s], sizes[s], midRate ? kComplete - (kComplete >> 9) : kComplete);
  }
}

TEST(Vc1VlcTables, SpotValues) {
  EXPECT_EQ(Bits(kVc1IntraCbpcy[0].code, kVc1IntraCbpcy[0].length), "1");
  EXPECT_EQ(Bits(kVc1IntraCbpcy[63].code, kVc1IntraCbpcy[63].length), "0101101001");
  EXPECT_EQ(Bits(kVc1InterCbpcy[0][63].code, kVc1InterCbpcy[0][63].length), "11");
  EXPECT_EQ(Bits(kVc1MvData[0][36].code, kVc1MvData[0][36].length), "010");  // index 37: zero, coded
  EXPECT_EQ(Bits(kVc1DcDifferential[0][0][0].code, kVc1DcDifferential[0][0][0].length), "1");
  EXPECT_EQ(kVc1DcDifferential[0][0][119].length, 24);
  const int32_t firstLast[8] = {119, 99, 85, 81, 67, 58, 126, 109};
  for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(kVc1AcFirstLast[s], firstLast[s]) << s;
  EXPECT_EQ(Bits(kVc1AcCodes[kVc1HighMotionIntra][0].code, kVc1AcCodes[kVc1HighMotionIntra][0].length), "01");
}

TEST(Vc1VlcTables, DeltaRowsAreTheLargestLevelAndRunOfEachSet) {
  // The Vc1AcTableFor results below come from this build. Each test that reads them calls it
  // itself, so it also works when run alone.
  BuildVc1VlcTables();
  for (int32_t s = 0; s < 8; ++s) {
    for (int32_t last = 0; last < 2; ++last) {
      int32_t maxLevel[64] = {}, maxRun[64];
      // Run 0 is a real run, so -1 stands for a level without any event.
      for (int32_t& r : maxRun) r = -1;
      int32_t runs = 0, levels = 0;
      // A set lists its last = 0 events, then its last = 1 events, then the escape code, which has
      // no run and level. For set 0 that is 0 to 118, 119 to 184, and 185.
      const int32_t first = last ? kVc1AcFirstLast[s] : 0, end = last ? kVc1AcSizes[s] - 1 : kVc1AcFirstLast[s];
      for (int32_t i = first; i < end; ++i) {
        const int32_t run = kVc1AcRunLevel[s][i][0], level = kVc1AcRunLevel[s][i][1];
        maxLevel[run] = std::max(maxLevel[run], level);
        maxRun[level] = std::max(maxRun[level], run);
        runs = std::max(runs, run + 1);
        levels = std::max(levels, level + 1);
      }
      const int8_t* dl = last ? kVc1LastDeltaLevel[s] : kVc1DeltaLevel[s];
      const int8_t* dr = last ? kVc1LastDeltaRun[s] : kVc1DeltaRun[s];
      for (int32_t run = 0; run < runs; ++run) EXPECT_EQ(dl[run], maxLevel[run]) << s << " " << last << " run " << run;
      for (int32_t level = 1; level < levels; ++level) EXPECT_EQ(dr[level], maxRun[level]) << s << " " << last << " level " << level;
      const Vc1AcTable& t = Vc1AcTableFor(s, last);
      EXPECT_EQ(t.maxRun, runs - 1);
      EXPECT_EQ(t.maxLevel, levels - 1);
    }
  }
}

TEST(Vc1VlcTables, ScansArePermutationsStartingAtDc) {
  // 64 entries, each below 64 and none repeated, must cover every position once. The range check
  // is an ASSERT because the value indexes seen next.
  for (int32_t s = 0; s < 5; ++s) {
    bool seen[64] = {};
    for (int32_t i = 0; i < 64; ++i) {
      ASSERT_LT(kVc1Scans[s][i], 64);
      EXPECT_FALSE(seen[kVc1Scans[s][i]]);
      seen[kVc1Scans[s][i]] = true;
    }
    EXPECT_EQ(kVc1Scans[s][0], 0);
  }
  // The horizontal scan runs along the first row first, the vertical one down the first column.
  EXPECT_EQ(kVc1Scans[kVc1ScanIntraHorizontal][1], 1);
  // Positions count along rows of eight, so 8 is the first sample of the second row.
  EXPECT_EQ(kVc1Scans[kVc1ScanIntraVertical][1], 8);
}

// Reads one code of a set from the bit string at *pos: the code's index.
int32_t ReadCode(const std::string& bits, size_t* pos, int32_t set) {
  // The order of the search doesn't matter, since at most one code of a prefix-free set can match.
  // The escape is returned like any other index; without a match *pos stays put.
  for (int32_t i = 0; i < kVc1AcSizes[set]; ++i) {
    const std::string c = Bits(kVc1AcCodes[set][i].code, kVc1AcCodes[set][i].length);
    if (bits.compare(*pos, c.size(), c) == 0) {
      *pos += c.size();
      return i;
    }
  }
  return -1;
}

// Decodes an entry as a decoder does: the set's own code, or the escape with mode 1 ("1") or
// mode 2 ("01") and the reduced event.
bool DecodeEntry(uint32_t entry, int32_t set, int32_t* last, int32_t* run, int32_t* level) {
  // An entry holds its bits left-aligned and their count, sign included, in the low five bits:
  // "01" with sign 1 is 0x60000003. A count of 0 would shift by 32, which is undefined, so callers
  // skip zero entries.
  const std::string bits = Bits(entry >> (32 - (entry & 31)), static_cast<int32_t>(entry & 31));
  size_t pos = 0;
  int32_t index = ReadCode(bits, &pos, set);
  const int32_t escape = kVc1AcSizes[set] - 1;
  int32_t mode = 0;
  if (index == escape) {
    if (bits[pos] == '1') {
      mode = 1;
      pos += 1;
    } else if (bits.compare(pos, 2, "01") == 0) {
      mode = 2;
      pos += 2;
    } else {
      return false;
    }
    index = ReadCode(bits, &pos, set);
  }
  // Exactly one bit, the sign, must remain. An escape inside an escape is refused too.
  if (index < 0 || index == escape || pos + 1 != bits.size()) return false;
  *last = index >= kVc1AcFirstLast[set];
  *run = kVc1AcRunLevel[set][index][0];
  int32_t magnitude = kVc1AcRunLevel[set][index][1];
  // Mode 1 sends the level less the largest one the set codes for this run: if that is 19, level
  // 21 is sent as 2.
  if (mode == 1) magnitude += *last ? kVc1LastDeltaLevel[set][*run] : kVc1DeltaLevel[set][*run];
  // Mode 2 does the same for the run, with one more because runs start at 0 and levels at 1: if
  // the largest run at this level is 20, run 21 is sent as 0.
  if (mode == 2) *run += (*last ? kVc1LastDeltaRun[set][magnitude] : kVc1DeltaRun[set][magnitude]) + 1;
  *level = bits[pos] == '1' ? -magnitude : magnitude;
  return true;
}

TEST(Vc1VlcTables, EveryBuiltEntryDecodesToItsEvent) {
  BuildVc1VlcTables();
  int32_t filled = 0;
  for (int32_t s = 0; s < 8; ++s) {
    for (int32_t last = 0; last < 2; ++last) {
      const Vc1AcTable& t = Vc1AcTableFor(s, last);
      EXPECT_EQ(t.escape.code, kVc1AcCodes[s][kVc1AcSizes[s] - 1].code);
      for (int32_t run = 0; run < kVc1AcTableRuns; ++run) {
        for (int32_t l = 0; l < kVc1AcTableLevels; ++l) {
          const uint32_t e = t.entry[run][l];
          // The column is the level plus 64, so column 64 is level 0, which is no event and has to
          // stay empty.
          if (l == 64) {
            EXPECT_EQ(e, 0u);
            continue;
          }
          // Every event the set has a code for is in the table.
          if (std::abs(l - 64) <= t.maxLevel && run <= t.maxRun && t.codeIndex[run][std::abs(l - 64)] >= 0) {
            EXPECT_NE(e, 0u);
          }
          // Zero marks an event without an entry.
          if (e == 0) continue;
          ++filled;
          int32_t dl = -1, dr = -1, dv = 0;
          ASSERT_TRUE(DecodeEntry(e, s, &dl, &dr, &dv)) << s << " " << last << " " << run << " " << l - 64;
          EXPECT_EQ(dl, last);
          EXPECT_EQ(dr, run);
          EXPECT_EQ(dv, l - 64);
          // 27 bits are the most that fit above the five-bit count in a 32-bit entry.
          EXPECT_LE(static_cast<int32_t>(e & 31), 27);
        }
      }
    }
  }
  // Keeps the test from passing on empty tables: more than 3200 entries, an average of 200 for
  // each set and last value, must have been decoded.
  EXPECT_GT(filled, 8 * 2 * 200);
}

}  // namespace
