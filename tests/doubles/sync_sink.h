// A recording sink whose input pin answers IMuxInputSync as a Multiplexer input would, with a
// scripted common start and video skip, recording what the encoder tells it.
#pragma once
#include <vector>

#include "include/com/mux_interfaces.h"
#include "tests/doubles/recording_sink.h"

class SyncRecordingSink;

class SyncRecordingPin : public RecordingSinkPin, public IMuxInputSync {
 public:
  SyncRecordingPin(SyncRecordingSink* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP ReportStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP GetStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP MapTime(REFERENCE_TIME*) override { return S_OK; }
  STDMETHODIMP AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) override;
  STDMETHODIMP SetLastTime(REFERENCE_TIME time) override;
  STDMETHODIMP GetLastTime(REFERENCE_TIME* time) override;
  STDMETHODIMP SetFramedInput(BOOL framed) override;

  // As a Multiplexer input: samples are taken in every filter state, and stopping does not
  // decommit the upstream allocator.
  HRESULT CheckStreaming() override;
  HRESULT Inactive() override;

 private:
  SyncRecordingSink* m_pSyncSink;
};

class SyncRecordingSink : public RecordingSinkFilter {
 public:
  // commonStart: the start the rendezvous answers; lastTime: what GetLastTime reports (the time
  // the video skipped).
  SyncRecordingSink(std::vector<CMediaType> accepted, REFERENCE_TIME commonStart);

  REFERENCE_TIME commonStart;
  REFERENCE_TIME lastTime = 0;
  size_t lastTimeFromPair = 0;  // GetLastTime answers 0 until this many time pairs have come
  REFERENCE_TIME reportedStart = -1;
  bool framed = false;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> pairs;
};
