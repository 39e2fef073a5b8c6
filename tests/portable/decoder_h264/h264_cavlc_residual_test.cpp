// The CAVLC decoding tables and residual blocks against the H.264 coder's residual writer: the
// tables are prefix-free and hold every code, written blocks read back exactly, and corrupt
// blocks (TotalCoeff above the block's size, zeros beyond it) are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/h264/h264_cavlc_decode_tables.h"
#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "encoder/coders/h264/h264_residual_writer.h"

namespace {

struct Written {
  std::vector<uint32_t> words = std::vector<uint32_t>(kBitWriterBufferWords + 2);
  BitWriter writer;
  Written() {
    writer.Attach(words.data());
    writer.Reset(nullptr);
  }
  BitReader Reader() const {
    BitReader r;
    r.Init(words.data(), static_cast<int32_t>((writer.PictureBits() + 7) / 8));
    return r;
  }
};

// Reads one code of a table from the text's bits followed by ones.
int32_t ReadText(const H264VlcTable& table, const char* text, int32_t* consumed) {
  uint32_t word = 0;
  int32_t n = 0;
  for (const char* c = text; *c; ++c, ++n) word |= uint32_t(*c == '1') << (31 - n);
  word |= n < 32 ? (0xFFFFFFFFu >> n) : 0;  // ones after the code
  const uint32_t words[3] = {word, 0xFFFFFFFFu, 0xFFFFFFFFu};
  BitReader r;
  r.Init(words, 12);
  const int32_t v = table.Read(r);
  *consumed = static_cast<int32_t>(r.BitsConsumed());
  return v;
}

TEST(H264CavlcDecodeTables, EveryCodeReadsBackWithItsLength) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  int32_t codes = 0;
  for (int32_t c = 0; c < 5; ++c)
    for (int32_t total = 0; total <= 16; ++total)
      for (int32_t ones = 0; ones < 4 && ones <= total; ++ones) {
        const char* text = kH264CoeffTokenText[c][total][ones];
        if (!text) continue;
        int32_t consumed = 0;
        EXPECT_EQ(ReadText(t.coeffToken[c], text, &consumed), 4 * total + ones) << c << " " << text;
        EXPECT_EQ(consumed, static_cast<int32_t>(strlen(text)));
        ++codes;
      }
  EXPECT_EQ(codes, 4 * 62 + 14);  // Table 9-5: 62 tokens per nC class, 14 for chroma DC
  for (int32_t r = 0; r < 19; ++r)
    for (int32_t z = 0; z < 16; ++z) {
      const char* text = kH264TotalZerosText[r][z];
      if (!text) continue;
      int32_t consumed = 0;
      EXPECT_EQ(ReadText(t.totalZeros[r], text, &consumed), z) << r << " " << text;
      EXPECT_EQ(consumed, static_cast<int32_t>(strlen(text)));
    }
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t run = 0; run < 15; ++run) {
      const char* text = kH264RunBeforeText[r][run];
      if (!text) continue;
      int32_t consumed = 0;
      EXPECT_EQ(ReadText(t.runBefore[r], text, &consumed), run) << r << " " << text;
    }
}

// The code texts that begin an 8-bit pattern: the one of at most 8 bits, or none.
int32_t ShortCodeOf(const char* const* texts, int32_t count, uint32_t pattern, int32_t* length) {
  for (int32_t i = 0; i < count; ++i) {
    const char* t = texts[i];
    if (!t || strlen(t) > 8) continue;
    bool match = true;
    for (int32_t k = 0; t[k]; ++k) match &= (t[k] == '1') == (((pattern >> (7 - k)) & 1) != 0);
    if (match) {
      *length = static_cast<int32_t>(strlen(t));
      return i;
    }
  }
  return -1;
}

