// The Multiplexer's input pins, "Audio In" (stream 0) and "Video In" (stream 1): they describe
// their format to the engine, queue every sample for the worker in any filter state, and offer
// IMuxInputSync, whose state lives in the filter and is shared by both pins.
#pragma once
#include "baseclasses/pins.h"
#include "filters/multiplexer/engine/mux_types.h"
#include "include/com/mux_interfaces.h"

class MultiplexerFilter;

class MuxInputPin : public CBaseInputPin, public IMuxInputSync {
 public:
  MuxInputPin(MultiplexerFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, uint32_t stream);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckStreaming() override;

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IMuxInputSync
  STDMETHODIMP ReportStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP GetStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP MapTime(REFERENCE_TIME* time) override;
  STDMETHODIMP AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) override;
  STDMETHODIMP SetLastTime(REFERENCE_TIME time) override;
  STDMETHODIMP GetLastTime(REFERENCE_TIME* time) override;
  STDMETHODIMP SetFramedInput(BOOL framed) override;

  uint32_t Stream() const { return m_stream; }
  bool IsFramed() const { return m_framed != 0; }
  const MuxVideoInfo& VideoInfo() const { return m_videoInfo; }
  const MuxAudioInfo& AudioInfo() const { return m_audioInfo; }

 private:
  MultiplexerFilter* m_pMux;
  const uint32_t m_stream;
  CCritSec m_receiveLock;
  bool m_firstSampleSeen = false;
  volatile LONG m_framed = 0;
  MuxVideoInfo m_videoInfo = {};
  MuxAudioInfo m_audioInfo = {};
};
