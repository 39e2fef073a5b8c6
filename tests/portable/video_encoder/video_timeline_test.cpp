#include "filters/video_encoder/portable/video_timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kPal = 400000;  // 25 fps frame period, 100 ns

struct Step {
  int64_t frame, output;
  bool accepted;
};

// Frame input at 25 fps without a clock; the start is agreed after the first sample.
std::vector<Step> RunFrames(const std::vector<double>& slots) {
  VideoTimeline t;
  t.Reset(25.0, false, false);
  std::vector<Step> steps;
  for (size_t i = 0; i < slots.size(); ++i) {
    TimelineSample s;
    s.start = s.mappedStart = static_cast<int64_t>(slots[i] * kPal);
    const TimelinePlacement p = t.Place(s, i > 0, 0);
    steps.push_back({p.frame, p.output, p.accepted});
  }
  return steps;
}

std::vector<double> Slots(int count, int first = 1) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

}  // namespace

TEST(VideoTimeline, OneFramePeriodApartRisesByOne) {
  for (int first : {0, 1, 7}) {
    const std::vector<Step> steps = RunFrames(Slots(20, first));
    for (size_t i = 1; i < steps.size(); ++i) {
      EXPECT_TRUE(steps[i].accepted);
      EXPECT_EQ(steps[i].frame - steps[i - 1].frame, 1) << "first " << first << " sample " << i;
      EXPECT_EQ(steps[i].output - steps[i - 1].output, 1) << "first " << first << " sample " << i;
    }
  }
}

TEST(VideoTimeline, LateSampleSkipsOnlyFrom1Point25FramesBehind) {
  struct Row {
    double late;
    int64_t skip;  // output frames advanced by the late sample
  };
  const Row rows[] = {{1.3, 2}, {1.2, 1}, {0.4, 1}, {2.3, 3}};
  for (const Row& r : rows) {
    std::vector<double> slots = Slots(16);
    slots[10] += r.late;
    const std::vector<Step> steps = RunFrames(slots);
    EXPECT_EQ(steps[10].output - steps[9].output, r.skip) << r.late;
    EXPECT_EQ(steps[11].output - steps[10].output, 1) << r.late;  // and on from there
  }
}

TEST(VideoTimeline, SampleBehindThePreviousStillGetsTheNextNumber) {
  std::vector<double> slots = Slots(12);
  slots[6] = slots[5] - 0.5;
  const std::vector<Step> steps = RunFrames(slots);
  EXPECT_EQ(steps[6].frame, steps[5].frame + 1);
  EXPECT_TRUE(steps[6].accepted);
}

TEST(VideoTimeline, FirstSampleAtTenSecondsJumpsAtMostTwoSecondsPerSample) {
  VideoTimeline t;
  t.Reset(25.0, false, false);
  std::vector<int64_t> outputs;
  for (int i = 0; i < 8; ++i) {
    TimelineSample s;
    s.start = s.mappedStart = 100000000 + i * kPal;
    outputs.push_back(t.Place(s, false, 0).output);
  }
  EXPECT_EQ(outputs[0], 49);
  for (size_t i = 1; i < outputs.size(); ++i) EXPECT_LE(outputs[i] - outputs[i - 1], 50);
  EXPECT_EQ(outputs[4], 249);
  EXPECT_EQ(outputs[5], 255);  // caught up with the stamps
  EXPECT_EQ(outputs[6], 256);
}

TEST(VideoTimeline, NothingNewIsIgnoredAndAfterTheStartCounted) {
  VideoTimeline t;
  t.Reset(25.0, false, false);
  TimelineSample s;
  s.start = s.mappedStart = kPal;
  ASSERT_TRUE(t.Place(s, true, 0).accepted);
  // With the media time as frame number (a clock), a repeated number places nothing new.
  s.hasReferenceClock = true;
  s.mediaTimeValid = true;
  s.mediaStart = 1;
  TimelinePlacement p = t.Place(s, false, 0);
  EXPECT_FALSE(p.accepted);
  EXPECT_FALSE(p.timingError);
  p = t.Place(s, true, 0);
  EXPECT_FALSE(p.accepted);
  EXPECT_TRUE(p.timingError);
  s.mediaStart = 2;
  s.start = s.mappedStart = 2 * kPal;
  EXPECT_TRUE(t.Place(s, true, 0).accepted);
}

