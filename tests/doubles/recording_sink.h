// A renderer that records every sample it receives (bytes, times, flags, type changes) and the
// stream events, and completes the stream to the graph.
#pragma once
#include <vector>

#include "baseclasses/pins.h"

struct ReceivedSample {
  std::vector<BYTE> data;
  REFERENCE_TIME start = 0, stop = 0;
  DWORD flags = 0;  // AM_SAMPLE_* of the sample's properties
  bool typeChanged = false;
  GUID newSubtype = {};
};

class RecordingSinkFilter;

class RecordingSinkPin : public CRenderedInputPin {
 public:
  RecordingSinkPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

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

 private:
  CCritSec m_lock;
  CCritSec m_recordLock;
  std::vector<CMediaType> m_accepted;
  std::vector<ReceivedSample> m_samples;
  int m_endOfStreams = 0;
  int m_flushes = 0;
  RecordingSinkPin* m_pPin;
};
