// A source filter that pushes scripted samples from memory through one output pin, on a worker
// thread started when the filter pauses, then ends the stream.
#pragma once
#include <vector>

#include "tests/doubles/pushing_output_pin.h"

struct ScriptedSample {
  std::vector<BYTE> data;
  REFERENCE_TIME start = 0, stop = 0;
  bool hasStart = false, hasStop = false;
  bool syncPoint = false, discontinuity = false, preroll = false;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0, mediaStop = 0;
  const AM_MEDIA_TYPE* newType = nullptr;  // attached to the sample when set
  DWORD typeSpecificFlags = 0;  // AM_VIDEO_FLAG_* and the like, through IMediaSample2
  // The stream is flushed (BeginFlush, EndFlush downstream) before this sample, as after a seek.
  bool flushBefore = false;
};

class PushSourceFilter;

class PushSourcePin : public PushingOutputPin {
 public:
  PushSourcePin(PushSourceFilter* filter, CCritSec* lock, HRESULT* phr);
  ~PushSourcePin() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  void PushAll() override;

  PushSourceFilter* m_pSource;
};

class PushSourceFilter : public CBaseFilter {
 public:
  PushSourceFilter(std::vector<CMediaType> offered, std::vector<ScriptedSample> script);
  ~PushSourceFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

  const std::vector<CMediaType>& Offered() const { return m_offered; }
  const std::vector<ScriptedSample>& Script() const { return m_script; }
  PushSourcePin* Pin() { return m_pPin; }
  // Whether the source ends its stream after the script (a live source may not).
  void SetEndOfStream(bool send) { m_sendEndOfStream = send; }
  // The worker waits for this event before its first sample (null: no wait), so a test can
  // prepare the filters downstream once they are paused.
  void SetStartGate(HANDLE gate) { m_startGate = gate; }
  HANDLE StartGate() const { return m_startGate; }
  bool SendsEndOfStream() const { return m_sendEndOfStream; }

 private:
  CCritSec m_lock;
  std::vector<CMediaType> m_offered;
  std::vector<ScriptedSample> m_script;
  bool m_sendEndOfStream = true;
  HANDLE m_startGate = nullptr;
  PushSourcePin* m_pPin;
};
