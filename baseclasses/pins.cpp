/*
 * Connects pins of two filters, agrees on a media type and an allocator, and carries samples and
 * stream events across the connection. Connect runs AgreeMediaType, which puts candidate types
 * through AttemptConnection; that calls the peer's ReceiveConnection and then CompleteConnect,
 * where an output pin settles the allocator. A failed attempt goes back through BreakConnect, so
 * the next type starts unconnected. While streaming, an output pin commits its allocator in Active
 * before it asks for buffers, and an input pin's Receive checks its state flags and records the
 * sample's properties in m_SampleProps. Rendered pins also remember the end of stream and report
 * completion once.
 */
#include "baseclasses/pins.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <cwchar>
#include <new>

// ---------------------------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_dir(direction), m_pLock(lock), m_pFilter(filter) {
  // The pin keeps its own copy of the name, with one extra character for the terminator. phr is
  // written only when that copy cannot be allocated.
  if (pinName) {
    m_pName = new (std::nothrow) WCHAR[wcslen(pinName) + 1];
    if (m_pName) wcscpy(m_pName, pinName);
  }
  if (pinName && m_pName == nullptr && phr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  delete[] m_pName;
  if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to the pin are counted on its filter, so whoever holds a pin keeps the whole filter
// alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Holds m_pLock through the whole negotiation, so the connection and the stopped state are checked
// under the same lock that the attempts run under. A null type leaves the choice entirely to the
// two pins; a partial one narrows it.
STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  CheckPointer(receivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  CMediaType wanted;
  if (type) wanted = *type;
  HRESULT hr = AgreeMediaType(receivePin, type ? &wanted : nullptr);
  if (FAILED(hr)) return hr;
  return S_OK;
}

// A complete type is tried once and its result is final. Without a type, or with a partial one,
// both pins' lists are searched until an attempt succeeds. If both rounds end in a telling
// failure, the second one is returned.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // Our own types first when asked, else the receiving pin's first.
  for (int round = 0; round < 2; ++round) {
    // With m_bTryMyTypesFirst set, round 0 gives true == true, our own list, and round 1 gives
    // false == true, the peer's. With it clear the two rounds swap.
    const bool own = (round == 0) == static_cast<bool>(m_bTryMyTypesFirst);
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = own ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    // A pin that cannot list its types does not end the search; the other pin's list may still
    // hold a match.
    if (FAILED(hr) || types == nullptr) continue;
    hr = TryMediaTypes(receivePin, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Keep a more telling failure than "no acceptable types".
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL && hr != E_INVALIDARG) last = hr;
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
  if (FAILED(types->Reset())) return E_FAIL;
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* candidate = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &candidate, &fetched) == S_OK && fetched == 1) {
    // The enumerated record belongs to this loop. Copying it and deleting it at once lets the
    // continue and return below leave nothing behind.
    CMediaType mediaType(*candidate);
    DeleteMediaType(candidate);
    if (partial && !mediaType.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receivePin, &mediaType);
    if (SUCCEEDED(hr)) return S_OK;
    // Plain refusals are expected while searching and are not kept; other errors say more about
    // why no type worked.
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
  }
  return last;
}

// Tries one complete type. The order matters: on an output pin CheckConnect fetches the peer's
// IMemInputPin, which CompleteConnect needs later, so each failure path runs BreakConnect to give
// it back before another type is tried.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  if (hr != S_OK) {
    BreakConnect();
    // CheckMediaType may refuse with a success code such as S_FALSE. It has to become an error,
    // because callers take any success from here as a finished connection.
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  // The peer is recorded before SetMediaType and ReceiveConnection run, so code called from them
  // already finds this pin connected.
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return hr;
      // The peer has already accepted, so its side must be undone too, or it would stay connected
      // to a pin that has dropped it.
      receivePin->Disconnect();
    }
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  return hr;
}

