/*
 * Takes in one stream, audio for stream 0 and video for stream 1, and passes its samples, type and
 * timing to the filter, which does the queueing. Receive, EndOfStream and Inactive run under
 * m_receiveLock, while the two flush calls take m_pLock. The IMuxInputSync methods mostly forward
 * to the filter, adding the stream number where it matters, so upstream never has to know it.
 */
#include "filters/multiplexer/mux_input_pin.h"

#include <vfwmsgs.h>

#include "filters/multiplexer/mux_format_description.h"
#include "filters/multiplexer/multiplexer_filter.h"

MuxInputPin::MuxInputPin(MultiplexerFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, uint32_t stream)
    : CBaseInputPin(L"Multiplexer input pin", filter, lock, phr, name), m_pMux(filter), m_stream(stream) {}

STDMETHODIMP MuxInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMuxInputSync) return GetInterface(static_cast<IMuxInputSync*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT MuxInputPin::CheckMediaType(const CMediaType* type) {
  CheckPointer(type, E_POINTER);
  const bool accepted = m_stream == 0 ? IsAcceptedAudioType(*type) : IsAcceptedVideoType(*type);
  return accepted ? S_OK : E_INVALIDARG;
}

HRESULT MuxInputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (IsConnected()) {
    *type = m_mt;
    return S_OK;
  }
  // Only the major type is proposed, with no subtype; CheckMediaType still decides on the full
  // type that upstream offers.
  type->InitMediaType();
  type->majortype = m_stream == 0 ? kMediaTypeAudio : kMediaTypeVideo;
  type->SetVariableSize();
  type->SetTemporalCompression(FALSE);
  return S_OK;
}

HRESULT MuxInputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  if (m_stream == 1) {
    uint32_t kind = 0;
    bool described = false;
    DescribeVideoType(*type, &kind, &m_videoInfo, &described);
    m_pMux->NoteVideoType(kind, described ? &m_videoInfo : nullptr);
  } else {
    uint32_t kind = 0;
    if (DescribeAudioType(*type, &kind, &m_audioInfo)) m_pMux->NoteAudioType(kind, &m_audioInfo);
  }
  return S_OK;
}

HRESULT MuxInputPin::CompleteConnect(IPin*) {
  m_pMux->NoteConnection(m_stream, true);
  return S_OK;
}

HRESULT MuxInputPin::BreakConnect() {
  CBaseInputPin::BreakConnect();
  m_pMux->NoteConnection(m_stream, false);
  // The framed flag belongs to the connection, so the next upstream pin has to call SetFramedInput
  // again.
  InterlockedExchange(&m_framed, 0);
  return S_OK;
}

HRESULT MuxInputPin::Active() {
  m_firstSampleSeen = false;
  return S_OK;
}

HRESULT MuxInputPin::Inactive() {
  CAutoLock lock(&m_receiveLock);
  // An unframed stream has no end of its own: it ends when the filter stops.
  if (!IsFramed()) EndOfStream();
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  return S_OK;
}

HRESULT MuxInputPin::CheckStreaming() {
  // Samples are taken in every filter state, so that a draining worker still gets them.
  if (m_bFlushing) return S_FALSE;
  // Once set, this refuses every later sample until Inactive clears the flag.
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP MuxInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Runs again for each sample until one carries a time, so untimed samples at the start do not
  // use up the first-time report.
  if (!m_firstSampleSeen) {
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
      CMediaType newType(*type);
      // CMediaType has made its own copy of the format block, so the sample's type can be freed
      // before the copy is used.
      DeleteMediaType(type);
      SetMediaType(&newType);
    }
    REFERENCE_TIME start, stop;
    // A sample with a start but no stop time also succeeds here, and only the start is used.
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      m_firstSampleSeen = true;
      m_pMux->NoteFirstSampleTime(m_stream, start);
    }
  }
  hr = m_pMux->QueueSample(sample, m_stream);
  // Only running out of memory blocks the pin; other failures go back to the caller and the next
  // sample is tried as usual.
  if (hr == E_OUTOFMEMORY) m_bRunTimeError = TRUE;
  return hr;
}

STDMETHODIMP MuxInputPin::EndOfStream() {
  CAutoLock lock(&m_receiveLock);
  m_pMux->EndStreamFromPin(m_stream);
  // Decommitting makes an upstream thread waiting in GetBuffer return with an error instead of
  // waiting for a buffer the ended stream no longer needs.
  if (m_pAllocator) m_pAllocator->Decommit();
  return S_OK;
}

STDMETHODIMP MuxInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CBasePin* output = m_pMux->GetPin(2);
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The base class goes first because it sets m_bFlushing, so new samples are refused before the
  // filter starts flushing its output.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pMux->BeginFlushOutput();
}

STDMETHODIMP MuxInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CBasePin* output = m_pMux->GetPin(2);
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse order of BeginFlush: Receive keeps answering S_FALSE until the worker has been
  // restarted. If the restart fails, the pin stays in its flushing state.
  HRESULT hr = m_pMux->RestartWorker();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP MuxInputPin::ReportStartTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  return m_pMux->ReportStartTime(m_stream, time);
}

STDMETHODIMP MuxInputPin::GetStartTime(REFERENCE_TIME* time) { return m_pMux->GetStartTime(time); }

STDMETHODIMP MuxInputPin::MapTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  m_pMux->MapTime(time);
  return S_OK;
}

STDMETHODIMP MuxInputPin::AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) {
  m_pMux->AddTimePairLocked(first, second);
  return S_OK;
}

STDMETHODIMP MuxInputPin::SetLastTime(REFERENCE_TIME time) { return m_pMux->SetLastTime(time); }

STDMETHODIMP MuxInputPin::GetLastTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  *time = m_pMux->LastTime();
  return S_OK;
}

STDMETHODIMP MuxInputPin::SetFramedInput(BOOL framed) {
  // Any nonzero BOOL is stored as exactly 1, in one atomic step, so a reader on another thread
  // sees either the old or the new value.
  InterlockedExchange(&m_framed, framed ? 1 : 0);
  return S_OK;
}
