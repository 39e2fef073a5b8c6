/*
 * Exercises the rate controller by itself, with a parameter block filled in by hand and a bit
 * writer that the tests feed with dummy bits. Some tests drive it through the whole picture cycle:
 * BeginGop at a GOP start, CheckVbv, PlanPicture, RowQuantiser for each row, MacroblockUpdate and
 * AddMacroblockBits for each macroblock, then EndPicture. Others set the plan directly with
 * SetPlannedPictureForTest and look at a single decision. Controller and tests share the
 * parameters and the writer, so the picture's bit count must be restarted between pictures.
 */
#include "encoder/core/rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/portable/encoder_core/recording_sink.h"

namespace {

// The constructor takes the place of the engine's set-up: the derived fields are written by hand,
// such as 720 / 16 = 45 macroblocks across and 576 / 16 = 36 down. The writer gets its buffer and
// sink before the controller is given its address.
struct Fixture {
  explicit Fixture(int32_t mode = 0, int32_t format = kFormatMpeg2) {
    p.format = format;
    p.gopLength = 15;
    p.anchorDistance = 3;
    p.rateMode = mode;
    p.bitRate = 8000000;
    p.averageBitRate = 8000000;
    p.width = 720;
    p.height = 576;
    p.vbvBufferSize = 112;
    p.frameRateIndex = 6;
    p.progressiveSequence = 1;
    EncoderDerivedParams& d = p.derived;
    d.mbWidth = 45;
    d.mbHeight = 36;
    d.codedWidth = 720;
    d.codedHeight = 576;
    d.frameRate = 25;
    d.samplesPerBit = 720.0 * 576 * 25 / 8000000;
    writer.Attach(words.data());
    writer.Reset(&sink);
    rc.Init(&p, &writer, &d.vbvUnderflows);
  }
  // Members are destroyed in reverse order, so the parameters, buffer and sink outlive the writer
  // and controller that were handed their addresses.
  EncoderParams p;
  std::vector<uint32_t> words = std::vector<uint32_t>(kBitWriterBufferWords + 2);
  RecordingSink sink;
  BitWriter writer;
  RateController rc;
};

// The allowed average runs from 32000 to the peak. 9000000 is cut to the 8000000 peak, yet the
// request still turns constant rate into variable. At 32000 samplesPerBit becomes 10368000 / 32000
// = 324, so the derived value must be refreshed with the rate.
TEST(RateController, BitRateChangesClampAndSwitchCbrToVbr) {
  Fixture f;
  f.rc.SetBitRate(&f.p, 9000000);
  EXPECT_EQ(f.p.averageBitRate, 8000000);
  EXPECT_EQ(f.p.rateMode, 1);
  EXPECT_EQ(f.rc.mode(), 1);
  EXPECT_EQ(f.rc.vbrGain(), 0);  // the average is the peak
  f.rc.SetBitRate(&f.p, 1000);
  EXPECT_EQ(f.p.averageBitRate, 32000);
  EXPECT_GT(f.rc.vbrGain(), 0);
  EXPECT_DOUBLE_EQ(f.p.derived.samplesPerBit, 720.0 * 576 * 25 / 32000);
}

TEST(RateController, VbvDelayOnlyInConstantRate) {
  for (int32_t mode : {0, 1, -6}) {
    Fixture f(mode);
    EncodeFrame frame;
    frame.pictureType = 1;
    // Read before CheckVbv, which can move the decoding time on to the next picture.
    const int64_t decode = f.rc.decodeTime();
    const int32_t delay = f.rc.CheckVbv(&frame);
    if (mode == 0) {
      // The first picture: round(decodeTime / 4) - trunc(32 bits at the rate).
      EXPECT_EQ(delay, static_cast<int32_t>((decode + 2) / 4 - static_cast<int64_t>(32.0 / 8000000 * 90000)));
      EXPECT_LT(delay, 0xFFFF);
    } else {
      EXPECT_EQ(delay, 0xFFFF);
    }
  }
}

// Times count in quarters of a 90 kHz tick, so a 25 Hz frame lasts 14400 and a field 7200. With
// repeatFirstField an interlaced sequence shows 3 fields (21600); a progressive one shows 2 frames
// (28800), or 3 (43200) when topFieldFirst is set too.
TEST(RateController, DecodeTimeFollowsRepeatedFields) {
  const struct {
    int32_t progressiveSequence, tff;
    int64_t advance;
  } cases[] = {{0, 0, 21600}, {1, 0, 28800}, {1, 1, 43200}};
  for (const auto& c : cases) {
    Fixture f;
    // Changed after Init on purpose: the controller has to read this setting from the shared
    // parameters at the time of the call.
    f.p.progressiveSequence = c.progressiveSequence;
    EncodeFrame first;
    first.pictureType = 1;
    f.rc.CheckVbv(&first);
    EncodeFrame b;
    b.pictureType = 3;
    b.frameNumber = 1;
    b.repeatFirstField = 1;
    b.topFieldFirst = c.tff;
    const int64_t before = f.rc.decodeTime();
    f.rc.CheckVbv(&b);
    EXPECT_EQ(f.rc.decodeTime() - before, c.advance);
  }
}

// With the linear table a code stands for twice its value as scale. A plan of 7.5 gives 21 rows of
// code 4 (scale 8) and 9 of code 3 (scale 6), a mean of 7.4. The threshold checked afterwards
// belongs to the last row, whose scale is 8.
TEST(RateController, RowQuantiserDithersAFractionalScale) {
  Fixture f;
  f.rc.SetPlannedPictureForTest(7.5, 45, 30, false, 1);
  MacroblockContext c;
  std::vector<int32_t> codes;
  for (int32_t y = 0; y < 30; ++y) {
    c.mbY = y;
    codes.push_back(f.rc.RowQuantiser(&c));
  }
  for (int32_t y = 0; y < 30; ++y) EXPECT_EQ(codes[y], (y <= 10 || y >= 20) ? 4 : 3) << y;
  EXPECT_EQ(c.intraFlatThreshold, 8 * 8 + 32);
}

// A drop from 6 to 5 inside a row is held back, while a drop of two codes goes through. At mbX 0
// the wanted code is taken regardless, since an MPEG-2 slice begins there and its header carries a
// quantiser anyway.
TEST(RateController, OneCodeDecreaseIsNotSent) {
  Fixture f;
  f.rc.SetPlannedPictureForTest(10, 45, 30, false, 1);
  MacroblockContext c;
  c.mbY = 0;
  f.rc.RowQuantiser(&c);  // scale 10, code 5
  MacroblockRecord records[3];
  const struct {
    int32_t inForce, mbX, wanted;
  } cases[] = {{6, 1, 6}, {6, 0, 5}, {7, 1, 5}};
  for (const auto& k : cases) {
    c.qInForce = k.inForce;
    c.mbX = k.mbX;
    f.rc.MacroblockUpdate(&records[1], &c);
    EXPECT_EQ(c.qWanted, k.wanted) << k.inForce << " " << k.mbX;
  }
  // The hold does not reach the finer codes: a single step from 5 to 4 is sent.
  f.rc.SetPlannedPictureForTest(8, 45, 30, false, 1);
  f.rc.RowQuantiser(&c);  // code 4
  c.qInForce = 5;
  c.mbX = 1;
  f.rc.MacroblockUpdate(&records[1], &c);
  EXPECT_EQ(c.qWanted, 4);
}

// A negative rateMode carries the fixed scale with its sign turned. Its code depends on the table:
// linear scale 8 is code 4, while the non-linear table has code 5 for scale 5.
TEST(RateController, FixedModeTakesItsScale) {
  Fixture f(-5);
  f.rc.SetPlannedPictureForTest(5, 45, 30, true, 2);
  MacroblockContext c;
  EXPECT_EQ(f.rc.RowQuantiser(&c), 5);  // non-linear scale 5 is code 5
  Fixture g(-8);
  g.rc.SetPlannedPictureForTest(8, 45, 30, false, 2);
  EXPECT_EQ(g.rc.RowQuantiser(&c), 4);
}

TEST(RateController, OccupancyIsCappedAtTheBufferSize) {
  Fixture f;
  f.p.initialVbvFill = 1.5f;
  // The fill is taken up by Init, so a second call is needed after changing it. The cap is 112 *
  // 16384 = 1835008 bits.
  f.rc.Init(&f.p, &f.writer, &f.p.derived.vbvUnderflows);
  EXPECT_EQ(f.rc.VbvOccupancy(), 112 * 16384);
}

// A whole picture through the model: planning, rows, macroblocks and the end, in every mode;
// nothing may become infinite or out of range whatever the statistics.
TEST(RateController, PlansStayFiniteForDegenerateStatistics) {
  for (int32_t mode : {0, 1, -4}) {
    Fixture f(mode);
    for (int32_t i = 0; i < 40; ++i) {
      EncodeFrame frame;
      frame.pictureType = i % 15 == 0 ? 1 : (i % 3 == 0 ? 2 : 3);
      frame.frameNumber = i;
      frame.gopStart = i % 15 == 0;
      // Zero costs in every other picture, enormous ones in the rest.
      frame.motion.intraCostSum = i % 2 ? 0 : 2000000000;
      frame.motion.chosenCostSum = i % 2 ? 0 : 2000000000;
      if (frame.gopStart) f.rc.BeginGop(&frame, 4, 10);
      f.rc.CheckVbv(&frame);
      f.rc.PlanPicture(&frame);
      EXPECT_GE(f.rc.pictureScale(), 2);
      EXPECT_LE(f.rc.pictureScale(), f.rc.maxScale());
      MacroblockContext c;
      MacroblockRecord row[45];
      for (int32_t y = 0; y < 36; ++y) {
        c.mbY = y;
        const int32_t code = f.rc.RowQuantiser(&c);
        EXPECT_GE(code, 1);
        EXPECT_LE(code, 31);
        for (int32_t x = 0; x < 45; ++x) {
          c.mbX = x;
          f.rc.MacroblockUpdate(&row[x], &c);
          f.writer.PutBits(0, 32);
          f.rc.AddMacroblockBits(&row[x]);
        }
      }
      f.rc.EndPicture(&frame);
      f.writer.Flush(true);
      f.writer.BeginPictureCount();
    }
  }
}

// H.264: the controller plans in its scales 0..94 and hands the coder QP indices 0..39 (QP 12
// to 51); a budget overrun gives the coarsest, index 39.
TEST(RateController, H264CodesAreQpIndicesOfTheScales) {
  for (int32_t mode : {0, 1}) {
    Fixture f(mode, kFormatH264);
    f.p.quiet = 1;  // the overruns underflow the buffer on purpose
    // Each starts at the opposite end of the range, so the first row code replaces it. Only row
    // codes are collected, not those of single macroblocks.
    int32_t finest = 39, coarsest = 0;
    for (int32_t i = 0; i < 16; ++i) {
      EncodeFrame frame;
      frame.pictureType = i % 8 == 0 ? 1 : 2;
      frame.frameNumber = i;
      frame.gopStart = i % 8 == 0;
      // From nearly flat to very busy pictures, so the planned scale travels the table.
      frame.motion.intraCostSum = 1000 << (i % 8 * 3);
      // The intra sum grows eightfold per picture, from 1000 to 1000 << 21 = 2097152000, which
      // still fits int32_t; a longer GOP here would overflow it.
      frame.motion.chosenCostSum = frame.motion.intraCostSum / 2;
      if (frame.gopStart) f.rc.BeginGop(&frame, 8, 0);
      f.rc.CheckVbv(&frame);
      f.rc.PlanPicture(&frame);
      EXPECT_EQ(f.rc.maxScale(), 94);
      EXPECT_TRUE(f.rc.nonLinear());
      MacroblockContext c;
      MacroblockRecord row[45];
      bool overrun = false;
      for (int32_t y = 0; y < 36; ++y) {
        c.mbY = y;
        c.mbX = 0;
        const int32_t code = f.rc.RowQuantiser(&c);
        ASSERT_LE(f.rc.rowScale(), 94);
        EXPECT_EQ(code, kH264ScaleToQp[f.rc.rowScale()]) << "picture " << i << " row " << y;
        finest = std::min(finest, code);
        coarsest = std::max(coarsest, code);
        c.qInForce = code;
        for (int32_t x = 0; x < 45; ++x) {
          c.mbX = x;
          row[x].activity = 900 + 200 * (x % 5);
          f.rc.MacroblockUpdate(&row[x], &c);
          EXPECT_GE(c.qWanted, 0);
          EXPECT_LE(c.qWanted, 39);
          // The flag was set after the previous macroblock's bits were written, so the limit takes
          // effect from the very next macroblock.
          if (overrun) EXPECT_EQ(c.qWanted, 39);
          c.qInForce = c.qWanted;
          // The busy pictures write far more than their budget from the middle row on.
          f.writer.PutBits(0, 32);
          if (i % 8 == 7 && y >= 18) {
            // That makes 201 words or 6432 bits per macroblock, 289440 per row, so seven such rows
            // exceed the whole 1835008-bit buffer.
            for (int32_t k = 0; k < 200; ++k) f.writer.PutBits(0, 32);
          }
          overrun = f.writer.PictureBits() > f.rc.softLimit();
          f.rc.AddMacroblockBits(&row[x]);
        }
      }
      if (i % 8 == 7) EXPECT_TRUE(overrun) << "picture " << i;
      f.rc.EndPicture(&frame);
      f.writer.Flush(true);
      // Restarts PictureBits, which the next picture's overrun is measured with.
      f.writer.BeginPictureCount();
    }
    EXPECT_LE(finest, 12) << mode;
    EXPECT_EQ(coarsest, 39) << mode;
  }
  // A fixed scale is clamped to the H.264 range and mapped by the same table.
  for (const auto& k : {std::pair<int32_t, int32_t>{-26, 23}, {-9, 13}, {-120, 39}}) {
    // Here the scale passes through PlanPicture instead of the test hook: -120 means 120, is cut
    // to 94 and so gives index 39.
    Fixture f(k.first, kFormatH264);
    EncodeFrame frame;
    frame.pictureType = 1;
    frame.gopStart = true;
    f.rc.BeginGop(&frame, 8, 0);
    f.rc.CheckVbv(&frame);
    f.rc.PlanPicture(&frame);
    MacroblockContext c;
    EXPECT_EQ(f.rc.RowQuantiser(&c), k.second) << k.first;
  }
}

}  // namespace
