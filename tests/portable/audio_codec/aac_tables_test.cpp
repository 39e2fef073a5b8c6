// The AAC-LC tables checked by their properties: entry counts, complete prefix-free codes, band
// offsets rising to 1024 in the standard's band counts, and the rate indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filters/audio_encoder/codec/aac_tables.h"

namespace {

TEST(AacTables, BooksHoldTheirEntries) {
  int total = 0;
  for (int book = 1; book <= 11; ++book) total += AacBookSize(book);
  EXPECT_EQ(total, 1241);
  EXPECT_EQ(AacBookSize(1), 81);
  EXPECT_EQ(AacBookSize(7), 64);
  EXPECT_EQ(AacBookSize(9), 169);
  EXPECT_EQ(AacBookSize(11), 289);
  // Signed quadruples and pairs around 40, unsigned magnitudes from 0.
  for (int book = 1; book <= 11; ++book) {
    const int largest = AacBookLargest(book);
    const int span = AacBookSigned(book) ? 2 * largest + 1 : largest + 1;
    EXPECT_EQ(AacBookSize(book), AacBookDimension(book) == 4 ? span * span * span * span : span * span) << book;
  }
}

TEST(AacTables, EveryBookIsACompletePrefixFreeCode) {
  for (int book = 1; book <= 11; ++book) {
    const AacCode* codes = GetAacBook(book);
    double kraft = 0.0;
    std::vector<std::string> words;
    for (int i = 0; i < AacBookSize(book); ++i) {
      ASSERT_GE(codes[i].length, 1);
      ASSERT_LE(codes[i].length, 16);
      ASSERT_LT(codes[i].codeword, 1u << codes[i].length) << book << " " << i;
      kraft += 1.0 / (1 << codes[i].length);
      std::string w;
      for (int b = codes[i].length - 1; b >= 0; --b) w += ((codes[i].codeword >> b) & 1) ? '1' : '0';
      words.push_back(w);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << book;
    std::sort(words.begin(), words.end());
    for (size_t i = 0; i + 1 < words.size(); ++i)
      ASSERT_NE(words[i + 1].compare(0, words[i].size(), words[i]), 0) << book << ": " << words[i];
  }
  // The all-zero tuple has the shortest code of each signed book (1 bit in book 1, 3 in book 2).
  EXPECT_EQ(GetAacBook(1)[40].length, 1);
  EXPECT_EQ(GetAacBook(2)[40].length, 3);
  EXPECT_EQ(GetAacBook(3)[0].length, 1);
  EXPECT_EQ(GetAacBook(11)[0].length, 4);
}

TEST(AacTables, LongBandsRiseTo1024) {
  const int counts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  for (int index = 0; index < 12; ++index) {
    EXPECT_EQ(AacLongBandCount(index), counts[index]);
    const uint16_t* b = GetAacLongBands(index);
    EXPECT_EQ(b[0], 0);
    for (int i = 0; i < counts[index]; ++i) {
      ASSERT_LT(b[i], b[i + 1]) << index << " " << i;
      ASSERT_EQ((b[i + 1] - b[i]) % 4, 0) << index << " " << i;  // whole quadruples and pairs
    }
    EXPECT_EQ(b[counts[index]], 1024) << index;
  }
  EXPECT_EQ(GetAacLongBands(4)[48], 928);  // 44.1 kHz: the last band is 96 lines wide
  EXPECT_EQ(GetAacLongBands(5)[50], 992);  // 32 kHz: two more bands of 32
}

TEST(AacTables, SamplingIndexIsTheNearestRate) {
  const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(PickAacSamplingIndex(rates[i]), i);
    EXPECT_EQ(AacSampleRateOfIndex(i), rates[i]);
  }
  EXPECT_EQ(PickAacSamplingIndex(46050), 3);   // nearer 48000
  EXPECT_EQ(PickAacSamplingIndex(46000), 4);   // nearer 44100
  EXPECT_EQ(PickAacSamplingIndex(92100), 0);   // a tie goes to the first
  EXPECT_EQ(PickAacSamplingIndex(200000), 0);
  EXPECT_EQ(PickAacSamplingIndex(100), 11);
}

}  // namespace
