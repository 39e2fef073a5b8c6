// MPGVENC meeting the Multiplexer on a common start time, through a sink whose IMuxInputSync
// behaves as the Multiplexer's "Video In": pictures before the agreed start are dropped, the
// first kept picture reports its time, and the numbering of late, early and jumping samples
// holds for the cases worked through for the time line. The engine's stages are stand-ins that
// record each coded picture, so the times are the filter's own.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrame = 400000;  // 25 fps
constexpr int64_t kSecond = 10000000;

class VideoEncoderRendezvous : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

int32_t UyvyBytes() { return FrameBytes("UYVY", kWidth, kHeight); }

// Samples at the given times, in frame periods.
std::vector<ScriptedSample> ScriptAt(const std::vector<double>& frames) {
  std::vector<ScriptedSample> script = FrameScript(static_cast<int>(frames.size()), UyvyBytes(), kFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    script[i].start = std::llround(frames[i] * kFrame);
    script[i].stop = script[i].start + kFrame;
  }
  return script;
}

std::vector<double> Regular(int count, double first = 0) {
  std::vector<double> frames;
  for (int i = 0; i < count; ++i) frames.push_back(first + i);
  return frames;
}

struct AudioSide {
  SyncRecordingSink* sink;
  REFERENCE_TIME start;
  REFERENCE_TIME answered = -1;
  static DWORD WINAPI Run(LPVOID self) {
    AudioSide* a = static_cast<AudioSide*>(self);
    a->answered = a->sink->ReportAudioStart(a->start);
    return 0;
  }
};

// The sink double itself, as the Multiplexer's "Video In" answers.
TEST_F(VideoEncoderRendezvous, TheSinkAnswersAsTheMultiplexersVideoInput) {
  SyncRecordingSink* sink = new SyncRecordingSink({}, SyncRecordingSink::kStartNotAgreed);
  sink->AddRef();
  IMuxInputSync* sync = nullptr;
  ASSERT_EQ(sink->GetPin(0)->QueryInterface(IID_IMuxInputSync, reinterpret_cast<void**>(&sync)), S_OK);
  REFERENCE_TIME t = 5;
  EXPECT_EQ(sync->GetStartTime(&t), S_FALSE) << "no start, no audio within 10 ms";
  EXPECT_EQ(t, 0);
  EXPECT_EQ(sync->GetStartTime(nullptr), E_POINTER);

  // Without pairs a time maps to itself; the nearest pair's second time decides, the later
  // ring entry on a tie, and the 33rd pair overwrites the first.
  t = 1234;
  sync->MapTime(&t);
  EXPECT_EQ(t, 1234);
  sync->AddTimePair(1000, 100);
  sync->AddTimePair(5000, 300);
  struct Map {
    REFERENCE_TIME in, out;
  } maps[] = {{110, 1010}, {290, 4990}, {200, 4900}, {-50, -50}};  // unused entries are zero pairs
  for (const Map& m : maps) {
    t = m.in;
    sync->MapTime(&t);
    EXPECT_EQ(t, m.out) << m.in;
  }
  for (int i = 0; i < 31; ++i) sync->AddTimePair(900000 + i, 900000);
  t = 100;
  sync->MapTime(&t);
  EXPECT_EQ(t, 5000 - 200) << "the pair (1000, 100) was overwritten";

  EXPECT_EQ(sync->SetLastTime(400), S_OK);
  EXPECT_EQ(sync->SetLastTime(300), S_FALSE);
  EXPECT_EQ(sync->GetLastTime(&t), S_OK);
  EXPECT_EQ(t, 400);

  // The video's report sets the start; a later audio report is given it without storing its own.
  t = 7000;
  EXPECT_EQ(sync->ReportStartTime(&t), S_OK);
  EXPECT_EQ(t, 7000);
  EXPECT_TRUE(sink->StartKnown());
  EXPECT_EQ(sink->ReportAudioStart(9000), 7000);
  EXPECT_EQ(sink->audioStart, 0);
  t = 1;
  EXPECT_EQ(sync->GetStartTime(&t), S_OK);
  EXPECT_EQ(t, 7000);
  sync->Release();
  sink->Release();
}

