/*
 * Keeps a filter's run state, clock, graph link and name, and hands out its pins. The derived
 * class supplies the pins through GetPinCount and GetPin; Stop, Pause and Run walk them and pass
 * the change on to the connected ones. State changes, clock changes and joining a graph run under
 * the lock given to the constructor, which the filter does not delete. CEnumPins walks the same
 * pins by index and refuses to go on once the filter's pin version differs from the one it
 * recorded.
 */
#include "baseclasses/filter.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "baseclasses/pins.h"

CBaseFilter::CBaseFilter(const wchar_t* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

// The HRESULT pointer is ignored, so whatever the caller stored there stays as it is.
CBaseFilter::CBaseFilter(const wchar_t* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid,
                         HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer serves all three.
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  CheckPointer(clsid, E_POINTER);
  *clsid = m_clsid;
  return S_OK;
}

// The timeout is ignored: the current m_State is reported at once.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  CheckPointer(state, E_POINTER);
  *state = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // Taking the new reference first keeps the clock alive when the same one is set again.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  CheckPointer(clock, E_POINTER);
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

// A pin's failure does not end the walk: the rest are still made inactive, the filter ends up
// stopped, and the first failure is returned. With pin results S_OK, E_FAIL, E_OUTOFMEMORY the
// caller gets E_FAIL.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when leaving the stopped state; coming from running, just m_State
  // changes.
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  // A stopped filter goes through Pause first, so that its connected pins get Active before Run.
  // Pause locks m_pLock again, which must therefore allow re-entry by the same thread.
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
  if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
  // With the clock at 50,000,000 and m_tStart at 20,000,000 the result is 30,000,000, which is 3
  // seconds in 100-nanosecond units.
  HRESULT hr = m_pClock->GetTime(time);
  if (FAILED(hr)) return hr;
  *time -= m_tStart;
  return S_OK;
}

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State == State_Paused || m_State == State_Running;
}

// A new enumerator starts with a count of 1, which is the caller's reference.
STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
  CheckPointer(pins, E_POINTER);
  *pins = new (std::nothrow) CEnumPins(this, nullptr);
  return *pins ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  CheckPointer(id, E_POINTER);
  CheckPointer(pin, E_POINTER);
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    // A pin the filter could not make (out of memory) is not there to be found.
    if (candidate != nullptr && candidate->Name() != nullptr && wcscmp(candidate->Name(), id) == 0) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  CheckPointer(info, E_POINTER);
  if (m_pName) {
    wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
    // wcsncpy adds no terminator when the name fills the space, so the last element is set by
    // hand; longer names are cut.
    info->achName[MAX_FILTER_NAME - 1] = 0;
  } else {
    info->achName[0] = 0;
  }
  info->pGraph = m_pGraph;
  // The caller gets its own reference to the graph and has to release it.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  // A null graph means the filter is leaving: both pointers end up null, and there is no reference
  // to give back.
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph) {
    // The sink is the graph itself; holding a reference would keep the graph alive.
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
      m_pSink->Release();
    else
      m_pSink = nullptr;
  }
  delete[] m_pName;
  m_pName = nullptr;
  if (name) {
    size_t length = wcslen(name) + 1;
    m_pName = new (std::nothrow) WCHAR[length];
    if (m_pName == nullptr) return E_OUTOFMEMORY;
    wcscpy(m_pName, name);
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  // Completion events name the filter that completed.
  if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type) {
  CAutoLock lock(m_pLock);
  if (m_pGraph == nullptr) return E_NOINTERFACE;
  IFilterGraph2* graph2 = nullptr;
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)))) {
    HRESULT hr = graph2->ReconnectEx(pin, type);
    graph2->Release();
    return hr;
  }
  // Reconnect has no media type parameter, so on this path the type is dropped.
  return m_pGraph->Reconnect(pin);
}

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* copy)
    : m_pFilter(filter), m_Version(filter->GetPinVersion()) {
  // A clone takes over the recorded version as well as the position, so a later pin change puts
  // both out of sync.
  if (copy) {
    m_Position = copy->m_Position;
    m_Version = copy->m_Version;
  }
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumPins || riid == IID_IUnknown) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) delete this;
  return ref;
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  CheckPointer(pins, E_POINTER);
  // Without a fetched count only a request for one pin is unambiguous, since the return code then
  // tells whether it was delivered.
  if (fetched == nullptr && count != 1) return E_INVALIDARG;
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count && m_Position < m_pFilter->GetPinCount()) {
    // A pin the filter could not make (out of memory) is left out.
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (pin == nullptr) continue;
    pins[got++] = pin;
    pin->AddRef();
  }
  if (fetched) *fetched = got;
  // If the middle one of three pins is null, a request for 3 from the start stores 2 pins, leaves
  // m_Position at 3 and returns S_FALSE.
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  const int left = m_pFilter->GetPinCount() - m_Position;
  // Too large a skip moves nothing: at position 1 of 3, Skip(3) finds 2 left and the position
  // stays 1.
  if (static_cast<int>(count) > left) return S_FALSE;
  m_Position += count;
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  // Taking the current version is what makes an out-of-sync enumerator usable again.
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** clone) {
  CheckPointer(clone, E_POINTER);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  *clone = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *clone ? S_OK : E_OUTOFMEMORY;
}
