// The WMA 2 code tables by their properties, the frame geometry and the exponent bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/audio_encoder/codec/wma_frame_size.h"
#include "filters/audio_encoder/codec/wma_tables.h"

namespace {

struct Code {
  uint32_t value;
  int bits;
};

// No code is a prefix of another, and the Kraft sum is at most 1.
void ExpectPrefixFree(std::vector<Code> codes, const char* name) {
  double kraft = 0.0;
  for (const Code& c : codes) {
    ASSERT_GT(c.bits, 0) << name;
    ASSERT_LE(c.bits, 32) << name;
    ASSERT_LT(uint64_t{c.value}, uint64_t{1} << c.bits) << name;
    kraft += std::ldexp(1.0, -c.bits);
  }
  EXPECT_LE(kraft, 1.0 + 1e-12) << name;
  // Left-aligned in 32 bits and sorted, a prefix shows as a code followed by one it begins.
  std::sort(codes.begin(), codes.end(), [](const Code& a, const Code& b) {
    const uint64_t x = uint64_t{a.value} << (32 - a.bits), y = uint64_t{b.value} << (32 - b.bits);
    return x != y ? x < y : a.bits < b.bits;
  });
  for (size_t i = 0; i + 1 < codes.size(); ++i) {
    const Code& a = codes[i];
    const Code& b = codes[i + 1];
    ASSERT_FALSE(b.bits >= a.bits && (b.value >> (b.bits - a.bits)) == a.value)
        << name << ": " << a.value << "/" << a.bits << " begins " << b.value << "/" << b.bits;
  }
}

TEST(WmaTables, CoefficientTablesHaveTheirSizesAndAreDecodable) {
  const int codes[6] = {666, 555, 1336, 1072, 476, 435};
  const int levels[6] = {60, 40, 340, 180, 70, 40};
  for (int t = 0; t < 6; ++t) {
    const WmaCoefTable& table = GetWmaCoefTable(t);
    EXPECT_EQ(table.codes, codes[t]);
    EXPECT_EQ(table.levels, levels[t]);
    // Runs per level sum to the codes after the escape and the end of block.
    EXPECT_EQ(table.levelStart[1], 1);
    EXPECT_EQ(table.levelStart[2], 2);
    EXPECT_EQ(table.levelStart[table.levels + 2], table.codes);
    for (int l = 1; l <= table.levels; ++l) EXPECT_GT(table.levelStart[l + 2], table.levelStart[l + 1]) << t;
    std::vector<Code> all;
    for (int i = 0; i < table.codes; ++i) all.push_back({table.code[i], table.bits[i]});
    ExpectPrefixFree(all, "coefficient table");
  }
}

TEST(WmaTables, TellingRowsOfTheFirstTable) {
  const WmaCoefTable& t = GetWmaCoefTable(0);
  EXPECT_EQ(t.code[0], 600u);  // escape
  EXPECT_EQ(t.bits[0], 11);
  EXPECT_EQ(t.code[1], 61u);  // end of block
  EXPECT_EQ(t.bits[1], 6);
  EXPECT_EQ(t.code[2], 0u);  // level 1, run 0
  EXPECT_EQ(t.bits[2], 2);
  EXPECT_EQ(t.code[3], 5u);  // level 1, run 1
  EXPECT_EQ(t.bits[3], 3);
  EXPECT_EQ(t.levelStart[3] - t.levelStart[2], 317);
  EXPECT_EQ(t.levelStart[4] - t.levelStart[3], 92);
  EXPECT_EQ(t.levelStart[5] - t.levelStart[4], 62);
}

TEST(WmaTables, ExponentCodebook) {
  std::vector<Code> all;
  for (int d = -60; d <= 60; ++d) all.push_back({WmaExponentCode(d), WmaExponentBits(d)});
  EXPECT_EQ(all.size(), 121u);
  ExpectPrefixFree(all, "exponent codebook");
  EXPECT_EQ(WmaExponentCode(0), 0u);
  EXPECT_EQ(WmaExponentBits(0), 1);
  // Small differences are the short ones.
  EXPECT_LT(WmaExponentBits(1), WmaExponentBits(10));
  EXPECT_LT(WmaExponentBits(-1), WmaExponentBits(-10));
}

TEST(WmaFrameSize, BlockAndAlignment) {
  struct Case {
    int rate, bitRate, n, blockAlign;
  };
  // ((rate / 2 + N x bit rate) / rate + 7) / 8.
  const Case cases[] = {{44100, 128000, 2048, 743}, {48000, 128000, 2048, 683}, {22050, 32000, 1024, 186},
                        {48000, 384000, 2048, 2048}, {16000, 16000, 512, 64}, {22050, 160000, 1024, 929},
                        {8000, 100, 512, 2},          {44100, 0, 0, 0},        {0, 128000, 0, 0}};
  for (const Case& c : cases) {
    int blockAlign = -1;
    EXPECT_EQ(WmaFrameSize(c.rate, c.bitRate, &blockAlign), c.n) << c.rate << " " << c.bitRate;
    EXPECT_EQ(blockAlign, c.blockAlign) << c.rate << " " << c.bitRate;
  }
}

TEST(WmaFrameSize, ExponentBandsEndAtNWithoutAnEmptyBand) {
  int edges[kWmaMaxBands + 1];
  const int count = BuildWmaExponentBands(44100, 2048, edges);
  const std::vector<int> expected = {0,   8,   20,  28,  36,  48,  60,  72,  84,  100, 116, 136, 160,
                                     184, 216, 252, 292, 344, 408, 492, 596, 716, 884, 1116, 1440, 2048};
  ASSERT_EQ(count, 25);
  EXPECT_EQ(std::vector<int>(edges, edges + count + 1), expected);
  EXPECT_EQ(BuildWmaExponentBands(48000, 2048, edges), 25);
  EXPECT_EQ(BuildWmaExponentBands(22050, 1024, edges), 23);
  // At 24 kHz an edge reaches N at 12 kHz, before the last frequency: the bands stop there
  // instead of appending an empty one.
  for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
    int n = WmaFrameSize(rate, 64000, nullptr);
    const int bands = BuildWmaExponentBands(rate, n, edges);
    EXPECT_EQ(edges[bands], n) << rate;
    for (int b = 0; b < bands; ++b) EXPECT_GT(edges[b + 1], edges[b]) << rate << " band " << b;
  }
  EXPECT_EQ(BuildWmaExponentBands(24000, 2048, edges), 23);
}

