// The Noise Reduction filter in platform graphs: ffmpeg's AVIs (YUY2, UYVY, I420, and IYUV, which
// the platform's splitter reports as I420) through the File Source and the AVI Splitter, delivered from the queue thread with their times and
// written out for the native check against ffmpeg; the field mode from the frame period and the
// samples' field flags, seen in the chroma of packed input; the upstream allocator raised to 16
// buffers; and a downstream failure reaching the upstream filter.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "filters/noise_reduction/noise_reduction_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/portable/noise_reduction_engine/noise_models.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"
#include "tools/record_host/recording_graph.h"

namespace {

std::string FixtureDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return std::string(dir ? dir : ".") + "/noise_reduction";
}

// Copies each char to one wchar_t without decoding a code page, so the path keeps its meaning only
// when it is plain ASCII.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns the filter with one reference owned by the caller. That reference keeps the filter alive
// after RemoveFilter drops the graph's own, so each test must end with Release.
NoiseReductionFilter* MakeFilter(const NoiseReductionSettings& settings) {
  HRESULT hr = S_OK;
  NoiseReductionFilter* filter = new NoiseReductionFilter(nullptr, &hr, 0x1F, 2400);
  filter->AddRef();
  filter->Set(&settings);
  return filter;
}

TEST(NoiseReductionGraph, AviInputsThroughTheSplitterFromTheQueueThread) {
  for (const char* name : {"yuy2", "uyvy", "i420", "iyuv"}) {
    const std::string avi = FixtureDir() + "/" + name + ".avi";
    ASSERT_TRUE(std::ifstream(avi).good()) << "no input; run make_noise_reduction_inputs first";
    PlatformGraph platform;
    IPin* video = nullptr;
    IPin* audio = nullptr;
    std::string error;
    ASSERT_EQ(OpenAviInput(platform.graph, Widen(avi), &video, &audio, &error), S_OK) << error;
    NoiseReductionFilter* filter = MakeFilter(NoiseReductionSettings{});
    RecordingSinkFilter* sink = new RecordingSinkFilter({});
    sink->AddRef();
    platform.graph->AddFilter(filter, L"Noise Reduction");
    platform.graph->AddFilter(sink, L"Sink");
    // Connect, unlike ConnectDirect, lets the filter graph manager put intermediate filters
    // between the splitter's pin and the filter if the types need it. The sink below is joined
    // with ConnectDirect, so it sees exactly what the filter puts out.
    const HRESULT connected = platform.graph->Connect(video, filter->GetPin(0));
    ASSERT_EQ(connected, S_OK) << name;
    ASSERT_EQ(platform.graph->ConnectDirect(filter->GetPin(1), sink->GetPin(0), nullptr), S_OK) << name;
    ASSERT_EQ(platform.control->Run(), S_OK);
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE) << name;
    platform.control->Stop();
    const std::vector<ReceivedSample> got = sink->Samples();
    EXPECT_EQ(got.size(), 5u) << name;
    // Pictures are appended back to back with no header. Five pictures of 152064 bytes give a file
    // of 760320 bytes.
    std::ofstream out(FixtureDir() + "/" + name + ".out.yuv", std::ios::binary);
    for (size_t i = 0; i < got.size(); ++i) {
      const ReceivedSample& s = got[i];
      out.write(reinterpret_cast<const char*>(s.data.data()), s.data.size());
      // 4:2:0 output whatever the input layout: 352 * 288 = 101376 luma bytes plus two chroma
      // planes of 25344 each, 152064 in all.
      EXPECT_EQ(s.data.size(), 352u * 288u * 3 / 2);
      // Times are in 100 ns units, so 400000 is 40 ms, or 25 pictures per second; the picture at
      // index 4 must start at 1600000.
      EXPECT_EQ(s.start, REFERENCE_TIME(i) * 400000) << name << " " << i;
      EXPECT_TRUE(s.hasMediaTime);
      EXPECT_EQ(s.threadId, got[0].threadId) << "one queue thread";
    }
    // The splitter's own thread is not the one that delivers downstream.
    EXPECT_NE(got.empty() ? 0 : got[0].threadId, GetCurrentThreadId());
    platform.graph->RemoveFilter(filter);
    platform.graph->RemoveFilter(sink);
    filter->Release();
    sink->Release();
    if (video) video->Release();
    if (audio) audio->Release();
  }
}

