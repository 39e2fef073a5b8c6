// The Video Scaler behind the Video Decoder: rows pushed through IRowSink while the decoder
// decodes (band mode where the first stage allows it) give every picture the Receive road gives
// the decoder's own samples; the contract's refusals; stops during decoding; thread placement.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include "filters/video_transform/video_scaler_filter.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"
#include "tests/windows/video_transform/video_transform_test_support.h"

namespace {

Bytes Stream(const char* name) { return ReadBytes(DecoderFixtureDir() + "/" + name); }

// The decoder's input type for a stream of the fixtures (720 wide; small.m2v 480 rows high).
CMediaType InputType(const Bytes& es) {
  InputTypeSpec spec;
  spec.height = es.size() > 7 && ((es[5] & 0x0F) << 8 | es[6]) == 480 ? 480 : 576;
  return MakeMpeg2InputType(spec);
}

HRESULT SetSize(VideoScalerFilter* f, LONG w, LONG h) {
  const ScalerSize size = {w, h};
  return static_cast<IVideoScalerSettings*>(f)->SetSize(&size);
}

// Source -> Video Decoder -> Video Scaler -> sink.
struct RowGraph {
  RowGraph(const Bytes& es, std::vector<CMediaType> sinkTypes) {
    source = new PushSourceFilter({InputType(es)}, RandomPieces(es, 21, 30000));
    source->AddRef();
    HRESULT hr = S_OK;
    decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    scaler = new VideoScalerFilter(nullptr, &hr);
    scaler->AddRef();
    sink = new RecordingSinkFilter(std::move(sinkTypes));
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(decoder, L"Video Decoder");
    platform.graph->AddFilter(scaler, L"Video Scaler");
    platform.graph->AddFilter(sink, L"Sink");
  }
  ~RowGraph() {
    platform.control->Stop();
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), static_cast<IBaseFilter*>(decoder),
                           static_cast<IBaseFilter*>(scaler), static_cast<IBaseFilter*>(sink)}) {
      platform.graph->RemoveFilter(f);
      f->Release();
    }
  }
  // Runs to the end; with `receivePath` the decoder forgets the row sink before its first
  // sample and delivers its own pictures to the scaler's input.
  long RunToEnd(bool receivePath) {
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    source->SetStartGate(gate);
    long end = 0;
    if (SUCCEEDED(platform.control->Run())) {
      if (receivePath) {
        IUpstreamControl* control = nullptr;
        if (SUCCEEDED(decoder->GetPin(1)->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)))) {
          control->SetRowSink(nullptr);
          control->Release();
        }
      }
      SetEvent(gate);
      end = WaitForGraphEnd(platform.events);
    }
    platform.control->Stop();
    source->SetStartGate(nullptr);
    CloseHandle(gate);
    return end;
  }
  HRESULT Connect() {
    HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr);
    if (SUCCEEDED(hr)) hr = platform.graph->ConnectDirect(decoder->GetPin(1), scaler->GetPin(0), nullptr);
    if (SUCCEEDED(hr)) hr = platform.graph->ConnectDirect(scaler->GetPin(1), sink->GetPin(0), nullptr);
    return hr;
  }
  PlatformGraph platform;
  PushSourceFilter* source;
  VideoDecoderFilter* decoder;
  VideoScalerFilter* scaler;
  RecordingSinkFilter* sink;
};

struct RowCase {
  const char* stream;
  LONG w, h;
  const char* fourcc;
  bool bands;  // the first working stage takes bands
};

