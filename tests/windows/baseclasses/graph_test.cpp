// Our base classes inside a graph built by the platform's filter graph manager: a push source
// connected to a recording renderer, run to the end twice.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>


#include "include/com/guids.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"

namespace {

// Streams a fixed script of samples from a source filter to a sink filter and compares what the
// sink recorded with the script. Each test calls Build to put both filters into the fixture's
// graph; those that stream then connect the pins, run, and wait for a graph event before reading
// the recording. The type lists given to Build decide whether the pins connect and whether a type
// change in mid-stream is taken. Other tests cover a connection that must fail and the
// enumerators.
CMediaType VideoType(const char (&fourcc)[5]) {
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = FourccSubtype(fourcc);
  type.formattype = FORMAT_None;
  return type;
}

// Sample 10 alone can carry a type change; with nullptr no sample does. Callers pass the address
// of a local, which has to outlive the run.
std::vector<ScriptedSample> Script(const AM_MEDIA_TYPE* typeChange) {
  std::vector<ScriptedSample> script;
  for (int i = 0; i < 24; ++i) {
    ScriptedSample s;
    // Sizes grow from 100 to 951 bytes and fill values from 1 to 162, different for each sample,
    // so a lost, swapped or truncated one shows up in the data.
    s.data.assign(100 + 37 * i, static_cast<BYTE>(i * 7 + 1));
    s.hasStart = i % 5 != 4;        // every fifth sample carries no time
    s.hasStop = s.hasStart && i % 3 != 0;  // some carry only a start time
    // 400000 units of 100 ns make 40 ms per sample. The times are filled in even where the flags
    // above mark them as absent.
    s.start = 400000LL * i;
    s.stop = s.start + 400000;
    s.syncPoint = i % 4 == 0;
    s.discontinuity = i == 0 || i == 13;
    s.preroll = i < 2;
    if (i == 10) s.newType = typeChange;
    script.push_back(s);
  }
  return script;
}

class GraphTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // COM has to be initialised before the graph is created. The three interface pointers are
    // borrowed from platform_ and not released separately.
    platform_ = new PlatformGraph();
    graph_ = platform_->graph;
    control_ = platform_->control;
    events_ = platform_->events;
    ASSERT_NE(graph_, nullptr);
  }
  void TearDown() override {
    // The graph goes first, while the fixture's own references still hold both filters, and COM is
    // closed last. The null checks cover a test that ended before Build.
    delete platform_;
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    CoUninitialize();
  }

  void Build(std::vector<CMediaType> offered, std::vector<ScriptedSample> script,
             std::vector<CMediaType> accepted) {
    source_ = new PushSourceFilter(std::move(offered), std::move(script));
    source_->AddRef();
    sink_ = new RecordingSinkFilter(std::move(accepted));
    sink_->AddRef();
    ASSERT_EQ(graph_->AddFilter(source_, L"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_, L"Sink"), S_OK);
  }

  long RunToCompletion() {
    // Run may return S_FALSE while the graph is still changing state, so any success code will do.
    EXPECT_TRUE(SUCCEEDED(control_->Run()));
    return WaitForGraphEnd(events_);
  }

  PlatformGraph* platform_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  PushSourceFilter* source_ = nullptr;
  RecordingSinkFilter* sink_ = nullptr;
};

void ExpectReceivedAsScripted(const std::vector<ReceivedSample>& got,
                              const std::vector<ScriptedSample>& script) {
  // A size mismatch returns from this helper at once, so got[i] below cannot index past the end.
  ASSERT_EQ(got.size(), script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE(i);
    const ScriptedSample& want = script[i];
    EXPECT_EQ(got[i].data, want.data);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_TIMEVALID) != 0, want.hasStart);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_STOPVALID) != 0, want.hasStart && want.hasStop);
    // A time is compared only where the script marks it valid: sample 4 has neither, sample 3 only
    // a start, sample 1 both.
    if (want.hasStart) {
      EXPECT_EQ(got[i].start, want.start);
    }
    if (want.hasStart && want.hasStop) {
      EXPECT_EQ(got[i].stop, want.stop);
    }
    EXPECT_EQ((got[i].flags & AM_SAMPLE_SPLICEPOINT) != 0, want.syncPoint);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, want.discontinuity);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_PREROLL) != 0, want.preroll);
    EXPECT_EQ(got[i].typeChanged, want.newType != nullptr);
    if (want.newType) {
      EXPECT_EQ(got[i].newSubtype, want.newType->subtype);
    }
  }
}

