// The transform filter base in a platform graph: push source -> byte-inverting transform ->
// recording sink.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include "baseclasses/transform.h"
#include "include/com/guids.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"

namespace {

// The filter is created with new, so this id is merely handed to the base constructor and needs no
// registration.
const CLSID kInvertClsid = {0x5c1f0a10, 0x7e0b, 0x4c1e, {0x9a, 0x31, 0x1d, 0x52, 0x60, 0x13, 0x77, 0x03}};

// The parameter is a reference to an array of five, four characters and the terminator, so a code
// of another length does not compile.
CMediaType StreamType(const char (&fourcc)[5]) {
  CMediaType type;
  type.majortype = kMediaTypeStream;
  type.subtype = FourccSubtype(fourcc);
  return type;
}

// Inverts every byte; takes "IN01" and gives "OU01"; drops samples of length 13.
class InvertFilter : public CTransformFilter {
 public:
  InvertFilter() : CTransformFilter(L"Invert", nullptr, kInvertClsid) {}

  HRESULT CheckInputType(const CMediaType* in) override {
    return in->subtype == FourccSubtype("IN01") ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The output type alone decides, because the input has its own check in CheckInputType.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return out->subtype == FourccSubtype("OU01") ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type at position 0. Higher positions get a success code that ends the
  // enumeration, while a negative one is an error.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = StreamType("OU01");
    return S_OK;
  }
  // Starts from the caller's request, so fields other than count and size keep their values. 4096
  // bytes are ample: the longest scripted sample has 50 + 11 = 61.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES wanted = *request, actual;
    wanted.cBuffers = 2;
    wanted.cbBuffer = 4096;
    return allocator->SetProperties(&wanted, &actual);
  }
  // Handles the bytes and their length alone. The test still expects times and sync flags at the
  // sink, so those have to be carried over by the base class.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *src, *dst;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const long length = in->GetActualDataLength();
    // S_FALSE is a success code that tells the base class to drop the sample and go on streaming.
    if (length == 13) return S_FALSE;
    // The operator widens the byte to int, so the cast cuts the result back: 0x05 becomes 0xFA.
    for (long i = 0; i < length; ++i) dst[i] = static_cast<BYTE>(~src[i]);
    out->SetActualDataLength(length);
    return S_OK;
  }
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
  int starts = 0, stops = 0;
};

TEST(TransformFilter, TransformsEverySampleBetweenSourceAndSink) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  std::vector<ScriptedSample> script;
  for (int i = 0; i < 12; ++i) {
    ScriptedSample s;
    // Sample 5 gets the length that Transform drops. The others have 50 to 61 bytes, so none of
    // them reaches 13 by accident.
    s.data.assign(i == 5 ? 13 : 50 + i, static_cast<BYTE>(i));
    s.hasStart = s.hasStop = true;
    s.start = 1000 * i;
    s.stop = 1000 * i + 999;
    s.syncPoint = i % 2 == 0;
    script.push_back(s);
  }
  PushSourceFilter* source = new PushSourceFilter({StreamType("IN01")}, script);
  InvertFilter* invert = new InvertFilter();
  RecordingSinkFilter* sink = new RecordingSinkFilter({StreamType("OU01")});
  // The test's own references keep the three filters alive past the deletion of the graph, until
  // they are released at the end.
  source->AddRef();
  invert->AddRef();
  sink->AddRef();

  PlatformGraph* platform = new PlatformGraph();
  IGraphBuilder* graph = platform->graph;
  ASSERT_NE(graph, nullptr);
  graph->AddFilter(source, L"Source");
  graph->AddFilter(invert, L"Invert");
  graph->AddFilter(sink, L"Sink");
  // The output cannot connect before the input.
  EXPECT_TRUE(FAILED(graph->ConnectDirect(invert->OutputPin(), sink->Pin(), nullptr)));
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), invert->InputPin(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(invert->OutputPin(), sink->Pin(), nullptr), S_OK);

  IPin* byId = nullptr;
  EXPECT_EQ(invert->FindPin(L"In", &byId), S_OK);
  EXPECT_EQ(byId, static_cast<IPin*>(invert->InputPin()));
  byId->Release();
  IMediaSeeking* seeking = nullptr;
  EXPECT_EQ(invert->OutputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  if (seeking) seeking->Release();

  IMediaControl* control = platform->control;
  IMediaEvent* events = platform->events;
  // The second run shows that the filters can be restarted after a stop and that the discontinuity
  // mark falls on the same sample again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    sink->Clear();
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(WaitForGraphEnd(events), EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    const std::vector<ReceivedSample> got = sink->Samples();
    // 12 scripted less 1 dropped gives 11. The assertion also guards the indexing of got below.
    ASSERT_EQ(got.size(), script.size() - 1) << "the dropped sample is not delivered";
    // Index into the received samples. It equals i up to sample 4 and i - 1 from sample 6 on.
    size_t k = 0;
    for (size_t i = 0; i < script.size(); ++i) {
      if (script[i].data.size() == 13) continue;
      SCOPED_TRACE(i);
      ASSERT_EQ(got[k].data.size(), script[i].data.size());
      // One byte is enough, as a sample is filled with a single value: for i = 3 the sink must see
      // 0xFC.
      EXPECT_EQ(got[k].data[0], static_cast<BYTE>(~script[i].data[0]));
      EXPECT_EQ(got[k].start, script[i].start);
      EXPECT_EQ(got[k].stop, script[i].stop);
      EXPECT_EQ((got[k].flags & AM_SAMPLE_SPLICEPOINT) != 0, script[i].syncPoint);
      // The sample after a dropped one is marked as a discontinuity.
      EXPECT_EQ((got[k].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 6);
      ++k;
    }
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
  }
  // One start and one stop for each of the two runs.
  EXPECT_EQ(invert->starts, 2);
  EXPECT_EQ(invert->stops, 2);
  delete platform;
  source->Release();
  invert->Release();
  sink->Release();
  CoUninitialize();
}

}  // namespace
