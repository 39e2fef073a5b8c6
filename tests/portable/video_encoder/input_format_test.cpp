/*
 * Checks how a DirectShow video format block becomes the encoder's view of its input.
 * ReadInputFormatBlock lifts the raw bytes into InputFormatFields, ComputeInputGeometry derives
 * picture, buffer and interlacing from them, and ComputeInputTiming combines that geometry with
 * the frame period to decide between fields and frames and pick a rate index. The other helpers
 * use the fields or the pitch and rows for the aspect ratio and the smallest valid sample. Most
 * tests fill the fields directly; one runs the reader on a byte block.
 */
#include "filters/video_encoder/portable/input_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

InputFormatFields VideoInfo(int32_t width, int32_t height, int64_t period) {
  InputFormatFields f;
  f.kind = VideoFormatKind::kVideoInfo;
  // 88 bytes is the shortest block the reader accepts for this kind. The target rectangle is left
  // at its initial value, so the buffer size determines the picture.
  f.formatBytes = 88;
  f.biWidth = width;
  f.biHeight = height;
  f.avgTimePerFrame = period;
  return f;
}

}  // namespace

TEST(InputFormat, InterlaceDerivedFromTheFramePeriod) {
  struct Row {
    int32_t height;
    int64_t period;
    uint32_t flags;
    bool fieldInput;
    int32_t index;
    bool measure;
  };
  // Interlace flags of 3 mean single fields, 1 interlaced frames and 0 progressive frames. This
  // kind of block has no flags of its own, so height and period must be judged together: 288 rows
  // are a field at 200000 but a progressive frame at 400000. A negative period is treated like a
  // missing one.
  const Row rows[] = {
      {288, 200000, 3, true, 9, false},   // 50 per second: one field per sample
      {240, 166833, 3, true, 10, false},  // 59.94 fields
      {243, 166833, 3, true, 10, false},  // the tallest 525-line field
      // Taller than a field of their line system: whole progressive frames at a field's rate.
      {576, 200000, 0, false, 9, false},
      {289, 200000, 0, false, 9, false},
      {244, 166833, 0, false, 10, false},
      {480, 166667, 0, false, 11, false},
      {576, 400000, 1, false, 6, false},  // interlaced frames
      {288, 400000, 0, false, 6, false},  // progressive
      {480, 333667, 1, false, 7, false},
      {480, 417084, 0, false, 4, false},  // 23.976: above 400000, progressive
      {576, 0, 1, false, 6, true},        // no period: guessed from the rows, measured later
      {480, 0, 1, false, 7, true},
      {288, -5, 0, false, 6, true},
      {240, 0, 0, false, 7, true},
  };
  for (const Row& r : rows) {
    const InputGeometry g = ComputeInputGeometry(VideoInfo(720, r.height, r.period));
    EXPECT_EQ(g.interlaceFlags, r.flags) << r.height << "/" << r.period;
    // The last argument is the current rate index. With no period, 288 rows still give index 6, so
    // the guess comes from the rows and not from the 7 passed in.
    const InputTiming t = ComputeInputTiming(g, r.period, 7);
    EXPECT_EQ(t.fieldInput, r.fieldInput) << r.height << "/" << r.period;
    // In these rows field input and valid identities coincide, because the derived flags of 3
    // declare both.
    EXPECT_EQ(t.fieldIdentitiesValid, r.fieldInput) << r.height << "/" << r.period;
    EXPECT_EQ(t.frameRateIndex, r.index) << r.height << "/" << r.period;
    EXPECT_EQ(t.rateToMeasure, r.measure) << r.height << "/" << r.period;
  }
}

