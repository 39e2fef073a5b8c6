/*
 * Runs a DirectShow filter that takes one audio and one video input, queues their samples per
 * stream and lets a worker thread multiplex them into one output. Pause picks the container mode,
 * waits for any earlier worker, clears queues and times, and starts a new worker before the pins
 * go active. Stop and flushes release waiting threads, and StopWorker joins the worker and closes
 * its handle. Finished data leaves through the allocator's single sample or by writes at an offset
 * in the connected file writer. The remaining methods agree a common start time between the two
 * streams, keep time pairs, and store the mode as settings.
 */
#include "filters/multiplexer/multiplexer_filter.h"

#include <evcode.h>
#include <objbase.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "filters/multiplexer/mux_format_description.h"
#include "filters/multiplexer/mux_modes.h"
#include "include/com/file_writer_interfaces.h"
#include "include/com/guids.h"
#include "include/com/property_pages.h"
#include "module/portable/debug_print.h"
#include "module/portable/processor_services.h"

namespace {

constexpr uint32_t kOutputBlockSize = 65536;
constexpr LONGLONG kMinimumDuration = 10000000;  // one second
// A worker is told to end by end markers and by the output abort; it then needs at most one
// engine step. A worker that does not end within this time is waited for without limit rather
// than terminated, since it may be inside the downstream filter.
constexpr DWORD kWorkerJoinMs = 10000;

// Gives the name for the debug line in Pause that reports a refused mode.
const char* ModeName(uint32_t mode) {
  switch (mode) {
    case kMuxModeAvi: return "AVI";
    case kMuxModeAsf: return "ASF";
    case kMuxModeMp4: return "MP4";
    case kMuxModeMp4Psp: return "MP4 (Sony PSP)";
    default: return "this";
  }
}

// The ASF file's creation time and File ID.
uint64_t SystemFiletime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two 32-bit halves by shifting: a high part of 1 and a low part of 2 give
  // 0x100000002.
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

AsfGuid NewFileId() {
  // Zeroed first, so the fields copied below are defined whatever CoCreateGuid returns.
  GUID g = {};
  CoCreateGuid(&g);
  AsfGuid id;
  id.Data1 = g.Data1;
  id.Data2 = g.Data2;
  id.Data3 = g.Data3;
  std::memcpy(id.Data4, g.Data4, 8);
  return id;
}

}  // namespace

// A failed step reports E_OUTOFMEMORY through phr and leaves a partly built object, which the
// destructor must be able to take down. The three events are manual-reset: once set, they let
// later waits through until ResetTimes or a ResetEvent clears them. The pins are not made here but
// on first use, in CreatePins.
MultiplexerFilter::MultiplexerFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(L"VYX MPEG Multiplexer", outer, &m_filterLock, CLSID_VyxMultiplexer),
      m_asfWriter(SystemFiletime, NewFileId),
      m_audioStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_videoStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_outputAbort(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!m_audioStartEvent || !m_videoStartEvent || !m_outputAbort) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  HRESULT hr = S_OK;
  m_allocator = new (std::nothrow) MuxOutputAllocator(kOutputBlockSize, &hr);
  if (m_allocator == nullptr || FAILED(hr)) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  // This is the filter's own reference; the destructor gives it back with NonDelegatingRelease.
  m_allocator->NonDelegatingAddRef();
  if (FAILED(m_allocator->CreateSample(this))) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_engine = new (std::nothrow) MuxEngine();
  if (m_engine == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  // The engine gets pointers to writers that are members of this filter, so it has to be deleted
  // before they go; the destructor body does that. Both MP4 modes share one writer.
  m_engine->AttachWriter(kMuxModeAvi, &m_aviWriter);
  m_engine->AttachWriter(kMuxModeMp4, &m_mp4Writer);
  m_engine->AttachWriter(kMuxModeMp4Psp, &m_mp4Writer);
  m_engine->AttachWriter(kMuxModeAsf, &m_asfWriter);
  // The engine's output goes to the allocator's one sample, the same object whose failure state
  // RunWorker reads after a run.
  m_params.Sink = m_allocator->Sample();
}

