/*
 * Checks a bounded first-in, first-out store of timed audio buffers. Init sets the room in bytes,
 * the greatest number of buffers, the bytes per frame and the sample rate. Keep copies a buffer in
 * and gives up the oldest when either limit is reached, Front and PopFront take them out in order,
 * and GivenUpFrames counts what was lost.
 */
#include "filters/audio_encoder/streaming/kept_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stereo 16-bit frames whose bytes are their frame number, so every kept byte shows where it
// came from.
std::vector<uint8_t> Frames(int64_t first, int64_t count) {
  // Frame 100 starts at 700 modulo 256 = 188 and holds 188 to 191. The pattern repeats after 256
  // frames, so a shift by a multiple of that would not show in the bytes.
  std::vector<uint8_t> bytes;
  for (int64_t f = first; f < first + count; ++f)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(f * 7 + b));
  return bytes;
}

// Looks at the front buffer without removing it. The data must lie in one piece, as it is compared
// through a single pointer.
void ExpectBuffer(const KeptInput& kept, int64_t firstFrame, int64_t frames, int64_t time) {
  ASSERT_FALSE(kept.Empty());
  const KeptInput::Buffer b = kept.Front();
  EXPECT_EQ(b.frames, frames);
  EXPECT_EQ(b.time, time);
  const std::vector<uint8_t> want = Frames(firstFrame, frames);
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + frames * 4), want);
}

TEST(KeptInput, GivesBackEveryBufferInOrder) {
  KeptInput kept;
  ASSERT_TRUE(kept.Init(4000 * 4, 8, 4, 48000));
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint8_t> b = Frames(i * 100, 100);
    kept.Keep(b.data(), 100, i * 1000);
  }
  EXPECT_EQ(kept.Count(), 5u);
  for (int i = 0; i < 5; ++i) {
    ExpectBuffer(kept, i * 100, 100, i * 1000);
    kept.PopFront();
  }
  EXPECT_TRUE(kept.Empty());
  EXPECT_EQ(kept.GivenUpFrames(), 0);
}

// Three buffers take 900 of the 1000 frames and a fourth would need 1200, so each further one
// pushes out the oldest. The time step of 62500 is 300 frames at 48 kHz in 100 ns units.
TEST(KeptInput, FullOfBytesGivesUpTheOldestAndKeepsTheRestIntact) {
  KeptInput kept;
  ASSERT_TRUE(kept.Init(1000 * 4, 64, 4, 48000));
  // Ten buffers of 300 frames into room for 1000: the last three stay.
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> b = Frames(i * 300, 300);
    kept.Keep(b.data(), 300, i * 62500);
  }
  EXPECT_EQ(kept.Count(), 3u);
  EXPECT_EQ(kept.GivenUpFrames(), 7 * 300);
  for (int i = 7; i < 10; ++i) {
    ExpectBuffer(kept, i * 300, 300, i * 62500);
    kept.PopFront();
  }
}

// Here the bytes would suffice and the limit of four buffers decides. Six go in, the first two are
// given up, and the front is the one starting at frame 20 with time 2.
TEST(KeptInput, FullOfBuffersGivesUpTheOldest) {
  KeptInput kept;
  ASSERT_TRUE(kept.Init(100000 * 4, 4, 4, 48000));
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t> b = Frames(i * 10, 10);
    kept.Keep(b.data(), 10, i);
  }
  EXPECT_EQ(kept.Count(), 4u);
  EXPECT_EQ(kept.GivenUpFrames(), 20);
  ExpectBuffer(kept, 20, 10, 2);
}

// The time must move with the cut: 960 dropped frames at 48 kHz are 200000 units of 100 ns.
TEST(KeptInput, ABufferLargerThanTheStoreKeepsItsNewestFramesAtTheirTime) {
  KeptInput kept;
  ASSERT_TRUE(kept.Init(480 * 4, 4, 4, 48000));
  const std::vector<uint8_t> b = Frames(0, 1440);
  kept.Keep(b.data(), 1440, 1000000);
  EXPECT_EQ(kept.GivenUpFrames(), 960);
  // 960 frames at 48 kHz are 20 ms.
  ExpectBuffer(kept, 960, 480, 1000000 + 200000);
}

// Clear keeps the store ready for the next Keep, while Free needs a new Init first.
TEST(KeptInput, ClearEmptiesWithoutCountingAnythingGivenUp) {
  KeptInput kept;
  EXPECT_FALSE(kept.IsReady());
  ASSERT_TRUE(kept.Init(100 * 4, 4, 4, 48000));
  const std::vector<uint8_t> b = Frames(0, 50);
  kept.Keep(b.data(), 50, 0);
  kept.Clear();
  EXPECT_TRUE(kept.Empty());
  EXPECT_EQ(kept.GivenUpFrames(), 0);
  kept.Keep(b.data(), 50, 7);
  ExpectBuffer(kept, 0, 50, 7);
  kept.Free();
  EXPECT_FALSE(kept.IsReady());
  EXPECT_TRUE(kept.Empty());
  kept.Keep(b.data(), 50, 9);
  EXPECT_TRUE(kept.Empty()) << "nothing is kept before the next Init";
}

}  // namespace
