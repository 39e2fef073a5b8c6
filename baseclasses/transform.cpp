/*
 * Moves samples from an input pin through a transform to an output pin, with the filter object in
 * the middle. The pins hand connection, type and streaming calls to the filter, where a derived
 * class supplies the checks and the transform itself. m_csFilter guards state changes and flushes,
 * while m_csReceive guards samples and the end of the stream. Stop and Pause take the filter lock
 * before the receive lock, and code that needs both must keep that order.
 */
#include "baseclasses/transform.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cstring>
#include <new>

#include "baseclasses/pos_pass_thru.h"

namespace {

// The caller of QueryId frees the string with CoTaskMemFree, hence this allocator. The size
// includes the terminator: "In" takes (2 + 1) * 2 = 6 bytes.
HRESULT CopyId(const wchar_t* id, LPWSTR* out) {
  CheckPointer(out, E_POINTER);
  const size_t bytes = (wcslen(id) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, id, bytes);
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(const wchar_t* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* id) { return CopyId(L"In", id); }

// The filter can veto the connection before the base class examines the other pin.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_pTransformFilter->CheckInputType(type);
  // Compared with S_OK instead of tested with FAILED, so that S_FALSE from CheckInputType also
  // refuses the type.
  if (hr != S_OK) return hr;
  // With the output connected, the new input must still transform into the output's type.
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (output && output->IsConnected())
    return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
  return S_OK;
}

// The pin stores the type first, so the filter hears only of types the pin has taken and can
// already read it from the pin.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

// Without a connected output a sample has nowhere to go, so streaming is refused before the base
// class checks its own state.
HRESULT CTransformInputPin::CheckStreaming() {
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

// The receive lock is held through the transform and the delivery, which is what lets Stop wait
// for a sample in progress. The base call comes first because it fills in the sample properties
// that the filter's Receive reads. Anything but S_OK from it, such as S_FALSE during a flush, goes
// back upstream without a transform.
STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr == S_OK) hr = m_pTransformFilter->Receive(sample);
  return hr;
}

// Taking the receive lock keeps the end of the stream behind a sample that is still being
// transformed.
STDMETHODIMP CTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

// Takes the filter lock and not the receive lock: a Receive blocked downstream holds the latter,
// and this flush is what frees it. The input pin starts refusing samples before the flush goes
// downstream, so no new ones follow it.
STDMETHODIMP CTransformInputPin::BeginFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream leaves the flush first, so that it is ready when the
  // input pin accepts samples again.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(const wchar_t* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() {
  // Balances the NonDelegatingAddRef made when the object was created. A plain Release would go to
  // the pin, the object's outer unknown.
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

// The seeking object is created on the first request for either interface and kept for the pin's
// lifetime. It is aggregated: references that clients take on its interfaces count on the pin's
// owner, so it cannot outlive the pin they hold.
STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (m_pPosition == nullptr) {
      HRESULT hr = S_OK;
      CPosPassThru* position = new (std::nothrow)
          CPosPassThru(L"Transform position", GetOwner(), &hr, m_pTransformFilter->InputPin());
      if (position == nullptr) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete position;
        return hr;
      }
      // The pin's own reference has to be non-delegating; a delegating one would count on the pin
      // itself and keep it alive forever.
      position->NonDelegatingAddRef();
      m_pPosition = position;
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* id) { return CopyId(L"Out", id); }

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output type is derived from the input type, so the input connects first.
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  // The proposed type is judged against the input's current type, so the same output type can be
  // accepted or refused depending on what is connected upstream.
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // A success code that ends the enumeration: until the input is connected, the pin offers no
  // types, and that is not an error.
  if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(position, type);
}

// S_FALSE from AlterQuality means the filter did not act on the message; another result, failures
// included, ends the matter here. The message then travels against the data flow with this filter
// as its sender, and VFW_E_NOT_FOUND reports that nobody upstream can take it.
STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* sender, Quality quality) {
  HRESULT hr = m_pTransformFilter->AlterQuality(quality);
  if (hr != S_FALSE) return hr;
  // Not handled here: pass the message on, to the sink set on us or else upstream.
  if (m_pQSink) return m_pQSink->Notify(m_pTransformFilter, quality);
  IPin* upstream = m_pTransformFilter->InputPin()->GetConnected();
  if (upstream == nullptr) return VFW_E_NOT_FOUND;
  IQualityControl* control = nullptr;
  hr = upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return VFW_E_NOT_FOUND;
  hr = control->Notify(m_pTransformFilter, quality);
  control->Release();
  return hr;
}

