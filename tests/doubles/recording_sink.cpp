/*
 * Ends a stream by copying what arrives into records that a test can read while streaming goes on.
 * The pin handles the calls from upstream and hands samples, flushes and ends of stream to the
 * filter, where m_recordLock guards the records, the counters and the held samples. The pin can
 * also block at a gate, keep samples back, take a new type while connected, or offer an allocator
 * that fails on demand.
 */
#include "tests/doubles/recording_sink.h"

#include <vfwmsgs.h>

#include "tests/doubles/failing_allocator.h"

namespace {
const CLSID kRecordingSinkClsid = {0x5c1f0a10, 0x7e0b, 0x4c1e, {0x9a, 0x31, 0x1d, 0x52, 0x60, 0x13, 0x77, 0x02}};
}

RecordingSinkPin::RecordingSinkPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"Recording sink pin", filter, lock, phr, L"Input"), m_pSink(filter) {}

HRESULT RecordingSinkPin::CheckMediaType(const CMediaType* type) {
  return m_pSink->Accepts(*type) ? S_OK : S_FALSE;
}

STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* sample) {
  // The base checks the streaming state and fills SampleProps, which the code below reads; a
  // sample it answers with anything but S_OK, such as S_FALSE during a flush, leaves no record.
  HRESULT hr = CRenderedInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // This blocks the delivering thread, so upstream cannot finish its Receive call, nor the sample
  // appear in the records, until the gate is signalled.
  if (m_pSink->Gate()) WaitForSingleObject(m_pSink->Gate(), INFINITE);
  if (m_pSink->HoldsSamples()) m_pSink->Hold(sample);
  const AM_SAMPLE2_PROPERTIES* props = SampleProps();
  ReceivedSample record;
  record.data.assign(props->pbBuffer, props->pbBuffer + props->lActual);
  record.start = props->tStart;
  record.stop = props->tStop;
  record.flags = props->dwSampleFlags;
  record.typeSpecificFlags = props->dwTypeSpecificFlags;
  record.threadId = GetCurrentThreadId();
  record.hasMediaTime = sample->GetMediaTime(&record.mediaStart, &record.mediaStop) == S_OK;
  if (props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    record.typeChanged = true;
    record.newSubtype = props->pMediaType->subtype;
    record.newType = *props->pMediaType;
    // The record keeps the format, not the type's object reference.
    if (record.newType.pUnk) {
      // Copying the type took a reference of its own on pUnk; the pointer must be cleared after
      // the release, or the record's destructor would release it again.
      record.newType.pUnk->Release();
      record.newType.pUnk = nullptr;
    }
    CMediaType newType(*props->pMediaType);
    SetMediaType(&newType);
  }
  m_pSink->Record(std::move(record));
  return S_OK;
}

STDMETHODIMP RecordingSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  {
    CAutoLock lock(m_pLock);
    // Only a new type from the pin already connected is handled here, without disconnecting; every
    // other case gets the base class's usual checks.
    if (!IsConnected() || connector == nullptr || connector != GetConnected() || type == nullptr) {
      return CRenderedInputPin::ReceiveConnection(connector, type);
    }
    CMediaType proposed(*type);
    if (CheckMediaType(&proposed) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    SetMediaType(&proposed);
    ++reconnections;
    // Buffers grow but never shrink: with cbBuffer at 1000, a type of 1500 bytes raises it to 1500
    // and one of 800 changes nothing.
    if (m_pAllocator && proposed.lSampleSize > 0) {
      ALLOCATOR_PROPERTIES props{}, actual{};
      if (SUCCEEDED(m_pAllocator->GetProperties(&props)) &&
          props.cbBuffer < static_cast<long>(proposed.lSampleSize)) {
        // Every buffer is back: the upstream filter holds none between pictures.
        m_pAllocator->Decommit();
        props.cbBuffer = static_cast<long>(proposed.lSampleSize);
        m_pAllocator->SetProperties(&props, &actual);
        // A stopped filter leaves the allocator decommitted; a paused or running one needs it
        // committed again for upstream to get buffers.
        if (!IsStopped()) m_pAllocator->Commit();
      }
    }
  }
  return S_OK;
}

