// MPGVENC's sample path in a running graph: push source -> Video Encoder -> recording sink with
// the Multiplexer's start-time rendezvous. The engine's stages are stand-ins that record each
// picture and deliver one small block for it, so the filter's own work is what is checked.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include "filters/video_encoder/held_samples.h"
#include "include/com/guids.h"
#include "tests/doubles/standalone_sample.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrame = 400000;  // 25 fps

class VideoEncoderStreaming : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

int32_t UyvyBytes() { return FrameBytes("UYVY", kWidth, kHeight); }

long Dropped(MPGVENC* f) {
  long n = -1;
  f->GetNumDropped(&n);
  return n;
}
long NotDropped(MPGVENC* f) {
  long n = -1;
  f->GetNumNotDropped(&n);
  return n;
}

TEST_F(VideoEncoderStreaming, EveryFrameIsCodedOnceWithRisingTimesAndAFirstSyncPoint) {
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(10, UyvyBytes(), kFrame));
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  ASSERT_EQ(stages->pictures.size(), 10u);
  for (size_t i = 0; i < stages->pictures.size(); ++i) EXPECT_EQ(stages->pictures[i].time, kFrame * i);
  const std::vector<ReceivedSample> blocks = CodedBlocks(g.sink);
  ASSERT_EQ(blocks.size(), 10u);
  EXPECT_TRUE(blocks[0].flags & AM_SAMPLE_SPLICEPOINT);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].start, kFrame * static_cast<int64_t>(i));
    EXPECT_EQ(blocks[i].stop, blocks[i].start + 1);
    if (i > 0) EXPECT_FALSE(blocks[i].flags & AM_SAMPLE_SPLICEPOINT);
  }
  EXPECT_EQ(NotDropped(g.encoder), 10);
  EXPECT_EQ(Dropped(g.encoder), 0);
  EXPECT_TRUE(g.sink->framed);
  EXPECT_EQ(g.sink->EndOfStreamCount(), 1);
}

TEST_F(VideoEncoderStreaming, ShortSamplesAreSkipped) {
  std::vector<ScriptedSample> script = FrameScript(10, UyvyBytes(), kFrame);
  script[3].data.resize(UyvyBytes() / 2);
  script[7].data.resize(UyvyBytes() - 1);
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, script);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  // Eight pictures; the time line absorbs a single missing frame, so whatever repeats it
  // codes are counted as dropped frames.
  EXPECT_EQ(NotDropped(g.encoder), 8);
  EXPECT_EQ(stages->pictures.size(), 8u + Dropped(g.encoder));
  for (const RecordedPicture& p : stages->pictures) EXPECT_NE(p.data, nullptr);
}

TEST_F(VideoEncoderStreaming, ASmallerNewFormatStartsANewRunWithItsGeometry) {
  CMediaType small = MakeInputType({"UYVY", 176, 144, kFrame});
  std::vector<ScriptedSample> script = FrameScript(10, UyvyBytes(), kFrame);
  for (int i = 5; i < 10; ++i) script[i].data.resize(FrameBytes("UYVY", 176, 144));
  script[5].newType = &small;
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, script);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g.encoder->CurrentParams().width, 176);
  EXPECT_EQ(g.encoder->CurrentParams().height, 144);
  // The picture waiting when the type changed belongs to the old run and is not coded with the
  // new geometry: four old pictures, five new ones.
  EXPECT_EQ(stages->pictures.size(), 9u);
  g.platform.control->Stop();
}

TEST_F(VideoEncoderStreaming, StopWithoutEndOfStreamCodesTheWaitingPicture) {
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(6, UyvyBytes(), kFrame));
  g.source->SetEndOfStream(false);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  for (int i = 0; i < 500 && g.source->Pin()->delivered < 6; ++i) Sleep(10);
  ASSERT_EQ(g.source->Pin()->delivered, 6);
  EXPECT_EQ(stages->pictures.size(), 5u);
  g.platform.control->Stop();
  EXPECT_EQ(stages->pictures.size(), 6u);
  EXPECT_EQ(CodedBlocks(g.sink).size(), 6u);
  EXPECT_EQ(g.sink->EndOfStreamCount(), 1);
}

TEST_F(VideoEncoderStreaming, AFailedOutputBufferAbortsTheGraphAndFailsTheNextReceive) {
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(10, UyvyBytes(), kFrame));
  g.sink->SetFailingBuffers({2});
  ASSERT_EQ(g.Connect(), S_OK);
  g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_ERRORABORT);
  for (int i = 0; i < 500 && g.source->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(10);
  EXPECT_TRUE(FAILED(g.source->Pin()->lastDeliveryResult));
  EXPECT_LT(g.source->Pin()->delivered, 10);
}

TEST_F(VideoEncoderStreaming, PicturesBeforeTheCommonStartAreDropped) {
  constexpr REFERENCE_TIME kCommonStart = 20000000;  // 2 s, frame 50
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(60, UyvyBytes(), kFrame),
                 kCommonStart);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  // The first picture kept is the one that ends at the common start; its time is reported.
  ASSERT_EQ(stages->pictures.size(), 11u);
  EXPECT_EQ(stages->pictures[0].time, kCommonStart - kFrame);
  EXPECT_EQ(g.sink->reportedStart, kCommonStart - kFrame);
}

TEST_F(VideoEncoderStreaming, AnUnstatedFrameRateIsMeasuredFromTheFirstSamples) {
  constexpr int64_t kNtscFrame = 333667;
  const int32_t bytes = FrameBytes("UYVY", 720, 576);
  EncoderGraph g({MakeInputType({"UYVY", 720, 576, 0})}, FrameScript(8, bytes, kNtscFrame));
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.encoder->DescribeInput().frameRateIndex, 6);  // guessed from 576 rows
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g.encoder->DescribeInput().frameRateIndex, 7);
  EXPECT_EQ(g.encoder->CurrentParams().frameRateIndex, 7);
  EXPECT_EQ(stages->pictures.size(), 8u);
}

