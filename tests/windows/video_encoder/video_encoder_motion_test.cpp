// The Video Encoder's motion gate in a graph of the platform's filter graph manager: a white
// square entering a zone starts the recording with the motion event, and the recording ends
// with the next event code once the picture has stood still for the hold time; without
// motion nothing is coded unless the application forces a picture.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "include/com/motion_overlay_interfaces.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrame = 400000;  // 25 fps
constexpr int32_t kEventCode = 0x8100;

class MotionGateTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Black I420 pictures; a 32x32 white square at column `x` of row 120 where x >= 0.
std::vector<BYTE> Picture(int32_t x) {
  std::vector<BYTE> p(FrameBytes("I420", kWidth, kHeight), 128);
  std::fill(p.begin(), p.begin() + kWidth * kHeight, 16);
  if (x >= 0)
    for (int32_t row = 120; row < 152; ++row)
      for (int32_t col = x; col < std::min(x + 32, kWidth); ++col) p[row * kWidth + col] = 235;
  return p;
}

std::vector<ScriptedSample> Script(const std::vector<int32_t>& squareColumns) {
  std::vector<ScriptedSample> script;
  for (size_t i = 0; i < squareColumns.size(); ++i) {
    ScriptedSample s;
    s.data = Picture(squareColumns[i]);
    s.hasStart = s.hasStop = true;
    s.start = kFrame * static_cast<int64_t>(i);
    s.stop = s.start + kFrame;
    script.push_back(std::move(s));
  }
  return script;
}

// The graph's events in order, until the end of the stream or the time-out.
std::vector<long> EventsUntilEnd(IMediaEvent* events, DWORD milliseconds) {
  std::vector<long> codes;
  // The platform's GetEvent may answer E_ABORT before its time-out: the deadline is ours.
  const DWORD deadline = GetTickCount() + milliseconds;
  while (static_cast<LONG>(deadline - GetTickCount()) > 0) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 50) != S_OK) continue;
    events->FreeEventParams(code, p1, p2);
    codes.push_back(code);
    if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
  }
  return codes;
}

