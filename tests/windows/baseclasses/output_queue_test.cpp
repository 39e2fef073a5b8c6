// COutputQueue in front of a recording sink's input pin: its own delivery thread, batches,
// end of stream and new segments queued behind the samples, flushing that discards what waits,
// and an earlier delivery failure reported to the next Receive.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <vector>

#include "baseclasses/output_queue.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/doubles/standalone_sample.h"

namespace {

// Pushes samples into a COutputQueue and checks what a connected, running sink recorded. An event
// in the sink acts as a gate: while it is closed, delivery is held there and later samples gather
// in the queue. The tests push with Receive, open the gate if they closed it, wait until the queue
// is idle and then read the recording. COM is initialised by a global environment because the
// fixture holds its graph by value, so the graph is constructed before the fixture's SetUp runs.
struct ComEnvironment : ::testing::Environment {
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// A sink pin that also notes the size of every batch it is handed.
class BatchNotingPin : public RecordingSinkPin {
 public:
  BatchNotingPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr) : RecordingSinkPin(filter, lock, phr) {}
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
    batches.push_back(count);
    return RecordingSinkPin::ReceiveMultiple(samples, count, processed);
  }
  // Filled during delivery and read without a lock, so read it only after WaitIdle.
  std::vector<long> batches;
};

class BatchNotingSink : public RecordingSinkFilter {
 public:
  BatchNotingSink() : RecordingSinkFilter({}) {
    HRESULT hr = S_OK;
    pin = new BatchNotingPin(this, Lock(), &hr);
    ReplacePin(pin);
  }
  // The same object that was given to ReplacePin, kept under its derived type so that tests can
  // reach batches; this class does not delete it.
  BatchNotingPin* pin;
};

// Both bytes hold the value, so data[0] identifies the sample later. The tests pass the new sample
// to Receive and do not release it themselves.
StandaloneSample* Sample(BYTE value, REFERENCE_TIME start) {
  StandaloneSample* s = new StandaloneSample({value, value});
  s->SetTimes(start, start + 1, true, true);
  return s;
}

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink's pin takes samples only while connected and running: a silent source feeds it.
    CMediaType type;
    type.InitMediaType();
    type.majortype = MEDIATYPE_Video;
    source_ = new PushSourceFilter({type}, {});
    source_->AddRef();
    source_->SetEndOfStream(false);
    sink_ = new BatchNotingSink;
    sink_->AddRef();
    platform_.graph->AddFilter(source_, L"Source");
    platform_.graph->AddFilter(sink_, L"Sink");
    ASSERT_EQ(platform_.graph->ConnectDirect(source_->GetPin(0), sink_->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(platform_.control->Run(), S_OK);
    // Manual reset and initially signalled: the gate stays open for every delivery until a test
    // resets it.
    gate_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    sink_->SetGate(gate_);
    HRESULT hr = S_OK;
    // FALSE, TRUE forces a delivery thread instead of asking the pin whether it can block. Batches
    // hold up to 2 samples, and the FALSE after the 2 lets a partial batch leave without waiting
    // to be filled.
    queue_ = new COutputQueue(sink_->GetPin(0), &hr, FALSE, TRUE, 2, FALSE, 32, THREAD_PRIORITY_NORMAL, false);
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override {
    // The gate opens first, since a delivery thread still held in the sink could not finish while
    // the queue is deleted. The sink lets go of the event before its handle is closed.
    SetEvent(gate_);
    delete queue_;
    platform_.control->Stop();
    sink_->SetGate(nullptr);
    CloseHandle(gate_);
    platform_.graph->RemoveFilter(source_);
    platform_.graph->RemoveFilter(sink_);
    source_->Release();
    sink_->Release();
  }
  void WaitIdle() {
    // Polls up to 500 times with 2 ms sleeps, so a stuck queue fails after about a second or
    // somewhat more.
    for (int i = 0; i < 500 && !queue_->IsIdle(); ++i) Sleep(2);
    ASSERT_TRUE(queue_->IsIdle());
  }

  PlatformGraph platform_;
  PushSourceFilter* source_ = nullptr;
  BatchNotingSink* sink_ = nullptr;
  COutputQueue* queue_ = nullptr;
  HANDLE gate_ = nullptr;
};

TEST_F(OutputQueueTest, SamplesLeaveInOrderFromTheQueueThreadWithTheEndBehindThem) {
  for (BYTE i = 0; i < 6; ++i) ASSERT_EQ(queue_->Receive(Sample(i, i * 10)), S_OK);
  // The segment and the end are queued behind the six samples, so an idle queue means both have
  // reached the pin.
  queue_->NewSegment(100, 200, 2.0);
  queue_->EOS();
  WaitIdle();
  const std::vector<ReceivedSample> got = sink_->Samples();
  ASSERT_EQ(got.size(), 6u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].data[0], i);
    EXPECT_EQ(got[i].threadId, queue_->ThreadId());
  }
  EXPECT_NE(queue_->ThreadId(), GetCurrentThreadId());
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);
  EXPECT_EQ(sink_->pin->CurrentStartTime(), 100);
  EXPECT_EQ(sink_->pin->CurrentStopTime(), 200);
  EXPECT_EQ(sink_->pin->CurrentRate(), 2.0);
}