TEST(VideoTimeline, SmoothingStretchesShortIntervalsAndGivesUpOnAFastSource) {
  VideoTimeline t;
  t.Reset(25.0, false, false);
  int64_t time = 0;
  int64_t previous = 0;
  TimelineSample s;
  s.hasReferenceClock = true;
  // Regular samples, then one only half a period after its predecessor: it is moved to the
  // minimum interval of 0.95 periods (tolerance 50 per mille).
  for (int i = 0; i < 6; ++i) {
    time += kPal;
    s.start = s.mappedStart = time;
    previous = t.Place(s, true, 0).start;
  }
  EXPECT_EQ(previous, time);
  time += kPal / 2;
  s.start = s.mappedStart = time;
  EXPECT_EQ(t.Place(s, true, 0).start, previous + 380000);
  EXPECT_EQ(t.tolerance(), 50);
  // A source whose stamps stop advancing: after 80 such samples (the one above included) the
  // tolerance widens by one per sample, and once it reaches 1000 per mille smoothing is off.
  int samples = 0;
  for (int i = 0; i < 2000 && t.tolerance() != 0; ++i, ++samples) {
    t.Place(s, true, 0);
    if (i == 78) {
      EXPECT_EQ(t.tolerance(), 50);
    }
    if (i == 84) {
      EXPECT_EQ(t.tolerance(), 56);
    }
  }
  EXPECT_EQ(t.tolerance(), 0);
  EXPECT_EQ(samples, 79 + 950);
  time += kPal / 2;
  s.start = s.mappedStart = time;
  EXPECT_EQ(t.Place(s, true, 0).start, time);
}

TEST(VideoTimeline, FieldParityKeepsTheOutputAlternating) {
  VideoTimeline t;
  t.Reset(60000.0 / 1001.0, true, true);
  const int64_t field = 166833;
  int32_t expected = 0;
  std::vector<int64_t> outputs;
  // The fifth repeats the fourth's parity; the ninth comes after a missing field (and late
  // enough to be numbered past it), with the parity of the eighth.
  const int32_t parities[] = {0, 1, 0, 1, 1, 0, 1, 0, 0};
  const double slots[] = {1, 2, 3, 4, 5, 6, 7, 8, 10.3};
  for (int i = 0; i < 9; ++i) {
    TimelineSample s;
    s.start = s.mappedStart = static_cast<int64_t>(slots[i] * field);
    s.parity = parities[i];
    const TimelinePlacement p = t.Place(s, i > 0, expected);
    ASSERT_TRUE(p.accepted) << i;
    EXPECT_EQ(p.parity, parities[i]);
    EXPECT_EQ(p.delta, i == 8 ? 2 : 1) << i;
    outputs.push_back(p.output);
    expected = 1 - p.parity;
  }
  for (int i = 1; i < 4; ++i) EXPECT_EQ(outputs[i] - outputs[i - 1], 1);
  EXPECT_EQ(outputs[4] - outputs[3], 2);  // a field position is left out so parities alternate
  for (int i = 5; i < 8; ++i) EXPECT_EQ(outputs[i] - outputs[i - 1], 1);
  // The output line, one ahead of the input since the fifth, would give the ninth the place
  // next to the eighth with the same parity: it follows the input's step of two instead.
  EXPECT_EQ(outputs[8] - outputs[7], 2);
  // Without identities the sample's parity is not used.
  VideoTimeline blind;
  blind.Reset(60000.0 / 1001.0, true, false);
  TimelineSample s;
  s.start = s.mappedStart = field;
  s.parity = 1;
  EXPECT_EQ(blind.Place(s, true, 0).parity, 0);
}

TEST(VideoTimeline, ParityCorrectionMovesTowardsTheInputsStep) {
  // Alternating parities at 59.94 fields; sample 6 is a discontinuity stamped one field late,
  // so the offset jumps and the window puts it two positions on while the input moved one: the
  // parity would then repeat on the output, and the step goes back towards the input's.
  VideoTimeline t;
  t.Reset(60000.0 / 1001.0, true, true);
  const double field = 1e7 * 1001.0 / 60000.0;
  int32_t expected = 0;
  std::vector<TimelinePlacement> placed;
  for (int i = 0; i < 10; ++i) {
    TimelineSample s;
    const double slot = i + 1 + (i >= 6 ? 1.0 : 0.0);
    s.start = s.mappedStart = static_cast<int64_t>(slot * field + 0.5);
    s.discontinuity = i == 6;
    s.parity = i % 2;
    const TimelinePlacement p = t.Place(s, i > 0, expected);
    ASSERT_TRUE(p.accepted) << i;
    placed.push_back(p);
    expected = 1 - p.parity;
  }
  EXPECT_EQ(placed[6].delta, 1);
  for (int i = 1; i < 10; ++i) {
    EXPECT_EQ(placed[i].output - placed[i - 1].output, 1) << i;
    EXPECT_EQ(placed[i].parity, i % 2) << i;
  }

  // Two fields missing, and the next one has the parity of the last: three places on would
  // repeat the parity, so it takes the place before.
  VideoTimeline gap;
  gap.Reset(60000.0 / 1001.0, true, true);
  const double slots[] = {1, 2, 3, 4, 7.3};
  const int32_t parities[] = {0, 1, 0, 1, 1};
  expected = 0;
  std::vector<TimelinePlacement> steps;
  for (int i = 0; i < 5; ++i) {
    TimelineSample s;
    s.start = s.mappedStart = static_cast<int64_t>(slots[i] * field + 0.5);
    s.parity = parities[i];
    steps.push_back(gap.Place(s, i > 0, expected));
    ASSERT_TRUE(steps.back().accepted) << i;
    expected = 1 - steps.back().parity;
  }
  EXPECT_EQ(steps[4].delta, 3);
  EXPECT_EQ(steps[4].output - steps[3].output, 2);
}

