// The CAVLC residual writer read back by the standard's decoding process: the edge cases of
// residual_block_cavlc() and many random blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "encoder/coders/h264/h264_residual_writer.h"
#include "tests/portable/encoder_coders/h264_cavlc_model.h"

namespace {

struct Written {
  std::vector<uint32_t> words = std::vector<uint32_t>(kBitWriterBufferWords);
  BitWriter writer;
  Written() {
    writer.Attach(words.data());
    writer.Reset(nullptr);
  }
  int64_t bits() const { return writer.PictureBits(); }
};

// Writes the scan-order coefficients (first maxIndex + 1 of them, the AC form from position 1)
// with nC and reads them back; returns the bits written.
int64_t RoundTrip(const std::vector<int32_t>& scanned, int32_t nC, int32_t maxIndex, std::vector<int32_t>* back) {
  int16_t block[16] = {};
  uint8_t scan[16];
  const int32_t first = maxIndex == 14 ? 1 : 0;
  int32_t total = 0;
  for (int32_t i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(15 - i);  // any storage order
  for (size_t i = 0; i < scanned.size(); ++i) {
    block[scan[first + i]] = static_cast<int16_t>(scanned[i]);
    total += scanned[i] != 0;
  }
  Written w;
  const int32_t cls = nC < 0 ? 4 : (nC >= 8 ? 3 : kH264NcClass[nC]);
  WriteCavlcResidual(w.writer, block, scan, total, cls, maxIndex);
  CavlcReader reader(w.words.data(), w.bits());
  EXPECT_TRUE(reader.Residual(nC, maxIndex + 1, back));
  EXPECT_EQ(reader.remaining(), 0);
  return w.bits();
}

TEST(H264ResidualWriter, EmptyBlockIsOnlyTheCoeffToken) {
  std::vector<int32_t> back;
  EXPECT_EQ(RoundTrip(std::vector<int32_t>(16, 0), 8, 15, &back), 6);  // 000011
  EXPECT_EQ(RoundTrip(std::vector<int32_t>(16, 0), 0, 15, &back), 1);
  EXPECT_EQ(RoundTrip(std::vector<int32_t>(4, 0), -1, 3, &back), 2);
}

TEST(H264ResidualWriter, EdgeCasesReadBackExactly) {
  const std::vector<std::vector<int32_t>> cases = {
      // All 16 coefficients: no total_zeros, no run_before.
      {5, -3, 2, 2, -1, 4, 7, -2, 1, 3, -6, 2, 1, -1, 1, 1},
      // Four trailing ones: the fourth is an ordinary level.
      {3, 0, 1, -1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Fewer than three trailing ones: +-2 first is coded as +-1.
      {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Escapes at suffixLength 0: 16 after three trailing ones, 17 first after fewer.
      {16, 1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Large levels climbing through every suffixLength, and escapes at each.
      {1000, -480, 241, -121, 61, -31, 16, -9, 5, 3, 2, 0, 0, 0, 0, 0},
      {2000, 0, 700, 0, -300, 0, 130, 0, -70, 0, 40, 0, 0, 0, 0, 1},
      // More than ten coefficients: suffixLength starts at 1.
      {9, 8, 7, -6, 5, 4, -3, 3, 2, 2, 2, 0, 0, 0, 0, 0},
      // One coefficient at the last position: the longest total_zeros.
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
  };
  for (int32_t nC : {0, 2, 5, 9}) {
    for (const std::vector<int32_t>& c : cases) {
      std::vector<int32_t> back;
      RoundTrip(c, nC, 15, &back);
      EXPECT_EQ(back, c) << "nC " << nC;
    }
  }
}

TEST(H264ResidualWriter, ChromaDcAndAcBlocks) {
  std::vector<int32_t> back;
  // Four chroma DC coefficients: total_zeros absent.
  RoundTrip({3, -1, 1, 1}, -1, 3, &back);
  EXPECT_EQ(back, (std::vector<int32_t>{3, -1, 1, 1}));
  // One at position 3: total_zeros 3 of Table 9-9 (a), "000" after coeff_token "1" and a sign.
  EXPECT_EQ(RoundTrip({0, 0, 0, 1}, -1, 3, &back), 5);
  EXPECT_EQ(back, (std::vector<int32_t>{0, 0, 0, 1}));
  // An AC block: 15 positions from scan position 1.
  const std::vector<int32_t> ac = {0, 4, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  RoundTrip(ac, 3, 14, &back);
  EXPECT_EQ(back, ac);
  const std::vector<int32_t> fullAc = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  RoundTrip(fullAc, 0, 14, &back);
  EXPECT_EQ(back, fullAc);
}

TEST(H264ResidualWriter, RandomBlocksReadBack) {
  std::mt19937 rng(20261228);
  for (int32_t n = 0; n < 3000; ++n) {
    const int32_t maxIndex = (n % 3 == 0) ? 3 : (n % 3 == 1 ? 14 : 15);
    const int32_t size = maxIndex + 1;
    std::vector<int32_t> c(static_cast<size_t>(size), 0);
    const int32_t density = static_cast<int32_t>(rng() % 100);
    const int32_t magnitude = 1 << (rng() % 11);
    for (int32_t& v : c) {
      if (static_cast<int32_t>(rng() % 100) < density) {
        v = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(magnitude));
        if (rng() & 1) v = -v;
      }
    }
    const int32_t nC = maxIndex == 3 ? -1 : static_cast<int32_t>(rng() % 17);
    std::vector<int32_t> back;
    RoundTrip(c, nC, maxIndex, &back);
    ASSERT_EQ(back, c) << "block " << n;
  }
}

}  // namespace
