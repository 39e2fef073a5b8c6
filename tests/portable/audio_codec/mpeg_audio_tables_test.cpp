// The standard tables, checked by the properties that make them right and by spot values.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/audio_encoder/codec/mpeg_audio_tables.h"
#include "filters/audio_encoder/codec/psy_model_tables.h"

namespace {

TEST(AnalysisWindow, IsSymmetricInMagnitudeAndPeaksAtTheCentre) {
  // A mistyped entry of Table C.1 breaks the mirror symmetry |C[i]| = |C[512 - i]|.
  for (int i = 1; i < 256; ++i) EXPECT_NEAR(std::fabs(kAnalysisWindow[i]), std::fabs(kAnalysisWindow[512 - i]), 1e-12) << i;
  for (int i = 0; i < 512; ++i) EXPECT_LE(std::fabs(kAnalysisWindow[i]), kAnalysisWindow[256]);
  EXPECT_EQ(kAnalysisWindow[0], 0.0);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[256], 0.035780907);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[1], -0.000000477);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[511], 0.000000477);
  // Every 8-tap column of the integer window fits the 32-bit accumulator at full scale.
  for (int i = 0; i < 64; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 8; ++j) sum += std::fabs(std::trunc(kAnalysisWindow[i + 64 * j] * 524288.0));
    EXPECT_LT(sum * 32768.0, 2147483648.0) << i;
  }
}

TEST(BitrateTables, MatchTheStandard) {
  EXPECT_EQ(kLayer2BitrateKbps[1][1], 32);
  EXPECT_EQ(kLayer2BitrateKbps[1][14], 384);
  EXPECT_EQ(kLayer2BitrateKbps[0][1], 8);
  EXPECT_EQ(kLayer2BitrateKbps[0][14], 160);
  for (int id = 0; id < 2; ++id)
    for (int i = 2; i < 15; ++i) EXPECT_GT(kLayer2BitrateKbps[id][i], kLayer2BitrateKbps[id][i - 1]);
  EXPECT_EQ(kMpegSampleRate[1][0], 44100);
  EXPECT_EQ(kMpegSampleRate[1][1], 48000);
  EXPECT_EQ(kMpegSampleRate[1][2], 32000);
  EXPECT_EQ(kMpegSampleRate[0][0], 22050);
  EXPECT_EQ(kMpegSampleRate[0][1], 24000);
  EXPECT_EQ(kMpegSampleRate[0][2], 16000);
}

TEST(Scalefactors, FollowTheirClosedFormAndEndInSilence) {
  EXPECT_DOUBLE_EQ(kLayer2Scalefactor[0], 2.0);
  EXPECT_NEAR(kLayer2Scalefactor[1], 1.58740105196820, 1e-14);
  EXPECT_NEAR(kLayer2Scalefactor[62], 0.00000120155435, 1e-14);
  EXPECT_EQ(kLayer2Scalefactor[63], 1e-20);
  for (int i = 3; i < 63; ++i) EXPECT_NEAR(kLayer2Scalefactor[i] * 2.0, kLayer2Scalefactor[i - 3], 1e-15);
}

