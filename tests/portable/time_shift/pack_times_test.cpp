/*
 * Builds sectors with known clock values, shifts them by an offset in 90 kHz ticks and parses them
 * again to compare. The main test runs for both MPEG-1 and MPEG-2 layouts and also limits how many
 * bytes may change. The others settle which packet supplies the reported time, which packets must
 * stay untouched, and how the time after the newest pack is derived.
 */
#include <gtest/gtest.h>

#include "filters/file_writer/portable/pack_times.h"
#include "filters/file_writer/portable/time_shift_clock.h"
#include "tests/portable/time_shift/time_shift_packs.h"

namespace {

TestPack VideoAndAudioPack(bool mpeg2, uint64_t scr) {
  TestPack pack;
  pack.mpeg2 = mpeg2;
  pack.scr = scr;
  pack.scrExtension = 123;
  pack.systemHeader = true;
  pack.stuffing = mpeg2 ? 2 : 0;
  TestPes video;
  video.hasPts = video.hasDts = true;
  // Masked because an SCR near the top of the clock range makes the stamps wrap.
  video.pts = (scr + 9000) & kClock90kMask;
  video.dts = (scr + 6000) & kClock90kMask;
  TestPes audio;
  audio.streamId = 0xC0;
  audio.hasPts = true;
  audio.pts = (scr + 3000) & kClock90kMask;
  pack.packets = {video, audio};
  return pack;
}

}  // namespace

class PackRebase : public ::testing::TestWithParam<bool> {};

TEST_P(PackRebase, ShiftsScrPtsAndDtsKeepingEverythingElse) {
  const bool mpeg2 = GetParam();
  // The second case wraps: its SCR ends at 85000 and its video PTS has already wrapped to 4000
  // before the shift. The last case lands exactly on 0.
  const struct {
    uint64_t scr;
    int64_t offset;
  } cases[] = {{1000, 500000}, {kClock90kPeriod - 5000, 90000}, {2000000, -1000000}, {77777, 0}, {0x1ABCDEF01, 12345}, {0x0F0F0F0F0, -0x0F0F0F0F0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> sector = BuildSector(VideoAndAudioPack(mpeg2, c.scr));
    const std::vector<uint8_t> original = sector;
    const RebaseResult found = RebaseSector(sector.data(), sector.size(), c.offset, 0);
    const ReadBackPack before = ReadSector(original, mpeg2);
    const ReadBackPack after = ReadSector(sector, mpeg2);
    ASSERT_TRUE(before.ok && after.ok);
    // A negative offset becomes a large unsigned number, but the sum modulo 2^64 still has the
    // right low bits: 2000000 with -1000000 gives 1000000.
    auto shifted = [&](uint64_t v) { return (v + static_cast<uint64_t>(c.offset)) & kClock90kMask; };
    EXPECT_EQ(after.scr, shifted(before.scr));
    EXPECT_EQ(after.muxRate, before.muxRate);
    if (mpeg2) {
      EXPECT_EQ(after.scrExtension, 123u);
    }
    ASSERT_EQ(after.packets.size(), 2u);
    EXPECT_EQ(after.packets[0].pts, shifted(before.packets[0].pts));
    EXPECT_EQ(after.packets[0].dts, shifted(before.packets[0].dts));
    EXPECT_EQ(after.packets[1].pts, shifted(before.packets[1].pts));
    EXPECT_TRUE(found.hasTime);
    EXPECT_EQ(found.time, FromClock90k(after.packets[0].dts, 0));  // the DTS of the first packet
    // Only time fields changed: the payload bytes are the same.
    size_t changed = 0;
    for (size_t i = 0; i < sector.size(); ++i) changed += sector[i] != original[i];
    // Five bytes for the SCR and five for each of the three stamps, 20 at most.
    EXPECT_LE(changed, 5u + 5 * 3);
    PackTime packTime;
    ASSERT_TRUE(ReadPackTime(sector.data(), 64, 0, &packTime));
    // With reference 0, a clock value in the upper half of the period is read as lying before
    // zero, so one period is subtracted. The SCR 0x1ABCDEF01 takes this branch.
    EXPECT_EQ(ToClock90k(packTime.time), static_cast<int64_t>(shifted(c.scr)) -
                                              (shifted(c.scr) >= kClock90kPeriod / 2 ? static_cast<int64_t>(kClock90kPeriod) : 0));
    EXPECT_EQ(packTime.muxRate, 25200u);
  }
}

INSTANTIATE_TEST_SUITE_P(Mpeg1AndMpeg2, PackRebase, ::testing::Values(false, true));

TEST(PackRebase, OnlyTheFirstPacketReportsATime) {
  for (bool mpeg2 : {false, true}) {
    TestPack pack = VideoAndAudioPack(mpeg2, 5000);
    pack.packets[0].hasPts = pack.packets[0].hasDts = false;
    std::vector<uint8_t> sector = BuildSector(pack);
    const RebaseResult found = RebaseSector(sector.data(), sector.size(), 100, 0);
    EXPECT_FALSE(found.hasTime);
    // 5000 + 3000 + 100: the audio stamp is shifted although it does not supply the reported time.
    EXPECT_EQ(ReadSector(sector, mpeg2).packets[1].pts, 8100u);  // still shifted
  }
}

TEST(PackRebase, PtsOnlyPacketReportsItsPts) {
  TestPack pack = VideoAndAudioPack(true, 5000);
  pack.packets[0].hasDts = false;
  std::vector<uint8_t> sector = BuildSector(pack);
  const RebaseResult found = RebaseSector(sector.data(), sector.size(), 0, 0);
  ASSERT_TRUE(found.hasTime);
  // The PTS is 5000 + 9000 and the offset is 0.
  EXPECT_EQ(found.time, FromClock90k(14000, 0));
}

TEST(PackRebase, PacketsWithoutHeaderAreLeftAlone) {
  // A private_stream_2 payload that looks like a PTS must not be rewritten.
  TestPack pack = VideoAndAudioPack(false, 5000);
  pack.packets.clear();
  std::vector<uint8_t> sector = BuildSector(pack);
  const size_t at = 12 + 12;  // after the pack and system headers
  // Confirms that a padding packet starts here before its stream id is changed; otherwise the
  // edits below would hit something else.
  ASSERT_EQ(sector[at + 3], 0xBE);
  sector[at + 3] = 0xBF;
  // Offset 6 is the first byte after the start code and the two length bytes, where an MPEG-1
  // stamp could begin.
  sector[at + 6] = 0x21;  // "0010" prefix
  const std::vector<uint8_t> original = sector;
  EXPECT_FALSE(RebaseSector(sector.data(), sector.size(), 9000, 0).hasTime);
  // Starts at 12 because the SCR in the pack header is still shifted.
  EXPECT_TRUE(std::equal(sector.begin() + 12, sector.end(), original.begin() + 12));
}

TEST(PackTimes, ContinuationIsTheNextPacksScr) {
  PackTime newest;
  newest.time = FromClock90k(900000, 0);
  newest.muxRate = 25200;
  // 2048 bytes last 2048 * 90000 / (50 * muxRate) ticks, as the mux rate counts units of 50 bytes
  // per second. Here that is 146 after integer division, giving 900146.
  EXPECT_EQ(ContinuationTicks(newest), 900000 + 3686400 / 25200);
  // A rate of 0 must not be divided by; the pack's own time is returned.
  newest.muxRate = 0;
  EXPECT_EQ(ContinuationTicks(newest), 900000);
}
