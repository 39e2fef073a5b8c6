/*
 * Drives the bit writer into a recording sink and checks the exact bytes, the split into
 * deliveries and the byte counts. A test writes values of given bit widths, flushes, then reads
 * the stream the sink gathered. The later tests begin a unit with StartNal, which turns on the
 * insertion of 03 bytes, so that what was written and what is delivered differ in length. A final
 * flush has to come before the stream is examined, because bits stay in the writer's word buffer
 * until a block or the unit ends.
 */
#include "encoder/core/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/portable/encoder_core/recording_sink.h"

namespace {

// The writer works in the caller's word buffer, so words has to live as long as writer does.
// Attach comes before Reset, and each test builds a new fixture so that no counts or zero runs
// carry over.
struct WriterFixture {
  WriterFixture() {
    writer.Attach(words.data());
    writer.Reset(&sink);
  }
  std::vector<uint32_t> words = std::vector<uint32_t>(kBitWriterBufferWords + 2, 0xDEADBEEF);
  RecordingSink sink;
  BitWriter writer;
};

// Removes every 0x03 that follows two zero bytes: what a decoder does.
std::vector<uint8_t> RemoveEmulationPrevention(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  int32_t zeros = 0;
  for (uint8_t b : in) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// True for 00 00 followed by 00, 01 or 02. The sequence 00 00 03 is allowed, since that is what an
// inserted byte produces.
bool HasStartCodeEmulation(const std::vector<uint8_t>& s, size_t from) {
  for (size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] <= 3 && s[i + 2] != 3) return true;
  }
  return false;
}

TEST(BitWriter, ThreeAndTwentyNineBitsCompleteOneWord) {
  WriterFixture f;
  f.writer.PutBits(0x5, 3);
  f.writer.PutBits(0x1FFFFFFF, 29);
  EXPECT_EQ(f.writer.PendingBytes(), 4);
  f.writer.Flush(true);
  ASSERT_EQ(f.sink.stream.size(), 4u);
  // 101 followed by 29 ones: the first byte is 1011 1111, so the high bits of a word go out first.
  EXPECT_EQ(f.sink.stream[0], 0xBF);
  EXPECT_EQ(f.sink.stream[3], 0xFF);
}

TEST(BitWriter, ValuesAreMaskedToTheirWidth) {
  WriterFixture f;
  f.writer.PutBits(0xFFFFFFF0, 4);  // only 0000 may be written
  f.writer.PutBits(0xF, 4);
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.stream, std::vector<uint8_t>{0x0F});
}

TEST(BitWriter, ExpGolombCodes) {
  const struct {
    uint32_t v;
    const char* bits;
  } cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {7, "0001000"}, {65534, "0000000000000001111111111111111"}};
  for (const auto& c : cases) {
    WriterFixture f;
    f.writer.PutUe(c.v);
    const size_t n = std::string(c.bits).size();
    f.writer.Flush(true);
    // Only the first n bits are compared, because the flush delivers whole bytes.
    EXPECT_EQ(BitString(f.sink.stream, 0, n), c.bits) << c.v;
  }
}

TEST(BitWriter, AlignStuffingWritesZeroThenOnes) {
  WriterFixture f;
  f.writer.PutBits(0x1F, 5);  // 3 bits left in the byte
  f.writer.AlignStuffing();
  f.writer.AlignStuffing();  // aligned: nothing
  EXPECT_EQ(f.writer.PendingBytes(), 1);
  f.writer.Flush(true);
  EXPECT_EQ(BitString(f.sink.stream, 0, 8), "11111011");
}

TEST(BitWriter, EmptyFinalFlushCallsNoSinkOperation) {
  WriterFixture f;
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.getBufferCalls, 0);
  EXPECT_EQ(f.sink.deliveries, 0);
}

TEST(BitWriter, FiveThousandBytesGoOutAs4096Then904) {
  WriterFixture f;
  for (int32_t i = 0; i < 4095; ++i) f.writer.PutBits(static_cast<uint32_t>(i & 0xFF), 8);
  EXPECT_EQ(f.sink.deliveries, 0);
  // 0x55 differs from the 0xFF that the running pattern would put here, so the check of
  // stream[4095] shows that this very byte closed the first block.
  f.writer.PutBits(0x55, 8);  // completes the word that holds byte 4096
  EXPECT_EQ(f.sink.deliveries, 1);
  for (int32_t i = 4096; i < 5000; ++i) f.writer.PutBits(static_cast<uint32_t>(i & 0xFF), 8);
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.deliveredLengths, (std::vector<int32_t>{4096, 904}));
  EXPECT_EQ(f.writer.bytesThisPicture(), 5000);
  EXPECT_EQ(f.sink.stream[4095], 0x55);
  EXPECT_EQ(f.sink.stream[4999], (4999 & 0xFF));
}

TEST(BitWriter, DroppedBlocksStillCount) {
  WriterFixture f;
  f.sink.dropBuffers = true;
  for (int32_t i = 0; i < 5000; ++i) f.writer.PutBits(0xAB, 8);
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.deliveries, 0);
  EXPECT_EQ(f.writer.bytesThisPicture(), 5000);
}