// The direct tables of short codes hold exactly the codes of at most 8 bits (3 for run_before
// of up to 6 zeros, where every pattern begins one), each with its length.
TEST(H264CavlcDecodeTables, ShortCodeTablesHoldExactlyTheShortCodes) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  for (uint32_t pattern = 0; pattern < 256; ++pattern) {
    for (int32_t c = 0; c < 5; ++c) {
      const char* texts[68];
      for (int32_t k = 0; k < 68; ++k) texts[k] = (k & 3) <= (k >> 2) ? kH264CoeffTokenText[c][k >> 2][k & 3] : nullptr;
      int32_t length = 0;
      const int32_t value = ShortCodeOf(texts, 68, pattern, &length);
      const uint32_t expected = value < 0 ? 0 : static_cast<uint32_t>(length << 8 | value);
      EXPECT_EQ(t.coeffToken8[c][pattern], expected) << c << " " << pattern;
    }
    for (int32_t r = 0; r < 19; ++r) {
      int32_t length = 0;
      const int32_t value = ShortCodeOf(kH264TotalZerosText[r], 16, pattern, &length);
      const uint32_t expected = value < 0 ? 0 : static_cast<uint32_t>(length << 4 | value);
      EXPECT_EQ(t.totalZeros8[r][pattern], expected) << r << " " << pattern;
    }
    for (int32_t r = 0; r < 6 && pattern < 8; ++r) {
      int32_t length = 0;
      const int32_t value = ShortCodeOf(kH264RunBeforeText[r], 15, pattern << 5, &length);
      ASSERT_GE(value, 0);
      EXPECT_EQ(t.runBefore3[r][pattern], static_cast<uint32_t>(length << 4 | value)) << r;
    }
  }
}

// Short levels: prefix zeros, a 1 and suffixLength suffix bits within 8 bits, the level of
// levelCode = prefix << suffixLength | suffix and the suffixLength the level leaves.
TEST(H264CavlcDecodeTables, ShortLevelTableFollowsTheLevelCode) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  for (int32_t suffixLength = 0; suffixLength < 7; ++suffixLength)
    for (uint32_t pattern = 0; pattern < 256; ++pattern) {
      int32_t prefix = 0;
      while (prefix < 8 && !((pattern >> (7 - prefix)) & 1)) ++prefix;
      const H264LevelCode& e = t.levels[suffixLength][pattern];
      if (prefix + 1 + suffixLength > 8) {
        EXPECT_EQ(e.length, 0) << suffixLength << " " << pattern;
        continue;
      }
      const int32_t length = prefix + 1 + suffixLength;
      const int32_t suffix = static_cast<int32_t>((pattern >> (8 - length)) & ((1u << suffixLength) - 1));
      const int32_t levelCode = (prefix << suffixLength) + suffix;
      const int32_t level = levelCode % 2 ? -(levelCode + 1) / 2 : levelCode / 2 + 1;
      int32_t next = suffixLength == 0 ? 1 : suffixLength;
      if (std::abs(level) > (3 << (next - 1)) && next < 6) ++next;
      EXPECT_EQ(e.length, length) << suffixLength << " " << pattern;
      EXPECT_EQ(e.level, level) << suffixLength << " " << pattern;
      EXPECT_EQ(e.nextSuffixLength, next) << suffixLength << " " << pattern;
    }
}

TEST(H264CavlcDecodeTables, CollidingCodesAreRefused) {
  const char* texts[] = {"1", "01", "010"};  // 01 is a prefix of 010
  const int32_t values[] = {0, 1, 2};
  H264VlcTable table;
  EXPECT_FALSE(BuildVlcTable(texts, values, 3, &table));
  const char* good[] = {"1", "01", "00"};
  EXPECT_TRUE(BuildVlcTable(good, values, 3, &table));
}

TEST(H264CavlcDecodeTables, SpotCodes) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  int32_t consumed = 0;
  // nC 0-1: 0001 01 is TotalCoeff 1 without trailing ones; nC >= 8: 0000 11 is no coefficient.
  EXPECT_EQ(ReadText(t.coeffToken[0], "000101", &consumed), 4);
  EXPECT_EQ(ReadText(t.coeffToken[3], "000011", &consumed), 0);
  // Chroma DC: 01 is TotalCoeff 0... 1 with one trailing one.
  EXPECT_EQ(ReadText(t.coeffToken[4], "1", &consumed), 4 + 1);
  // total_zeros for TotalCoeff 15: 1 bit; run_before above 6 zeros: 0000 0000 001 is 14.
  EXPECT_EQ(ReadText(t.totalZeros[14], "1", &consumed), 1);
  EXPECT_EQ(ReadText(t.runBefore[6], "00000000001", &consumed), 14);
}