TEST_F(MotionGateTest, SquareEnteringTheZoneRecordsUntilTheHoldTimeHasPassed) {
  // 30 still pictures; 20 with the square moving 8 columns a picture from column 120 (it enters
  // the zone, columns 192..287, at picture 39); then still pictures again. While recording, the
  // reference follows the picture only at every 8th picture, so the level falls below the
  // trigger some checks after the square has gone; 2 s later the recording ends.
  constexpr int32_t kPictures = 220;
  std::vector<int32_t> columns(kPictures, -1);
  for (int32_t i = 30; i < 50; ++i) columns[i] = 120 + 8 * (i - 30);
  EncoderGraph g({MakeInputType({"I420", kWidth, kHeight, kFrame})}, Script(columns));
  IVideoMotionOverlay* motion = nullptr;
  ASSERT_EQ(g.encoder->QueryInterface(IID_IVideoMotionOverlay, reinterpret_cast<void**>(&motion)), S_OK);
  MotionDetectionSettings settings;
  settings.region = CreateRectRgn(192, 96, 288, 192);
  settings.triggerLevel = 30;
  settings.holdTime = 20000000;  // 2 s: 50 pictures
  settings.eventCode = kEventCode;
  EXPECT_EQ(motion->SetMotionDetection(&settings), E_FAIL);  // the picture size is not known yet
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_EQ(motion->SetMotionDetection(&settings), S_OK);
  MotionDetectionSettings read;
  read.size = 28;
  EXPECT_EQ(motion->GetMotionDetection(&read), E_INVALIDARG);
  read.size = 32;
  ASSERT_EQ(motion->GetMotionDetection(&read), S_OK);
  EXPECT_EQ(read.triggerLevel, 30);
  EXPECT_EQ(read.holdTime, 20000000);
  EXPECT_EQ(read.region, settings.region);
  MotionStatus status;
  status.size = 16;
  ASSERT_EQ(motion->GetMotionStatus(&status), S_OK);
  EXPECT_EQ(status.size, 12);
  EXPECT_EQ(status.recording, 0);

  IMediaEventEx* events = nullptr;
  ASSERT_EQ(g.platform.graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  const std::vector<long> codes = EventsUntilEnd(events, 60000);
  events->Release();
  EXPECT_EQ(g.source->Pin()->delivered, kPictures);
  status.size = 24;
  ASSERT_EQ(motion->GetMotionStatus(&status), S_OK);
  EXPECT_EQ(status.size, 24);
  EXPECT_EQ(status.recording, 0);
  EXPECT_LT(status.level, 30);
  EXPECT_EQ(status.referenceWidth, kWidth / 2);
  EXPECT_EQ(status.referenceHeight, kHeight / 2);
  EXPECT_NE(status.reference, nullptr);
  g.platform.control->Stop();

  std::vector<long> motionCodes;
  for (long c : codes)
    if (c == kEventCode || c == kEventCode + 1) motionCodes.push_back(c);
  EXPECT_EQ(motionCodes, (std::vector<long>{kEventCode, kEventCode + 1}));
  // One recording: from the square's entry (picture 39) to at least the hold time after it
  // left the zone (picture 50), and not to the end of the still pictures (measured: 90: the
  // level falls below the trigger a few 8-picture checks after the square has left).
  const size_t coded = stages->pictures.size();
  std::printf("%zu of %d pictures coded\n", coded, kPictures);
  EXPECT_GE(coded, static_cast<size_t>(50 - 39 + 50));
  EXPECT_LE(coded, static_cast<size_t>(100));
  // The coded pictures follow each other on the output time line.
  std::vector<int64_t> times;
  for (const RecordedPicture& p : stages->pictures) times.push_back(p.time);
  std::sort(times.begin(), times.end());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<int64_t>(i) * kFrame) << i;

  motion->SetMotionDetection(nullptr);
  EXPECT_EQ(motion->GetMotionDetection(&read), S_FALSE);
  EXPECT_EQ(motion->EncodeNextPicture(), E_FAIL);
  EXPECT_EQ(motion->GetMotionStatus(&status), E_FAIL);
  DeleteObject(settings.region);
  motion->Release();
}