TEST_F(VideoEncoderRendezvous, PicturesBeforeTheAgreedStartAreDroppedAndTheFirstKeptReportsItsTime) {
  struct Case {
    const char* name;
    REFERENCE_TIME commonStart;  // kStartNotAgreed: the rendezvous runs
    REFERENCE_TIME audioStart;   // -1: the audio input has not reported
    int samples;
    REFERENCE_TIME firstKept;    // also the reported video start
    size_t pictures;
  } cases[] = {
      // Known at 2 s (frame 50): the kept picture is the one that ends at the start.
      {"agreed at 2 s", 2 * kSecond, -1, 60, 2 * kSecond - kFrame, 11},
      // Nothing agreed and no audio within the wait: the video starts on its own once its
      // samples reach one second.
      {"no audio", SyncRecordingSink::kStartNotAgreed, -1, 40, kSecond - kFrame, 16},
      // The audio reported 1.5 s first: the video meets it at the picture ending at 1.5 s
      // (position 76 of 2 per frame), and the waiting audio is given the video's time.
      {"audio at 1.5 s", SyncRecordingSink::kStartNotAgreed, 15000000, 50, 37 * kFrame, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(c.samples, UyvyBytes(), kFrame),
                   c.commonStart);
    ASSERT_EQ(g.Connect(), S_OK);
    RecordingStages* stages = g.AttachStages();
    AudioSide audio{g.sink, c.audioStart};
    HANDLE thread = nullptr;
    if (c.audioStart >= 0) {
      thread = CreateThread(nullptr, 0, &AudioSide::Run, &audio, 0, nullptr);
      for (int i = 0; i < 500 && g.sink->audioStart != c.audioStart; ++i) Sleep(2);
      ASSERT_EQ(g.sink->audioStart, c.audioStart);
    }
    ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    ASSERT_EQ(stages->pictures.size(), c.pictures);
    EXPECT_EQ(stages->pictures[0].time, c.firstKept);
    EXPECT_EQ(g.sink->reportedStart, c.firstKept);
    EXPECT_TRUE(g.sink->StartKnown());
    EXPECT_EQ(g.sink->commonStart, c.commonStart == SyncRecordingSink::kStartNotAgreed ? c.firstKept : c.commonStart);
    // Pictures dropped before the start are not counted as coded.
    long notDropped = -1;
    g.encoder->GetNumNotDropped(&notDropped);
    EXPECT_EQ(notDropped, static_cast<long>(c.pictures));
    const std::vector<ReceivedSample> blocks = CodedBlocks(g.sink);
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks[0].flags & AM_SAMPLE_SPLICEPOINT);
    EXPECT_EQ(blocks[0].start, c.firstKept);
    if (thread) {
      EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the audio is released by the video start";
      CloseHandle(thread);
      EXPECT_EQ(audio.answered, c.firstKept);
    }
    g.platform.control->Stop();
  }
}

TEST_F(VideoEncoderRendezvous, AnAudioInputWaitingIsReleasedByTheFirstVideoSampleWhenTheVideoNeverReports) {
  // Every sample lies before the audio's start, so the video never reports; its end of stream
  // still codes the picture that was waiting, and that picture, the first timed sample the
  // Multiplexer sees, sets the common start and releases the audio.
  EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, FrameScript(5, UyvyBytes(), kFrame),
                 SyncRecordingSink::kStartNotAgreed);
  ASSERT_EQ(g.Connect(), S_OK);
  RecordingStages* stages = g.AttachStages();
  AudioSide audio{g.sink, 30 * kSecond};
  HANDLE thread = CreateThread(nullptr, 0, &AudioSide::Run, &audio, 0, nullptr);
  for (int i = 0; i < 500 && g.sink->audioStart != audio.start; ++i) Sleep(2);
  ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  ASSERT_EQ(stages->pictures.size(), 1u);
  EXPECT_EQ(stages->pictures[0].time, 4 * kFrame);
  EXPECT_EQ(g.sink->reportedStart, -1);
  EXPECT_EQ(audio.answered, 4 * kFrame);
  g.platform.control->Stop();
}

// How often each input picture was coded, in order (consecutive pictures of one sample share
// its memory; the sample before is released by then, so its buffer is not the next one's).
std::vector<int> Runs(const std::vector<RecordedPicture>& pictures) {
  std::vector<int> runs;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 0 || pictures[i].data != pictures[i - 1].data) runs.push_back(0);
    ++runs.back();
  }
  return runs;
}