// Writes scan-order levels and decodes them with the given nC and block size.
void RoundTrip(const std::vector<int32_t>& scanned, int32_t nC, int32_t maxIndex) {
  int16_t block[16] = {};
  uint8_t scan[16];
  for (int32_t i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(15 - i);
  const int32_t first = maxIndex == 14 ? 1 : 0;
  int32_t total = 0;
  for (size_t i = 0; i < scanned.size(); ++i) {
    block[scan[first + i]] = static_cast<int16_t>(scanned[i]);
    total += scanned[i] != 0;
  }
  Written w;
  const int32_t cls = nC < 0 ? 4 : (nC >= 8 ? 3 : kH264NcClass[nC]);
  WriteCavlcResidual(w.writer, block, scan, total, cls, maxIndex);
  BitReader r = w.Reader();
  int16_t back[16] = {};
  EXPECT_EQ(DecodeCavlcResidualBlock(r, nC, maxIndex + 1, first, back, scan), total);
  EXPECT_EQ(r.BitsConsumed(), w.writer.PictureBits());
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(back[i], block[i]) << i;
}

TEST(H264CavlcResidual, LevelAndRunCases) {
  struct Case {
    std::vector<int32_t> levels;
    int32_t nC, maxIndex;
  } cases[] = {
      {{5, -3, 2, 2, -1, 4, 7, -2, 1, 3, -6, 2, 1, -1, 1, 1}, 0, 15},  // all 16, no zeros
      {{3, 0, 1, -1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 15},      // four ones: 4th a level
      {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 15},       // first level +-2 as +-1
      {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 1, 0, 0}, 4, 15},       // >10 with 3 ones: suffix 0
      {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 0, 0, 0}, 8, 15},       // >10, 1 one: suffix 1
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 15},       // 15 zeros before
      {{2000, -1900, 0, 0, 16, -15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 15},  // level_prefix 14, 15
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 3, 14},   // AC: 15, no total_zeros
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}, 0, 14},
      {{-4, 0, 1, 1}, -1, 3},                                         // chroma DC
      {{0, 0, 0, 0}, -1, 3},
  };
  for (const Case& c : cases) RoundTrip(c.levels, c.nC, c.maxIndex);
}

TEST(H264CavlcResidual, RandomBlocksReadBack) {
  std::mt19937 rng(31);
  for (int32_t n = 0; n < 4000; ++n) {
    const int32_t kind = n % 3;
    const int32_t maxIndex = kind == 0 ? 15 : kind == 1 ? 14 : 3;
    std::vector<int32_t> levels(maxIndex + 1, 0);
    const int32_t density = static_cast<int32_t>(rng() % 100);
    for (int32_t& v : levels) {
      if (static_cast<int32_t>(rng() % 100) >= density) continue;
      const int32_t big = rng() % 8 == 0 ? 2000 : (rng() % 3 == 0 ? 40 : 3);
      v = static_cast<int32_t>(rng() % big) + 1;
      if (rng() & 1) v = -v;
    }
    const int32_t nC = kind == 2 ? -1 : static_cast<int32_t>(rng() % 17);
    RoundTrip(levels, nC, maxIndex);
  }
}