TEST_F(VideoEncoderStreaming, FieldsArePairedIntoPictures) {
  // 50 samples a second of 288 rows: one field per sample, without field identities. The
  // last field has no partner when the stream ends and is not coded.
  const int32_t bytes = FrameBytes("UYVY", 720, 288);
  EncoderGraph g({MakeInputType({"UYVY", 720, 288, 200000})}, FrameScript(21, bytes, 200000));
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_TRUE(g.encoder->DescribeInput().fieldInput);
  RecordingStages* stages = g.AttachStages();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  ASSERT_EQ(stages->pictures.size(), 10u);
  for (size_t i = 0; i < stages->pictures.size(); ++i) EXPECT_EQ(stages->pictures[i].time, kFrame * i);
  EXPECT_EQ(NotDropped(g.encoder), 10);
}

TEST_F(VideoEncoderStreaming, CaptionPairsGoWithThePicturesOfTheirTime) {
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(10, UyvyBytes(), kFrame));
  CMediaType line21;
  line21.majortype = kMediaTypeLine21;
  line21.subtype = kSubtypeLine21BytePair;
  PushSourceFilter* captions = new PushSourceFilter({line21}, {});
  captions->AddRef();
  captions->SetEndOfStream(false);
  g.platform.graph->AddFilter(captions, L"Captions");
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(captions->GetPin(0), g.encoder->GetPin(2), nullptr), S_OK);
  RecordingStages* stages = g.AttachStages();
  // The encoder alone is paused first, so that the pairs are in before the first picture.
  ASSERT_EQ(g.encoder->Pause(), S_OK);
  IMemInputPin* cc = nullptr;
  ASSERT_EQ(g.encoder->GetPin(2)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&cc)), S_OK);
  // Every second pair is timed 110 ms before its picture: still inside the picture's window,
  // which opens 100 ms before the picture's start and takes pairs up to 16 ms earlier.
  // One timed 120 ms before picture 5, just ahead of that picture's own pair, is too early and
  // dropped.
  for (int i = 0; i < 10; ++i) {
    if (i == 5) {
      StandaloneSample* early = new StandaloneSample({0x7F, 0x7F});
      early->SetTimes(kFrame * 5 - 1200000, kFrame * 5 - 1199999, true, true);
      EXPECT_EQ(cc->Receive(early), S_OK);
      early->Release();
    }
    StandaloneSample* pair = new StandaloneSample({static_cast<BYTE>(0x80 + i), 0x81});
    const REFERENCE_TIME time = kFrame * i - (i % 2 ? 1100000 : 0);
    pair->SetTimes(time, time + 1, true, true);
    EXPECT_EQ(cc->Receive(pair), S_OK);
    pair->Release();
  }
  // A 00 00 pair is not kept.
  StandaloneSample* empty = new StandaloneSample({0, 0});
  empty->SetTimes(kFrame * 3 + 10, kFrame * 3 + 11, true, true);
  cc->Receive(empty);
  empty->Release();
  cc->Release();
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  ASSERT_EQ(stages->pictures.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(stages->pictures[i].captions.size(), 1u) << i;
    EXPECT_EQ(stages->pictures[i].captions[0], (0x81 << 8) | (0x80 + i)) << i;
  }
  g.platform.control->Stop();
  g.platform.graph->RemoveFilter(captions);
  captions->Release();
}

// References a sample holds beside the test's own.
LONG ExtraReferences(IMediaSample* sample) {
  sample->AddRef();
  return static_cast<LONG>(sample->Release()) - 1;
}

TEST(HeldSamplesTest, KeepsPicturesWhileFewerThanSevenAreHeldSoTwoFieldsAlwaysFit) {
  std::vector<StandaloneSample*> samples;
  for (int i = 0; i < 10; ++i) samples.push_back(new StandaloneSample({1, 2}));
  {
    // Frames: one sample a picture. The seventh fills the limit, the eighth is refused.
    HeldSamples held;
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(held.Keep(samples[i], nullptr)) << i;
      EXPECT_EQ(held.count(), i + 1);
    }
    EXPECT_FALSE(held.Keep(samples[7], nullptr));
    EXPECT_FALSE(held.Keep(samples[7], samples[8]));
    EXPECT_EQ(held.count(), 7);
    EXPECT_EQ(ExtraReferences(samples[0]), 1);
    EXPECT_EQ(ExtraReferences(samples[7]), 0) << "a refused picture is not referenced";
    held.ReleaseAll();
    EXPECT_EQ(held.count(), 0);
    EXPECT_EQ(ExtraReferences(samples[0]), 0);

    // Fields: two a picture; with six held the pair still fits, and then the record is full.
    for (int i = 0; i < 6; i += 2) EXPECT_TRUE(held.Keep(samples[i], samples[i + 1]));
    EXPECT_TRUE(held.Keep(samples[6], samples[7]));
    EXPECT_EQ(held.count(), HeldSamples::kCapacity);
    EXPECT_FALSE(held.Keep(samples[8], samples[9]));
    EXPECT_EQ(ExtraReferences(samples[7]), 1);
    // A picture with one field present keeps that one.
    held.ReleaseAll();
    EXPECT_TRUE(held.Keep(nullptr, samples[9]));
    EXPECT_EQ(held.count(), 1);
  }
  for (StandaloneSample* sample : samples) {
    EXPECT_EQ(ExtraReferences(sample), 0) << "all released when the record goes";
    sample->Release();
  }
}

}  // namespace