TEST_F(GraphTest, SourceToSinkRunsToTheEndTwice) {
  // The source does not offer NV12, but the sink accepts it, so the change at sample 10 goes
  // through in mid-stream.
  const CMediaType changed = VideoType("NV12");
  const std::vector<ScriptedSample> script = Script(&changed);
  Build({VideoType("YV12"), VideoType("YUY2")}, script, {VideoType("YUY2"), VideoType("NV12")});

  IPin* out = source_->Pin();
  IPin* in = sink_->Pin();
  // The graph negotiates: the sink refuses YV12, so the source's second type is taken.
  ASSERT_EQ(graph_->Connect(out, in), S_OK);
  AM_MEDIA_TYPE connected;
  ASSERT_EQ(in->ConnectionMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, FourccSubtype("YUY2"));
  // ConnectionMediaType fills in a copy whose format block belongs to the caller.
  FreeMediaType(connected);
  IPin* peer = nullptr;
  ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, in);
  peer->Release();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Without clearing, the second pass would find 48 samples instead of 24.
    sink_->Clear();
    EXPECT_EQ(control_->Pause(), S_OK);
    OAFilterState state;
    // Waits up to 1000 ms for the transition; S_OK means that the state has been reached.
    EXPECT_EQ(control_->GetState(1000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
    EXPECT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(control_->GetState(1000, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(source_->Pin()->lastDeliveryResult, S_OK);
    ExpectReceivedAsScripted(sink_->Samples(), script);
    EXPECT_EQ(sink_->EndOfStreamCount(), 1);
  }

  // Disconnection is refused while running and allowed when stopped.
  EXPECT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(control_->Stop(), S_OK);
  // The graph's Disconnect breaks one side only, so each pin needs its own call.
  EXPECT_EQ(graph_->Disconnect(out), S_OK);
  EXPECT_EQ(graph_->Disconnect(in), S_OK);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphTest, RefusedTypeChangeAbortsTheStream) {
  const CMediaType refused = VideoType("UYVY");
  std::vector<ScriptedSample> script = Script(&refused);
  Build({VideoType("YUY2")}, script, {VideoType("YUY2")});
  ASSERT_EQ(graph_->Connect(source_->Pin(), sink_->Pin()), S_OK);
  EXPECT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEvent(events_, {EC_ERRORABORT}), EC_ERRORABORT);
  EXPECT_EQ(control_->Stop(), S_OK);
  // The script is refused at index 10, so samples 0 to 9 are the ten recorded.
  EXPECT_EQ(sink_->Samples().size(), 10u) << "samples before the refused type arrive";
  EXPECT_EQ(source_->Pin()->lastDeliveryResult, VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(sink_->EndOfStreamCount(), 1) << "the refusing pin ends its stream";
}

TEST_F(GraphTest, NoCommonTypeMeansNoConnection) {
  Build({VideoType("YV12")}, Script(nullptr), {VideoType("NV12")});
  // ConnectDirect adds no filters in between, whereas Connect could insert a converter and hide
  // the mismatch.
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(source_->Pin(), sink_->Pin(), nullptr)));
  EXPECT_FALSE(source_->Pin()->IsConnected());
  EXPECT_FALSE(sink_->Pin()->IsConnected());
  // Nor with a type the sink takes but the source does not offer.
  CMediaType nv12 = VideoType("NV12");
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(source_->Pin(), sink_->Pin(), &nv12)))
      << "the source does not offer NV12";
}

TEST_F(GraphTest, PinsAndEnumerators) {
  Build({VideoType("YV12"), VideoType("YUY2")}, Script(nullptr), {});
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source_->EnumPins(&pins), S_OK);
  IPin* pin[2] = {};
  ULONG fetched = 0;
  // Asking for two pins from a filter with one gives S_FALSE and a count of 1, leaving pin[1]
  // null.
  EXPECT_EQ(pins->Next(2, pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  PIN_INFO info;
  ASSERT_EQ(pin[0]->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Output");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // QueryPinInfo returns the filter with a reference that the caller must release.
  info.pFilter->Release();
  pin[0]->Release();
  pins->Release();

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(source_->Pin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* got[3] = {};
  EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->subtype, FourccSubtype("YV12"));
  EXPECT_EQ(got[1]->subtype, FourccSubtype("YUY2"));
  // The enumerator allocates each structure as well as its format block; DeleteMediaType frees
  // both.
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);
  types->Release();

  IPin* found = nullptr;
  EXPECT_EQ(sink_->FindPin(L"Input", &found), S_OK);
  found->Release();
  EXPECT_EQ(sink_->FindPin(L"Nothing", &found), VFW_E_NOT_FOUND);
  FILTER_INFO filterInfo;
  ASSERT_EQ(sink_->QueryFilterInfo(&filterInfo), S_OK);
  // This is the name Build passed to AddFilter.
  EXPECT_STREQ(filterInfo.achName, L"Sink");
  ASSERT_NE(filterInfo.pGraph, nullptr);
  filterInfo.pGraph->Release();
}

}  // namespace