// The other half of AttemptConnection, called by the connecting pin. This side makes its own
// checks, then stores the type and completes; any failure returned here makes the connecting pin
// undo its side as well.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  CheckPointer(connector, E_POINTER);
  CheckPointer(type, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mediaType(*type);
  hr = CheckMediaType(&mediaType);
  if (hr != S_OK) {
    BreakConnect();
    // Refusals by success code and the vague E_FAIL and E_INVALIDARG become
    // VFW_E_TYPE_NOT_ACCEPTED, which the connecting pin's TryMediaTypes treats as an ordinary
    // refusal.
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mediaType);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // m_Connected is already null when BreakConnect runs here, while AttemptConnection and
  // DisconnectInternal call it with the peer still set. An override must cope with both.
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

// Needs m_Connected to be set; Disconnect checks that and holds the lock. Only this side is
// undone: the peer keeps its state until its own Disconnect is called.
void CBasePin::DisconnectInternal() {
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (m_Connected == nullptr) return S_FALSE;
  DisconnectInternal();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  // Written before the check, so an unconnected pin hands out null with the error. Otherwise the
  // caller gets a reference to release.
  CheckPointer(pin, E_POINTER);
  *pin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  CheckPointer(type, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    // A zeroed record has no format block and no pUnk, so a caller that frees it regardless of the
    // result finds nothing to release.
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  CheckPointer(info, E_POINTER);
  info->pFilter = m_pFilter;
  // The caller receives this reference and must release info->pFilter.
  if (m_pFilter) m_pFilter->AddRef();
  if (m_pName) {
    // wcsncpy leaves a name that fills the field unterminated, so the last character is set by
    // hand; longer names are cut to MAX_PIN_NAME - 1 characters.
    wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = 0;
  } else {
    info->achName[0] = 0;
  }
  info->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  CheckPointer(direction, E_POINTER);
  *direction = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  CheckPointer(id, E_POINTER);
  const WCHAR* name = m_pName ? m_pName : L"";
  // The size is in bytes and includes the terminator: a two-letter name takes (2 + 1) * 2 = 6
  // bytes. The block comes from the task allocator because the caller frees it with CoTaskMemFree.
  const size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, name, bytes);
  return S_OK;
}

// Folds each refusal, error codes included, into S_FALSE, so the caller learns only whether the
// type would do. Nothing is stored and no connection is needed.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  CheckPointer(type, E_POINTER);
  CMediaType mediaType(*type);
  HRESULT hr = CheckMediaType(&mediaType);
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  CheckPointer(types, E_POINTER);
  *types = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Only records the segment. Sending it on to a connected peer is the work of DeliverNewSegment.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;  // not referenced: the sink outlives the connection
  return S_OK;
}

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = FALSE;
  return S_OK;
}

// Deep copy, so the caller's type may go away afterwards. ConnectionMediaType reports this copy.
HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  return m_mt.Set(*type);
}

// CEnumMediaTypes stops at the first result other than S_OK, so a pin that does not replace this
// method lists no types of its own.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

// Two pins of the same direction cannot connect. Output pins extend this check to fetch the
// transport interface.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction;
  HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// ---------------------------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy)
    : m_pPin(pin), m_Version(pin->GetMediaTypeVersion()) {
  // A clone keeps the original's version as well as its position, so it goes out of step with the
  // pin at the same moment as the original.
  if (copy) {
    m_Position = copy->m_Position;
    m_Version = copy->m_Version;
  }
  // The enumerator reads types from the pin on each call, so it holds a reference for its whole
  // life.
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) delete this;
  // Returns the local value because the object, m_cRef included, may just have been deleted.
  return ref;
}

