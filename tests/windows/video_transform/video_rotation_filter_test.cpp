// The Video Rotation filter, constructed directly, with the test doubles: output types per mode,
// the mode and its persistence, mode changes against the connection, pictures through a graph
// (de-interlaced first where the mode needs it) and the missing work planes.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include "filters/video_transform/video_rotation_filter.h"
#include "module/portable/cpu_features.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/doubles/upstream_control_source.h"
#include "tests/portable/video_transform_kernels/video_proc_models.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

// Owns the three filters of a test and the graph they sit in. The constructor only adds them;
// tests can still change kernels, sink or buffers before calling Connect.
struct RotationGraph {
  RotationGraph(const CMediaType& offered, std::vector<ScriptedSample> script, LONG mode) {
    HRESULT hr = S_OK;
    source = new PushSourceFilter({offered}, std::move(script));
    source->AddRef();
    rotation = new VideoRotationFilter(nullptr, &hr);
    rotation->AddRef();
    // The mode is set before any pin is connected, so the output type is negotiated for it from
    // the start.
    rotation->SetMode(mode);
    sink = new RecordingSinkFilter({});
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(rotation, L"Rotation");
    platform.graph->AddFilter(sink, L"Sink");
  }
  ~RotationGraph() {
    // Stopping first ends the streaming threads before their filters leave the graph. The
    // references released below are the ones taken in the constructor, or by a test that put in
    // another sink.
    platform.control->Stop();
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(rotation);
    platform.graph->RemoveFilter(sink);
    source->Release();
    rotation->Release();
    sink->Release();
  }
  HRESULT Connect() {
    HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), rotation->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    return platform.graph->ConnectDirect(rotation->GetPin(1), sink->GetPin(0), nullptr);
  }
  // Runs the script to its end.
  long RunToEnd() {
    // A graph that does not start gives 0, which differs from EC_COMPLETE, so callers comparing
    // against that code fail as they should.
    if (FAILED(platform.control->Run())) return 0;
    return WaitForGraphEnd(platform.events);
  }
  PlatformGraph platform;
  PushSourceFilter* source;
  VideoRotationFilter* rotation;
  RecordingSinkFilter* sink;
};

VideoTypeSpec Nv12Spec(LONG w, LONG h) {
  VideoTypeSpec s;
  s.width = w, s.height = h;
  return s;
}

// Picture i starts at i * 400000 in units of 100 ns, which is 40 ms a picture. The second one
// therefore runs from 400000 to 800000, and tests use that start to tell which picture came
// through.
std::vector<ScriptedSample> Pictures(const std::vector<std::vector<BYTE>>& pictures) {
  std::vector<ScriptedSample> script;
  for (size_t i = 0; i < pictures.size(); ++i) {
    ScriptedSample s;
    s.data = pictures[i];
    s.start = static_cast<REFERENCE_TIME>(i) * 400000, s.stop = s.start + 400000;
    s.hasStart = s.hasStop = true;
    script.push_back(std::move(s));
  }
  return script;
}

TEST(VideoRotationTypes, QuarterTurnExchangesSizeAndAspectWithRounding) {
  // In the turning modes 3 and 5 the output width is the input height rounded down to a multiple
  // of 16, and the output height is the input width rounded down to a multiple of 4. So 722x482
  // becomes 480x720, while mode 1 keeps 722x482 as it is.
  struct Case {
    LONG w, h, mode, outW, outH;
    bool info2;
  } cases[] = {{720, 480, 3, 480, 720, true}, {722, 482, 5, 480, 720, true}, {722, 482, 1, 722, 482, true},
               {720, 480, 3, 480, 720, false}, {720, 576, 4, 720, 576, false}};
  for (const Case& c : cases) {
    VideoTypeSpec s = Nv12Spec(c.w, c.h);
    s.info2 = c.info2;
    RotationGraph g(MakeVideoType(s), {}, c.mode);
    ASSERT_EQ(g.Connect(), S_OK);
    const CMediaType& out = g.rotation->GetPin(1)->CurrentMediaType();
    const BITMAPINFOHEADER* h = Header(out);
    EXPECT_EQ(h->biWidth, c.outW) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(h->biHeight, c.outH);
    EXPECT_EQ(out.lSampleSize, static_cast<ULONG>(c.outW * c.outH * 3 / 2));
    const bool turns = c.mode == 3 || c.mode == 5;
    if (c.info2) {
      ASSERT_EQ(out.formattype, FORMAT_VideoInfo2);
      const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(out.pbFormat);
      // A 4:3 input has to be announced as 3:4 once the picture is turned.
      EXPECT_EQ(v->dwPictAspectRatioX, turns ? 3u : 4u);
      EXPECT_EQ(v->dwPictAspectRatioY, turns ? 4u : 3u);
      EXPECT_EQ(v->rcTarget.right, c.outW);
    } else {
      // VIDEOINFOHEADER has no aspect fields, so the ratio is expected in the pixels-per-metre
      // fields of the bitmap header.
      EXPECT_EQ(h->biXPelsPerMeter, turns ? 3 : 4);
    }
  }
}

