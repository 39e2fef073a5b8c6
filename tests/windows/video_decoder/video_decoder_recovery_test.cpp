// The Video Decoder's failure paths and reconnection: a picture decoder that cannot be made
// fails the sample and the next one tries again; an output type without a video format block
// ends the stream with E_UNEXPECTED; changed acceleration flags reconnect "Video Out" through the
// graph's IGraphConfig.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decoder/portable/mpeg_picture_decoder.h"
#include "tests/doubles/standalone_sample.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

// While armed, the next nothrow allocation of a picture decoder's size fails, as on a machine
// out of memory; the count says how many were refused. The replacement allocates as the
// library's own does (malloc, freed by the library's delete).
std::atomic<bool> g_failPictureDecoder{false};
std::atomic<int> g_refusedPictureDecoders{0};

}  // namespace

// Replacing this operator has to happen in the global namespace and takes effect in the whole test
// program, so other nothrow allocations pass through here as well. The ordinary throwing form is
// left alone.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The size is compared first, so an allocation of another size cannot use up the armed failure.
  // The exchange reads and disarms in one atomic step: exactly one allocation is refused, even if
  // two threads allocate at once. A different type of the same size would match too, since only
  // the size is known here.
  if (size == sizeof(MpegPictureDecoder) && g_failPictureDecoder.exchange(false)) {
    ++g_refusedPictureDecoders;
    return nullptr;
  }
  // malloc(0) may return null, which the caller would take for a failed allocation, so a request
  // for 0 bytes asks for 1.
  return std::malloc(size ? size : 1);
}