// The worker uses the pins, the engine and the allocator, so it must have ended before the first
// delete below.
MultiplexerFilter::~MultiplexerFilter() {
  if (m_worker) {
    // Set before the join, so that a delivery stalled downstream gives up and the worker can reach
    // the end markers.
    SetEvent(m_outputAbort);
    if (FAILED(StopWorker(kWorkerJoinMs, true))) {
      DebugPrint("VYX MPEG Multiplexer: the worker did not end; waiting for it\n");
      // The markers were queued by the first attempt, so this one only waits.
      StopWorker(INFINITE, false);
    }
  }
  delete m_audioPin;
  delete m_videoPin;
  delete m_outputPin;
  delete m_engine;
  m_params.Sink = nullptr;
  if (m_allocator) {
    m_allocator->DeleteSample();
    m_allocator->NonDelegatingRelease();
  }
  for (HANDLE h : {m_audioStartEvent, m_videoStartEvent, m_outputAbort})
    if (h) CloseHandle(h);
}

STDMETHODIMP MultiplexerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMultiplexerControl) return GetInterface(static_cast<IMultiplexerControl*>(this), ppv);
  if (riid == IID_IMultiplexerSettings) return GetInterface(static_cast<IMultiplexerSettings*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Makes all three pins or none, so the other methods never see a partial set. It returns at once
// when they exist, which lets GetPin and Pause call it each time.
bool MultiplexerFilter::CreatePins() {
  if (m_audioPin && m_videoPin && m_outputPin) return true;
  HRESULT hr = S_OK;
  MuxInputPin* audio = new (std::nothrow) MuxInputPin(this, &m_filterLock, &hr, L"Audio In", 0);
  MuxInputPin* video = new (std::nothrow) MuxInputPin(this, &m_filterLock, &hr, L"Video In", 1);
  MuxOutputPin* output = new (std::nothrow) MuxOutputPin(this, &m_filterLock, &hr);
  if (!audio || !video || !output || FAILED(hr)) {
    delete audio;
    delete video;
    delete output;
    return false;
  }
  m_audioPin = audio;
  m_videoPin = video;
  m_outputPin = output;
  return true;
}

CBasePin* MultiplexerFilter::GetPin(int n) {
  if (!CreatePins()) return nullptr;
  switch (n) {
    case 0: return m_audioPin;
    case 1: return m_videoPin;
    case 2: return m_outputPin;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// State changes and the worker

void MultiplexerFilter::ResetTimes() {
  // Returns the start-time rendezvous, the position and the time pairs to their initial state for
  // a new run. The events need clearing too, because Stop sets both and they stay set.
  CAutoLock lock(&m_timeLock);
  m_startKnown = 0;
  m_commonStart = m_audioStart = m_lastTime = 0;
  m_position = m_positionCopy = 0;
  m_pairIndex = 0;
  std::memset(m_pairs, 0, sizeof m_pairs);
  ResetEvent(m_audioStartEvent);
  ResetEvent(m_videoStartEvent);
}

// Only the change from stopped sets up a run. From running or paused the worker is already there,
// so just the state changes. The mode is fixed here for the whole run, from the stored mode and
// from what the connected output can do.
STDMETHODIMP MultiplexerFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State != State_Stopped) {
    m_State = State_Paused;
    return S_OK;
  }
  if (!CreatePins()) return E_OUTOFMEMORY;
  uint32_t mode = MuxModeFromStoredMode(m_storedMode);
  m_params.MaxSize = 0;
  if (m_outputPin->IsConnected()) {
    IOffsetWriter* writer = nullptr;
    if (SUCCEEDED(m_outputPin->GetConnected()->QueryInterface(IID_IOffsetWriter,
                                                              reinterpret_cast<void**>(&writer)))) {
      ULONGLONG maxSize = 0;
      writer->GetMaxSize(&maxSize);
      m_params.MaxSize = static_cast<int64_t>(maxSize);
      // A downstream pin that offers IOffsetWriter but cannot write at offsets overrides the
      // stored mode with time shift. A pin without the interface leaves the stored mode as it is.
      if (writer->CanWriteAtOffset() <= 0) mode = kMuxModeTimeShift;
      writer->Release();
    }
  }
  const bool mp4 = mode == kMuxModeMp4 || mode == kMuxModeMp4Psp;
  if (!IsProgramStreamMode(mode) && mode != kMuxModeAvi && mode != kMuxModeAsf && !mp4) {
    DebugPrint("VYX MPEG Multiplexer: the %s container is not available in this build\n", ModeName(mode));
    return E_NOTIMPL;
  }
  m_params.Mode = mode;
  // The worker of an earlier run may still be draining after Stop returned S_FALSE. It has to be
  // gone before the queues, times and abort event it uses are reset.
  HRESULT hr = StopWorker(INFINITE, true);
  if (FAILED(hr)) return hr;
  m_queues[0].Clear();
  m_queues[1].Clear();
  ResetTimes();
  // Reset only after the old worker has ended, since it might still need the abort to get out of a
  // delivery, and before the new one starts, which would otherwise see an abort at once.
  ResetEvent(m_outputAbort);
  m_allocator->Sample()->ResetFailure();
  // Started before the input pins go active, because QueueSample refuses samples with S_FALSE
  // while there is no worker.
  hr = StartWorker();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < 3; ++i) {
    CBasePin* pin = GetPin(i);
    if (!pin->IsConnected()) continue;
    hr = pin->Active();
    if (FAILED(hr)) return hr;
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    // An audio encoder waiting for the video start is released.
    SetEvent(m_audioStartEvent);
    SetEvent(m_videoStartEvent);
    // A delivery stalled on a downstream filter that keeps the sample gives up.
    SetEvent(m_outputAbort);
    // A pin that fails does not keep the other from being deactivated; the first failure is the
    // one returned, and the filter counts as stopped either way.
    for (MuxInputPin* pin : {m_audioPin, m_videoPin}) {
      if (pin == nullptr || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  if (FAILED(result)) return result;
  // The worker drains what is queued; the change completes when it ends.
  return m_worker ? S_FALSE : S_OK;
}

STDMETHODIMP MultiplexerFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
  CheckPointer(state, E_POINTER);
  *state = m_State;
  // After Stop the state is already State_Stopped, so a remaining worker handle is what marks the
  // change as incomplete.
  if (m_State != State_Stopped || m_worker == nullptr) return S_OK;
  // Waits up to the caller's timeout without adding end markers. If the worker ends in time, this
  // call also closes its handle, so the next one returns S_OK directly.
  return FAILED(StopWorker(milliseconds, false)) ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// Joins the worker and returns S_OK at once when there is none. On a timeout it returns E_FAIL and
// keeps the handle, so a later call can wait again. Markers go to both queues, so that neither
// stream leaves the worker waiting for more input.
HRESULT MultiplexerFilter::StopWorker(DWORD timeout, bool pushEndMarkers) {
  if (m_worker == nullptr) return S_OK;
  if (pushEndMarkers) {
    m_queues[0].PushEndOfStream();
    m_queues[1].PushEndOfStream();
  }
  if (WaitForSingleObject(m_worker, timeout) != WAIT_OBJECT_0) return E_FAIL;
  CloseHandle(m_worker);
  m_worker = nullptr;
  // Safe to empty only now that nothing else is reading the queues; this drops what the worker
  // left, including unused end markers.
  m_queues[0].Clear();
  m_queues[1].Clear();
  return S_OK;
}

HRESULT MultiplexerFilter::StartWorker() {
  DWORD id;
  m_worker = CreateThread(nullptr, 0, &MultiplexerFilter::WorkerThreadProc, this, 0, &id);
  return m_worker ? S_OK : E_FAIL;
}

DWORD WINAPI MultiplexerFilter::WorkerThreadProc(LPVOID self) {
  static_cast<MultiplexerFilter*>(self)->RunWorker();
  return 1;
}

void MultiplexerFilter::RunWorker() {
  HANDLE thread = GetCurrentThread();
  // With a reference clock set the worker runs above normal priority, without one below normal.
  // The TRUE in the next call turns the system's dynamic priority boost off.
  SetThreadPriority(thread, m_pClock ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  SetThreadPriorityBoost(thread, TRUE);
  uint32_t usable = 0;
  // With four or more usable processors, and processor 3 among them, the worker is kept to every
  // fourth one: a mask of 0xFF gives 0x88, processors 3 and 7. ReportStartTime uses 0x4444 for the
  // audio thread, so the two do not share a processor.
  if (GetUsableProcessorCount(&usable) >= 4 && (usable & 0x8)) SetThreadAffinityMask(thread, usable & 0x8888);

  const MuxWorkerResult result = RunMuxWorkerLoop(*m_engine, m_params, *this);
  HRESULT failure = S_OK;
  switch (result) {
    case MuxWorkerResult::kCompleted: break;
    case MuxWorkerResult::kInitFailed: failure = E_FAIL; break;
    case MuxWorkerResult::kOutOfMemory: failure = E_OUTOFMEMORY; break;
    case MuxWorkerResult::kDeliveryFailed: {
      MuxOutputSample* sample = m_allocator->Sample();
      // A failed downstream Receive was reported by the downstream filter.
      if (sample->FailureIsOurs()) failure = sample->LastFailure();
      break;
    }
  }
  // Only failures that arose in this filter get here with a failure code; they are sent to the
  // graph as EC_ERRORABORT.
  if (FAILED(failure)) {
    DebugPrint("VYX MPEG Multiplexer: the run stopped (0x%08lX)\n", static_cast<unsigned long>(failure));
    NotifyEvent(EC_ERRORABORT, failure, 0);
  }
  // Runs after a failed run too, so that downstream still gets its end of stream.
  FinishOutput();
  m_queues[0].Clear();
  m_queues[1].Clear();
}

HRESULT MultiplexerFilter::FinishOutput() {
  // During a flush no end of stream may go out, and the output pin has to stay active for the next
  // worker.
  if (m_flushing) return S_OK;
  HRESULT hr = m_outputPin->DeliverEndOfStream();
  if (SUCCEEDED(hr) && m_outputPin->IsConnected()) hr = m_outputPin->Inactive();
  return hr;
}

HRESULT MultiplexerFilter::BeginFlushOutput() {
  // Both input pins may pass on the same flush. The exchange lets the first caller do the work,
  // and the other returns S_OK.
  if (InterlockedCompareExchange(&m_flushing, 1, 0) != 0) return S_OK;
  if (!IsProgramStreamMode(m_params.Mode) && m_worker != nullptr) {
    // A container is patched at offsets from its own start, so it must be finished before the
    // file sees the flush: what is queued is dropped, the end markers let the writer close it
    // (no end of stream goes downstream while flushing), and the next container begins a new
    // file instead of patching this one.
    m_queues[0].DropAllButHead();
    m_queues[1].DropAllButHead();
    if (FAILED(StopWorker(kWorkerJoinMs, true))) {
      SetEvent(m_outputAbort);
      // With the abort set a stalled delivery gives up, so the wait can now be unlimited. The
      // abort comes only after the timed wait, to give the writer the chance to close its
      // container.
      StopWorker(INFINITE, false);
    }
    // Done after the join, since the worker may use the sample until then.
    m_allocator->Sample()->StartNewFile();
  }
  // For program streams the worker is not joined here; the abort releases it, and RestartWorker
  // waits for it.
  SetEvent(m_outputAbort);
  return m_outputPin->DeliverBeginFlush();
}

HRESULT MultiplexerFilter::RestartWorker() {
  // The second pin to end the flush finds the flag already cleared and does nothing.
  if (!m_flushing) return S_OK;
  HRESULT hr = StopWorker(INFINITE, true);
  if (FAILED(hr)) return hr;
  ResetEvent(m_outputAbort);
  m_allocator->Sample()->ResetFailure();
  hr = StartWorker();
  if (FAILED(hr)) return hr;
  // Cleared only after the old worker was joined, so its FinishOutput still saw the flush and sent
  // no end of stream. If a step above fails, the flag stays set.
  InterlockedExchange(&m_flushing, 0);
  return m_outputPin->DeliverEndFlush();
}

HRESULT MultiplexerFilter::QueueSample(IMediaSample* sample, uint32_t stream) {
  if (m_worker == nullptr) return S_FALSE;
  // With no output connected the sample is dropped and reported as accepted, so upstream keeps
  // running.
  if (!m_outputPin->IsConnected()) return S_OK;
  if (!m_queues[stream].Push(sample)) {
    // Dropping a sample would corrupt the stream: the run stops with the failure.
    NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MultiplexerFilter::EndStreamFromPin(uint32_t stream) {
  if (stream > 1) return E_INVALIDARG;
  EndStream(stream);
  return S_OK;
}

void MultiplexerFilter::EndStream(uint32_t stream) {
  if (stream > 1) return;
  m_queues[stream].PushEndOfStream();
  // A stream that ends without reporting a start must not leave the other side waiting for it, so
  // its event is set here as well.
  SetEvent(stream == 0 ? m_audioStartEvent : m_videoStartEvent);
}

bool MultiplexerFilter::IsFramed(uint32_t stream) {
  MuxInputPin* pin = stream == 0 ? m_audioPin : m_videoPin;
  return pin && pin->IsFramed();
}

void MultiplexerFilter::NotePosition(int64_t start) {
  // The position only moves forward. The order of the two writes below matters: GetCurrentPosition
  // takes equal values as a complete write.
  if (start <= m_position) return;
  m_position = start;
  m_positionCopy = start;
}

void MultiplexerFilter::NoteConnection(uint32_t stream, bool connected) {
  if (stream == 0) {
    m_params.HasAudio = connected ? 1 : 0;
  } else {
    m_params.HasVideo = connected ? 1 : 0;
  }
}

void MultiplexerFilter::NoteVideoType(uint32_t kind, const MuxVideoInfo* info) {
  // The engine parameters keep the pointer, so info must stay valid for as long as a run can read
  // it.
  m_params.VideoKind = kind;
  m_params.VideoFormat = info;
}

void MultiplexerFilter::NoteAudioType(uint32_t kind, const MuxAudioInfo* info) {
  m_params.AudioKind = kind;
  m_params.AudioFormat = info;
}

bool MultiplexerFilter::IsVideoConnected() { return m_videoPin && m_videoPin->IsConnected(); }
bool MultiplexerFilter::IsAudioConnected() { return m_audioPin && m_audioPin->IsConnected(); }

// ---------------------------------------------------------------------------------------------
// Output

HRESULT MultiplexerFilter::DeliverOutputSample(IMediaSample* sample) {
  if (m_outputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_outputPin->Deliver(sample);
}

HRESULT MultiplexerFilter::WriteOutputAtOffset(uint64_t offset, const uint8_t* data, uint32_t length) {
  // The interface is asked for on each write and released again, so no reference to the downstream
  // pin outlives the call.
  IPin* peer = m_outputPin ? m_outputPin->GetConnected() : nullptr;
  if (peer == nullptr) return VFW_E_NOT_CONNECTED;
  IOffsetWriter* writer = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IOffsetWriter, reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;
  hr = writer->WriteAt(offset, data, length);
  writer->Release();
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Start-time rendezvous and time pairs

HRESULT MultiplexerFilter::ReportStartTime(uint32_t stream, REFERENCE_TIME* time) {
  bool known;
  {
    // The lock covers only the check and the store. The wait below must be outside it, because
    // NoteFirstSampleTime needs the same lock to set the events.
    CAutoLock lock(&m_timeLock);
    known = m_startKnown != 0;
    if (!known) {
      if (stream == 0) {
        m_audioStart = *time;
        // With video connected its time becomes the common start. If audio reports 500 and video
        // 800, the audio thread waits for the video event and both get 800; audio alone would get
        // 500.
        if (!IsVideoConnected()) m_commonStart = *time;
      } else {
        m_commonStart = *time;
      }
    }
  }
  if (known) {
    *time = m_commonStart;
    return S_OK;
  }
  SetEvent(stream == 0 ? m_audioStartEvent : m_videoStartEvent);
  if (IsVideoConnected()) {
    if (stream == 0) {
      // Keeps the calling audio thread on processors 2, 6 and so on: a usable mask of 0xFF gives
      // 0x44.
      uint32_t usable = 0;
      if (GetUsableProcessorCount(&usable) >= 3 && (usable & 0x4))
        SetThreadAffinityMask(GetCurrentThread(), usable & 0x4444);
    }
    WaitForSingleObject(m_videoStartEvent, INFINITE);
  }
  // Both streams may get here, so the count can pass 1; it is only ever tested against zero.
  InterlockedIncrement(&m_startKnown);
  *time = m_commonStart;
  return S_OK;
}

HRESULT MultiplexerFilter::GetStartTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  // A single stream has no partner to agree a start with. Without audio the Video Encoder would
  // otherwise drop the first second of pictures waiting for a report that never comes.
  if (!IsVideoConnected() || !IsAudioConnected()) {
    *time = 0;
    return S_OK;
  }
  if (m_startKnown) {
    *time = m_commonStart;
    return S_OK;
  }
  // Waits at most 10 milliseconds for the audio start. S_FALSE with a time of 0 then means that no
  // start is known yet, unlike the S_OK with 0 for a single stream.
  if (WaitForSingleObject(m_audioStartEvent, 10) == WAIT_OBJECT_0) {
    *time = m_audioStart;
    return S_OK;
  }
  *time = 0;
  return S_FALSE;
}

// The first caller fixes the common start for both streams and releases both waits; later calls
// change nothing and get S_FALSE.
HRESULT MultiplexerFilter::NoteFirstSampleTime(uint32_t stream, REFERENCE_TIME time) {
  CAutoLock lock(&m_timeLock);
  if (m_startKnown) return S_FALSE;
  m_commonStart = time;
  if (stream == 0) m_audioStart = time;
  SetEvent(m_audioStartEvent);
  SetEvent(m_videoStartEvent);
  InterlockedIncrement(&m_startKnown);
  return S_OK;
}

// Finds the pair whose second time is nearest and applies that pair's offset. With the pair (1000,
// 400), a time of 450 is 50 away and becomes 1050. Entries not yet filled are (0, 0) and leave a
// time unchanged when they are the nearest.
void MultiplexerFilter::MapTime(REFERENCE_TIME* time) {
  CAutoLock lock(&m_timeLock);
  int best = 0;
  unsigned long long bestDistance = ~0ull;
  for (int i = 0; i < 32; ++i) {
    const long long d = *time - m_pairs[i][1];
    // The negation is done on unsigned values, so the most negative difference does not overflow.
    const unsigned long long distance = d < 0 ? 0ull - static_cast<unsigned long long>(d) : d;
    // On equal distance the later entry wins.
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  *time = m_pairs[best][0] + (*time - m_pairs[best][1]);
}

// Takes m_timeLock itself. After 32 pairs the oldest is overwritten.
void MultiplexerFilter::AddTimePairLocked(REFERENCE_TIME first, REFERENCE_TIME second) {
  CAutoLock lock(&m_timeLock);
  m_pairs[m_pairIndex][0] = first;
  m_pairs[m_pairIndex][1] = second;
  m_pairIndex = (m_pairIndex + 1) % 32;
}

HRESULT MultiplexerFilter::SetLastTime(REFERENCE_TIME time) {
  CAutoLock lock(&m_timeLock);
  // An equal time is accepted; only a step back is refused, and the stored time then stays.
  if (time < m_lastTime) return S_FALSE;
  m_lastTime = time;
  return S_OK;
}

REFERENCE_TIME MultiplexerFilter::LastTime() {
  CAutoLock lock(&m_timeLock);
  return m_lastTime;
}

// ---------------------------------------------------------------------------------------------
// Settings, persistence, pages

STDMETHODIMP MultiplexerFilter::GetMode(uint32_t* mode) {
  CheckPointer(mode, E_POINTER);
  CAutoLock lock(&m_filterLock);
  *mode = m_storedMode;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::SetMode(const uint32_t* mode) {
  CheckPointer(mode, E_POINTER);
  CAutoLock lock(&m_filterLock);
  if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
  // Stored without a check; Pause converts the value and refuses modes it cannot run.
  m_storedMode = *mode;
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetReserved(uint32_t* value) {
  CheckPointer(value, E_POINTER);
  *value = 0;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::IsAudioSourceSuitable(uint32_t storedMode, IPin* pin) {
  CheckPointer(pin, E_POINTER);
  PIN_DIRECTION direction;
  if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) return E_INVALIDARG;
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) return hr;
  bool suitable = false;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    // The first type with a nonnegative class decides, and later types are not looked at. Such a
    // class is taken to mean that pbFormat holds a WAVEFORMATEX.
    const int audioClass = AudioSourceClass(*type);
    if (audioClass >= 0) {
      suitable = IsAudioClassSuitable(storedMode, audioClass,
                                      *reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat));
      DeleteMediaType(type);
      break;
    }
    DeleteMediaType(type);
  }
  types->Release();
  return suitable ? S_OK : S_FALSE;
}

STDMETHODIMP MultiplexerFilter::SetSettings(const MultiplexerSettings* settings) {
  CheckPointer(settings, E_POINTER);
  if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
  uint32_t stored = 0;
  // Only the first word carries a setting. It holds the property page's form of the mode, and a
  // value that does not convert leaves the current mode untouched.
  if (!StoredModeFromPage(settings->words[0], &stored)) return E_INVALIDARG;
  m_storedMode = stored;
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetSettings(MultiplexerSettings* settings) {
  CheckPointer(settings, E_POINTER);
  // Cleared so that Save writes zeros in the words that carry nothing.
  std::memset(settings, 0, sizeof *settings);
  settings->words[0] = PageFromStoredMode(m_storedMode);
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetPages(CAUUID* pages) {
  return GetSinglePropertyPage(pages, CLSID_VyxMultiplexerPage);
}

STDMETHODIMP MultiplexerFilter::Load(IStream* stream) {
  CheckPointer(stream, E_POINTER);
  MultiplexerSettings settings;
  ULONG read = 0;
  HRESULT hr = stream->Read(&settings, sizeof settings, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof settings) return E_FAIL;
  // Loaded data goes through the same checks as a call from the page, so it is refused unless the
  // filter is stopped.
  return SetSettings(&settings);
}

STDMETHODIMP MultiplexerFilter::Save(IStream* stream, BOOL clearDirty) {
  CheckPointer(stream, E_POINTER);
  if (clearDirty) m_dirty = false;
  MultiplexerSettings settings;
  GetSettings(&settings);
  return stream->Write(&settings, sizeof settings, nullptr);
}

STDMETHODIMP MultiplexerFilter::GetSizeMax(ULARGE_INTEGER* size) {
  CheckPointer(size, E_POINTER);
  size->QuadPart = sizeof(MultiplexerSettings);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IMediaSeeking

STDMETHODIMP MultiplexerFilter::GetCapabilities(DWORD* capabilities) {
  CheckPointer(capabilities, E_POINTER);
  *capabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::CheckCapabilities(DWORD* capabilities) {
  CheckPointer(capabilities, E_POINTER);
  const DWORD offered = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  return (*capabilities & ~offered) == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP MultiplexerFilter::IsFormatSupported(const GUID* format) {
  CheckPointer(format, E_POINTER);
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP MultiplexerFilter::QueryPreferredFormat(GUID* format) {
  CheckPointer(format, E_POINTER);
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

STDMETHODIMP MultiplexerFilter::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

STDMETHODIMP MultiplexerFilter::SetTimeFormat(const GUID* format) {
  CheckPointer(format, E_POINTER);
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// Reports the longest upstream duration, but at least one second. Inputs of 30000000 and 50000000
// give 50000000; two of 4000000 give 10000000. A pin that is unconnected, or whose source cannot
// seek or fails, is passed over.
STDMETHODIMP MultiplexerFilter::GetDuration(LONGLONG* duration) {
  CheckPointer(duration, E_POINTER);
  LONGLONG longest = kMinimumDuration;
  for (MuxInputPin* pin : {m_audioPin, m_videoPin}) {
    IPin* upstream = pin ? pin->GetConnected() : nullptr;
    if (upstream == nullptr) continue;
    IMediaSeeking* seeking = nullptr;
    if (FAILED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) continue;
    LONGLONG value = 0;
    if (SUCCEEDED(seeking->GetDuration(&value)) && value > longest) longest = value;
    seeking->Release();
  }
  *duration = longest;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetStopPosition(LONGLONG* stop) {
  CheckPointer(stop, E_POINTER);
  *stop = 0x7FFFFFFFFFFFFFFFLL;
  return E_NOTIMPL;
}

STDMETHODIMP MultiplexerFilter::GetCurrentPosition(LONGLONG* current) {
  CheckPointer(current, E_POINTER);
  // The worker writes the position and then its copy; equal values were not torn.
  REFERENCE_TIME position = m_position;
  // Gives up after 100 tries about a millisecond apart and uses the last value read, so a busy
  // worker cannot hold the caller for long.
  for (int attempt = 0; attempt < 100; ++attempt) {
    position = m_position;
    if (position == m_positionCopy) break;
    Sleep(1);
  }
  // Positions count from the common start: 7000000 with a start of 5000000 gives 2000000. Before
  // the first noted position the difference can be negative and is reported as 0.
  const LONGLONG value = position - m_commonStart;
  *current = value > 0 ? value : 0;
  return S_OK;
}

STDMETHODIMP MultiplexerFilter::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) GetCurrentPosition(current);
  if (stop) GetStopPosition(stop);
  return E_NOTIMPL;
}

STDMETHODIMP MultiplexerFilter::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = 0;
  return E_NOTIMPL;
}
