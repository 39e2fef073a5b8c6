// The AAC bit counts against what the writers write: sections of every length around the
// 31-band escape, and spectral data of every book with signs and escapes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/audio_encoder/codec/aac_bit_count.h"
#include "filters/audio_encoder/codec/aac_tables.h"

namespace {

// Measures by running the real writer into a scratch buffer and taking its bit position, so the
// counter is checked against actual output.
int64_t WrittenSectionBits(const std::vector<uint8_t>& books) {
  uint8_t buffer[256] = {};
  AudioBitWriter w;
  w.Start(buffer);
  WriteAacSectionData(w, books.data(), static_cast<int>(books.size()));
  return w.BitsWritten();
}

// Takes bits from the most significant end of each byte and advances the caller's position by n,
// so successive calls walk through the fields in stream order.
uint32_t ReadBits(const uint8_t* p, int& bit, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
  return v;
}

TEST(AacSections, CostIsWhatTheWriterWrites) {
  // A section of exactly 31 bands that is not the last is written as 31 and 0: 14 bits.
  for (int first : {1, 30, 31, 32, 61, 62, 63})
    for (int second : {0, 1, 31, 32}) {
      std::vector<uint8_t> books(first, 1);
      books.insert(books.end(), second, 2);
      const int n = static_cast<int>(books.size());
      EXPECT_EQ(CountAacSectionBits(books.data(), n), WrittenSectionBits(books)) << first << "+" << second;
      // Each section costs 4 bits of book number plus one 5-bit length field per started escape:
      // 62 bands are written as 31, 31, 0, giving 4 + 15 = 19 bits. With second at 0 there is no
      // second section to pay for.
      const int expected = 4 + 5 * (first / 31 + 1) + (second ? 4 + 5 * (second / 31 + 1) : 0);
      EXPECT_EQ(CountAacSectionBits(books.data(), n), expected) << first << "+" << second;
    }
  // Bands 0-30 on one book, band 31 on another: 4 + 5 + 5, then 4 + 5.
  std::vector<uint8_t> fixture(31, 1);
  fixture.push_back(0);
  EXPECT_EQ(CountAacSectionBits(fixture.data(), 32), 23);
  uint8_t buffer[16] = {};
  AudioBitWriter w;
  w.Start(buffer);
  WriteAacSectionData(w, fixture.data(), 32);
  int bit = 0;
  EXPECT_EQ(ReadBits(buffer, bit, 4), 1u);
  EXPECT_EQ(ReadBits(buffer, bit, 5), 31u);
  EXPECT_EQ(ReadBits(buffer, bit, 5), 0u);
  EXPECT_EQ(ReadBits(buffer, bit, 4), 0u);
  EXPECT_EQ(ReadBits(buffer, bit, 5), 1u);
}

TEST(AacSpectrum, CountIsWhatTheWriterWrites) {
  std::mt19937 rng(3);
  for (int book = 1; book <= 11; ++book) {
    const int largest = book == 11 ? kAacLargestValue : AacBookLargest(book);
    std::uniform_int_distribution<int> value(-largest, largest);
    for (int round = 0; round < 20; ++round) {
      const int count = 32;
      std::vector<int32_t> v(count);
      // Every fourth round is all zeros. For book 11 the shift grows with the round, so small
      // values are covered as well as large escaped ones.
      for (int32_t& x : v) x = round % 4 == 0 ? 0 : value(rng) >> (book == 11 ? round % 12 : 0);
      const uint16_t offsets[2] = {0, count};
      const uint8_t books[1] = {static_cast<uint8_t>(book)};
      std::vector<uint8_t> buffer(1024);
      AudioBitWriter w;
      w.Start(buffer.data());
      WriteAacSpectralData(w, v.data(), offsets, books, 1);
      ASSERT_EQ(CountAacBookBits(v.data(), count, book), w.BitsWritten()) << book << " round " << round;
    }
  }
}

TEST(AacSpectrum, EscapesCarryTheirMagnitude) {
  // A magnitude with n bits below its top bit takes n - 4 ones, a zero and those n bits: 8191 has
  // n = 12, so 8 + 1 + 12 = 21.
  EXPECT_EQ(AacEscapeBits(16), 5);
  EXPECT_EQ(AacEscapeBits(31), 5);
  EXPECT_EQ(AacEscapeBits(32), 7);
  EXPECT_EQ(AacEscapeBits(8191), 21);
  for (int m : {16, 17, 31, 32, 100, 1000, 4096, 8191}) {
    const int32_t v[2] = {m, -3};
    const uint16_t offsets[2] = {0, 2};
    const uint8_t books[1] = {11};
    uint8_t buffer[16] = {};
    AudioBitWriter w;
    w.Start(buffer);
    WriteAacSpectralData(w, v, offsets, books, 1);
    // Skips the codeword of the pair: row 16 is the escape entry for m, column 3 the magnitude of
    // -3. The two sign bits follow, then the escape.
    int bit = GetAacBook(11)[17 * 16 + 3].length;
    EXPECT_EQ(ReadBits(buffer, bit, 1), 0u);  // positive
    EXPECT_EQ(ReadBits(buffer, bit, 1), 1u);  // negative
    int ones = 0;
    while (ReadBits(buffer, bit, 1) == 1) ++ones;
    // The loop has also consumed the terminating zero. For 100 it saw two ones, so n = 6 and the
    // value is 64 + 36.
    const int n = ones + 4;
    EXPECT_EQ(static_cast<int>((1u << n) | ReadBits(buffer, bit, n)), m);
    EXPECT_EQ(bit, w.BitsWritten());
  }
}

}  // namespace
