// The input pin bases through the filter's states, driven call by call: end of stream and
// completion while paused and running, flushing, stopping, refused type changes, samples that
// offer only IMediaSample, and filters that could not make all their pins. The events go to a
// graph stand-in that records them in order.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <vector>

#include "baseclasses/allocator.h"
#include "include/com/guids.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/doubles/standalone_sample.h"

namespace {

// Enough of a filter graph to join: its event sink keeps every event.
class EventRecordingGraph : public IFilterGraph, public IMediaEventSink {
 public:
  struct Event {
    long code;
    LONG_PTR param1, param2;
  };
  std::vector<Event> events;

  int Count(long code) const {
    int n = 0;
    for (const Event& e : events) n += e.code == code;
    return n;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IMediaEventSink) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Lives on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
    events.push_back({code, param1, param2});
    return S_OK;
  }
};

// Counts the references a media type's pUnk holds.
class CountedUnknown : public IUnknown {
 public:
  LONG refs = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

CMediaType VideoType(const char (&fourcc)[5]) {
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = FourccSubtype(fourcc);
  type.formattype = FORMAT_None;
  return type;
}

StandaloneSample* PlainSample(REFERENCE_TIME start) {
  StandaloneSample* sample = new StandaloneSample(std::vector<BYTE>(64, 0x5A));
  sample->SetTimes(start, start + 400000, true, true);
  return sample;
}

// A renderer whose pin count names pins it could not make (as after an out-of-memory).
class SinkWithMissingPins : public RecordingSinkFilter {
 public:
  SinkWithMissingPins() : RecordingSinkFilter({}) {}
  int GetPinCount() override { return 3; }
};

class PinStates : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    Make(new RecordingSinkFilter(Accepted()));
  }
  // What the sink takes; every type unless a fixture says otherwise.
  virtual std::vector<CMediaType> Accepted() { return {}; }
  void TearDown() override {
    if (sink_) {
      sink_->Stop();
      sink_->JoinFilterGraph(nullptr, nullptr);
      sink_->Release();
    }
    if (allocator_) {
      allocator_->Decommit();
      allocator_->Release();
    }
    source_->Release();
    CoUninitialize();
  }

  // The sink in the stand-in graph, its pin connected from the push source's pin with `type`
  // and given a committed allocator, as an upstream output pin would leave it.
  void Make(RecordingSinkFilter* sink, const CMediaType& type = VideoType("YUY2")) {
    if (source_ == nullptr) {
      source_ = new PushSourceFilter({type}, {});
      source_->AddRef();
    }
    sink_ = sink;
    sink_->AddRef();
    ASSERT_EQ(sink_->JoinFilterGraph(&graph_, L"Sink"), S_OK);
    ASSERT_EQ(sink_->Pin()->ReceiveConnection(source_->Pin(), &type), S_OK);
    ASSERT_EQ(sink_->Pin()->GetAllocator(&allocator_), S_OK);
    ALLOCATOR_PROPERTIES wanted = {4, 256, 1, 0}, actual;
    ASSERT_EQ(allocator_->SetProperties(&wanted, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    ASSERT_EQ(sink_->Pin()->NotifyAllocator(allocator_, FALSE), S_OK);
  }

  HRESULT Receive(StandaloneSample* sample) {
    HRESULT hr = sink_->Pin()->Receive(sample);
    sample->Release();
    return hr;
  }

  EventRecordingGraph graph_;
  PushSourceFilter* source_ = nullptr;
  RecordingSinkFilter* sink_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

TEST_F(PinStates, EndOfStreamCompletesOnlyOnceRunning) {
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(sink_->Pin()->EndOfStream(), S_OK);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 0) << "paused: the end is kept for the run";
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(graph_.Count(EC_COMPLETE), 1);
  EXPECT_EQ(graph_.events.back().param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink_)));

  // A new run starts without the old end; an end while running completes at once, once.
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(sink_->Run(0), S_OK);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 1);
  EXPECT_EQ(sink_->Pin()->EndOfStream(), S_OK);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 2);
  EXPECT_EQ(sink_->EndOfStreamCount(), 2);
}