TEST(QuantClasses, AreTheStandardsStepsAndConstants) {
  EXPECT_EQ(kQuantClass[0].steps, 3);
  EXPECT_EQ(kQuantClass[16].steps, 65535);
  for (int c = 0; c < kQuantClassCount; ++c) {
    const QuantClass& q = kQuantClass[c];
    int pow2 = 1;
    while (pow2 < q.steps) pow2 <<= 1;
    EXPECT_NEAR(q.a, double(q.steps) / pow2, 1.5e-9) << c;  // Table B.4 (9 decimals): A = steps / 2^ceil(log2)
    EXPECT_NEAR(q.b, q.a - 1.0, 1.5e-9) << c;
    if (q.codewords == 1) {
      // Grouped: three codes in one word of the fewest bits that hold steps^3 values.
      EXPECT_LT(q.steps * q.steps * q.steps, 1 << q.bits) << c;
      EXPECT_GE(q.steps * q.steps * q.steps, 1 << (q.bits - 1)) << c;
      EXPECT_EQ(q.halfRange, pow2 / 2) << c;
    } else {
      EXPECT_EQ(q.steps, (1 << q.bits) - 1) << c;
      EXPECT_EQ(q.halfRange, 1 << (q.bits - 1)) << c;
    }
  }
  // Table C.5: about 6 dB per added bit from 15 steps on, rising throughout.
  EXPECT_EQ(kLayer2ClassSnrDb[0], 0.0);
  EXPECT_EQ(kLayer2ClassSnrDb[1], 7.00);
  EXPECT_EQ(kLayer2ClassSnrDb[17], 98.01);
  for (int i = 1; i <= kQuantClassCount; ++i) EXPECT_GT(kLayer2ClassSnrDb[i], kLayer2ClassSnrDb[i - 1]);
  for (int i = 6; i <= kQuantClassCount; ++i) EXPECT_NEAR(kLayer2ClassSnrDb[i] - kLayer2ClassSnrDb[i - 1], 6.02, 0.35);
}

TEST(ScfsiPatterns, AreSymmetricInTheirOuterRowsAndSendTheLargerScalefactor) {
  // Rows 1 and 5 (large differences either way) carry the same patterns.
  for (int j = 0; j < 5; ++j) EXPECT_EQ(kScfsiPattern[0][j], kScfsiPattern[4][j]);
  EXPECT_EQ(kScfsiPattern[2][2], 0x111);  // equal indices: one scalefactor
  EXPECT_EQ(kScfsiPattern[1][3], 0x444);
  int counts[5] = {};
  for (const auto& row : kScfsiPattern)
    for (uint16_t p : row) {
      EXPECT_TRUE(p == 0x123 || p == 0x122 || p == 0x133 || p == 0x113 || p == 0x111 || p == 0x222 || p == 0x333 ||
                  p == 0x444);
      ++counts[p == 0x123 ? 0 : p == 0x111 ? 1 : p == 0x122 ? 2 : p == 0x444 ? 3 : 4];
    }
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[1], 5);
  EXPECT_EQ(counts[3], 1);
}

struct TableShape {
  AllocationTableId id;
  int sblimit;
  int nbalSum;  // allocation bits per channel
  int maxSteps0;
};

TEST(AllocationTables, HaveTheStandardsShape) {
  for (const TableShape& s : {TableShape{kTableB2a, 27, 88, 65535}, TableShape{kTableB2b, 30, 94, 65535},
                              TableShape{kTableB2c, 8, 26, 32767}, TableShape{kTableB2d, 12, 38, 32767},
                              TableShape{kTableLowRate, 30, 75, 16383}}) {
    const AllocationTable& t = GetAllocationTable(s.id);
    EXPECT_EQ(t.subbands, s.sblimit);
    int nbal = 0;
    for (int sb = 0; sb < 32; ++sb) {
      const int bits = t.entry[sb][0].bits;
      nbal += bits;
      if (sb >= t.subbands) {
        EXPECT_EQ(bits, 0);
        continue;
      }
      EXPECT_EQ(t.entry[sb][0].steps, 0);
      // Every allocation code 1 .. 2^nbal - 1 has an entry, steps rise, none beyond.
      for (int a = 1; a < 16; ++a) {
        if (a < (1 << bits)) {
          EXPECT_GT(t.entry[sb][a].steps, a > 1 ? t.entry[sb][a - 1].steps : 0) << sb << " " << a;
          EXPECT_EQ(t.entry[sb][a].steps, kQuantClass[t.entry[sb][a].quantClass].steps);
        } else {
          EXPECT_EQ(t.entry[sb][a].steps, 0);
        }
      }
      EXPECT_EQ(t.entry[sb][1].steps, 3);
      // Subbands only lose precision upwards.
      if (sb > 0) {
        EXPECT_LE(bits, t.entry[sb - 1][0].bits);
      }
    }
    EXPECT_EQ(nbal, s.nbalSum);
    EXPECT_EQ(t.entry[0][(1 << t.entry[0][0].bits) - 1].steps, s.maxSteps0);
  }
}