// ---------------------------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(const wchar_t* name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Creates both pins on the first call for any index. If either fails, both are removed and the
// next call tries again, so a set m_pInput implies a set m_pOutput; Stop and Pause rely on this
// when they test only the input for null. The returned pointer carries no reference for the
// caller.
CBasePin* CTransformFilter::GetPin(int n) {
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    if (m_pInput == nullptr || FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    if (m_pOutput == nullptr || FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// The ids are the strings QueryId returns, not the pin names such as "XForm In". Unlike GetPin,
// this adds a reference that the caller must release.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  CheckPointer(id, E_POINTER);
  CheckPointer(pin, E_POINTER);
  *pin = nullptr;
  if (wcscmp(id, L"In") == 0) {
    *pin = GetPin(0);
  } else if (wcscmp(id, L"Out") == 0) {
    *pin = GetPin(1);
  } else {
    return CBaseFilter::FindPin(id, pin);
  }
  if (*pin == nullptr) return VFW_E_NOT_FOUND;
  (*pin)->AddRef();
  return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Pause starts streaming only with both pins connected, so here there is no streaming to stop
  // and only the state changes.
  if (m_pInput == nullptr || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // The input first, so that no new sample starts; then wait for the one being transformed.
  m_pInput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // When StopStreaming fails, the state stays as it was although both pins are already inactive,
  // so a later Stop runs the whole sequence again.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
    // Nothing to do.
  } else if (m_pInput == nullptr || !m_pInput->IsConnected()) {
    // Without input there will be no data: end the stream downstream at once.
    if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    // With an input but no output nothing can be delivered, so the filter changes state without
    // starting streaming or activating its pins.
    m_State = State_Paused;
  } else {
    // Coming from the running state, streaming is already on and must not be started twice.
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
    }
    // The base class activates the pins, so it runs after StartStreaming: the derived class is
    // then prepared before samples arrive. If StartStreaming fails, the state does not change.
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  // Starts the drop bookkeeping afresh, so the next dropped sample after a pause can raise the
  // quality event again.
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// Fails unless overridden: a derived class supplies either this method or its own Receive.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Gets an output buffer and copies the input's timing and flags to it, but not its data. On
// success the caller owns one reference to *out; on failure *out is left untouched.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME start = props->tStart, stop = props->tStop;
  const bool hasStart = props->dwSampleFlags & AM_SAMPLE_TIMEVALID;
  const bool hasStop = props->dwSampleFlags & AM_SAMPLE_STOPVALID;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, hasStart ? &start : nullptr,
                                            hasStop ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  // A stop time is passed on only together with a start time. An input with a valid start alone
  // gives SetTime(&start, nullptr), and one with neither clears both times.
  sample->SetTime(hasStart ? &start : nullptr, hasStart && hasStop ? &stop : nullptr);
  sample->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
  // A dropped sample leaves a gap that the input's flags do not show. If sample 5 is dropped,
  // sample 6 is marked as a discontinuity even when it arrived without that flag.
  sample->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || m_bSampleSkipped);
  sample->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
  LONGLONG mediaStart, mediaStop;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
  *out = sample;
  return S_OK;
}

// Transform's result decides the sample's fate: S_OK delivers it, S_FALSE drops it and a failure
// goes back upstream. Runs under the receive lock taken by the input pin.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Samples of other streams than media pass through untouched.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    // Cleared only after a delivery attempt, so several drops in a row still mark the next sample
    // that gets through.
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // The transform chose to drop this sample: tell the graph once that quality changed.
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // Upstream takes S_FALSE from Receive as a request to stop sending, so a deliberate drop has
    // to be reported as S_OK.
    hr = S_OK;
  }
  // Drops this method's reference in all cases, delivered or not; whoever downstream still needs
  // the sample holds a reference of its own, and the buffer returns to its allocator after the
  // last one.
  out->Release();
  return hr;
}

// Without an output pin there is nobody to tell, so this and the three methods below report
// success.
HRESULT CTransformFilter::EndOfStream() {
  return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
  return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