TEST(VideoScalerRows, PushedRowsGiveTheReceivePathsPictures) {
  const RowCase cases[] = {
      {"interlaced.m2v", 0, 0, "NV12", true},        // copy
      {"interlaced.m2v", 352, 288, "NV12", true},    // field-wise horizontal 4-tap
      {"interlaced.m2v", 0, 0, "YV12", true},        // the output conversion alone
      {"progressive50.m2v", 0, 0, "NV12", true},       // copy, against the decoder alone
      {"progressive50.m2v", 368, 288, "NV12", true},   // horizontal then vertical 4-tap
      {"progressive50.m2v", 720, 288, "NV12", false},  // vertical 4-tap alone
      {"progressive50.m2v", 1280, 720, "NV12", true},  // enlarging: horizontal then vertical
      {"interlaced.m2v", 640, 360, "NV12", true},      // horizontal then vertical 4-tap
      {"small.m2v", 1280, 720, "YUY2", true},          // enlarging, then the output conversion
  };
  for (const RowCase& c : cases) {
    const Bytes es = Stream(c.stream);
    RowGraph receive(es, {SubtypeOnly(c.fourcc)});
    ASSERT_EQ(SetSize(receive.scaler, c.w, c.h), S_OK);
    ASSERT_EQ(receive.Connect(), S_OK);
    ASSERT_EQ(receive.RunToEnd(true), EC_COMPLETE);
    const std::vector<ReceivedSample> expected = receive.sink->Samples();
    EXPECT_EQ(receive.scaler->m_pushedPictures, 0);
    ASSERT_FALSE(expected.empty());
    RowGraph g(es, {SubtypeOnly(c.fourcc)});
    ASSERT_EQ(SetSize(g.scaler, c.w, c.h), S_OK);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.RunToEnd(false), EC_COMPLETE);
    const std::vector<ReceivedSample> got = g.sink->Samples();
    const std::string what = std::string(c.stream) + " to " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                             " " + c.fourcc;
    EXPECT_EQ(g.scaler->m_pushedPictures, static_cast<LONG>(expected.size())) << what;
    EXPECT_GT(g.scaler->m_rowReports, g.scaler->m_pushedPictures) << what << ": rows before EndFrame";
    if (c.bands) {
      EXPECT_GT(g.scaler->m_bandPictures, 0) << what;
    } else {
      EXPECT_EQ(g.scaler->m_bandPictures, 0) << what;
    }
    ASSERT_EQ(got.size(), expected.size()) << what;
    if (c.w == 0 && std::string(c.fourcc) == "NV12" && std::string(c.stream) == "progressive50.m2v") {
      // Copied as they are: the decoder's own pictures (progressive, so no comb filter).
      DecoderGraph alone(InputType(es), RandomPieces(es, 21, 30000), {SubtypeOnly("NV12")});
      ASSERT_EQ(alone.ConnectAll(), S_OK);
      ASSERT_EQ(alone.platform.control->Run(), S_OK);
      ASSERT_EQ(WaitForGraphEnd(alone.platform.events), EC_COMPLETE);
      const std::vector<ReceivedSample> own = alone.sink->Samples();
      ASSERT_EQ(own.size(), got.size());
      for (size_t i = 0; i < own.size(); ++i) EXPECT_TRUE(own[i].data == got[i].data) << "picture " << i;
    }
    for (size_t i = 0; i < got.size(); ++i) {
      size_t at = 0;
      while (at < got[i].data.size() && at < expected[i].data.size() && got[i].data[at] == expected[i].data[at]) ++at;
      EXPECT_TRUE(got[i].data == expected[i].data)
          << what << " picture " << i << ": first difference at byte " << at << " of " << got[i].data.size()
          << " (expected " << expected[i].data.size() << ")";
      EXPECT_EQ(got[i].start, expected[i].start) << what << " picture " << i;
    }
  }
}