// The same seed gives the same bytes on every run, because the output sequence of mt19937 is fixed
// by the C++ standard. Random content makes a row taken from the wrong place or field show up in
// the comparison.
std::vector<BYTE> RandomPicture(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<BYTE> b(bytes);
  for (auto& x : b) x = BYTE(random());
  return b;
}

// The chroma of a YUY2 picture after the filter (no stage) tells the field mode it took.
TEST(NoiseReductionGraph, FieldModeFromThePeriodAndTheFlags) {
  // Periods are in 100 ns units: 10000000 / 333667 is about 29.97. The second and third rows each
  // change one thing from the first, the weave flag or the height, so each shows that condition
  // alone turning mode 3 into mode 0.
  const struct {
    REFERENCE_TIME period;
    LONG height;
    DWORD flags;
    int mode;  // 0 progressive, 1 first field, 2 second field, 3 interlaced frame
  } cases[] = {
      {333667, 480, 0, 3},     // 29.97 pictures per second, no weave flag, above 300 rows
      {333667, 480, 0x8, 0},   // weave
      {333667, 240, 0, 0},     // 240 rows
      {166833, 240, 0x2, 2},   // 59.94 fields per second, second field
      {0, 480, 0x1, 1},        // no frame time: the sample's field flags, never 3
      {0, 480, 0x0, 0},
  };
  const LONG w = 64;
  for (const auto& c : cases) {
    // YUY2 takes two bytes per pixel, so a row is 128 bytes and a 480-row picture 61440.
    const std::vector<BYTE> picture = RandomPicture(size_t(2) * w * c.height, uint32_t(c.period + c.flags));
    ScriptedSample s;
    s.data = picture;
    s.hasStart = s.hasStop = true, s.stop = 1;
    s.typeSpecificFlags = c.flags;
    VideoTypeSpec spec;
    spec.fourcc = "YUY2", spec.width = w, spec.height = c.height, spec.period = c.period;
    PushSourceFilter* source = new PushSourceFilter({MakeVideoType(spec)}, {s});
    source->AddRef();
    NoiseReductionFilter* filter = MakeFilter(NoiseReductionSettings{});
    RecordingSinkFilter* sink = new RecordingSinkFilter({});
    sink->AddRef();
    {
      // The inner scope destroys the graph before the sink is read and before the references held
      // by this test are released.
      PlatformGraph platform;
      platform.graph->AddFilter(source, L"Source");
      platform.graph->AddFilter(filter, L"Noise Reduction");
      platform.graph->AddFilter(sink, L"Sink");
      ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), filter->GetPin(0), nullptr), S_OK);
      ASSERT_EQ(platform.graph->ConnectDirect(filter->GetPin(1), sink->GetPin(0), nullptr), S_OK);
      ASSERT_EQ(platform.control->Run(), S_OK);
      EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
      platform.control->Stop();
      platform.graph->RemoveFilter(source);
      platform.graph->RemoveFilter(filter);
      platform.graph->RemoveFilter(sink);
    }
    const std::vector<ReceivedSample> got = sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    // The expected chroma (YV12 out: V plane first, then U).
    nr_models::Planar want;
    // For an interlaced frame the model converts each field separately at half height, then the
    // chroma rows are woven back together. Only chroma is built up here, since luma is not
    // compared.
    if (c.mode == 3) {
      std::vector<uint8_t> even, odd;
      // Deals whole 128-byte rows out by parity: row 3, bytes 384 to 511, becomes the second row
      // of the odd field.
      for (LONG r = 0; r < c.height; ++r)
        (r % 2 ? odd : even).insert((r % 2 ? odd : even).end(), picture.begin() + size_t(r) * 2 * w,
                                    picture.begin() + size_t(r + 1) * 2 * w);
      const nr_models::Planar a = nr_models::PackedToPlanar(even, w, c.height / 2, true, 1);
      const nr_models::Planar b = nr_models::PackedToPlanar(odd, w, c.height / 2, true, 2);
      // Even output rows come from the first field and odd ones from the second. Output row 5, for
      // example, is row 2 of the odd field's chroma, 32 bytes starting at offset 64.
      for (LONG r = 0; r < c.height / 2; ++r) {
        const nr_models::Planar& f = r % 2 ? b : a;
        want.u.insert(want.u.end(), f.u.begin() + (r / 2) * (w / 2), f.u.begin() + (r / 2 + 1) * (w / 2));
        want.v.insert(want.v.end(), f.v.begin() + (r / 2) * (w / 2), f.v.begin() + (r / 2 + 1) * (w / 2));
      }
    } else {
      want = nr_models::PackedToPlanar(picture, w, c.height, true, c.mode);
    }
    // For 64 x 480 this gives 30720 luma bytes and 7680 per chroma plane, so V starts at 30720, U
    // at 38400 and the picture ends at 46080.
    const size_t luma = size_t(w) * c.height, chroma = luma / 4;
    // Has to stop the test on a mismatch: the std::equal calls below get no end iterator for the
    // received data and would read past a shorter buffer.
    ASSERT_EQ(got[0].data.size(), luma + 2 * chroma);
    EXPECT_TRUE(std::equal(want.v.begin(), want.v.end(), got[0].data.begin() + luma))
        << "period " << c.period << " rows " << c.height << " flags " << c.flags;
    EXPECT_TRUE(std::equal(want.u.begin(), want.u.end(), got[0].data.begin() + luma + chroma));
    EXPECT_EQ(got[0].typeSpecificFlags, c.flags);
    source->Release();
    filter->Release();
    sink->Release();
  }
}

