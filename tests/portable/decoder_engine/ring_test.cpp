// The compressed-data ring: units cut at every prefix, times given to picture start codes,
// large samples fed in pieces, bytes before the first start code dropped.
#include <gtest/gtest.h>

#include "decoder/h264/h264_stream_parser.h"
#include "decoder/portable/mpeg4_stream_parser.h"

#include <algorithm>
#include <vector>

#include "decoder/portable/stream_parser.h"
#include "unit_parser.h"

namespace {


// The leading 9 9 belong to no unit. A unit's code is 0x100 plus the byte after 00 00 01, so B3
// reads as 0x1B3, and the word after its bytes must be the next unit's whole start code. The last
// unit has no successor, so only its code is checked.
TEST(Ring, CutsUnitsAndEndsEachWithTheNextStartCode) {
  UnitParser p;
  const uint8_t data[] = {9, 9, 0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 0, 0, 1, 0x00, 7, 0, 0, 1, 0xB8};
  EXPECT_EQ(p.Feed(data, sizeof(data), 0, 0), 0);
  const auto units = p.Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0]->code, 0x1B3u);
  EXPECT_EQ(p.Bytes(units[0]), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(p.WordAfter(units[0]), 0x100u);
  EXPECT_EQ(units[1]->code, 0x100u);
  EXPECT_EQ(p.Bytes(units[1]), (std::vector<uint8_t>{7}));
  EXPECT_EQ(p.WordAfter(units[1]), 0x1B8u);
  EXPECT_EQ(units[2]->code, 0x1B8u);
}

TEST(Ring, FindsAStartCodeSplitAcrossSamplesAndKeepsTheLaterTimePending) {
  UnitParser p;
  const uint8_t a[] = {0, 0, 1, 0xB3, 1, 0, 0};
  const uint8_t b[] = {1, 0x00, 2, 0, 0, 1, 0x00, 3};
  p.Feed(a, sizeof(a), 1, 100);
  p.Feed(b, 2, 1, 200);       // the picture code began in the earlier sample
  p.Feed(b + 2, 6, 0, 0);     // the next picture code takes the pending time 200
  const auto units = p.Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[1]->code, 0x100u);
  // Neither time goes to this code, so 200 is still waiting when the third Feed brings a picture
  // code without a time of its own.
  EXPECT_EQ(units[1]->timeFlag, 0u);
  EXPECT_EQ(units[2]->code, 0x100u);
  EXPECT_EQ(units[2]->timeFlag, 1u);
  EXPECT_EQ(units[2]->startTime, 200);
  // The two zeros that ended the first sample went to the split prefix, so they must not stay in
  // this unit.
  EXPECT_EQ(p.Bytes(units[0]), (std::vector<uint8_t>{1}));
}

TEST(Ring, DropsBytesBeforeTheFirstStartCode) {
  UnitParser p;
  const uint8_t data[] = {5, 6, 7, 8, 9, 0, 0, 1, 0xB3, 0xAA};
  p.Feed(data, sizeof(data), 0, 0);
  const auto units = p.Units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->code, 0x1B3u);
  EXPECT_EQ(p.Bytes(units[0]), (std::vector<uint8_t>{0xAA}));
}

TEST(Ring, FeedsASampleAboveTheLimitInPieces) {
  UnitParser p;
  std::vector<uint8_t> data(0x50001 + 10, 0x55);
  const uint8_t head[] = {0, 0, 1, 0xB3};
  std::copy(head, head + 4, data.begin());
  const uint8_t tail[] = {0, 0, 1, 0xB8};
  std::copy(tail, tail + 4, data.end() - 4);
  EXPECT_EQ(p.Feed(data.data(), static_cast<int32_t>(data.size()), 1, 5), 0);
  const auto units = p.Units();
  ASSERT_EQ(units.size(), 2u);
  // Both four-byte start codes are left out of the length: 327691 bytes are fed and 327683 are in
  // the unit.
  EXPECT_EQ(units[0]->length, static_cast<int32_t>(data.size()) - 8);
  EXPECT_EQ(p.WordAfter(units[0]), 0x1B8u);
}

TEST(Ring, GivesUpTheOldestUnitsWhenFull) {
  UnitParser p;
  std::vector<uint8_t> unit(0x40000, 0x77);
  unit[0] = 0; unit[1] = 0; unit[2] = 1; unit[3] = 0xB2;
  for (int i = 0; i < 12; ++i) p.Feed(unit.data(), static_cast<int32_t>(unit.size()), 0, 0);
  const auto units = p.Units();
  ASSERT_GE(units.size(), 2u);
  EXPECT_LE(units.size(), 6u);
  // The newest unit is skipped because no start code follows it. Those before it must be whole:
  // giving up old units may not cut into the ones that stay.
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    EXPECT_EQ(units[i]->length, 0x40000 - 4);
    EXPECT_EQ(p.WordAfter(units[i]), 0x1B2u);
  }
}