TEST_F(MotionGateTest, WithoutZonesOnlyTheForcedPictureIsCoded) {
  std::vector<int32_t> columns(40, -1);
  for (int32_t i = 0; i < 40; ++i) columns[i] = 4 * i;  // moving all the time: no zone sees it
  EncoderGraph g({MakeInputType({"I420", kWidth, kHeight, kFrame})}, Script(columns));
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  IVideoMotionOverlay* motion = nullptr;
  ASSERT_EQ(g.encoder->QueryInterface(IID_IVideoMotionOverlay, reinterpret_cast<void**>(&motion)), S_OK);
  MotionDetectionSettings settings;
  settings.triggerLevel = 1;
  settings.eventCode = 0x7FFF;  // below the event range: no events
  ASSERT_EQ(motion->SetMotionDetection(&settings), S_OK);
  ASSERT_EQ(motion->EncodeNextPicture(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  g.platform.control->Stop();
  EXPECT_EQ(stages->pictures.size(), 1u);
  motion->Release();
}

TEST_F(MotionGateTest, NewInputSizeSetsTheDetectorUpAgain) {
  // Connected first at 352 x 288 with detection on, then at 176 x 144: the reference follows,
  // so the smaller pictures are read within their own samples.
  const CMediaType large = MakeInputType({"I420", kWidth, kHeight, kFrame});
  const CMediaType small = MakeInputType({"I420", 176, 144, kFrame});
  std::vector<ScriptedSample> script;
  for (int32_t i = 0; i < 20; ++i) {
    ScriptedSample s;
    s.data.assign(FrameBytes("I420", 176, 144), static_cast<BYTE>(16 + 8 * i));
    s.hasStart = s.hasStop = true;
    s.start = kFrame * i;
    s.stop = s.start + kFrame;
    script.push_back(std::move(s));
  }
  EncoderGraph g({large, small}, script);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  IVideoMotionOverlay* motion = nullptr;
  ASSERT_EQ(g.encoder->QueryInterface(IID_IVideoMotionOverlay, reinterpret_cast<void**>(&motion)), S_OK);
  MotionDetectionSettings settings;
  settings.region = CreateRectRgn(0, 0, 352, 288);
  settings.triggerLevel = 1;
  ASSERT_EQ(motion->SetMotionDetection(&settings), S_OK);
  MotionStatus status;
  status.size = 24;
  ASSERT_EQ(motion->GetMotionStatus(&status), S_OK);
  EXPECT_EQ(status.referenceWidth, 176);
  EXPECT_EQ(status.referenceHeight, 144);

  IPin* out = g.source->GetPin(0);
  IPin* in = g.encoder->GetPin(0);
  ASSERT_EQ(g.platform.graph->Disconnect(out), S_OK);
  ASSERT_EQ(g.platform.graph->Disconnect(in), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(out, in, &small), S_OK);
  ASSERT_EQ(motion->GetMotionStatus(&status), S_OK);
  EXPECT_EQ(status.referenceWidth, 88);
  EXPECT_EQ(status.referenceHeight, 72);
  // Every picture is brighter than the one before: the zone, clipped to the new size, sees it.
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  g.platform.control->Stop();
  EXPECT_GT(stages->pictures.size(), 10u);
  DeleteObject(settings.region);
  motion->Release();
}

TEST_F(MotionGateTest, ZonesOfFieldInputAreHalvedInHeight) {
  // Fields of 720 x 288, the zone drawn on the 576-row picture at rows 100..199: on the fields
  // it covers rows 50..99. A square moving at field rows 150..181 lies inside the zone as drawn
  // but outside it on the fields, and is not seen; at rows 60..91 it is.
  for (int32_t squareRow : {150, 60}) {
    std::vector<ScriptedSample> script;
    for (int32_t i = 0; i < 60; ++i) {
      ScriptedSample s;
      s.data.assign(FrameBytes("UYVY", 720, 288), 128);
      for (size_t k = 1; k < s.data.size(); k += 2) s.data[k] = 16;
      if (i >= 20)
        for (int32_t row = squareRow; row < squareRow + 32; ++row)
          for (int32_t col = 100 + 8 * (i - 20); col < 132 + 8 * (i - 20); ++col) s.data[(row * 720 + col) * 2 + 1] = 235;
      s.hasStart = s.hasStop = true;
      s.start = 200000LL * i;
      s.stop = s.start + 200000;
      script.push_back(std::move(s));
    }
    EncoderGraph g({MakeInputType({"UYVY", 720, 288, 200000})}, script);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_TRUE(g.encoder->DescribeInput().fieldInput);
    RecordingStages* stages = g.AttachStages();
    IVideoMotionOverlay* motion = nullptr;
    ASSERT_EQ(g.encoder->QueryInterface(IID_IVideoMotionOverlay, reinterpret_cast<void**>(&motion)), S_OK);
    MotionDetectionSettings settings;
    settings.region = CreateRectRgn(0, 100, 720, 200);
    settings.triggerLevel = 30;
    settings.holdTime = 20000000;
    ASSERT_EQ(motion->SetMotionDetection(&settings), S_OK);
    ASSERT_EQ(g.platform.control->Run(), S_OK);
    EXPECT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
    g.platform.control->Stop();
    if (squareRow == 150) EXPECT_EQ(stages->pictures.size(), 0u);
    else EXPECT_GT(stages->pictures.size(), 5u);
    DeleteObject(settings.region);
    motion->Release();
  }
}

}  // namespace