// A sink whose pin refuses every sample from the third on.
class RefusingPin : public RecordingSinkPin {
 public:
  using RecordingSinkPin::RecordingSinkPin;
  // InterlockedIncrement returns the new count, so calls 1 and 2 reach the recording base class
  // and call 3 is the first to fail. The count is never reset, so the refusal lasts for the life
  // of the pin.
  STDMETHODIMP Receive(IMediaSample* sample) override {
    if (InterlockedIncrement(&m_count) >= 3) return E_FAIL;
    return RecordingSinkPin::Receive(sample);
  }

 private:
  volatile LONG m_count = 0;
};
class RefusingSink : public RecordingSinkFilter {
 public:
  // Swaps the pin during construction, before a graph can ask for it, so the connection is made to
  // the refusing pin.
  RefusingSink() : RecordingSinkFilter({}) {
    HRESULT hr = S_OK;
    ReplacePin(new RefusingPin(this, Lock(), &hr));
  }
};

// The filter delivers from its own queue thread, so a refusal by the sink can reach the source
// only through the result of a later delivery. The script of 60 pictures leaves room for that
// delay.
TEST(NoiseReductionGraph, DownstreamFailureReachesTheUpstreamFilterAndBuffersAreRaised) {
  const LONG w = 64, h = 48;
  std::vector<ScriptedSample> script;
  for (int i = 0; i < 60; ++i) {
    ScriptedSample s;
    s.data = RandomPicture(size_t(w) * h * 3 / 2, i);
    s.start = i * 400000LL, s.stop = s.start + 400000, s.hasStart = s.hasStop = true;
    script.push_back(std::move(s));
  }
  VideoTypeSpec spec;
  spec.fourcc = "YV12", spec.width = w, spec.height = h;
  PushSourceFilter* source = new PushSourceFilter({MakeVideoType(spec)}, std::move(script));
  source->AddRef();
  NoiseReductionFilter* filter = MakeFilter(NoiseReductionSettings{0, 1, 1, {{4, 80}}});
  RefusingSink* sink = new RefusingSink;
  sink->AddRef();
  {
    PlatformGraph platform;
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(filter, L"Noise Reduction");
    platform.graph->AddFilter(sink, L"Sink");
    ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), filter->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(platform.graph->ConnectDirect(filter->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    // The allocator is settled while the pins connect, so its properties can be read before Run.
    // GetAllocator hands out a reference, which is released below.
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(static_cast<CBaseInputPin*>(filter->GetPin(0))->GetAllocator(&allocator), S_OK);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_GE(props.cBuffers, 16);
    allocator->Release();
    ASSERT_EQ(platform.control->Run(), S_OK);
    // Polls the source pin for at most 500 * 20 ms = 10 s, and leaves early on the first failed
    // delivery or once all 60 samples are out.
    for (int wait = 0; wait < 500 && source->Pin()->lastDeliveryResult == S_OK && source->Pin()->delivered < 60; ++wait)
      Sleep(20);
    EXPECT_TRUE(FAILED(source->Pin()->lastDeliveryResult));
    // Separates a source that stopped at the failure from one that ran through its whole script.
    EXPECT_LT(source->Pin()->delivered, 60);
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(filter);
    platform.graph->RemoveFilter(sink);
  }
  source->Release();
  filter->Release();
  sink->Release();
}

}  // namespace