namespace {

Bytes Stream(const char* name) { return ReadBytes(DecoderFixtureDir() + "/" + name); }

// Hands one sample to the pin on the calling thread, so the caller gets the HRESULT of Receive
// itself, which a source filter's worker thread would keep to itself. The time range 0 to 400000
// is one 40 ms picture. The local reference to the sample is dropped after Receive; whoever still
// wants the sample by then needs a reference of its own.
HRESULT ReceiveBytes(IPin* pin, const Bytes& bytes, bool timed) {
  IMemInputPin* input = nullptr;
  HRESULT hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return hr;
  StandaloneSample* sample = new StandaloneSample(bytes);
  if (timed) sample->SetTimes(0, 400000, true, true);
  hr = input->Receive(sample);
  sample->Release();
  input->Release();
  return hr;
}

// The second sample after a refused picture decoder makes a new parser and decodes the stream
// from its start: the pictures are the engine's, none lost to the failure.
TEST(VideoDecoderRecovery, AParserWithoutPictureDecoderFailsTheSampleAndTheNextRetries) {
  const Bytes es = Stream("wide_a.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.period = 400000;
  // The script is empty because this test feeds the input pin itself through ReceiveBytes.
  DecoderGraph g(MakeMpeg2InputType(spec), {}, {SubtypeOnly("NV12")});
  // Without this the idle source could end the stream before the test has pushed its samples. The
  // end comes from the explicit EndOfStream call further down.
  g.source->SetEndOfStream(false);
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  IPin* in = g.decoder->GetPin(0);

  g_refusedPictureDecoders = 0;
  // Armed only once the graph is connected and running, so that nothing allocated in those steps
  // can consume the single refusal.
  g_failPictureDecoder = true;
  EXPECT_EQ(ReceiveBytes(in, es, true), VFW_E_RUNTIME_ERROR);
  // Disarmed by hand in case no matching allocation took place; otherwise the failure would spill
  // over into the second Receive.
  g_failPictureDecoder = false;
  // Ties the error code to the refused allocation: a Receive that failed for some other reason
  // would leave the count at 0.
  EXPECT_EQ(g_refusedPictureDecoders.load(), 1);
  EXPECT_TRUE(g.sink->Samples().empty());

  // The whole stream is sent again, from its first byte and with the same times, so the decoder
  // gets everything it needs to start over.
  EXPECT_EQ(ReceiveBytes(in, es, true), S_OK);
  EXPECT_EQ(in->EndOfStream(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  EXPECT_EQ(g_refusedPictureDecoders.load(), 1);
  const std::vector<EnginePicture> engine = EnginePictures(es, kLayoutNv12, 1);
  const std::vector<ReceivedSample> got = g.sink->Samples();
  // The sizes must agree before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(got.size(), engine.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].data, engine[i].bytes) << i;
}

// An allocator whose first buffer carries a type with no video format block, as a downstream
// filter that changes the type dynamically might attach.
class TypeAttachingAllocator : public CUnknown, public IMemAllocator {
 public:
  // Takes its own reference to the inner allocator, given back in the destructor, so the caller
  // may release its pointer right after construction. FORMAT_None together with an NV12 subtype
  // makes a type that names a pixel format but has no size, rectangle or period to read.
  explicit TypeAttachingAllocator(IMemAllocator* inner) : CUnknown(L"Type attaching allocator", nullptr), m_inner(inner) {
    m_inner->AddRef();
    m_type.InitMediaType();
    m_type.majortype = MEDIATYPE_Video;
    m_type.subtype = FourccSubtype("NV12");
    m_type.formattype = FORMAT_None;
  }
  ~TypeAttachingAllocator() override { m_inner->Release(); }
  // Supplies the IUnknown methods that IMemAllocator requires and sends them to the reference
  // counting of CUnknown.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    return m_inner->SetProperties(request, actual);
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
  STDMETHODIMP Commit() override { return m_inner->Commit(); }
  STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    const HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
    // A media type attached to a buffer is how DirectShow announces a format change in mid-stream.
    // The counter moves only when GetBuffer succeeded, so a failed call does not waste the one
    // attachment; later buffers go out as the inner allocator gave them.
    if (SUCCEEDED(hr) && InterlockedIncrement(&m_calls) == 1) (*sample)->SetMediaType(&m_type);
    return hr;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

 private:
  IMemAllocator* m_inner;
  CMediaType m_type;
  volatile LONG m_calls = 0;
};

class TypeAttachingPin : public RecordingSinkPin {
 public:
  using RecordingSinkPin::RecordingSinkPin;
  // Called while the output pin negotiates an allocator. The base class supplies the real one and
  // the wrapper goes out in its place. A CUnknown object starts with a count of 0, so the
  // NonDelegatingQueryInterface call gives the caller the first and only reference, and releasing
  // that one destroys the wrapper.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
    CheckPointer(allocator, E_POINTER);
    IMemAllocator* inner = nullptr;
    HRESULT hr = CRenderedInputPin::GetAllocator(&inner);
    if (FAILED(hr)) return hr;
    TypeAttachingAllocator* attaching = new TypeAttachingAllocator(inner);
    inner->Release();
    return attaching->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  }
};

class TypeAttachingSink : public RecordingSinkFilter {
 public:
  TypeAttachingSink() : RecordingSinkFilter({SubtypeOnly("NV12")}) {
    HRESULT hr = S_OK;
    // The base constructor has already made its usual pin; this one takes its place, so a
    // connection to the sink negotiates with the wrapping allocator.
    ReplacePin(new TypeAttachingPin(this, Lock(), &hr));
  }
};

TEST(VideoDecoderRecovery, AnOutputTypeWithoutVideoFormatAbortsWithEUnexpected) {
  const Bytes es = Stream("wide_a.m2v");
  ASSERT_FALSE(es.empty());
  InputTypeSpec spec;
  spec.period = 400000;
  DecoderGraph g(MakeMpeg2InputType(spec), RandomPieces(es, 2, 20000), {SubtypeOnly("NV12")});
  // DecoderGraph has already put its own sink into the platform graph. It is taken out and
  // released before the pointer is overwritten, and the new sink gets one reference in exchange,
  // so the ownership of g.sink stays as it was.
  g.platform.graph->RemoveFilter(g.sink);
  g.sink->Release();
  g.sink = new TypeAttachingSink();
  g.sink->AddRef();
  g.platform.graph->AddFilter(g.sink, L"Sink");
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  long code = 0;
  LONG_PTR first = 0, second = 0;
  // Reads the events by hand because the HRESULT that travels with EC_ERRORABORT is wanted, not
  // just the event code. With 200 waits of up to 100 ms the loop gives up after about 20 s without
  // events.
  for (int i = 0; i < 200 && code != EC_ERRORABORT && code != EC_COMPLETE; ++i) {
    if (g.platform.events->GetEvent(&code, &first, &second, 100) == S_OK) {
      // The parameters of the final event are kept, since they are checked below and freed after
      // that.
      if (code != EC_ERRORABORT && code != EC_COMPLETE) g.platform.events->FreeEventParams(code, first, second);
    } else {
      // After a timeout the code is set back to 0, so that no leftover value can end the loop.
      code = 0;
    }
  }
  ASSERT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(first), E_UNEXPECTED);
  g.platform.events->FreeEventParams(code, first, second);
  EXPECT_TRUE(g.sink->Samples().empty()) << "no picture leaves with a type it cannot describe";
}

// A stand-in for the filter graph that offers IGraphConfig (or not) and records Reconnect.
class ReconnectRecorder : public IFilterGraph, public IGraphConfig {
 public:
  explicit ReconnectRecorder(bool offersConfig) : m_offersConfig(offersConfig) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Both base interfaces derive from IUnknown, so IUnknown is always answered through the
    // IFilterGraph side: COM expects one object to give the same IUnknown pointer each time.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IGraphConfig && m_offersConfig) {
      *ppv = static_cast<IGraphConfig*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count is kept but deletes nothing, because the recorder is a local variable of the test.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // This is the IFilterGraph overload with one parameter. It is not counted, so a decoder that
  // went this way would leave calls at 0.
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  STDMETHODIMP Reconnect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type, IBaseFilter* filter,
                         HANDLE abortEvent, DWORD flags) override {
    ++calls;
    lastOutput = output;
    lastInput = input;
    lastType = type;
    lastFilter = filter;
    lastAbortEvent = abortEvent;
    lastFlags = flags;
    return answer;
  }
  STDMETHODIMP Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }

