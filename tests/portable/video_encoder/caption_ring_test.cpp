/*
 * Exercises the caption ring: pairs go in with a time through the Store helper and come out
 * through FetchPairs, which takes a time window and a limit. The expectations rest on the same
 * rules: old pairs fall away, the window's end has a small tolerance, and pairs beyond the limit
 * or the window stay for a later fetch. Since a fetch changes the ring, each Count or Empty check
 * depends on the calls before it.
 */
#include "filters/video_encoder/portable/caption_ring.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 10000;  // 100-ns units per millisecond

void Store(CaptionRing* ring, uint8_t a, uint8_t b, int64_t time) {
  const uint8_t pair[2] = {a, b};
  ring->Store(pair, time);
}

}  // namespace

TEST(CaptionRing, KeepsTheLast127Pairs) {
  CaptionRing ring;
  // The first byte is the store number, so it shows which pairs survive: of 0 to 199 the oldest 73
  // are pushed out, and the front is 200 - 127 = 73.
  for (int i = 0; i < 200; ++i) Store(&ring, static_cast<uint8_t>(i), 0x80, i * kMs);
  EXPECT_EQ(ring.Count(), 127);
  CaptionPair out[kCaptionPairsPerPicture];
  ASSERT_EQ(ring.FetchPairs(0, 1000 * kMs, out, 1), 1);
  EXPECT_EQ(out[0].bytes[0], 200 - 127);
  EXPECT_EQ(out[0].bytes[1], 0x80);
}

TEST(CaptionRing, ZeroPairIsNotKeptAndIsOverwritten) {
  CaptionRing ring;
  Store(&ring, 0, 0, 0);
  EXPECT_TRUE(ring.Empty());
  Store(&ring, 0x94, 0x2C, 5 * kMs);
  // Falls between two real pairs, so a zero pair that took a slot would show up as out[1] or as a
  // count of 3.
  Store(&ring, 0, 0, 6 * kMs);
  Store(&ring, 0x00, 0x01, 7 * kMs);  // only both bytes zero are dropped
  EXPECT_EQ(ring.Count(), 2);
  CaptionPair out[4];
  ASSERT_EQ(ring.FetchPairs(0, 100 * kMs, out, 4), 2);
  EXPECT_EQ(out[0].bytes[0], 0x94);
  EXPECT_EQ(out[0].bytes[1], 0x2C);
  EXPECT_EQ(out[1].bytes[0], 0x00);
  EXPECT_EQ(out[1].bytes[1], 0x01);
}

// The window of one picture starting at 1 s: from = start - 100 ms, to = the next picture's
// start (1 s + 40 ms).
TEST(CaptionRing, TimeWindowOfAPicture) {
  const int64_t start = 1000 * kMs, next = start + 40 * kMs;
  const int64_t from = start - kCaptionLeadTime;
  struct Row {
    int64_t time;
    bool taken;
    bool staysForLater;
  };
  const Row rows[] = {
      {start - 120 * kMs, false, false},  // 20 ms before the window: dropped
      {start - 116 * kMs, false, false},  // exactly 16 ms before: dropped
      {start - 115 * kMs, true, false},
      {start - 110 * kMs, true, false},
      {start, true, false},
      {next + 5 * kMs, true, false},  // within 8 ms after the window: taken now
      {next + 8 * kMs, true, false},
      {next + 9 * kMs, false, true},  // waits for the next picture
  };
  for (const Row& r : rows) {
    // A fresh ring for each row, so a pair left waiting by one row cannot be fetched in the next.
    CaptionRing ring;
    Store(&ring, 0x20, 0x41, r.time);
    CaptionPair out[4];
    EXPECT_EQ(ring.FetchPairs(from, next, out, 4), r.taken ? 1 : 0) << (r.time - start) / kMs << " ms";
    // Dropped and waiting pairs both fetch 0; only Empty tells them apart.
    EXPECT_EQ(ring.Empty(), !r.staysForLater) << (r.time - start) / kMs << " ms";
  }
}

TEST(CaptionRing, AtMostTheWantedPairsAndTheRestStays) {
  CaptionRing ring;
  // The last time is 5 * 16683 = 83415, inside the window end of 100000, so only the limit of
  // three holds pairs back.
  for (int i = 0; i < 6; ++i) Store(&ring, static_cast<uint8_t>(0x10 + i), 0x80, i * 16683);
  CaptionPair out[kCaptionPairsPerPicture];
  // A picture coded three times (two repeats) takes at most three pairs.
  const int32_t wanted = CaptionPairsWanted(2, false, false);
  EXPECT_EQ(wanted, 3);
  EXPECT_EQ(ring.FetchPairs(-kCaptionLeadTime, 100000, out, wanted), 3);
  EXPECT_EQ(out[2].bytes[0], 0x12);
  EXPECT_EQ(ring.Count(), 3);
  // A stale pair in front is dropped without counting against the picture.
  CaptionRing stale;
  Store(&stale, 0x01, 0x01, 0);
  Store(&stale, 0x02, 0x02, 500 * kMs);
  Store(&stale, 0x03, 0x03, 510 * kMs);
  EXPECT_EQ(stale.FetchPairs(500 * kMs, 540 * kMs, out, 1), 1);
  EXPECT_EQ(out[0].bytes[0], 0x02);
  EXPECT_EQ(stale.Count(), 1);
}

TEST(CaptionRing, NullOutputDropsEverythingUpToTheWindowEnd) {
  CaptionRing ring;
  Store(&ring, 1, 1, 0);
  Store(&ring, 2, 2, 40 * kMs);
  Store(&ring, 3, 3, 48 * kMs);
  Store(&ring, 4, 4, 49 * kMs);
  // The 8 ms tolerance applies here too: 40 + 8 = 48 ms is still dropped, 49 ms stays.
  EXPECT_EQ(ring.FetchPairs(0, 40 * kMs, nullptr, 0), 0);
  EXPECT_EQ(ring.Count(), 1);
  CaptionPair out[1];
  EXPECT_EQ(ring.FetchPairs(0, 100 * kMs, out, 1), 1);
  EXPECT_EQ(out[0].bytes[0], 4);
}

TEST(CaptionRing, ClearEmptiesAndWrapsAround) {
  CaptionRing ring;
  CaptionPair out[kCaptionPairsPerPicture];
  int64_t t = 0;
  for (int round = 0; round < 10; ++round) {
    // Ten rounds of 30 move 300 pairs through a ring that holds 127, so the positions must wrap.
    // The i + 1 avoids a 0, 0 pair in round 0, which would not be kept.
    for (int i = 0; i < 30; ++i) Store(&ring, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(round), t++);
    EXPECT_EQ(ring.FetchPairs(0, t, out, kCaptionPairsPerPicture), 30);
    EXPECT_EQ(out[29].bytes[0], 30);
    EXPECT_EQ(out[29].bytes[1], round);
    EXPECT_TRUE(ring.Empty());
  }
  Store(&ring, 9, 9, t);
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.FetchPairs(0, t, out, 4), 0);
}

TEST(CaptionRing, PairsWanted) {
  EXPECT_EQ(CaptionPairsWanted(0, false, false), 1);
  EXPECT_EQ(CaptionPairsWanted(0, true, true), 2);
  EXPECT_EQ(CaptionPairsWanted(0, false, true), 1);
  EXPECT_EQ(CaptionPairsWanted(4, true, false), 5);
  // The extra pair needs both flags; 40 + 1 + 1 = 42 is then held at 32.
  EXPECT_EQ(CaptionPairsWanted(40, true, true), 32);
}
