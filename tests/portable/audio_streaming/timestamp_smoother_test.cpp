#include "filters/audio_encoder/streaming/timestamp_smoother.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// 40 ms buffers of 48 kHz audio: 1920 frames, 400000 units.
constexpr int64_t kFrames = 1920;
constexpr int64_t kPeriod = 400000;

TEST(TimestampSmoother, ExactStampsPassThrough) {
  TimestampSmoother smoother(48000);
  for (int i = 0; i < 20; ++i) {
    const int64_t start = 5000000 + i * kPeriod;
    EXPECT_EQ(smoother.Smooth(start, start + kPeriod, kFrames), start) << i;
  }
  EXPECT_EQ(smoother.SampleCount(), 20u * kFrames);
}

TEST(TimestampSmoother, JitterIsRemovedAndTimesFollowTheSampleCount) {
  TimestampSmoother smoother(48000);
  // Stamps wobble by up to 3 ms around the true times, never twice the same way in a row.
  const int64_t wobble[] = {0, 30000, -20000, 10000, -30000, 25000, 0, -15000};
  int64_t previous = -1;
  for (int i = 0; i < 64; ++i) {
    const int64_t truth = i * kPeriod;
    const int64_t start = truth + wobble[i % 8];
    const int64_t stop = truth + kPeriod + wobble[(i + 3) % 8];
    const int64_t smoothed = smoother.Smooth(start, stop, kFrames);
    EXPECT_LE(std::llabs(smoothed - truth), 30000) << i;
    if (i >= 8) {
      EXPECT_GT(smoothed, previous) << "times keep increasing";
      EXPECT_LE(std::llabs(smoothed - previous - kPeriod), 30000) << i;
    }
    previous = smoothed;
  }
}

TEST(TimestampSmoother, FirstBufferTakesTheCloserOffset) {
  // Start 1 ms off, stop exact: the stop offset (0) is taken.
  TimestampSmoother a(48000);
  EXPECT_EQ(a.Smooth(10000, kPeriod, kFrames), 0);
  // Start +2 ms, stop -2 ms: equally far, so their mean (0).
  TimestampSmoother b(48000);
  EXPECT_EQ(b.Smooth(20000, kPeriod - 20000, kFrames), 0);
  // A 44.1 kHz count rounds each frame time to the nearest 100 ns.
  TimestampSmoother c(44100);
  EXPECT_EQ(c.Smooth(0, 226757, 1000), 0);
  EXPECT_EQ(c.Smooth(226757, 453515, 1000), 226757);
}

}  // namespace
