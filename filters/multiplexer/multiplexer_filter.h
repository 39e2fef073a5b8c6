// The Multiplexer filter: two input pins that only queue, one worker thread per run that feeds
// the multiplexing engine, and an output pin that lends the engine its 64 KB output block.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <ocidl.h>

#include "baseclasses/filter.h"
#include "filters/multiplexer/engine/asf/asf_writer.h"
#include "filters/multiplexer/engine/avi_writer.h"
#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "filters/multiplexer/engine/mux_engine.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "filters/multiplexer/mux_input_pin.h"
#include "filters/multiplexer/mux_output_allocator.h"
#include "filters/multiplexer/mux_output_pin.h"
#include "filters/multiplexer/mux_sample_queue.h"
#include "include/com/mux_interfaces.h"

// Input pins hand samples to QueueSample, which feeds one queue per stream, numbered 0 for audio
// and 1 for video. The worker takes them out again through the MuxWorkerHost overrides, and the
// finished bytes leave through the MuxOutputHost overrides. An input pin drives a flush in two
// halves: BeginFlushOutput when the flush starts, then RestartWorker before the pin accepts
// samples again. The pins also report connections, media types and first sample times here, so the
// filter is where state shared between the two streams and the worker is kept.
class MultiplexerFilter : public CBaseFilter,
                          public IMultiplexerControl,
                          public IMultiplexerSettings,
                          public IMediaSeeking,
                          public ISpecifyPropertyPages,
                          public IPersistStream,
                          public MuxOutputHost,
                          public MuxWorkerHost {
 public:
  MultiplexerFilter(LPUNKNOWN outer, HRESULT* phr);
  ~MultiplexerFilter() override;

  // Supplies the one set of IUnknown methods that serves all the interface bases. They delegate to
  // the outer object, so a new interface is exposed by adding it to NonDelegatingQueryInterface.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The pin set is fixed, so valid indices run from 0 to 2. The input pins rely on index 2 being
  // the output pin when they flush.
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;

  // IMultiplexerControl
  STDMETHODIMP GetMode(uint32_t* mode) override;
  STDMETHODIMP SetMode(const uint32_t* mode) override;
  STDMETHODIMP GetReserved(uint32_t* value) override;
  // The mode is passed in rather than read from the filter, so a mode can be tested before it is
  // set.
  STDMETHODIMP IsAudioSourceSuitable(uint32_t storedMode, IPin* pin) override;
  // IMultiplexerSettings
  STDMETHODIMP SetSettings(const MultiplexerSettings* settings) override;
  // The property page reads the whole structure here when it connects and later returns it through
  // SetSettings with only words[0] edited.
  STDMETHODIMP GetSettings(MultiplexerSettings* settings) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;
  // IPersistStream
  STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
  // S_FALSE is a success code, so callers have to compare with S_OK; SUCCEEDED would report a
  // clean filter as dirty.
  STDMETHODIMP IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
  // IMediaSeeking: media time only; reports progress, does not seek.
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  // Called by the pins.
  HRESULT QueueSample(IMediaSample* sample, uint32_t stream);
  // One run can bring more than one call for a stream: an unframed pin calls its EndOfStream when
  // it goes inactive, even if upstream has already ended the stream.
  HRESULT EndStreamFromPin(uint32_t stream);
  HRESULT BeginFlushOutput();
  HRESULT RestartWorker();
  HRESULT StopWorker(DWORD timeout, bool pushEndMarkers);
  void NoteConnection(uint32_t stream, bool connected);
  // A null info means that the format block could not be described; the kind is still valid then.
  // Otherwise info points at the pin's own member, which the next SetMediaType overwrites.
  void NoteVideoType(uint32_t kind, const MuxVideoInfo* info);
  void NoteAudioType(uint32_t kind, const MuxAudioInfo* info);
  bool IsVideoConnected();
  bool IsAudioConnected();
  // Returned without AddRef, so the caller borrows the pointer and must not release it.
  MuxOutputAllocator* OutputAllocator() { return m_allocator; }
  // As the event is manual-reset, the abort holds for later waits too, until the event is reset.
  void AbortOutputWait() { SetEvent(m_outputAbort); }

  // The start-time rendezvous and time pairs behind IMuxInputSync.
  HRESULT ReportStartTime(uint32_t stream, REFERENCE_TIME* time);
  HRESULT GetStartTime(REFERENCE_TIME* time);
  // A pin calls this at most once between two activations, with the start of the first sample that
  // carries a time.
  HRESULT NoteFirstSampleTime(uint32_t stream, REFERENCE_TIME time);
  void MapTime(REFERENCE_TIME* time);
  // Reached from the pins as well as from AddTimePair on the worker's side; neither takes
  // m_timeLock before the call.
  void AddTimePairLocked(REFERENCE_TIME first, REFERENCE_TIME second);
  HRESULT SetLastTime(REFERENCE_TIME time);
  REFERENCE_TIME LastTime();

  // MuxOutputHost
  HRESULT DeliverOutputSample(IMediaSample* sample) override;
  // The offset has 64 bits and the length 32, so a write can land beyond 4 GB although a single
  // block cannot be that long.
  HRESULT WriteOutputAtOffset(uint64_t offset, const uint8_t* data, uint32_t length) override;
  // The handle is lent. AbortOutputWait goes on signalling the same event, so the receiver must
  // not close it.
  HANDLE OutputAbortEvent() override { return m_outputAbort; }

  // MuxWorkerHost
  MuxSampleSource& Queue(uint32_t stream) override { return m_queues[stream]; }
  bool IsFramed(uint32_t stream) override;
  // Paused counts as running, because a DirectShow graph already moves data while paused.
  bool IsStopped() override { return m_State == State_Stopped; }
  void EndStream(uint32_t stream) override;
  void NotePosition(int64_t start) override;
  void AddTimePair(int64_t first, int64_t second) override { AddTimePairLocked(first, second); }

 private:
  // Static because a Win32 thread entry has no object of its own; the filter arrives through the
  // self argument.
  static DWORD WINAPI WorkerThreadProc(LPVOID self);
  void RunWorker();
  HRESULT StartWorker();
  HRESULT FinishOutput();
  void ResetTimes();
  bool CreatePins();

  CCritSec m_filterLock;
  CCritSec m_timeLock;
  MuxInputPin* m_audioPin = nullptr;
  MuxInputPin* m_videoPin = nullptr;
  MuxOutputPin* m_outputPin = nullptr;
  MuxOutputAllocator* m_allocator = nullptr;
  // Indexed by stream number. Queue does no range check, so 0 and 1 are the only legal values.
  MuxSampleQueue m_queues[2];
  MuxEngineParams m_params = {};
  MuxEngine* m_engine = nullptr;
  // The writers are held by value and live as long as the filter, whichever container is chosen.
  AviWriter m_aviWriter;
  Mp4Writer m_mp4Writer;  // MP4 and its PSP form
  AsfWriter m_asfWriter;
  HANDLE m_worker = nullptr;
  volatile LONG m_flushing = 0;
  uint32_t m_storedMode = 0;
  bool m_dirty = false;

  volatile LONG m_startKnown = 0;
  REFERENCE_TIME m_commonStart = 0;
  REFERENCE_TIME m_audioStart = 0;
  REFERENCE_TIME m_lastTime = 0;
  volatile REFERENCE_TIME m_position = 0;
  volatile REFERENCE_TIME m_positionCopy = 0;
  // These three handles have no initialiser here, unlike m_worker, so the constructor has to set
  // them before any path reads them.
  HANDLE m_audioStartEvent;
  HANDLE m_videoStartEvent;
  HANDLE m_outputAbort;  // manual-reset: set while deliveries must not wait downstream
  uint32_t m_pairIndex = 0;
  // Holds 32 rows of two times each, so an index into it must stay within 0 to 31.
  REFERENCE_TIME m_pairs[32][2] = {};
};
