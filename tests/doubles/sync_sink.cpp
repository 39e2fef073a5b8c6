/*
 * Settles a common start time between a video and an audio side, and maps times through recorded
 * pairs. The pin forwards the timing calls to the filter, which holds the shared state. A start
 * becomes known through a start report or through the first sample that carries a time, and later
 * reports just get commonStart back. Two events link the sides: one tells the video query that an
 * audio start is stored, the other releases a waiting audio caller. The waits happen outside
 * m_timeLock, so that the other side can enter and store its time.
 */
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
  CheckPointer(time, E_POINTER);
  // The caller's own value is recorded first, because the answer overwrites it in the same
  // variable.
  m_pSyncSink->reportedStart = *time;
  *time = m_pSyncSink->actsAsAudioIn ? m_pSyncSink->ReportAudioStart(*time)
                                     : m_pSyncSink->VideoReportStartTime(*time);
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::GetStartTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  return m_pSyncSink->QueryStart(time);
}

STDMETHODIMP SyncRecordingPin::MapTime(REFERENCE_TIME* time) {
  *time = m_pSyncSink->Map(*time);
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) {
  CAutoLock lock(&m_pSyncSink->m_timeLock);
  m_pSyncSink->pairs.emplace_back(first, second);
  m_pSyncSink->m_ring[m_pSyncSink->m_pairIndex][0] = first;
  m_pSyncSink->m_ring[m_pSyncSink->m_pairIndex][1] = second;
  // The ring wraps after kPairCount entries: the 33rd pair replaces the first here, while the
  // pairs vector keeps the whole history.
  m_pSyncSink->m_pairIndex = (m_pSyncSink->m_pairIndex + 1) % SyncRecordingSink::kPairCount;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::SetLastTime(REFERENCE_TIME time) {
  CAutoLock lock(&m_pSyncSink->m_timeLock);
  m_pSyncSink->lastTimeCalls.push_back(time);
  // The call is logged even when it is refused. After 500, a call with 400 returns S_FALSE and
  // lastTime stays 500; an equal time is accepted.
  if (time < m_pSyncSink->lastTime) return S_FALSE;
  m_pSyncSink->lastTime = time;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::GetLastTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  CAutoLock lock(&m_pSyncSink->m_timeLock);
  *time = m_pSyncSink->pairs.size() >= m_pSyncSink->lastTimeFromPair ? m_pSyncSink->lastTime : 0;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::SetFramedInput(BOOL framed) {
  m_pSyncSink->framed = framed != FALSE;
  return S_OK;
}

STDMETHODIMP SyncRecordingPin::Receive(IMediaSample* sample) {
  if (sample && !m_firstSampleSeen) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      // Set only when a time was read, so a first sample without one leaves the next sample to be
      // tried.
      m_firstSampleSeen = true;
      m_pSyncSink->NoteFirstSampleTime(false, start);
    }
  }
  return RecordingSinkPin::Receive(sample);
}

STDMETHODIMP SyncRecordingPin::EndOfStream() {
  // The end of the video stream releases an audio input waiting for the video start.
  SetEvent(m_pSyncSink->m_videoStartEvent);
  return RecordingSinkPin::EndOfStream();
}

HRESULT SyncRecordingPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT SyncRecordingPin::Active() {
  m_firstSampleSeen = false;
  return RecordingSinkPin::Active();
}

HRESULT SyncRecordingPin::Inactive() {
  // Clearing both flags lets CheckStreaming accept samples again after a stop that came during a
  // flush or after a run-time error.
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  return S_OK;
}

// Both events are manual-reset and start unsignalled. Once set they stay set, so a side that
// arrives late passes its wait at once.
SyncRecordingSink::SyncRecordingSink(std::vector<CMediaType> accepted, REFERENCE_TIME start)
    : RecordingSinkFilter(std::move(accepted)),
      commonStart(start == kStartNotAgreed ? 0 : start),
      m_startKnown(start == kStartNotAgreed ? 0 : 1),
      m_audioStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_videoStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  HRESULT hr = S_OK;
  ReplacePin(new SyncRecordingPin(this, Lock(), &hr));
}

SyncRecordingSink::~SyncRecordingSink() {
  CloseHandle(m_audioStartEvent);
  CloseHandle(m_videoStartEvent);
}

STDMETHODIMP SyncRecordingSink::Stop() {
  // Set before the base class stops, so that a thread blocked in ReportAudioStart can return.
  SetEvent(m_videoStartEvent);
  return RecordingSinkFilter::Stop();
}

REFERENCE_TIME SyncRecordingSink::VideoReportStartTime(REFERENCE_TIME time) {
  bool known;
  {
    CAutoLock lock(&m_timeLock);
    known = m_startKnown != 0;
    if (!known) commonStart = time;
  }
  if (!known) {
    SetEvent(m_videoStartEvent);
    // The video caller waits on its own event, which it has just signalled.
    WaitForSingleObject(m_videoStartEvent, INFINITE);
    // Both sides may get here for the same start, so the value can exceed 1 and is only tested
    // against zero.
    InterlockedIncrement(&m_startKnown);
  }
  return commonStart;
}

REFERENCE_TIME SyncRecordingSink::ReportAudioStart(REFERENCE_TIME time) {
  bool known;
  {
    CAutoLock lock(&m_timeLock);
    known = m_startKnown != 0;
    if (!known) audioStart = time;
  }
  if (!known) {
    SetEvent(m_audioStartEvent);
    // If the end of the video or a stop sets this event, commonStart is returned as it stands: 0
    // when nothing has replaced the initial value of kStartNotAgreed.
    WaitForSingleObject(m_videoStartEvent, INFINITE);
    InterlockedIncrement(&m_startKnown);
  }
  return commonStart;
}

HRESULT SyncRecordingSink::QueryStart(REFERENCE_TIME* time) {
  if (m_startKnown != 0) {
    *time = commonStart;
    return S_OK;
  }
  // Waits at most 10 ms, so a video caller without an audio partner gets S_FALSE and a zero time
  // and can ask again.
  if (WaitForSingleObject(m_audioStartEvent, 10) == WAIT_OBJECT_0) {
    *time = audioStart;
    return S_OK;
  }
  *time = 0;
  return S_FALSE;
}

void SyncRecordingSink::NoteFirstSampleTime(bool audio, REFERENCE_TIME time) {
  CAutoLock lock(&m_timeLock);
  if (m_startKnown != 0) return;
  commonStart = time;
  if (audio) audioStart = time;
  // Both events are set so that neither a query nor an audio report keeps waiting once a sample
  // has fixed the start.
  SetEvent(m_audioStartEvent);
  SetEvent(m_videoStartEvent);
  InterlockedIncrement(&m_startKnown);
}

REFERENCE_TIME SyncRecordingSink::Map(REFERENCE_TIME time) {
  CAutoLock lock(&m_timeLock);
  int best = 0;
  // A negative distance means that no entry has been examined yet.
  REFERENCE_TIME bestDistance = -1;
  for (int i = 0; i < kPairCount; ++i) {
    const REFERENCE_TIME d = time - m_ring[i][1];
    const REFERENCE_TIME distance = d < 0 ? -d : d;
    // On equal distance the later entry of the ring wins.
    if (bestDistance < 0 || distance <= bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  // The offset from the nearest second time is carried over to its first time: with the pair
  // (1000, 400), time 430 gives 1030. Before any pair is added the ring holds zeros and the time
  // comes back unchanged.
  return m_ring[best][0] + (time - m_ring[best][1]);
}