TEST(InputFormat, VideoInfo2CarriesItsOwnInterlaceFlags) {
  InputFormatFields f = VideoInfo(720, 480, 333667);
  f.kind = VideoFormatKind::kVideoInfo2;
  f.formatBytes = 112;
  // The flags declare single fields, and that wins over the period, which at 333667 would
  // otherwise suggest whole frames.
  f.interlaceFlags = 0x03;
  const InputGeometry g = ComputeInputGeometry(f);
  EXPECT_EQ(g.interlaceFlags, 3u);
  InputTiming t = ComputeInputTiming(g, 333667, 7);
  EXPECT_TRUE(t.fieldInput);
  EXPECT_TRUE(t.fieldIdentitiesValid);
  // A short period marks field input even where the flags do not; identities then stay off.
  f.interlaceFlags = 0;
  f.biHeight = 240;
  // The geometry is computed afresh, since it holds the flags and height that were just changed.
  t = ComputeInputTiming(ComputeInputGeometry(f), 166833, 7);
  EXPECT_TRUE(t.fieldInput);
  EXPECT_FALSE(t.fieldIdentitiesValid);
  EXPECT_EQ(t.frameRateIndex, 10);
  // Unless the sample is taller than a field: then it is a frame.
  f.biHeight = 480;
  t = ComputeInputTiming(ComputeInputGeometry(f), 166833, 7);
  EXPECT_FALSE(t.fieldInput);
  EXPECT_EQ(t.frameRateIndex, 10);
}

TEST(InputFormat, FieldRowsOfTheLineSystem) {
  // The period alone selects the line system: 200000 means 625 lines with 288 rows per field, and
  // the two rates near 60 mean 525 lines with at most 243.
  EXPECT_EQ(FieldRowsOfLineSystem(200000), 288);
  EXPECT_EQ(FieldRowsOfLineSystem(166833), 243);
  EXPECT_EQ(FieldRowsOfLineSystem(166667), 243);
  EXPECT_TRUE(FitsOneField(200000, 288));
  EXPECT_FALSE(FitsOneField(200000, 576));
  EXPECT_TRUE(FitsOneField(166833, 243));
  // 288 rows fit a field at 50 per second but not at 59.94.
  EXPECT_FALSE(FitsOneField(166833, 288));
}

TEST(InputFormat, TargetRectangleChoosesThePicture) {
  InputFormatFields f = VideoInfo(720, -576, 400000);  // a top-down buffer
  f.targetRight = 704;
  f.targetBottom = 16;
  InputGeometry g = ComputeInputGeometry(f);
  EXPECT_EQ(g.pictureWidth, 704);
  // The pitch keeps the full 720 of the buffer while the picture narrows to 704; rows would be
  // read from wrong places if both followed the rectangle.
  EXPECT_EQ(g.pitch, 720);
  EXPECT_EQ(g.pictureHeight, 576);  // 16 rows are ignored
  EXPECT_EQ(g.bufferHeight, 576);
  f.targetLeft = 8;
  // The size is the difference of the edges: 712 - 8 = 704 columns and 482 - 2 = 480 rows.
  f.targetRight = 712;
  f.targetTop = 2;
  f.targetBottom = 482;
  g = ComputeInputGeometry(f);
  EXPECT_EQ(g.pictureWidth, 704);
  EXPECT_EQ(g.pictureHeight, 480);
  f.targetLeft = 0;
  f.targetRight = 720;  // not narrower than the buffer
  f.targetTop = 0;
  // One row more than the 16 that were ignored above, and the rectangle's height is taken.
  f.targetBottom = 17;
  g = ComputeInputGeometry(f);
  EXPECT_EQ(g.pictureWidth, 720);
  EXPECT_EQ(g.pictureHeight, 17);
}

TEST(InputFormat, ExtremeFieldsGiveAPictureInsideItsBuffer) {
  // A rectangle whose width wraps in 32 bits to 649 is no rectangle: the buffer's width holds.
  InputFormatFields f = VideoInfo(720, 576, 400000);
  f.targetLeft = INT32_MAX;
  // -2147483000 - 2147483647 wraps to 649 in 32 bits, and the vertical edges below wrap to 549.
  // Both would look like plausible sizes inside 720 x 576, so the differences must be formed in a
  // wider type.
  f.targetRight = -2147483000;
  f.targetTop = INT32_MAX;
  f.targetBottom = -2147483100;
  InputGeometry g = ComputeInputGeometry(f);
  EXPECT_EQ(g.pictureWidth, 720);
  EXPECT_EQ(g.pictureHeight, 576);
  // The most negative height has no magnitude in 32 bits; the rows stay positive.
  f = VideoInfo(720, INT32_MIN, 400000);
  g = ComputeInputGeometry(f);
  EXPECT_GT(g.bufferHeight, 0);
  EXPECT_LE(g.pictureHeight, g.bufferHeight);
  // About 2^31 rows of 1440 bytes go far beyond 32 bits, so the byte count has to be 64-bit.
  EXPECT_GT(MinimumSampleBytes(kFourccYuy2, g.pitch, g.bufferHeight), int64_t{1} << 32);
}

