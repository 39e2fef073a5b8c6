// A renderer that records every sample it receives (bytes, times, flags, type changes) and the
// stream events, and completes the stream to the graph.
#pragma once
#include <set>
#include <vector>

#include "baseclasses/pins.h"

struct ReceivedSample {
  std::vector<BYTE> data;
  REFERENCE_TIME start = 0, stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0, mediaStop = 0;
  DWORD flags = 0;  // AM_SAMPLE_* of the sample's properties
  bool typeChanged = false;
  GUID newSubtype = {};
  CMediaType newType;       // the attached type when typeChanged
  DWORD typeSpecificFlags = 0;  // AM_VIDEO_FLAG_* and the like, from IMediaSample2
  DWORD threadId = 0;  // the thread that delivered it
};

class RecordingSinkFilter;

class RecordingSinkPin : public CRenderedInputPin {
 public:
  RecordingSinkPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  // While connected, the same upstream pin may propose a new type (a dynamic reconnection, as a
  // video renderer takes it): the type is taken and the allocator's buffers grown to it.
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  int reconnections = 0;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // Hands out a failing allocator when the filter asks for failures.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;

 private:
  RecordingSinkFilter* m_pSink;
};

class RecordingSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  // Accepts the listed types; an empty list accepts every type.
  explicit RecordingSinkFilter(std::vector<CMediaType> accepted);
  ~RecordingSinkFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

  bool Accepts(const CMediaType& type) const;
  void Record(ReceivedSample sample);
  void CountEndOfStream();
  void CountFlush();

  // Snapshots, safe to take while streaming.
  std::vector<ReceivedSample> Samples();
  int EndOfStreamCount();
  int FlushCount();
  void Clear();
  RecordingSinkPin* Pin() { return m_pPin; }

  // Receive waits for this event before it records a sample (null: no wait).
  void SetGate(HANDLE gate) { m_gate = gate; }
  HANDLE Gate() const { return m_gate; }
  // Keeps a reference on every received sample until ReleaseHeldSamples, as a filter that
  // queues samples would.
  void SetHoldSamples(bool hold) { m_holdSamples = hold; }
  bool HoldsSamples() const { return m_holdSamples; }
  void Hold(IMediaSample* sample);
  void ReleaseHeldSamples();
  // The upstream filter's GetBuffer calls with these numbers (from 1) fail.
  void SetFailingBuffers(std::set<int> calls) { m_failingBuffers = std::move(calls); }
  const std::set<int>& FailingBuffers() const { return m_failingBuffers; }

 protected:
  // For sinks whose pin offers more than recording.
  void ReplacePin(RecordingSinkPin* pin);
  CCritSec* Lock() { return &m_lock; }

 public:

 private:
  CCritSec m_lock;
  CCritSec m_recordLock;
  std::vector<CMediaType> m_accepted;
  std::vector<ReceivedSample> m_samples;
  int m_endOfStreams = 0;
  int m_flushes = 0;
  HANDLE m_gate = nullptr;
  bool m_holdSamples = false;
  std::vector<IMediaSample*> m_held;
  std::set<int> m_failingBuffers;
  RecordingSinkPin* m_pPin;
};