TEST(WmaFrameSize, NoiseCodingRule) {
  // The offered configurations never draw noise coding.
  for (int rate : {22050, 44100, 48000})
    for (int channels : {1, 2})
      for (int kbps = 32 * channels; kbps <= 192 * channels && kbps <= 384; kbps += 8)
        EXPECT_FALSE(WmaDecoderExpectsNoiseCoding(rate, kbps * 1000, channels)) << rate << " " << kbps;
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(16000, 128000, 1));  // 11.025 to 22.05 kHz: always
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(11025, 64000, 1));
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(22050, 24000, 1));  // bps1 1.09
  EXPECT_FALSE(WmaDecoderExpectsNoiseCoding(22050, 26000, 1));  // bps1 1.18
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(32000, 36000, 1));   // the 22.05 kHz rule: 1.125
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(44100, 26000, 1));   // bps1 0.59
  EXPECT_FALSE(WmaDecoderExpectsNoiseCoding(44100, 27000, 1));  // 0.612
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(8000, 6000, 1));     // bps 0.75
  EXPECT_FALSE(WmaDecoderExpectsNoiseCoding(8000, 6400, 1));
  EXPECT_TRUE(WmaDecoderExpectsNoiseCoding(7000, 64000, 1));
}

}  // namespace

namespace {

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The format block of the output type: the WAVEFORMATEX fields and the 10 extra bytes.
TEST(WmaFrameSize, FormatBlock) {
  uint8_t f[kWmaFormatBytes];
  BuildWmaFormatBlock(22050, 1, 32000, f);
  EXPECT_EQ(Le(f, 2), 0x161u);
  EXPECT_EQ(Le(f + 2, 2), 1u);
  EXPECT_EQ(Le(f + 4, 4), 22050u);
  EXPECT_EQ(Le(f + 8, 4), 4000u);
  EXPECT_EQ(Le(f + 12, 2), 186u);  // block align
  EXPECT_EQ(Le(f + 14, 2), 16u);
  EXPECT_EQ(Le(f + 16, 2), 10u);
  EXPECT_EQ(Le(f + 18, 4), 1024u);  // samples per block
  EXPECT_EQ(Le(f + 22, 2), 1u);     // encode options
  EXPECT_EQ(Le(f + 24, 4), 186u);   // super block align
}

}  // namespace