  int calls = 0;
  IPin* lastOutput = nullptr;
  // The pointers expected to arrive as null start as the invalid address 1, so finding null later
  // proves that the call passed it. They are compared and must not be dereferenced.
  IPin* lastInput = reinterpret_cast<IPin*>(1);
  const AM_MEDIA_TYPE* lastType = reinterpret_cast<const AM_MEDIA_TYPE*>(1);
  IBaseFilter* lastFilter = reinterpret_cast<IBaseFilter*>(1);
  HANDLE lastAbortEvent = reinterpret_cast<HANDLE>(1);
  DWORD lastFlags = 0;
  HRESULT answer = S_OK;

 private:
  bool m_offersConfig;
  ULONG m_refs = 1;
};

// The decoder's pins connected directly (no platform graph), then the decoder joined to a
// recorder standing in for its graph.
struct DirectChain {
  DirectChain() {
    InputTypeSpec spec;
    spec.period = 400000;
    source = new PushSourceFilter({MakeMpeg2InputType(spec)}, {});
    source->AddRef();
    HRESULT hr = S_OK;
    decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    sink = new RecordingSinkFilter({SubtypeOnly("NV12"), SubtypeOnly("YUY2")});
    sink->AddRef();
  }
  ~DirectChain() {
    // Comes first: the recorder is declared after the chain in the test and is therefore destroyed
    // before it, and the decoder must not hold on to that pointer while the pins are taken apart.
    decoder->JoinFilterGraph(nullptr, nullptr);
    // Some cases leave the output unconnected. ConnectedTo returns a counted pointer, hence the
    // Release, and both ends are disconnected because Disconnect changes only the pin it is called
    // on.
    if (IPin* peer = nullptr; decoder->GetPin(1)->ConnectedTo(&peer) == S_OK) {
      peer->Release();
      decoder->GetPin(1)->Disconnect();
      sink->GetPin(0)->Disconnect();
    }
    source->GetPin(0)->Disconnect();
    decoder->GetPin(0)->Disconnect();
    sink->Release();
    decoder->Release();
    source->Release();
  }
  HRESULT ConnectInput() { return source->GetPin(0)->Connect(decoder->GetPin(0), nullptr); }
  HRESULT ConnectOutput() { return decoder->GetPin(1)->Connect(sink->GetPin(0), nullptr); }