TEST(VideoRotationTypes, OnlyNv12IsTaken) {
  VideoTypeSpec s = Nv12Spec(720, 480);
  s.fourcc = "YUY2";
  RotationGraph g(MakeVideoType(s), {}, 0);
  const CMediaType yuy2 = MakeVideoType(s);
  // The same refusal shows as two codes: the filter's own check gives E_INVALIDARG, the pin
  // answers a connection attempt with VFW_E_TYPE_NOT_ACCEPTED.
  EXPECT_EQ(g.rotation->CheckInputType(&yuy2), E_INVALIDARG);
  EXPECT_EQ(g.rotation->GetPin(0)->ReceiveConnection(g.source->GetPin(0), &yuy2), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(VideoRotationSettings, ModeRangeAndFourBytePersistence) {
  HRESULT hr = S_OK;
  VideoRotationFilter* f = new VideoRotationFilter(nullptr, &hr);
  f->AddRef();
  EXPECT_EQ(f->SetMode(6), E_INVALIDARG);
  EXPECT_EQ(f->SetMode(-1), E_INVALIDARG);
  // Starts at a value no mode has, so a GetMode that writes nothing is noticed. Both refused calls
  // must leave mode 0 and a clean state.
  LONG mode = -1;
  f->GetMode(&mode);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(f->IsDirty(), S_FALSE);
  ASSERT_EQ(f->SetMode(4), S_OK);
  EXPECT_EQ(f->IsDirty(), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(f->Save(stream, TRUE), S_OK);
  EXPECT_EQ(f->IsDirty(), S_FALSE);
  ULARGE_INTEGER size = {};
  f->GetSizeMax(&size);
  EXPECT_EQ(size.QuadPart, 4u);
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  // Moves away from the saved mode, so that the 4 read back below can only come from the stream.
  f->SetMode(1);
  LARGE_INTEGER zero = {};
  // Save left the position behind the four bytes; Load reads from the current position.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(f->Load(stream), S_OK);
  f->GetMode(&mode);
  EXPECT_EQ(mode, 4);
  // Three bytes: E_FAIL, the mode stays.
  IStream* shortStream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &shortStream), S_OK);
  // Taken as a little-endian number these bytes would be mode 2, so a mode still at 4 shows that
  // no partial value was used.
  const BYTE three[3] = {2, 0, 0};
  shortStream->Write(three, 3, nullptr);
  shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(f->Load(shortStream), E_FAIL);
  f->GetMode(&mode);
  EXPECT_EQ(mode, 4);
  CAUUID pages = {};
  ASSERT_EQ(f->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VyxVideoRotationPage);
  // The page array is allocated for the caller, who has to free it.
  CoTaskMemFree(pages.pElems);
  shortStream->Release();
  stream->Release();
  f->Release();
}

TEST(VideoRotationSettings, ExchangeChangeWaitsForStopAndReconnectsTheOutput) {
  RotationGraph g(MakeVideoType(Nv12Spec(720, 480)), {}, 0);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.control->Pause(), S_OK);
  // Going from mode 0 to 3 would exchange width and height under a running connection, so it is
  // refused until the graph stops.
  EXPECT_EQ(g.rotation->SetMode(3), VFW_E_WRONG_STATE);
  EXPECT_EQ(g.rotation->SetMode(4), S_OK);  // same geometry: taken at once
  ASSERT_EQ(g.platform.control->Stop(), S_OK);
  ASSERT_EQ(g.rotation->SetMode(5), S_OK);
  ASSERT_TRUE(g.sink->GetPin(0)->IsConnected());
  // The type is read from the sink's pin, which shows that the downstream side was reconnected and
  // not just the filter's own idea of its output.
  const BITMAPINFOHEADER* h = Header(g.sink->GetPin(0)->CurrentMediaType());
  EXPECT_EQ(h->biWidth, 480);
  EXPECT_EQ(h->biHeight, 720);
  const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(g.sink->GetPin(0)->CurrentMediaType().pbFormat);
  EXPECT_EQ(v->dwPictAspectRatioX, 3u);
  ASSERT_EQ(g.rotation->SetMode(LONG{0}), S_OK);
  EXPECT_EQ(Header(g.sink->GetPin(0)->CurrentMediaType())->biWidth, 720);
}