TEST(InputFormat, ReadsTheFieldsOfBothFormatBlocks) {
  // Distinct values at each offset the reader takes, in both layouts.
  std::vector<uint8_t> block(112, 0);
  // Writes the lowest byte first, the order in which the format blocks store their numbers.
  auto put32 = [&](uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put32(16, 1);  // rcTarget
  put32(20, 2);
  put32(24, 703);
  put32(28, 482);
  put32(40, 400000);  // AvgTimePerFrame, low word
  put32(44, 1);       // high word
  put32(48, 0x21);    // VIDEOINFOHEADER: biSize; VIDEOINFOHEADER2: dwInterlaceFlags
  put32(52, 720);     // VIDEOINFOHEADER: biWidth
  put32(56, static_cast<uint32_t>(-576));
  put32(72, 11);      // VIDEOINFOHEADER: biXPelsPerMeter; VIDEOINFOHEADER2: biSize
  put32(76, 12);
  InputFormatFields f = ReadInputFormatBlock(VideoFormatKind::kVideoInfo, block.data(), 88);
  EXPECT_EQ(f.kind, VideoFormatKind::kVideoInfo);
  EXPECT_EQ(f.formatBytes, 88u);
  EXPECT_EQ(f.targetLeft, 1);
  EXPECT_EQ(f.targetTop, 2);
  EXPECT_EQ(f.targetRight, 703);
  EXPECT_EQ(f.targetBottom, 482);
  EXPECT_EQ(f.avgTimePerFrame, (int64_t{1} << 32) + 400000);
  EXPECT_EQ(f.biWidth, 720);
  EXPECT_EQ(f.biHeight, -576);
  EXPECT_EQ(f.biXPelsPerMeter, 11);
  EXPECT_EQ(f.biYPelsPerMeter, 12);
  // The shorter layout has no interlace flags. The 0x21 at offset 48 is another field there and
  // must not be taken for them.
  EXPECT_EQ(f.interlaceFlags, 0u);
  // Offsets 56 and 76 held the height and vertical resolution of the shorter layout, so these
  // writes must come after the first read has been checked.
  put32(56, 16);   // dwPictAspectRatioX
  put32(60, 9);
  put32(76, 1920);  // VIDEOINFOHEADER2: biWidth
  put32(80, 1080);
  put32(96, 5);     // biXPelsPerMeter
  put32(100, 6);
  f = ReadInputFormatBlock(VideoFormatKind::kVideoInfo2, block.data(), 112);
  EXPECT_EQ(f.kind, VideoFormatKind::kVideoInfo2);
  EXPECT_EQ(f.interlaceFlags, 0x21u);
  EXPECT_EQ(f.pictAspectX, 16u);
  EXPECT_EQ(f.pictAspectY, 9u);
  EXPECT_EQ(f.biWidth, 1920);
  EXPECT_EQ(f.biHeight, 1080);
  EXPECT_EQ(f.biXPelsPerMeter, 5);
  EXPECT_EQ(f.biYPelsPerMeter, 6);
  // The target rectangle sits at the same offsets in both layouts, so the value written at the
  // start is read again.
  EXPECT_EQ(f.targetRight, 703);
  // Short blocks and other kinds give the empty record, with the block's length.
  f = ReadInputFormatBlock(VideoFormatKind::kVideoInfo2, block.data(), 111);
  EXPECT_EQ(f.kind, VideoFormatKind::kOther);
  EXPECT_EQ(f.biWidth, 0);
  EXPECT_EQ(f.formatBytes, 111u);
  EXPECT_EQ(ReadInputFormatBlock(VideoFormatKind::kVideoInfo, block.data(), 87).kind, VideoFormatKind::kOther);
  EXPECT_EQ(ReadInputFormatBlock(VideoFormatKind::kOther, block.data(), 112).biWidth, 0);
  EXPECT_EQ(ReadInputFormatBlock(VideoFormatKind::kVideoInfo, nullptr, 88).kind, VideoFormatKind::kOther);
}

TEST(InputFormat, NearestFrameRateIndex) {
  struct Row {
    int64_t period;
    int32_t current, index;
  };
  // The nearest period wins, and a tie goes to the lower index: 416875 is 208 away from both
  // 417083 and 416667 and gives 4. The current index is kept only when the nearest period is a
  // full 10000000 units, one second, away: 10833332 still gives 0, while 10833333 keeps 3.
  const Row rows[] = {{833333, 7, 0},   {800000, 7, 1},  {667333, 7, 2},  {666667, 7, 3},  {417083, 7, 4},
                      {416667, 7, 5},   {400000, 7, 6},  {333667, 7, 7},  {333333, 7, 8},  {200000, 7, 9},
                      {166833, 7, 10},  {166667, 7, 11}, {416875, 7, 4},  {333500, 7, 7},  {1, 3, 11},
                      {10833332, 3, 0}, {10833333, 3, 3}, {50000000, 5, 5}};
  for (const Row& r : rows) EXPECT_EQ(NearestFrameRateIndex(r.period, r.current), r.index) << r.period;
}

TEST(InputFormat, AspectRatio) {
  InputFormatFields vi2 = VideoInfo(720, 576, 400000);
  vi2.kind = VideoFormatKind::kVideoInfo2;
  vi2.formatBytes = 112;
  // 32:18 must come out in lowest terms; the common factor is 2.
  vi2.pictAspectX = 32;
  vi2.pictAspectY = 18;
  int32_t x, y;
  GetInputAspectRatio(vi2, &x, &y);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
  // One zero part makes the stated ratio unusable, and the width decides instead: 720 gives 4:3
  // and 1920 gives 16:9.
  vi2.pictAspectX = 0;
  GetInputAspectRatio(vi2, &x, &y);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 3);
  vi2.biWidth = 1920;
  GetInputAspectRatio(vi2, &x, &y);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
  vi2.formatBytes = 111;  // too short to be read: any other type is 4:3
  // The ratio is complete again, so the 4:3 that follows is due to the short block alone.
  vi2.pictAspectX = 16;
  GetInputAspectRatio(vi2, &x, &y);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 3);

  InputFormatFields vi = VideoInfo(720, 576, 400000);
  vi.biXPelsPerMeter = 12;
  vi.biYPelsPerMeter = 11;
  // 7920 : 6912 with the common factor 144 removed leaves 55 : 48.
  GetInputAspectRatio(vi, &x, &y);  // 720 x 11 : 576 x 12
  EXPECT_EQ(x, 55);
  EXPECT_EQ(y, 48);
  vi.biXPelsPerMeter = 0;
  GetInputAspectRatio(vi, &x, &y);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 3);
  // Large resolution fields must not wrap into a wrong ratio.
  vi.biXPelsPerMeter = 0x7FFFFFFF;
  vi.biYPelsPerMeter = 0x7FFFFFFF;
  GetInputAspectRatio(vi, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 4);

  InputFormatFields other;
  // The width rule does not apply to this kind: 1920 columns still give 4:3.
  other.biWidth = 1920;
  GetInputAspectRatio(other, &x, &y);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 3);
}

