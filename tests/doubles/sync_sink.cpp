#include "tests/doubles/sync_sink.h"

#include <vfwmsgs.h>

SyncRecordingPin::SyncRecordingPin(SyncRecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : RecordingSinkPin(filter, lock, phr), m_pSyncSink(filter) {}

STDMETHODIMP SyncRecordingPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMuxInputSync) return GetInterface(static_cast<IMuxInputSync*>(this), ppv);
  return RecordingSinkPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP SyncRecordingPin::ReportStartTime(REFERENCE_TIME* time) {
  m_pSyncSink->reportedStart = *time;
  *time = m_pSyncSink->commonStart;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::GetStartTime(REFERENCE_TIME* time) {
  *time = m_pSyncSink->commonStart;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) {
  m_pSyncSink->pairs.emplace_back(first, second);
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::SetLastTime(REFERENCE_TIME time) {
  m_pSyncSink->lastTime = time;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::GetLastTime(REFERENCE_TIME* time) {
  *time = m_pSyncSink->pairs.size() >= m_pSyncSink->lastTimeFromPair ? m_pSyncSink->lastTime : 0;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::SetFramedInput(BOOL framed) {
  m_pSyncSink->framed = framed != FALSE;
  return S_OK;
}

HRESULT SyncRecordingPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT SyncRecordingPin::Inactive() {
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  return S_OK;
}

SyncRecordingSink::SyncRecordingSink(std::vector<CMediaType> accepted, REFERENCE_TIME start)
    : RecordingSinkFilter(std::move(accepted)), commonStart(start) {
  HRESULT hr = S_OK;
  ReplacePin(new SyncRecordingPin(this, Lock(), &hr));
}