TEST(EmulationPrevention, InsertsAfterTwoZeros) {
  const struct {
    std::vector<uint8_t> in;
    // The count of zero bytes that came just before the buffer.
    int32_t run;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0, 0, 1}, 0, {0, 0, 3, 1}},
      {{0, 0, 0}, 0, {0, 0, 3, 0}},
      {{0, 0, 4}, 0, {0, 0, 4}},
      {{0, 0, 2, 0, 0, 3}, 0, {0, 0, 3, 2, 0, 0, 3, 3}},
      {{2}, 2, {3, 2}},  // two zeros at the end of the previous block
      {{0, 1}, 1, {0, 3, 1}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer = c.in;
    // The insertion is done in place, so the buffer needs spare room behind the input for the
    // bytes it gains.
    buffer.resize(c.in.size() * 2 + 2);
    const int32_t inserted = InsertEmulationPrevention(buffer.data(), static_cast<int32_t>(c.in.size()), c.run);
    buffer.resize(c.in.size() + static_cast<size_t>(inserted));
    EXPECT_EQ(buffer, c.out);
  }
}

TEST(EmulationPrevention, CarriesTheZeroRunAcrossBlocks) {
  WriterFixture f;
  // With this value no start word goes out: the first delivery below has room for the filler and
  // the two zeros only.
  f.writer.StartNal(0xFFFFFFFF);
  // Fill one emulation block exactly, ending in two zero bytes, then a 02 in the next block.
  for (int32_t i = 0; i < kEmulationBlockWords * 4 - 2; ++i) f.writer.PutBits(0x11, 8);
  f.writer.PutBits(0, 16);
  f.writer.PutBits(0x02, 8);
  // These are the bytes 00 00 11. They complete the word begun by 02 and need no insertion, as 11
  // is above 03.
  f.writer.PutBits(0x11, 24);
  f.writer.Flush(false);
  f.writer.Flush(true);
  ASSERT_EQ(f.sink.deliveredLengths.size(), 2u);
  EXPECT_EQ(f.sink.deliveredLengths[0], kEmulationBlockWords * 4);
  EXPECT_EQ(f.sink.stream[kEmulationBlockWords * 4], 0x03);
  EXPECT_EQ(f.sink.stream[kEmulationBlockWords * 4 + 1], 0x02);
}

TEST(EmulationPrevention, StartWordIsLeftAlone) {
  WriterFixture f;
  f.writer.StartNal(0x00000001);
  f.writer.PutBits(0x67, 8);
  f.writer.PutBits(0x0000, 16);
  f.writer.PutBits(0x01, 8);
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.stream, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0, 0, 3, 1}));
  EXPECT_FALSE(f.writer.emulationPrevention());
}

// Long zero runs insert a byte after every second one: no delivery may pass the 4096-byte
// sample, and the final flush must deliver the grown unit whole.
TEST(EmulationPrevention, ZeroRunsNeverOverrunTheSample) {
  // 4096 zeros need 2047 inserted bytes, one before each pair after the first. That makes 6143
  // bytes, more than one sample holds, although the input alone would have fitted.
  for (int32_t bytes : {3, 100, 2720, 2721, 4096, 20000}) {
    WriterFixture f;
    f.writer.StartNal(0x0000010D);
    for (int32_t i = 0; i < bytes; ++i) f.writer.PutBits(0, 8);
    f.writer.Flush(true);
    EXPECT_FALSE(f.sink.oversizedDelivery) << bytes;
    EXPECT_FALSE(f.sink.guardOverwritten) << bytes;
    // Skips the start word 00 00 01 0D, which is exempt from insertion and would count as an
    // emulation itself.
    std::vector<uint8_t> payload(f.sink.stream.begin() + 4, f.sink.stream.end());
    EXPECT_FALSE(HasStartCodeEmulation(payload, 0)) << bytes;
    EXPECT_EQ(RemoveEmulationPrevention(payload), std::vector<uint8_t>(static_cast<size_t>(bytes), 0)) << bytes;
    int64_t sum = 0;
    for (int32_t l : f.sink.deliveredLengths) sum += l;
    EXPECT_EQ(sum, static_cast<int64_t>(f.sink.stream.size()));
    // The picture's byte count includes the start word and the inserted bytes, so it can serve as
    // the size of what was delivered.
    EXPECT_EQ(f.writer.bytesThisPicture(), sum) << bytes;
  }
}

TEST(EmulationPrevention, FinalFlushDeliversTheGrownLength) {
  WriterFixture f;
  f.writer.StartNal(0x0000010D);
  f.writer.PutBits(0, 32);
  f.writer.PutBits(0x01, 8);
  f.writer.Flush(true);
  EXPECT_EQ(f.sink.stream, (std::vector<uint8_t>{0, 0, 1, 0x0D, 0, 0, 3, 0, 0, 3, 1}));
  // 4 bytes of start word, 5 of payload and 2 inserted.
  EXPECT_EQ(f.writer.bytesThisPicture(), 11);
}

TEST(BitWriter, UnmaskedWritesSpanWords) {
  WriterFixture f;
  f.writer.PutBits(0x3, 30);
  f.writer.PutBitsUnmasked(0x1F, 5);  // 2 bits finish the word, 3 go on
  f.writer.PutBitsUnmasked(0x1, 5);
  f.writer.Flush(true);
  // From bit 28 on: the 11 that ends the first value, then 11111, then 00001.
  EXPECT_EQ(BitString(f.sink.stream, 28, 12), "111111100001");
}

}  // namespace