// The upstream flag: as given in modes 0 and 1, forced to 1 in the others.
TEST(VideoRotationSettings, UpstreamFlagIsForcedInModesThatMixFields) {
  // Only the input is connected and the graph never runs, so every mode can be set in turn. The
  // control interface is asked for on the output pin, where a downstream filter would find it.
  PlatformGraph platform;
  UpstreamControlSource* source = new UpstreamControlSource(MakeVideoType(Nv12Spec(720, 480)));
  source->AddRef();
  HRESULT hr = S_OK;
  VideoRotationFilter* f = new VideoRotationFilter(nullptr, &hr);
  f->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(f, L"Rotation");
  ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), f->GetPin(0), nullptr), S_OK);
  IUpstreamControl* control = nullptr;
  ASSERT_EQ(f->GetPin(1)->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)), S_OK);
  for (LONG mode = 0; mode <= 5; ++mode) {
    ASSERT_EQ(f->SetMode(mode), S_OK);
    ASSERT_EQ(control->Set(400000, 0), S_OK);
    ASSERT_FALSE(source->Pin()->calls.empty());
    // The flag is passed in as 0 each time, so a 1 at the source can only have been put there by
    // the filter. The period must arrive unchanged in all modes.
    EXPECT_EQ(source->Pin()->calls.back().flag, mode <= 1 ? 0u : 1u) << "mode " << mode;
    EXPECT_EQ(source->Pin()->calls.back().minimumPeriod, 400000u);
  }
  control->Release();
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(f);
  source->Release();
  f->Release();
}

// The bytes the filter should give, from the models of the kernels' rules.
std::vector<BYTE> Expected(const std::vector<BYTE>& picture, LONG w, LONG h, int mode, bool deinterlace) {
  vp_models::Nv12 in(w, h, w);
  in.bytes.assign(picture.begin(), picture.end());
  if (deinterlace) {
    // The expected bytes depend on which kernels the processor's features select, so the model is
    // told whether they are the plain ones.
    const bool simd = VideoProcKernelsLevel(GetCpuFeatureFlags()) != KernelLevel::Plain;
    // Rows are rebuilt in a copy, so every read below still sees the original picture and the even
    // rows carry over untouched.
    vp_models::Nv12 frame = in;
    for (int plane = 0; plane < 2; ++plane) {
      const LONG rows = plane == 0 ? h : h / 2;
      const BYTE* p = plane == 0 ? in.luma() : in.chroma();
      BYTE* q = plane == 0 ? frame.luma() : frame.chroma();
      for (LONG i = 0; i < rows / 2; ++i)
        for (LONG x = 0; x < w; ++x) {
          const BYTE a = p[2 * i * w + x], b = p[(2 * i + 1) * w + x];
          // Each odd row is made from itself and the even rows above and below it. The last one
          // has no row below: with 32 luma rows, i = 15 rebuilds row 31 from rows 30 and 31 alone.
          q[(2 * i + 1) * w + x] = i + 1 < rows / 2 ? vp_models::ModelDeinterlace(a, p[(2 * i + 2) * w + x], b, simd)
                                                    : vp_models::ModelDeinterlaceLast(a, b);
        }
    }
    in = frame;
  }
  const bool turns = mode == 3 || mode == 5;
  // The same rounding as in the negotiated type: 64x32 turned gives 32x64.
  const LONG outW = turns ? h & ~15 : w, outH = turns ? w & ~3 : h;
  if (mode == 0) return in.bytes;
  return vp_models::ModelRotation(in, mode, outW, outH).bytes;
}

// Each mode gets its own random picture, sent twice: the first output is compared byte for byte
// with the model, the second is checked for its times.
TEST(VideoRotationStreaming, InterlacedPicturesAreRebuiltBeforeModesTwoThreeFiveOnly) {
  const LONG w = 64, h = 32;
  for (LONG mode = 0; mode <= 5; ++mode) {
    VideoTypeSpec s = Nv12Spec(w, h);
    s.interlace = AMINTERLACE_IsInterlaced;
    const std::vector<BYTE> picture = RandomNv12Picture(w, h, 3 + mode);
    RotationGraph g(MakeVideoType(s), Pictures({picture, picture}), mode);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
    const std::vector<ReceivedSample> got = g.sink->Samples();
    ASSERT_EQ(got.size(), 2u) << "mode " << mode;
    const bool rebuilt = mode == 2 || mode == 3 || mode == 5;
    EXPECT_EQ(got[0].data, Expected(picture, w, h, mode, rebuilt)) << "mode " << mode;
    EXPECT_EQ(got[1].start, 400000);
    EXPECT_EQ(got[1].stop, 800000);
    EXPECT_NE(got[0].threadId, g.source->Pin()->workerThreadId) << "delivered on the queue's thread";
  }
}