TEST(VideoTimeline, OffsetFollowsEarlierStampsAtOnceWhileTheStartIsPending) {
  VideoTimeline t;
  t.Reset(25.0, false, false);
  // Frame slots 1.3, 2.1, 3.5 before the start, 4.5 after it: offsets 0.3, then 0.1 at once
  // (an earlier stamp), then only 2 % of the way to a later one; after the start 2.5 %.
  const double slots[] = {1.3, 2.1, 3.5, 4.5};
  const double offsets[] = {0.3, 0.1, 0.1 + 0.02 * 0.4, 0.108 + 0.025 * (0.5 - 0.108)};
  for (int i = 0; i < 4; ++i) {
    TimelineSample s;
    s.start = s.mappedStart = static_cast<int64_t>(slots[i] * kPal);
    const TimelinePlacement p = t.Place(s, i == 3, 0);
    EXPECT_EQ(p.frame, i + 1);
    EXPECT_NEAR(t.runningOffset(), offsets[i], 1e-9) << i;
  }
}

TEST(VideoTimeline, PositionsAndTimes) {
  VideoTimeline frames;
  frames.Reset(25.0, false, false);
  EXPECT_EQ(frames.PositionOf(10 * kPal), 20);  // two field positions per frame
  EXPECT_EQ(frames.TimeOf(20), 10 * kPal);
  EXPECT_EQ(frames.TimeOf(21), 10 * kPal + 200000);
  VideoTimeline fields;
  fields.Reset(60000.0 / 1001.0, true, true);
  EXPECT_EQ(fields.PositionOf(166833 * 3), 3);
  EXPECT_EQ(fields.TimeOf(3), 500500);
}

TEST(DecimatedSubmission, EverySecondOutputPositionIsCoded) {
  // Frame input: two field positions per picture; factor 2 codes pictures 0, 2, 4, ...
  int coded = 0;
  for (int64_t picture = 0; picture < 10; ++picture) {
    const DecimatedSubmission d = PlanDecimatedSubmission(2 * picture, 0, 2, picture * kPal, 25.0, false);
    EXPECT_EQ(d.encode, picture % 2 == 0) << picture;
    EXPECT_EQ(d.start, picture * kPal);
    coded += d.encode ? 1 : 0;
  }
  EXPECT_EQ(coded, 5);
  // An input standing for four pictures from position 2 (picture 1): pictures 2 and 4 are
  // coded, starting one picture later.
  DecimatedSubmission d = PlanDecimatedSubmission(2, 3, 2, 1000, 25.0, false);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.duplicates, 1);
  EXPECT_EQ(d.start, 1000 + kPal);
  // Field input counts a picture as two field periods; factor 4 from picture 1: picture 4.
  d = PlanDecimatedSubmission(2, 3, 4, 0, 60000.0 / 1001.0, true);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.duplicates, 0);
  EXPECT_EQ(d.start, 3 * 333667);
  // The last input of the stream is coded even off the grid: on the next grid place, so that
  // the pictures waiting for a following anchor are coded with it.
  d = PlanDecimatedSubmission(2, 0, 2, 1000, 25.0, false, true);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.duplicates, 0);
  EXPECT_EQ(d.start, 1000 + kPal);
  d = PlanDecimatedSubmission(2, 0, 4, 1000, 25.0, false, true);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.start, 1000 + 3 * kPal);
  d = PlanDecimatedSubmission(4, 1, 2, 1000, 25.0, false, true);  // on the grid: as ever
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.duplicates, 0);
  EXPECT_EQ(d.start, 1000);
  // Factor 1 codes everything unchanged.
  d = PlanDecimatedSubmission(7, 2, 1, 55, 25.0, false);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.duplicates, 2);
  EXPECT_EQ(d.start, 55);
}
