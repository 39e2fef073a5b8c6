// The Layer III tables checked by their properties: every code table prefix-free with a Kraft
// sum of at most 1, the entry counts and linbits of the standard, count1 table B = 15 - i, and
// long-band boundaries rising to 576 in 22 bands.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/audio_encoder/codec/layer3_tables.h"

namespace {

// True when no codeword is a prefix of another; sums 2^-length into kraft.
bool PrefixFree(const uint32_t* codes, int count, double& kraft) {
  kraft = 0.0;
  for (int i = 0; i < count; ++i) {
    const int li = codes[i] & 0xFF;
    kraft += std::ldexp(1.0, -li);
    for (int j = 0; j < count; ++j) {
      if (i == j) continue;
      const int lj = codes[j] & 0xFF;
      if (lj < li) continue;
      if (((codes[j] >> 8) >> (lj - li)) == (codes[i] >> 8)) return false;
    }
  }
  return true;
}

TEST(Layer3Tables, BigValueTablesArePrefixFreeWithTheStandardsShape) {
  const int xlen[32] = {0, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16,
                        16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  const int linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
  int distinct = 0;
  const uint32_t* last = nullptr;
  for (int t = 0; t < 32; ++t) {
    const Layer3HuffmanTable& h = GetLayer3HuffmanTable(t);
    EXPECT_EQ(h.linbits, linbits[t]) << t;
    EXPECT_EQ(h.linmax, linbits[t] ? (1 << linbits[t]) - 1 : 0) << t;
    if (xlen[t] == 0) {
      EXPECT_EQ(h.codes, nullptr) << t;
      continue;
    }
    ASSERT_NE(h.codes, nullptr) << t;
    EXPECT_EQ(h.xlen, xlen[t]) << t;
    if (h.codes != last) ++distinct;
    last = h.codes;
    double kraft = 0.0;
    EXPECT_TRUE(PrefixFree(h.codes, h.xlen * h.xlen, kraft)) << t;
    EXPECT_LE(kraft, 1.0) << t;
    EXPECT_GT(kraft, 0.99) << t;  // the standard's tables are complete or nearly so
    for (int i = 0; i < h.xlen * h.xlen; ++i) {
      const int len = h.codes[i] & 0xFF;
      EXPECT_TRUE(len >= 1 && len <= 19) << t << " " << i;
      EXPECT_LT(h.codes[i] >> 8, 1u << len) << t << " " << i;
    }
  }
  EXPECT_EQ(distinct, 15);  // 16-23 and 24-31 share one array each
  EXPECT_EQ(GetLayer3HuffmanTable(16).codes, GetLayer3HuffmanTable(23).codes);
  EXPECT_EQ(GetLayer3HuffmanTable(24).codes, GetLayer3HuffmanTable(31).codes);
  // A few codewords of the standard's printed tables.
  EXPECT_EQ(GetLayer3HuffmanTable(1).codes[0], (1u << 8) | 1);          // (0,0): "1"
  EXPECT_EQ(GetLayer3HuffmanTable(1).codes[2], (1u << 8) | 2);          // (1,0): "01"
  EXPECT_EQ(GetLayer3HuffmanTable(13).codes[255], (1u << 8) | 16);      // (15,15)
  EXPECT_EQ(GetLayer3HuffmanTable(24).codes[255], (3u << 8) | 4);       // (15,15): "0011"
}

TEST(Layer3Tables, Count1Tables) {
  double kraft = 0.0;
  const uint32_t* a = GetLayer3Count1Table(0);
  EXPECT_TRUE(PrefixFree(a, 16, kraft));
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  EXPECT_EQ(a[0], (1u << 8) | 1);  // four zeros: "1"
  const uint32_t* b = GetLayer3Count1Table(1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], (uint32_t(15 - i) << 8) | 4) << i;
}

TEST(Layer3Tables, LongBandsRiseTo576) {
  const int expected[3][4] = {{0, 4, 342, 418}, {0, 4, 330, 384}, {0, 4, 448, 550}};  // bands 0, 1, 20, 21
  for (int r = 0; r < 3; ++r) {
    const int16_t* b = GetLayer3LongBands(r);
    EXPECT_EQ(b[0], 0);
    for (int i = 1; i <= 22; ++i) EXPECT_GT(b[i], b[i - 1]) << r << " " << i;
    EXPECT_EQ(b[22], 576) << r;
    EXPECT_EQ(b[1], expected[r][1]);
    EXPECT_EQ(b[20], expected[r][2]) << r;
    EXPECT_EQ(b[21], expected[r][3]) << r;
  }
}

TEST(Layer3Tables, MdctTableIsTheWindowedTransform) {
  const float* t = GetLayer3MdctTable();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 16, 0u);
  EXPECT_EQ(t, GetLayer3MdctTable());  // one table for every core
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 18; k += 5)
    for (int n = 0; n < 36; n += 7)
      EXPECT_NEAR(t[k * 36 + n], std::cos(pi / 72 * (2 * n + 19) * (2 * k + 1)) * std::sin(pi / 36 * (n + 0.5)) / 9,
                  1e-7);
  const Layer3AliasCoefficients& c = GetLayer3AliasCoefficients();
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(c.cs[i] * c.cs[i] + c.ca[i] * c.ca[i], 1.0, 1e-12);
  EXPECT_NEAR(c.ca[0] / c.cs[0], -0.6, 1e-12);
}

}  // namespace