TEST_F(VideoEncoderRendezvous, TheWorkedCasesOfTheTimeLineHoldThroughTheFilter) {
  struct Case {
    const char* name;
    std::vector<double> frames;  // sample times in frame periods
    std::vector<int> runs;       // how often each input picture is coded
    REFERENCE_TIME firstTime;    // reported and first coded
    // A time pair (first, second) the other input stored before the run, or none.
    REFERENCE_TIME pairFirst = 0, pairSecond = 0;
  };
  // The streams start one frame in, where the input frame numbers follow the time stamps from
  // the first sample on (a first sample at 0 is numbered 1, and the running offset absorbs the
  // difference only gradually).
  std::vector<double> late13 = Regular(5, 1), late12 = Regular(5, 1), behind = Regular(5, 1);
  for (int i = 6; i < 21; ++i) {
    late13.push_back(i + 1.3);
    late12.push_back(i + 1.2);
  }
  behind.push_back(4.5);
  for (int i = 7; i < 11; ++i) behind.push_back(i);
  std::vector<int> once20(20, 1), late13Runs(20, 1);
  late13Runs[4] = 2;
  std::vector<int> from10s = {50, 50, 50, 50, 6, 1, 1, 1, 1, 1};
  const Case cases[] = {
      {"one period apart", Regular(10, 1), std::vector<int>(10, 1), kFrame},
      // The source skipped ahead by 1.3 frames: the picture before the skip is coded twice.
      {"1.3 frames late", late13, late13Runs, kFrame},
      // 1.2 frames is within the slot: nothing is repeated.
      {"1.2 frames late", late12, once20, kFrame},
      // A sample behind the previous one still takes the next frame.
      {"behind the previous", behind, std::vector<int>(10, 1), kFrame},
      // Time stamps from 10 s with the start agreed at 0: the first sample is output frame 49
      // (two seconds of frames at most, less one) and the video start; the output then moves
      // on by at most 50 frames a sample until it meets the input at frame 255.
      {"starting at 10 s", Regular(10, 250), from10s, 49 * kFrame},
      // The same stamps mapped through a time pair that puts 10 s at 0: the output follows the
      // mapped times, so the stream starts at 0 without repeats.
      {"starting at 10 s, mapped to 0", Regular(10, 250), std::vector<int>(10, 1), 0, 0, 10 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, ScriptAt(c.frames), 0);
    ASSERT_EQ(g.Connect(), S_OK);
    RecordingStages* stages = g.AttachStages();
    if (c.pairSecond != 0) {
      IMuxInputSync* sync = nullptr;
      ASSERT_EQ(g.sink->GetPin(0)->QueryInterface(IID_IMuxInputSync, reinterpret_cast<void**>(&sync)), S_OK);
      sync->AddTimePair(c.pairFirst, c.pairSecond);
      sync->Release();
    }
    ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    const std::vector<RecordedPicture>& p = stages->pictures;
    EXPECT_EQ(Runs(p), c.runs);
    EXPECT_EQ(g.sink->reportedStart, c.firstTime);
    // The coded time line has no holes: one picture per frame period from the start.
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].time, c.firstTime + kFrame * static_cast<int64_t>(i)) << i;
    // Every coded picture is counted once: as a repeat, or (a jump the input did not make) as
    // a picture taken.
    long repeats = -1, taken = -1;
    g.encoder->GetNumDropped(&repeats);
    g.encoder->GetNumNotDropped(&taken);
    EXPECT_EQ(repeats + taken, static_cast<long>(p.size()));
    const std::vector<ReceivedSample> blocks = CodedBlocks(g.sink);
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks[0].flags & AM_SAMPLE_SPLICEPOINT);
    for (const ReceivedSample& b : blocks) EXPECT_EQ(b.stop, b.start + 1);
    g.platform.control->Stop();
  }
}

TEST_F(VideoEncoderRendezvous, MediaTimesNumberTheFramesOnlyWhenTheyCountOnePerSample) {
  struct Case {
    const char* name;
    bool frameNumbers;  // media times 0, 1, 2 ... with a gap of two; else the stream times
    long repeats;
  } cases[] = {
      {"a capture source's frame numbers", true, 2},
      // As the platform's AVI splitter sets them: 100 ns units, not frame numbers.
      {"stream times", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedSample> script = FrameScript(10, UyvyBytes(), kFrame);
    for (size_t i = 0; i < script.size(); ++i) {
      script[i].hasMediaTime = true;
      const LONGLONG number = static_cast<LONGLONG>(i) + (i >= 5 ? 2 : 0);
      script[i].mediaStart = c.frameNumbers ? number : script[i].start;
      script[i].mediaStop = c.frameNumbers ? number + 1 : script[i].stop;
    }
    EncoderGraph g({MakeInputType({"UYVY", kWidth, kHeight, kFrame})}, script);
    ASSERT_EQ(g.Connect(), S_OK);
    RecordingStages* stages = g.AttachStages();
    ASSERT_TRUE(SUCCEEDED(g.platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
    long repeats = -1, taken = -1;
    g.encoder->GetNumDropped(&repeats);
    g.encoder->GetNumNotDropped(&taken);
    EXPECT_EQ(repeats, c.repeats);
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(stages->pictures.size(), 10u + c.repeats);
    g.platform.control->Stop();
  }
}

}  // namespace
