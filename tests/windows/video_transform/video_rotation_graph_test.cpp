// NV12 pictures that ffmpeg made (testsrc2, 720x480) through the Video Rotation filter in mode 3
// in a platform graph: the push source plays the raw file, the sink's frames are written out for
// the native check against ffmpeg's transpose=clock of the same file.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "filters/video_transform/video_rotation_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

constexpr LONG kWidth = 720, kHeight = 480;
// 518400 bytes. A quarter turn to 480x720 keeps this count, as both sides already fit the
// rounding, so input and output frames are checked against the same constant.
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

std::string FixtureDir() {
  // Without the variable the fixtures are looked for under the current directory.
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return std::string(dir ? dir : ".") + "/video_rotation";
}

TEST(VideoRotationGraph, FfmpegPicturesTurnedClockwiseFromTheQueueThread) {
  std::ifstream in(FixtureDir() + "/input.nv12", std::ios::binary);
  ASSERT_TRUE(in) << "no input; run make_video_rotation_input first";
  std::vector<ScriptedSample> script;
  for (int i = 0;; ++i) {
    ScriptedSample s;
    s.data.resize(kFrameBytes);
    // The first incomplete read ends the loop, so a partial frame at the end of the file is not
    // played.
    if (!in.read(reinterpret_cast<char*>(s.data.data()), kFrameBytes)) break;
    s.start = i * 400000LL, s.stop = s.start + 400000, s.hasStart = s.hasStop = true;
    script.push_back(std::move(s));
  }
  ASSERT_GE(script.size(), 3u);
  // Taken now because the script is moved into the source below.
  const size_t frames = script.size();

  PlatformGraph platform;
  // The defaults are used as they stand and have to describe the 720x480 NV12 frames read above.
  VideoTypeSpec spec;
  PushSourceFilter* source = new PushSourceFilter({MakeVideoType(spec)}, std::move(script));
  source->AddRef();
  HRESULT hr = S_OK;
  VideoRotationFilter* rotation = new VideoRotationFilter(nullptr, &hr);
  rotation->AddRef();
  // Set before the pins connect, so that the sink is offered the turned size.
  ASSERT_EQ(rotation->SetMode(3), S_OK);
  RecordingSinkFilter* sink = new RecordingSinkFilter({});
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(rotation, L"Video Rotation");
  platform.graph->AddFilter(sink, L"Sink");
  ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), rotation->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(rotation->GetPin(1), sink->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
  platform.control->Stop();

  const std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames);
  // Opened only once the frame count matches, so a run that lost pictures does not overwrite an
  // earlier output.
  std::ofstream out(FixtureDir() + "/output.nv12", std::ios::binary);
  for (const ReceivedSample& s : got) {
    ASSERT_EQ(s.data.size(), kFrameBytes);
    // Delivery must come from a thread other than the source's worker; the check against 0 rules
    // out an id that was never recorded.
    EXPECT_NE(s.threadId, source->Pin()->workerThreadId);
    EXPECT_NE(s.threadId, 0u);
    out.write(reinterpret_cast<const char*>(s.data.data()), s.data.size());
  }
  EXPECT_EQ(got[0].threadId, got.back().threadId) << "one queue thread";
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(rotation);
  platform.graph->RemoveFilter(sink);
  source->Release();
  rotation->Release();
  sink->Release();
}

}  // namespace