  PushSourceFilter* source;
  VideoDecoderFilter* decoder;
  RecordingSinkFilter* sink;
};

// Stands for the filter's current flags in the table below.
constexpr DWORD kKeepFlags = 0xFFFFFFFFu;

TEST(VideoDecoderRecovery, ChangedAccelerationFlagsReconnectVideoOut) {
  struct Case {
    bool offersConfig;
    bool connectOutput;
    DWORD flags;
    HRESULT answer;
    HRESULT expected;
    int calls;
  };
  const Case cases[] = {
      {true, true, 0x0E, S_OK, S_OK, 1},
      {true, true, 0x0E, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, 1},  // its result returned
      {true, true, kKeepFlags, S_OK, S_OK, 0},  // the flags the filter has: nothing to do
      {true, false, 0x0E, S_OK, S_OK, 0},     // "Video Out" unconnected
      {false, true, 0x0E, S_OK, E_UNEXPECTED, 0},  // a graph without IGraphConfig
  };
  int n = 0;
  for (const Case& c : cases) {
    DirectChain chain;
    // Connections are made before the recorder joins, so its call count covers nothing but what
    // SetDxvaFlags causes.
    ASSERT_EQ(chain.ConnectInput(), S_OK) << n;
    if (c.connectOutput) ASSERT_EQ(chain.ConnectOutput(), S_OK) << n;
    ReconnectRecorder graph(c.offersConfig);
    graph.answer = c.answer;
    ASSERT_EQ(chain.decoder->JoinFilterGraph(&graph, L"Video Decoder"), S_OK) << n;
    DWORD before = 0;
    ASSERT_EQ(chain.decoder->GetDxvaFlags(&before), S_OK);
    // If the filter started with 0x0E, the cases that expect a reconnection would silently test
    // the unchanged path.
    ASSERT_NE(before, 0x0Eu);
    // The starting flags can only be read from a live filter, so the table's marker is replaced
    // here.
    const DWORD flags = c.flags == kKeepFlags ? before : c.flags;
    EXPECT_EQ(chain.decoder->SetDxvaFlags(&flags), c.expected) << n;
    DWORD after = 0;
    EXPECT_EQ(chain.decoder->GetDxvaFlags(&after), S_OK);
    EXPECT_EQ(after, flags) << n << ": the flags are kept whatever the reconnection gives";
    EXPECT_EQ(graph.calls, c.calls) << n;
    if (graph.calls) {
      EXPECT_EQ(graph.lastOutput, chain.decoder->GetPin(1)) << n;
      EXPECT_EQ(graph.lastInput, nullptr) << n;
      EXPECT_EQ(graph.lastType, nullptr) << n;
      EXPECT_EQ(graph.lastFilter, nullptr) << n;
      EXPECT_EQ(graph.lastAbortEvent, nullptr) << n;
      EXPECT_EQ(graph.lastFlags, static_cast<DWORD>(AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT)) << n;
    }
    EXPECT_EQ(chain.decoder->SetDxvaFlags(nullptr), E_POINTER) << n;
    ++n;
  }
}

}  // namespace