TEST_F(OutputQueueTest, WaitingSamplesLeaveInBatchesOfAtMostTheBatchSize) {
  ResetEvent(gate_);
  for (BYTE i = 0; i < 7; ++i) ASSERT_EQ(queue_->Receive(Sample(i, i)), S_OK);
  SetEvent(gate_);
  WaitIdle();
  EXPECT_EQ(sink_->Samples().size(), 7u);
  long total = 0, largest = 0;
  // The exact split depends on timing: 1, 2, 2, 2 and 2, 2, 2, 1 are both valid. Only the sum and
  // the largest batch are checked.
  for (long b : sink_->pin->batches) total += b, largest = std::max(largest, b);
  EXPECT_EQ(total, 7);
  EXPECT_EQ(largest, 2) << "queued samples gather into batches of 2";
}

TEST_F(OutputQueueTest, FlushDiscardsWhatWaitsAndTheQueueGoesOnAfterwards) {
  ResetEvent(gate_);
  ASSERT_EQ(queue_->Receive(Sample(1, 0)), S_OK);
  Sleep(50);  // the first is on its way, held in the sink
  for (BYTE i = 2; i < 6; ++i) ASSERT_EQ(queue_->Receive(Sample(i, i)), S_OK);
  // Flushing starts while the gate is still closed, so samples 2 to 5 are discarded rather than
  // delivered. The gate then opens before EndFlush to let the held delivery return.
  queue_->BeginFlush();
  EXPECT_EQ(queue_->Receive(Sample(9, 9)), S_FALSE) << "refused while flushing";
  SetEvent(gate_);
  queue_->EndFlush();
  EXPECT_EQ(sink_->FlushCount(), 1);
  ASSERT_EQ(queue_->Receive(Sample(7, 7)), S_OK);
  WaitIdle();
  const std::vector<ReceivedSample> got = sink_->Samples();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got.back().data[0], 7);
  // Sample 1 may or may not be recorded, depending on how far it got, so the result is either 1, 7
  // or just 7.
  EXPECT_LE(got.size(), 2u) << "the samples waiting at the flush were discarded";
}

TEST_F(OutputQueueTest, ADownstreamFailureIsReportedToTheNextReceive) {
  ASSERT_EQ(sink_->Stop(), S_OK);  // the sink alone stops: it now refuses samples
  // S_OK only says that the sample was queued; the refusal happens later on the queue's thread,
  // and WaitIdle makes sure it has happened before the next Receive.
  ASSERT_EQ(queue_->Receive(Sample(1, 0)), S_OK);
  WaitIdle();
  EXPECT_EQ(queue_->Receive(Sample(2, 1)), VFW_E_WRONG_STATE);
  queue_->BeginFlush();
  queue_->EndFlush();  // forgets the failure
  ASSERT_EQ(sink_->Run(0), S_OK);
  EXPECT_EQ(queue_->Receive(Sample(3, 2)), S_OK);
}

}  // namespace
