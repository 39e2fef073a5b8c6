/*
 * Builds single packs in memory and checks their bytes, by parsing them with ProgramStreamReader
 * and by comparing fixed offsets with expected values. A block goes through Configure, BeginPack,
 * optional time stamps, Append and FinishPes in that order, and BuildPack wraps this sequence for
 * several tests. PlanPackPayload tells how much payload fits, so tests can fill a pack exactly or
 * leave a chosen gap. Blocks start out filled with 0xEE, so a byte the builder leaves unwritten
 * differs from the zeros and stuffing expected there. The pack header, system header and
 * navigation pack are also checked on their own.
 */
#include "filters/multiplexer/engine/pack_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/portable/mux_engine/mux_test_support.h"

namespace {

// The settings the tests start from before changing single fields. The expected header bytes
// further down are worked out from these numbers, so a change here changes them too.
PackConfig BaseConfig(bool mpeg2, uint32_t packSize = 2048) {
  PackConfig c{};
  c.PackSize = packSize;
  c.Mpeg2 = mpeg2;
  c.AudioStreamId = 0xC0;
  c.Rate = 813100;
  c.FixedFlag = 1;
  c.CspsFlag = 1;
  c.PacketRateRestriction = 1;
  c.VideoBound = 1;
  c.VideoLock = 1;
  c.VideoScale = 1;
  // With a scale of 1 the bound counts units of 1024 bytes, with 0 units of 128. So 230 stands for
  // 235,520 bytes of video buffer and the audio's 32 for 4096.
  c.VideoSizeBound = 230;
  c.AudioBound = 1;
  c.AudioLock = 1;
  c.AudioScale = 0;
  c.AudioSizeBound = 32;
  return c;
}

struct BuiltPack {
  std::vector<uint8_t> bytes;
};

// One pack of the given kind with n payload bytes (0x55).
std::vector<uint8_t> BuildPack(const PackConfig& c, uint32_t kind, uint32_t n, bool std = false,
                               bool stamps = true) {
  std::vector<uint8_t> block(c.PackSize, 0xEE);
  PackBuilder b;
  b.Configure(c);
  MuxBlock m{block.data(), c.Rate, 27000000, kind};
  b.BeginPack(m, std);
  // Only video packs ask for a DTS beside the PTS. With stamps false the call is left out
  // altogether, which is how the unused-room test gets its packet.
  if (stamps) b.SetTimeStamps(kind == kBlockVideoPack, 90000, 87000);
  std::vector<uint8_t> payload(n, 0x55);
  b.Append(payload.data(), n);
  b.FinishPes();
  return block;
}

// The 16-bit big-endian length of the packet at the given offset. It counts the bytes after the
// length field, so the packet ends at offset + 6 + length.
uint32_t PesLength(const std::vector<uint8_t>& pack, size_t at) {
  return (pack[at + 4] << 8) | pack[at + 5];
}

TEST(PackBuilder, ScrBaseAndExtension) {
  struct Case {
    uint64_t scr, base;
    uint32_t ext;
  };
  // The clock splits into base * 300 + extension: 27000300 is 90001 * 300 + 0, and 27000299 is
  // 90000 * 300 + 299. The last case is the largest value that a 33-bit base can hold.
  for (const Case& c : {Case{27000300, 90001, 0}, Case{27000299, 90000, 299}, Case{0, 0, 0},
                        Case{(1ull << 33) * 300 - 1, (1ull << 33) - 1, 299}}) {
    uint8_t h[14];
    PutPackHeader(h, {1, c.scr, 813100});
    std::vector<uint8_t> bytes(h, h + 14);
    ProgramStreamReader r(bytes);
    ASSERT_EQ(r.Packs.size(), 1u);
    EXPECT_EQ(r.Packs[0].Scr, c.base * 300 + c.ext);
    // The header carries the rate in units of 50 bytes per second: 813100 / 50 = 16262.
    EXPECT_EQ(r.Packs[0].MuxRate, 16262u);
    EXPECT_TRUE(r.Packs[0].Mpeg2);
    PutPackHeader(h, {0, c.scr, 813100});
    // The MPEG-1 header is 12 bytes long and has no extension field, so 27000299 reads back as
    // 27000000.
    ProgramStreamReader r1(std::vector<uint8_t>(h, h + 12));
    EXPECT_EQ(r1.Packs[0].Scr, c.base * 300);
    EXPECT_FALSE(r1.Packs[0].Mpeg2);
  }
}

TEST(PackBuilder, ShortGapsBecomeHeaderStuffingLongerOnesPadding) {
  for (bool mpeg2 : {false, true}) {
    const PackConfig c = BaseConfig(mpeg2);
    const PackPlan plan = PlanPackPayload(c);
    // The range runs over both sides of the limit at 8 missing bytes, where stuffing gives way to
    // a padding packet.
    for (uint32_t shortBy = 0; shortBy <= 12; ++shortBy) {
      const std::vector<uint8_t> pack =
          BuildPack(c, kBlockVideoPack, plan.VideoPayload - shortBy);
      ProgramStreamReader r(pack);
      ASSERT_TRUE(r.Error.empty()) << r.Error;
      ASSERT_EQ(r.Pes.size(), 1u);
      EXPECT_EQ(r.Pes[0].PayloadLength, plan.VideoPayload - shortBy);
      EXPECT_TRUE(r.Pes[0].HasPts && r.Pes[0].HasDts);
      EXPECT_EQ(r.Pes[0].Pts, 90000u);
      EXPECT_EQ(r.Pes[0].Dts, 87000u);
      const size_t pes = PackHeaderSize(mpeg2);
      // These packs have no system header, so the packet begins right after the pack header.
      const size_t packetEnd = pes + 6 + PesLength(pack, pes);
      if (shortBy < 8) {
        EXPECT_EQ(packetEnd, 2048u) << shortBy;
      } else {
        ASSERT_EQ(pack[packetEnd + 3], 0xBE) << shortBy;
        // A padding packet has six bytes of start code and length, then its content. With 8 bytes
        // missing it begins at 2040 with a length of 2, and 2040 + 6 + 2 = 2048.
        EXPECT_EQ(packetEnd + 6 + PesLength(pack, packetEnd), 2048u);
        // MPEG-1 padding carries 0x0F after its length, MPEG-2 padding only 0xFF.
        EXPECT_EQ(pack[packetEnd + 6], mpeg2 ? 0xFF : 0x0F);
        EXPECT_EQ(pack[packetEnd + 7], 0xFF);
      }
    }
  }
}

TEST(PackBuilder, UnusedTimeStampRoomBecomesStuffing) {
  // A video packet without time stamps keeps the reserved bytes as stuffing.
  for (bool mpeg2 : {false, true}) {
    const PackConfig c = BaseConfig(mpeg2);
    // The two flags ask for the STD buffer field and leave out the time stamps.
    const std::vector<uint8_t> pack = BuildPack(c, kBlockVideoPack, 100, true, false);
    ProgramStreamReader r(pack);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    ASSERT_EQ(r.Pes.size(), 1u);
    EXPECT_FALSE(r.Pes[0].HasPts);
    EXPECT_TRUE(r.Pes[0].HasStd);
    EXPECT_EQ(r.Pes[0].PayloadLength, 100u);
  }
}

TEST(PackBuilder, TimeShiftTrailers) {
  PackConfig c = BaseConfig(false);
  c.TimeShiftTrailer = 1;
  c.VideoBound = 0;
  // The payload is the full planned amount, so this also shows that the plan leaves the last 11
  // bytes to the trailer.
  std::vector<uint8_t> pack = BuildPack(c, kBlockAudioPack, PlanPackPayload(c).AudioPayload);
  const uint8_t mpeg1[] = {0, 0, 1, 0xBD, 0, 5, 0x0F, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(mpeg1, mpeg1 + 11, pack.end() - 11));
  ProgramStreamReader r(pack);
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  // The reader does not list the trailer among the packets, so only the audio packet counts.
  EXPECT_EQ(r.Pes.size(), 1u);
  c.Mpeg2 = 1;
  // With only 10 payload bytes most of the pack is filler, yet the trailer must still be its last
  // 13 bytes.
  pack = BuildPack(c, kBlockVideoPack, 10);
  const uint8_t mpeg2[] = {0, 0, 1, 0xBD, 0, 7, 0x81, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(mpeg2, mpeg2 + 13, pack.end() - 13));
}

TEST(PackBuilder, VideoCdAudioPackEndsWithTwentyZeroBytes) {
  PackConfig c = BaseConfig(false, 2324);
  c.ReservedTail = 20;
  const PackPlan plan = PlanPackPayload(c);
  // Taken off are the reserved tail, 11 bytes of packet header with a PTS, and 12 bytes of pack
  // header, which leaves 2281.
  EXPECT_EQ(plan.AudioPayload, 2324u - 20 - 11 - 12);
  std::vector<uint8_t> block(2324, 0xEE);
  PackBuilder b;
  b.Configure(c);
  b.BeginPack({block.data(), 176400, 0, kBlockAudioPack}, false);
  // In an MPEG-1 packet header the stuffing stands before the time stamps, so it is inserted
  // first. Room() is read after both and counts only what is left.
  b.InsertHeaderStuffing(2);
  b.SetTimeStamps(false, 1234, 0);
  std::vector<uint8_t> payload(b.Room(), 0x55);
  b.Append(payload.data(), static_cast<uint32_t>(payload.size()));
  b.FinishPes();
  // The planned 2281 bytes less the 2 of stuffing.
  EXPECT_EQ(payload.size(), 2279u);
  // The packet ends where the reserved tail begins: 2324 - 20 = 2304.
  EXPECT_EQ(12 + 6 + PesLength(block, 12), 2304u);
  for (size_t i = 2304; i < 2324; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST(PackBuilder, SystemHeaderEntries) {
  PackConfig c = BaseConfig(true);
  uint8_t h[64];
  ASSERT_EQ(PutSystemHeader(h, c), 18u);
  // The length 12 leaves out the first six bytes. The rate 16262 is 0x3F86; shifted left by one
  // with marker bits it gives 0x80 0x7F 0x0D. In 0x07 the audio bound of 1 sits above the fixed
  // and CSPS flags, and 0xE1 holds both lock flags, a marker bit and the video bound. The two
  // entries of three bytes follow.
  const uint8_t want[] = {0, 0, 1, 0xBB, 0, 12, 0x80, 0x7F, 0x0D, 0x07, 0xE1, 0xFF,
                          0xE0, 0xE0, 230, 0xC0, 0xC0, 32};
  EXPECT_TRUE(std::equal(want, want + 18, h));
  // The DVD flags change the stream ids of the two entries already there, while the private flags
  // add an entry of three bytes each: 18 + 6 = 24.
  c.DvdAllVideo = c.DvdAllAudio = 1;
  c.Private1Entry = c.Private2Entry = 1;
  ASSERT_EQ(SystemHeaderSize(c), 24u);
  ASSERT_EQ(PutSystemHeader(h, c), 24u);
  EXPECT_EQ(h[12], 0xB9);
  EXPECT_EQ(h[15], 0xB8);
  EXPECT_EQ(h[18], 0xBD);
  EXPECT_EQ(h[21], 0xBF);
}

TEST(PackBuilder, NavigationPackLayout) {
  PackConfig c = BaseConfig(true);
  c.VideoSizeBound = 232;
  std::vector<uint8_t> block(2048, 0xEE);
  PackBuilder b;
  b.Configure(c);
  ASSERT_TRUE(b.WriteNavigationPack({block.data(), 1260000, 27000000, kBlockNavigationPack},
                                    {2, 90000, 135045}));
  EXPECT_EQ(block[17], 0xBB);
  // The 24-byte system header begins at 14, after the pack header, and its length leaves out six
  // bytes. The first private stream 2 packet therefore begins at 38.
  EXPECT_EQ((block[18] << 8) | block[19], 18);
  // The length 0x03D4 is 980, and 38 + 6 + 980 = 1024, just where the second packet begins. That
  // one's 0x03FA is 1018 and ends at 2048.
  const uint8_t pci[] = {0, 0, 1, 0xBF, 0x03, 0xD4, 0x00};
  EXPECT_TRUE(std::equal(pci, pci + 7, block.begin() + 38));
  EXPECT_EQ(block[44 + 5], 0x80);
  EXPECT_EQ(block[44 + 13], 0x00);
  // The times are 32-bit big-endian values. 90000 is 0x00015F90, so the low half is checked here
  // and the 0x01 above it at offset 14.
  EXPECT_EQ((block[44 + 15] << 8) | block[44 + 16], 90000 & 0xFFFF);
  EXPECT_EQ((block[44 + 19] << 8) | block[44 + 20], 135045 & 0xFFFF);
  EXPECT_EQ(block[44 + 14], (90000 >> 16) & 0xFF);
  const uint8_t dsi[] = {0, 0, 1, 0xBF, 0x03, 0xFA, 0x01};
  EXPECT_TRUE(std::equal(dsi, dsi + 7, block.begin() + 1024));
  for (size_t i = 1031; i < 2048; ++i) ASSERT_EQ(block[i], 0) << i;
  ProgramStreamReader r(block);
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  ASSERT_EQ(r.Packs.size(), 1u);
  EXPECT_TRUE(r.Packs[0].HasNavigation);
  EXPECT_TRUE(r.Packs[0].HasSystemHeader);
  // Without a video stream the builder declines to write a navigation pack and returns false.
  c.VideoBound = 0;
  b.Configure(c);
  EXPECT_FALSE(b.WriteNavigationPack({block.data(), 1260000, 0, kBlockNavigationPack}, {0, 0, 0}));
}

TEST(PackBuilder, EmptyPacketAndEndCode) {
  const PackConfig c = BaseConfig(true);
  std::vector<uint8_t> block(2048, 0xEE);
  PackBuilder b;
  b.Configure(c);
  b.BeginPack({block.data(), c.Rate, 0, kBlockVideoPack}, false);
  // Nothing is appended, so the reader finds no packet with payload. The end code is written
  // before FinishPes and must still stand in the last four bytes once the rest is filled.
  b.WriteEndCode();
  b.FinishPes();
  ProgramStreamReader r(block);
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_TRUE(r.Pes.empty());
  EXPECT_TRUE(r.EndCode);
  const uint8_t end[] = {0, 0, 1, 0xB9};
  EXPECT_TRUE(std::equal(end, end + 4, block.end() - 4));
}

}  // namespace