TEST(MpegCrc, MatchesTheStandardsGenerator) {
  // CRC-16 0x8005 MSB first from 0xFFFF: the byte 0x00 then 0xFF, computed bit by bit here
  // from the polynomial definition.
  auto reference = [](const std::vector<int>& bits) {
    uint32_t reg = 0xFFFF;
    for (int b : bits) {
      const int top = (reg >> 15) & 1;
      reg = (reg << 1) & 0xFFFF;
      if (top ^ b) reg ^= 0x8005;
    }
    return static_cast<uint16_t>(reg);
  };
  std::vector<int> bits;
  uint16_t crc = 0xFFFF;
  for (uint32_t v : {0x12u, 0x3u, 0x7Fu, 0x0u, 0x5u}) {
    crc = MpegCrcUpdate(crc, v, 7);
    for (int i = 6; i >= 0; --i) bits.push_back((v >> i) & 1);
  }
  EXPECT_EQ(crc, reference(bits));
}

TEST(PsyTables, HaveTheStandardsCountsAndSpotValues) {
  struct Expect {
    int id, index, entries, boundaries, lastLine;
  };
  for (const Expect& e : {Expect{1, 0, 131, 27, 464}, Expect{1, 1, 127, 27, 432}, Expect{1, 2, 133, 25, 480},
                          Expect{0, 0, 133, 24, 480}, Expect{0, 1, 133, 24, 480}, Expect{0, 2, 133, 22, 480}}) {
    const PsyRateTables t = GetPsyRateTables(e.id, e.index);
    EXPECT_EQ(t.entryCount, e.entries);
    EXPECT_EQ(t.boundaryCount, e.boundaries);
    EXPECT_EQ(t.entries[t.entryCount - 1].line, e.lastLine);
    EXPECT_EQ(t.entries[0].line, 0);
    for (int i = 1; i < t.entryCount; ++i) {
      EXPECT_GT(t.entries[i].line, t.entries[i - 1].line) << i;  // catches misprinted lines
      EXPECT_GT(t.entries[i].bark, t.entries[i - 1].bark) << i;
    }
    for (int i = 1; i < t.boundaryCount; ++i) EXPECT_GT(t.bandBoundaries[i], t.bandBoundaries[i - 1]);
    EXPECT_EQ(t.bandBoundaries[0], 1);
  }
  const int16_t kBoundaries44100[27] = {1,  2,  3,  5,  7,  10, 13,  16,  19,  22,  26,  30,  35, 40,
                                        46, 54, 64, 76, 90, 104, 124, 148, 176, 216, 264, 360, 464};
  const PsyRateTables t44 = GetPsyRateTables(1, 0);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(t44.bandBoundaries[i], kBoundaries44100[i]);
  EXPECT_DOUBLE_EQ(t44.entries[1].bark, 0.425);
  EXPECT_DOUBLE_EQ(t44.entries[1].thresholdDb, 45.05);
}

// The closed forms behind the threshold tables reproduce every printed MPEG-1 entry within
// the rounding of the print; the low-rate tables were generated from them.
TEST(PsyTables, FollowTheClosedFormsOfTheirFrequencies) {
  const int rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  for (int id = 0; id < 2; ++id)
    for (int index = 0; index < 3; ++index) {
      const PsyRateTables t = GetPsyRateTables(id, index);
      for (int i = 1; i < t.entryCount; ++i) {
        const double f = t.entries[i].line * rates[id][index] / 1024.0 / 1000.0;
        const double z = 13.0 * std::atan(0.76 * f) + 3.5 * std::atan((f / 7.5) * (f / 7.5));
        const double thr = std::fmin(3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * f * f * f * f, 68.0);
        EXPECT_NEAR(t.entries[i].bark, z, 0.0011) << id << " " << index << " " << i;
        EXPECT_NEAR(t.entries[i].thresholdDb, thr, 0.0055) << id << " " << index << " " << i;
      }
    }
}

}  // namespace