TEST_F(PinStates, FlushingRefusesSamplesAndTheEndOfStream) {
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(Receive(PlainSample(0)), S_OK);
  ASSERT_EQ(sink_->Pin()->BeginFlush(), S_OK);
  EXPECT_EQ(Receive(PlainSample(400000)), S_FALSE);
  EXPECT_EQ(sink_->Pin()->EndOfStream(), S_FALSE);
  EXPECT_EQ(sink_->Samples().size(), 1u);
  EXPECT_EQ(sink_->EndOfStreamCount(), 0);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 0);
  ASSERT_EQ(sink_->Pin()->EndFlush(), S_OK);
  EXPECT_EQ(Receive(PlainSample(800000)), S_OK);
  EXPECT_EQ(sink_->Samples().size(), 2u);
}

TEST_F(PinStates, StopMakesTheConnectedPinsInactive) {
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(sink_->Stop(), S_OK);
  // The inactive input pin decommits its allocator: an upstream GetBuffer fails at once.
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(Receive(PlainSample(0)), VFW_E_WRONG_STATE);
}

class PinStatesTakingYuy2Only : public PinStates {
 protected:
  std::vector<CMediaType> Accepted() override { return {VideoType("YUY2")}; }
};

TEST_F(PinStatesTakingYuy2Only, RefusedTypeChangeEndsTheStreamThenFailsTheRest) {
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(Receive(PlainSample(0)), S_OK);
  StandaloneSample* refused = PlainSample(400000);
  CMediaType uyvy = VideoType("UYVY");
  ASSERT_EQ(refused->SetMediaType(&uyvy), S_OK);
  EXPECT_EQ(Receive(refused), VFW_E_INVALIDMEDIATYPE);
  // The stream ends downstream first (a running renderer completes), then the graph is told.
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);
  ASSERT_EQ(graph_.events.size(), 2u);
  EXPECT_EQ(graph_.events[0].code, EC_COMPLETE);
  EXPECT_EQ(graph_.events[1].code, EC_ERRORABORT);
  EXPECT_EQ(graph_.events[1].param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(Receive(PlainSample(800000)), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(sink_->Samples().size(), 1u);
  // Stopping clears the error: the next run takes samples again.
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  ASSERT_EQ(sink_->Run(0), S_OK);
  EXPECT_EQ(Receive(PlainSample(0)), S_OK);
}

TEST_F(PinStates, PlainSampleTypeChangeIsSeenAndItsCopyFreed) {
  CountedUnknown counter;
  CMediaType uyvy = VideoType("UYVY");
  uyvy.pUnk = &counter;  // each copy of the type holds a reference
  counter.AddRef();      // the one uyvy itself gives back when it goes
  StandaloneSample* changed = PlainSample(0);
  ASSERT_EQ(changed->SetMediaType(&uyvy), S_OK);
  const LONG before = counter.refs;
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(Receive(changed), S_OK);
  ASSERT_EQ(Receive(PlainSample(400000)), S_OK);
  const std::vector<ReceivedSample> got = sink_->Samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].typeChanged);
  EXPECT_EQ(got[0].newSubtype, FourccSubtype("UYVY"));
  EXPECT_FALSE(got[1].typeChanged);
  // The sample is gone; what is left is the pin's own connection type, which the sink took.
  ASSERT_EQ(sink_->Pin()->CurrentMediaType().pUnk, &counter);
  EXPECT_EQ(counter.refs, before - 1 + 1) << "the copy the sample handed out is freed";
  // The counter goes with this test: nothing may hold it afterwards.
  CMediaType yuy2 = VideoType("YUY2");
  ASSERT_EQ(sink_->Pin()->SetMediaType(&yuy2), S_OK);
}

TEST(FilterPins, PinsTheFilterCouldNotMakeAreSkipped) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  SinkWithMissingPins* sink = new SinkWithMissingPins();
  sink->AddRef();
  IEnumPins* pins = nullptr;
  ASSERT_EQ(sink->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 9;
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], static_cast<IPin*>(sink->Pin()));
  got[0]->Release();
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  pins->Release();
  IPin* found = nullptr;
  EXPECT_EQ(sink->FindPin(L"Input", &found), S_OK);
  found->Release();
  EXPECT_EQ(sink->FindPin(L"Output", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(sink->Run(0), S_OK);
  EXPECT_EQ(sink->Pin()->ReceiveCanBlock(), S_OK);
  EXPECT_EQ(sink->Stop(), S_OK);
  sink->Release();
  CoUninitialize();
}

}  // namespace