TEST(VideoRotationStreaming, MissingWorkPlanesDeliverNothingAndReportOutOfMemory) {
  VideoTypeSpec s = Nv12Spec(64, 32);
  s.interlace = AMINTERLACE_IsInterlaced;
  RotationGraph g(MakeVideoType(s), Pictures({RandomNv12Picture(64, 32, 1)}), 2);
  // Replaced before connecting, so no work plane can have been allocated earlier. Interlaced input
  // in mode 2 is a case that needs them.
  g.rotation->Kernels()->allocateWork = [](size_t) -> void* { return nullptr; };
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  // The failure arrives on the source's thread, so it is polled for, up to 200 times 10 ms,
  // instead of waiting for an end event.
  for (int i = 0; i < 200 && g.source->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(10);
  EXPECT_EQ(g.source->Pin()->lastDeliveryResult, E_OUTOFMEMORY);
  g.platform.control->Stop();
  EXPECT_TRUE(g.sink->Samples().empty());
}

TEST(VideoRotationStreaming, MissingOutputBufferDropsThePictureOnly) {
  const std::vector<BYTE> picture = RandomNv12Picture(64, 32, 2);
  RotationGraph g(MakeVideoType(Nv12Spec(64, 32)), Pictures({picture, picture, picture}), 1);
  g.sink->SetFailingBuffers({2});
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  // Three pictures go in and one finds no buffer. The other two still arrive, the stream reaches
  // its end and the source sees no error.
  EXPECT_EQ(g.sink->Samples().size(), 2u);
  EXPECT_EQ(g.source->Pin()->lastDeliveryResult, S_OK);
}

// A sink whose pin refuses every sample.
class RefusingPin : public RecordingSinkPin {
 public:
  RefusingPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr) : RecordingSinkPin(filter, lock, phr) {}
  STDMETHODIMP Receive(IMediaSample*) override { return E_FAIL; }
};
class RefusingSink : public RecordingSinkFilter {
 public:
  RefusingSink() : RecordingSinkFilter({}) {
    HRESULT hr = S_OK;
    // The pin is exchanged during construction, before a graph can see or connect the old one.
    ReplacePin(new RefusingPin(this, Lock(), &hr));
  }
};

// The queue reports a failed delivery to the next Receive, and the filter passes it upstream.
TEST(VideoRotationStreaming, DeliveryFailureReachesTheUpstreamFilter) {
  const std::vector<BYTE> picture = RandomNv12Picture(64, 32, 5);
  // The failure is only reported on a later Receive, so several pictures must follow the one that
  // was refused.
  std::vector<std::vector<BYTE>> pictures(8, picture);
  RotationGraph g(MakeVideoType(Nv12Spec(64, 32)), Pictures(pictures), 4);
  // The sink is swapped before Connect. The new one gets its own reference, since the graph's
  // destructor will release whatever the pointer then holds.
  g.platform.graph->RemoveFilter(g.sink);
  g.sink->Release();
  g.sink = new RefusingSink;
  g.sink->AddRef();
  g.platform.graph->AddFilter(g.sink, L"Sink");
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  for (int i = 0; i < 200 && g.source->Pin()->lastDeliveryResult == S_OK; ++i) Sleep(10);
  g.platform.control->Stop();
  EXPECT_EQ(g.source->Pin()->lastDeliveryResult, E_FAIL);
  // The source must have given up before the end of its script.
  EXPECT_LT(g.source->Pin()->delivered, 8);
}

// A sample shorter than its type's picture is not read past its end: nothing is delivered.
TEST(VideoRotationStreaming, ShortInputSampleIsDropped) {
  std::vector<BYTE> shortPicture = RandomNv12Picture(64, 32, 6);
  // Half of 64 * 32 * 3 / 2 = 3072 bytes, so 1536 remain while the type still promises a full
  // picture.
  shortPicture.resize(shortPicture.size() / 2);
  const std::vector<BYTE> picture = RandomNv12Picture(64, 32, 7);
  RotationGraph g(MakeVideoType(Nv12Spec(64, 32)), Pictures({shortPicture, picture}), 3);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  ASSERT_EQ(got.size(), 1u);
  // This start time belongs to the second picture, so the short one was the one dropped and the
  // stream went on after it.
  EXPECT_EQ(got[0].start, 400000);
}

}  // namespace