// An end of stream that arrives while the pin is stopped or flushing is passed on but not counted.
STDMETHODIMP RecordingSinkPin::EndOfStream() {
  // Counted before the base reports completion, so a test woken by EC_COMPLETE sees it.
  if (CheckStreaming() == S_OK) m_pSink->CountEndOfStream();
  return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP RecordingSinkPin::BeginFlush() {
  m_pSink->CountFlush();
  return CRenderedInputPin::BeginFlush();
}

STDMETHODIMP RecordingSinkPin::EndFlush() { return CRenderedInputPin::EndFlush(); }

STDMETHODIMP RecordingSinkPin::GetAllocator(IMemAllocator** allocator) {
  if (m_pSink->FailingBuffers().empty()) return CRenderedInputPin::GetAllocator(allocator);
  CheckPointer(allocator, E_POINTER);
  IMemAllocator* inner = nullptr;
  HRESULT hr = CRenderedInputPin::GetAllocator(&inner);
  if (FAILED(hr)) return hr;
  // The wrapper takes its own reference on inner, so the one from GetAllocator is given up below.
  // Each wrapper counts its calls from 1.
  FailingAllocator* failing = new FailingAllocator(inner, m_pSink->FailingBuffers());
  inner->Release();
  // A new CUnknown starts with a count of zero; this query gives the caller the first reference,
  // and with it ownership.
  return failing->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

RecordingSinkFilter::RecordingSinkFilter(std::vector<CMediaType> accepted)
    : CBaseFilter(L"Recording sink", nullptr, &m_lock, kRecordingSinkClsid),
      m_accepted(std::move(accepted)) {
  HRESULT hr = S_OK;
  m_pPin = new RecordingSinkPin(this, &m_lock, &hr);
}

RecordingSinkFilter::~RecordingSinkFilter() {
  // Held samples go back to their allocator before the pin drops its own reference to it.
  ReleaseHeldSamples();
  delete m_pPin;
}

// The filter takes ownership and deletes the new pin in its destructor; pointers to the old pin
// are invalid from here on.
void RecordingSinkFilter::ReplacePin(RecordingSinkPin* pin) {
  delete m_pPin;
  m_pPin = pin;
}

// The extra reference keeps the sample's buffer out of the allocator's free list, so holding
// enough of them makes upstream's GetBuffer wait.
void RecordingSinkFilter::Hold(IMediaSample* sample) {
  sample->AddRef();
  CAutoLock lock(&m_recordLock);
  m_held.push_back(sample);
}

void RecordingSinkFilter::ReleaseHeldSamples() {
  std::vector<IMediaSample*> held;
  {
    CAutoLock lock(&m_recordLock);
    held.swap(m_held);
  }
  // Released outside the lock, because a release runs allocator code and may wake an upstream
  // thread that then needs m_recordLock.
  for (IMediaSample* sample : held) sample->Release();
}

STDMETHODIMP RecordingSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

bool RecordingSinkFilter::Accepts(const CMediaType& type) const {
  if (m_accepted.empty()) return true;
  // Each entry is a pattern: a GUID_NULL field in it matches anything, so an entry with just a
  // major type takes all its subtypes.
  for (const CMediaType& accepted : m_accepted)
    if (type.MatchesPartial(&accepted)) return true;
  return false;
}

void RecordingSinkFilter::Record(ReceivedSample sample) {
  CAutoLock lock(&m_recordLock);
  m_samples.push_back(std::move(sample));
}

void RecordingSinkFilter::CountEndOfStream() {
  CAutoLock lock(&m_recordLock);
  ++m_endOfStreams;
}

void RecordingSinkFilter::CountFlush() {
  CAutoLock lock(&m_recordLock);
  ++m_flushes;
}

std::vector<ReceivedSample> RecordingSinkFilter::Samples() {
  CAutoLock lock(&m_recordLock);
  // The copy is made under the lock, so the caller can walk it while new samples are recorded.
  return m_samples;
}

int RecordingSinkFilter::EndOfStreamCount() {
  CAutoLock lock(&m_recordLock);
  return m_endOfStreams;
}

int RecordingSinkFilter::FlushCount() {
  CAutoLock lock(&m_recordLock);
  return m_flushes;
}

// Samples kept by Hold are not affected; they stay out until ReleaseHeldSamples.
void RecordingSinkFilter::Clear() {
  CAutoLock lock(&m_recordLock);
  m_samples.clear();
  m_endOfStreams = 0;
  m_flushes = 0;
}