// The units of a stream as the rules say: cut at every 00 00 01 (its zeros go with the next
// unit), bytes before the first prefix dropped, with removal a 03 after two zeros dropped.
struct ExpectedUnit {
  uint32_t code;
  std::vector<uint8_t> bytes;
};
std::vector<ExpectedUnit> ExpectedUnits(const std::vector<uint8_t>& s, bool removal) {
  std::vector<ExpectedUnit> units;
  std::vector<uint8_t> bytes;
  uint32_t code = 0;
  int zeros = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t b = s[i];
    // With more than two zeros only the last two belong to the prefix: 5 0 0 0 1 B3 ends the unit
    // as 5 0.
    if (zeros >= 2 && b == 1) {
      if (i + 1 == s.size()) break;  // the code byte is still to come
      // Fewer than two bytes can be there because a zero code byte also counts as a zero: in 00 00
      // 01 00 00 01 B3 the unit 0x100 holds a single zero when the next prefix ends, and comes out
      // empty.
      bytes.resize(bytes.size() >= 2 ? bytes.size() - 2 : 0);
      // Code 0 means that no start code has been seen yet, as real codes begin at 0x100.
      if (code) units.push_back({code, bytes});
      code = 0x100u + s[++i];
      bytes.clear();
      zeros = s[i] == 0 ? 1 : 0;
    } else if (zeros >= 2 && b == 3 && removal) {
      // Clearing the count makes a 1 after the dropped 03 plain data: 0 0 3 1 leaves 0 0 1 in the
      // unit.
      zeros = 0;
    } else {
      bytes.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }
  if (code) units.push_back({code, bytes});
  return units;
}

TEST(Ring, CutsTheSameUnitsFromPiecesOfEverySize) {
  // Runs of zeros, prefixes, emulation bytes and long plain stretches, densely mixed.
  std::vector<uint8_t> s;
  // The fixed seed gives the same bytes in every run, so a failing piece size can be repeated.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  while (s.size() < 20000) {
    const uint32_t r = next() % 16;
    if (r < 5) s.push_back(0);
    else if (r < 7) s.push_back(1);
    else if (r < 9) s.push_back(3);
    else if (r < 10) for (uint32_t n = next() % 70; n; --n) s.push_back(static_cast<uint8_t>(1 + next() % 255));
    else s.push_back(static_cast<uint8_t>(next()));
  }
  for (const bool removal : {false, true}) {
    const std::vector<ExpectedUnit> want = ExpectedUnits(s, removal);
    ASSERT_GT(want.size(), 60u);
    // Sizes 1 to 20 one by one, then 27, 34 and so on up to 76, so that prefixes and emulation
    // bytes fall across the borders between samples in many ways.
    for (size_t piece = 1; piece <= 80; piece += piece < 20 ? 1 : 7) {
      UnitParser p;
      p.SetEmulationRemoval(removal);
      for (size_t done = 0; done < s.size(); done += piece) {
        const size_t n = std::min(piece, s.size() - done);
        ASSERT_EQ(p.Feed(s.data() + done, static_cast<int32_t>(n), 0, 0), 0);
      }
      const auto units = p.Units();
      ASSERT_EQ(units.size(), want.size()) << "piece " << piece << " removal " << removal;
      for (size_t u = 0; u < units.size(); ++u) {
        ASSERT_EQ(units[u]->code, want[u].code) << "unit " << u << " piece " << piece;
        ASSERT_EQ(p.Bytes(units[u]), want[u].bytes) << "unit " << u << " piece " << piece;
        if (u + 1 < units.size()) ASSERT_EQ(p.WordAfter(units[u]), want[u + 1].code) << "unit " << u;
      }
    }
  }
}

TEST(Ring, EndOfStreamWithoutDecoderFeedsNothing) {
  UnitParser p;
  EXPECT_EQ(p.EndOfStream(), 0);
  EXPECT_EQ(p.head(), nullptr);
}


}  // namespace

TEST(StreamParserInit, ReportsADecoderThatCannotBeMade) {
  UnitParser p;
  StreamParserConfig config{};
  EXPECT_FALSE(p.Init(&config));
}

TEST(StreamParserCreate, MakesTheParserOfEachKind) {
  // The non-null start value shows whether CreateStreamParser really stores a parser: it is no
  // object, so using it would crash. The caller owns each parser and deletes it before the next
  // call overwrites the pointer.
  StreamParser* parser = reinterpret_cast<StreamParser*>(1);
  EXPECT_TRUE(CreateStreamParser(&parser, 4));
  EXPECT_NE(dynamic_cast<H264StreamParser*>(parser), nullptr);
  delete parser;
  EXPECT_TRUE(CreateStreamParser(&parser, 3));
  EXPECT_NE(dynamic_cast<Mpeg4StreamParser*>(parser), nullptr);
  delete parser;
  EXPECT_TRUE(CreateStreamParser(&parser, 1));
  delete parser;
}