// The contract driven by hand on a running scaler: outside a picture RowsDone and EndFrame are
// unexpected, other frame kinds are not implemented, a 480-row picture needs 15 reports, and
// band mode is refused when the first stage (here 2x2 means) reads two rows at once.
TEST(VideoScalerRows, ContractCasesAndTooFewReports) {
  const LONG w = 704, h = 480;
  VideoTypeSpec spec;
  spec.width = w, spec.height = h;
  const CMediaType type = MakeVideoType(spec);
  PlatformGraph platform;
  PushSourceFilter* source = new PushSourceFilter({type}, {});
  source->AddRef();
  source->SetEndOfStream(false);
  HRESULT hr = S_OK;
  VideoScalerFilter* scaler = new VideoScalerFilter(nullptr, &hr);
  scaler->AddRef();
  RecordingSinkFilter* sink = new RecordingSinkFilter({});
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(scaler, L"Scaler");
  platform.graph->AddFilter(sink, L"Sink");
  SetSize(scaler, 352, 240);
  ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), scaler->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(scaler->GetPin(1), sink->GetPin(0), nullptr), S_OK);
  std::vector<BYTE> picture = RandomNv12Picture(w, h, 17);
  RowSinkFrame frame = {};
  frame.width = w, frame.height = h, frame.stride = w;
  frame.luma = picture.data();
  frame.chroma = frame.secondChroma = picture.data() + w * h;
  frame.sampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  frame.startTime = 0, frame.stopTime = 333667;
  IRowSink* rows = scaler->RowSink();
  DWORD band = 0x10;
  EXPECT_EQ(rows->BeginFrame(&frame, &band), S_FALSE) << "stopped";
  ASSERT_EQ(platform.control->Run(), S_OK);
  DWORD report[2] = {1, 0};
  EXPECT_EQ(rows->RowsDone(report), E_UNEXPECTED);
  EXPECT_EQ(rows->EndFrame(), E_UNEXPECTED);
  frame.kind = 1;
  EXPECT_EQ(rows->BeginFrame(&frame, &band), E_NOTIMPL);
  EXPECT_EQ(rows->EndFrame(), E_UNEXPECTED);
  frame.kind = 0;
  for (int reports : {10, 15, 30}) {
    band = 0x10;
    ASSERT_EQ(rows->BeginFrame(&frame, &band), S_OK);
    EXPECT_EQ(band, 0u) << "704x480 to 352x240 starts with 2x2 means";
    for (int i = 0; i < reports; ++i) {
      report[0] = static_cast<DWORD>(i + 1) * 30 / reports, report[1] = report[0] - 1;
      ASSERT_EQ(rows->RowsDone(report), S_OK);
    }
    EXPECT_EQ(rows->EndFrame(), S_OK);
  }
  EXPECT_EQ(rows->EndFrame(), E_UNEXPECTED);
  // The queue delivers on its own thread.
  for (int i = 0; i < 100 && sink->Samples().size() < 2; ++i) Sleep(20);
  const auto samples = sink->Samples();
  EXPECT_EQ(samples.size(), 2u) << "10 reports of 30 rows are too few";
  platform.control->Stop();
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), static_cast<IBaseFilter*>(scaler),
                         static_cast<IBaseFilter*>(sink)}) {
    platform.graph->RemoveFilter(f);
    f->Release();
  }
}

// Stops while the decoder pushes rows: each returns (no lock is waited for the wrong way round).
TEST(VideoScalerRows, StopAndRunDuringDecodingAlwaysReturn) {
  const Bytes es = Stream("interlaced.m2v");
  RowGraph g(es, {SubtypeOnly("NV12")});
  g.scaler->m_usableProcessors = 4;
  g.scaler->m_usableMask = 0xF;
  ASSERT_EQ(SetSize(g.scaler, 352, 288), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(g.platform.control->Run(), S_OK) << i;
    Sleep(static_cast<DWORD>(5 + 5 * (i % 7)));
    const DWORD before = GetTickCount();
    ASSERT_EQ(g.platform.control->Stop(), S_OK) << i;
    ASSERT_LT(GetTickCount() - before, 5000u) << i;
  }
  EXPECT_GT(g.scaler->m_pushedPictures, 0);
}

// Four processors, 720x480 to 352x240 (the input larger): the feeding thread on 0x2222, the
// queue's on 0x1111, each within the usable mask.
TEST(VideoScalerRows, ThreadPlacementOnFourProcessors) {
  const Bytes es = Stream("small.m2v");
  RowGraph g(es, {SubtypeOnly("NV12")});
  g.scaler->m_usableProcessors = 4;
  g.scaler->m_usableMask = 0xF;
  ASSERT_EQ(SetSize(g.scaler, 352, 240), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g.scaler->m_feedingPlacement, 0x2u);
  EXPECT_EQ(g.scaler->m_queuePlacement, 0x1u);
  const auto samples = g.sink->Samples();
  ASSERT_FALSE(samples.empty());
  // The delivering thread still runs: its mask is the one it was given.
  HANDLE queue = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, samples.back().threadId);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(SetThreadAffinityMask(queue, 0x1), 0x1u);
  CloseHandle(queue);
  // One processor: nothing placed.
  RowGraph one(es, {SubtypeOnly("NV12")});
  one.scaler->m_usableProcessors = 1;
  ASSERT_EQ(one.Connect(), S_OK);
  EXPECT_EQ(one.scaler->SetScalerThreadAffinity(), S_FALSE);
}

}  // namespace