TEST(InputFormat, MinimumSampleBytes) {
  // The packed formats take two bytes per pixel; the planar ones take one and a half, because
  // their colour planes are halved in both directions.
  EXPECT_EQ(MinimumSampleBytes(kFourccYuy2, 720, 576), 720 * 576 * 2);
  EXPECT_EQ(MinimumSampleBytes(kFourccUyvy, 720, 240), 720 * 240 * 2);
  EXPECT_EQ(MinimumSampleBytes(kFourccNv12, 720, 576), 720 * 576 * 3 / 2);
  EXPECT_EQ(MinimumSampleBytes(kFourccYv12, 720, 576), 720 * 576 * 3 / 2);
  EXPECT_EQ(MinimumSampleBytes(kFourccI420, 352, 288), 352 * 288 * 3 / 2);
  EXPECT_EQ(MinimumSampleBytes(kFourccIyuv, 352, 288), 352 * 288 * 3 / 2);
  // Zero stands for a format with no known size, and an empty picture gives the same result.
  EXPECT_EQ(MinimumSampleBytes(MakeFourcc('R', 'G', 'B', ' '), 352, 288), 0);
  EXPECT_EQ(MinimumSampleBytes(kFourccYuy2, 0, 288), 0);
  EXPECT_EQ(MinimumSampleBytes(kFourccYuy2, 4096, 4096), int64_t{4096} * 4096 * 2);
}