// level_prefix above 15 (High profiles, 9.2.2.1): suffix of level_prefix - 3 bits and the
// offset (1 << (level_prefix - 3)) - 4096. One coefficient, nC 0, no trailing ones.
TEST(H264CavlcResidual, LevelPrefixAbove15) {
  struct Case {
    int32_t prefix;
    uint32_t suffix;
    int32_t level;
  } cases[] = {
      {16, 0, 2065},     // levelCode 15 + 0 + 15 + 4096 + 2 = 4128
      {16, 1, -2065},
      {17, 5, -6163},    // 15 + 5 + 15 + 12288 + 2 = 12325
      {18, 100, 14403},  // 15 + 100 + 15 + 28672 + 2 = 28804
  };
  uint8_t scan[16];
  for (int32_t i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    std::string bits = "000101";  // coeff_token: TotalCoeff 1, TrailingOnes 0 (nC 0)
    bits += std::string(c.prefix, '0') + "1";
    for (int32_t b = c.prefix - 4; b >= 0; --b) bits += ((c.suffix >> b) & 1) ? '1' : '0';
    bits += "1";  // total_zeros 0
    std::vector<uint32_t> words(4, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') words[i / 32] |= 1u << (31 - i % 32);
    BitReader r;
    r.Init(words.data(), 16);
    int16_t back[16] = {};
    ASSERT_EQ(DecodeCavlcResidualBlock(r, 0, 16, 0, back, scan), 1) << c.prefix;
    EXPECT_EQ(back[0], c.level) << c.prefix;
    EXPECT_EQ(r.BitsConsumed(), static_cast<int64_t>(bits.size()));
  }
}

// A block cut short by the unit's end: the words beyond it are never read (the data sit in
// a buffer of exactly the unit's words, so a sanitizer sees any read past it), the bits after
// the end count as zeros whatever the memory holds, and the result is refused or overruns
// the unit, which the macroblock layer then sees.
TEST(H264CavlcResidual, BlocksCutByTheUnitsEndReadNothingBeyondIt) {
  uint8_t scan[16];
  for (int32_t i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
  int16_t block[16] = {7, -3, 0, 2, 1, -1, 0, 0, 40, 0, 1, 0, 0, 0, 0, -1};
  Written w;
  WriteCavlcResidual(w.writer, block, scan, 8, 0, 15);
  const int64_t bits = w.writer.PictureBits();
  const int32_t fullBytes = static_cast<int32_t>((bits + 7) / 8);
  for (int32_t bytes = 1; bytes <= fullBytes; ++bytes) {
    std::vector<uint32_t> unit((bytes + 3) / 4);
    for (size_t i = 0; i < unit.size(); ++i) unit[i] = w.words[i];
    // Ones after the unit's last byte: read as data they would make other codes.
    if (bytes % 4) unit.back() |= 0xFFFFFFFFu >> (8 * (bytes % 4));
    BitReader r;
    r.Init(unit.data(), bytes);
    int16_t back[16] = {};
    const int32_t n = DecodeCavlcResidualBlock(r, 0, 16, 0, back, scan);
    if (8 * bytes >= bits) {
      EXPECT_EQ(n, 8);
      EXPECT_EQ(r.BitsConsumed(), bits);
      for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(back[i], block[i]) << i;
    } else {
      EXPECT_TRUE(n < 0 || r.BitsLeft() < 0) << bytes;
    }
  }
  // No data at all: the zeros are no coeff_token, though the memory after holds a "1".
  const uint32_t ones[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  BitReader empty;
  empty.Init(ones, 0);
  int16_t back[16] = {};
  EXPECT_EQ(DecodeCavlcResidualBlock(empty, 0, 16, 0, back, scan), -1);
}

TEST(H264CavlcResidual, CorruptBlocksAreRefused) {
  uint8_t scan[16];
  for (int32_t i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
  // A block of 16 coefficients where only 15 fit (an Intra16x16 AC or chroma AC block).
  int16_t block[16];
  for (int16_t& v : block) v = 2;
  Written w;
  WriteCavlcResidual(w.writer, block, scan, 16, 0, 15);
  BitReader r = w.Reader();
  int16_t back[16] = {};
  EXPECT_EQ(DecodeCavlcResidualBlock(r, 0, 15, 1, back, scan), -1);
  // No code: sixteen zero bits are no coeff_token of nC 0.
  const uint32_t zeros[3] = {0, 0, 0};
  BitReader r3;
  r3.Init(zeros, 12);
  EXPECT_EQ(DecodeCavlcResidualBlock(r3, 0, 16, 0, back, scan), -1);
}

}  // namespace