// Gives the caller task-allocated records to free with DeleteMediaType. Asking for 5 from a pin
// with 3 types fills three entries, moves the position to 3 and returns S_FALSE with fetched at 3.
STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  CheckPointer(types, E_POINTER);
  // Without fetched a caller asking for several could not tell how many entries were filled; with
  // one, the return code says it.
  if (fetched == nullptr && count != 1) return E_INVALIDARG;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count) {
    CMediaType mediaType;
    if (m_pPin->GetMediaType(m_Position, &mediaType) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&mediaType);
    if (copy == nullptr) break;
    types[got++] = copy;
    ++m_Position;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  while (count > 0) {
    CMediaType mediaType;
    // The type itself is not wanted, only proof that it exists. Skipping 3 with 2 left moves past
    // both and returns S_FALSE.
    if (m_pPin->GetMediaType(m_Position, &mediaType) != S_OK) return S_FALSE;
    ++m_Position;
    --count;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  // Taking the pin's current version is what makes an enumerator usable again after
  // VFW_E_ENUM_OUT_OF_SYNC.
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
  CheckPointer(clone, E_POINTER);
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  *clone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *clone ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

// The interface obtained here stays in m_pInputPin with its reference until BreakConnect.
// BreakConnect must therefore run before this is called for another attempt.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// An allocator is part of the connection: if none can be agreed on, this failure makes the caller
// undo the whole attempt.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Runs after failures at different stages as well as on a normal disconnect, so either pointer may
// still be null. Clearing them makes a repeated call harmless.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

// Offers the input pin's allocator first and one created here second. Each must pass
// DecideBufferSize, which works out the buffers from the request, and then be accepted through
// NotifyAllocator. On success the caller owns one reference.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request = {};
  // The result is ignored because an input pin need not have requirements: CBaseInputPin returns
  // E_NOTIMPL and the request stays zero. The next line turns alignment 0 into 1, meaning no
  // constraint.
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;
  // First the input pin's own allocator.
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // GetAllocator may have succeeded and a later step failed, so the refused allocator is dropped
  // before the pointer is reused.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // Else one of our own.
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // The out parameter is m_pAllocator itself when called from CompleteConnect. Leaving it null
  // keeps BreakConnect from releasing the allocator a second time.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

// The allocator hands out buffers only while committed, so this must succeed before
// GetDeliveryBuffer can.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // Decommitting also wakes a thread waiting for a free buffer in GetDeliveryBuffer, so that it
  // can finish when the filter stops.
  return m_pAllocator->Decommit();
}

// May wait until a sample is free, depending on flags. The sample comes with a reference that the
// caller releases after delivering it.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (m_pAllocator == nullptr) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

// The caller keeps its reference, unlike COutputQueue::Receive, which takes it over.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

// Stream events go through the peer's IPin, samples through its IMemInputPin. The Deliver methods
// for events therefore test m_Connected rather than m_pInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  FreeSampleTypeCopy();
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the allocator on first request and keeps it, so repeated calls offer the same one until
// NotifyAllocator replaces it or BreakConnect drops it.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  CheckPointer(allocator, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pAllocator == nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  CheckPointer(allocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // The allocator offered may be the one already held, so the new reference is taken before the
  // old one is released.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Decides whether the pin takes data now. S_FALSE during a flush is a success code, so callers
// must compare with S_OK rather than use SUCCEEDED. The flush is tested before the run-time error
// and hides it until EndFlush, which clears both.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// A derived pin calls this first and goes on only with S_OK; m_SampleProps then describes the
// sample, whichever interface supplied it.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // The previous sample's record is done with.
  FreeSampleTypeCopy();
  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
    // A media type in this record still belongs to the sample, so m_pSampleTypeCopy stays null and
    // the pin does not free it.
    hr = sample2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Build the same record from the plain sample interface.
    m_SampleProps = {};
    m_SampleProps.cbData = sizeof m_SampleProps;
    hr = sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    // GetTime returns S_OK with both times, VFW_S_NO_STOP_TIME with only a start, and an error
    // with neither. The first sets both flags, the second only AM_SAMPLE_TIMEVALID, the third
    // none.
    if (SUCCEEDED(hr)) m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    // The plain interface hands out a copy: the pin owns it until the next sample, so that the
    // derived pin can read it from the record after this call.
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
      m_pSampleTypeCopy = type;
      m_SampleProps.pMediaType = type;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    } else if (type != nullptr) {
      DeleteMediaType(type);
    }
    sample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = sample->GetActualDataLength();
    m_SampleProps.cbBuffer = sample->GetSize();
  }

  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    CMediaType newType(*m_SampleProps.pMediaType);
    if (CheckMediaType(&newType) != S_OK) {
      // A type the pin refuses ends the stream with an error. The end of stream goes first:
      // with the error already set, the pin's own EndOfStream would refuse it and nothing
      // downstream would learn that the stream ended.
      EndOfStream();
      // From now on CheckStreaming refuses samples, until EndFlush or Inactive clears the error.
      m_bRunTimeError = TRUE;
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

void CBaseInputPin::FreeSampleTypeCopy() {
  // Null means the record's type, if there is one, belongs to a sample and must be left alone.
  if (m_pSampleTypeCopy == nullptr) return;
  DeleteMediaType(m_pSampleTypeCopy);
  m_pSampleTypeCopy = nullptr;
  // The record must not keep pointing at the freed type, nor its flag announce one.
  if (m_SampleProps.pMediaType != nullptr) {
    m_SampleProps.pMediaType = nullptr;
    m_SampleProps.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
  }
}

// Stops at the first result other than S_OK. If the second of three samples is refused with
// S_FALSE, processed is 1, the third is not offered and S_FALSE is returned. The caller keeps all
// references.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  CheckPointer(samples, E_POINTER);
  CheckPointer(processed, E_POINTER);
  HRESULT hr = S_OK;
  *processed = 0;
  while (count-- > 0) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // Receive may block when any connected output pin of the filter delivers to a pin that may.
  int outputs = 0;
  for (int i = 0; i < m_pFilter->GetPinCount(); ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (pin == nullptr || pin->Direction() != PINDIR_OUTPUT) continue;
    ++outputs;
    IPin* peer = pin->GetConnected();
    if (peer == nullptr) continue;
    IMemInputPin* input = nullptr;
    // A peer without IMemInputPin cannot be asked, so it is assumed to block.
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return S_OK;
    HRESULT hr = input->ReceiveCanBlock();
    input->Release();
    if (hr != S_FALSE) return S_OK;
  }
  // A filter without output pins uses up the data itself and may wait while doing so. With
  // outputs, reaching this line means each connected peer answered S_FALSE; unconnected pins have
  // no say. COutputQueue asks this in auto mode to choose between a thread and direct calls.
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // Makes CheckStreaming turn samples away with S_FALSE. The flush is not passed on from here; a
  // filter with output pins has to do that itself.
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // A flush starts the stream afresh, so an earlier refused type no longer blocks it.
  m_bRunTimeError = FALSE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// Drops the sample's type copy and the allocator, so the next connection negotiates from nothing.
HRESULT CBaseInputPin::BreakConnect() {
  FreeSampleTypeCopy();
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // A flush still open when the filter stops would otherwise make the next run refuse its samples.
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------------------------------
// CRenderedInputPin

CRenderedInputPin::CRenderedInputPin(const wchar_t* objectName, CBaseFilter* filter,
                                     CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, lock, phr, pinName) {}

STDMETHODIMP CRenderedInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) {
    // Remembered in any active state, but completion is reported at once only when running. In
    // pause it waits for Run. The timeout of 0 keeps GetState from waiting on a state change.
    m_bAtEndOfStream = TRUE;
    FILTER_STATE state;
    m_pFilter->GetState(0, &state);
    if (state == State_Running) DoCompleteHandling();
  }
  return hr;
}

// After a flush new data may follow and end again, so both marks are cleared to allow another
// completion report.
STDMETHODIMP CRenderedInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::EndFlush();
}

// Each start plays the stream anew; a mark left from the last run would make Run report completion
// before data arrives.
HRESULT CRenderedInputPin::Active() {
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
  // End of stream that arrived while paused completes once the graph runs.
  if (m_bAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

void CRenderedInputPin::DoCompleteHandling() {
  // Pausing and running again after the end calls Run with m_bAtEndOfStream still set; this check
  // keeps EC_COMPLETE from being sent twice for one stream.
  if (m_bCompleteNotified) return;
  m_bCompleteNotified = TRUE;
  // The filter's IBaseFilter pointer goes along as the second parameter, so the graph can tell
  // which renderer has finished.
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
}
