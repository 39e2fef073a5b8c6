/*
 * Answers a filter's seek and position calls by handing them to the filter upstream. A call on
 * CPosPassThru checks its out-pointer where it has such a check, follows m_pPin to the connected
 * pin, asks that pin for IMediaSeeking or IMediaPosition, and returns the peer's own result.
 * Nothing is cached between calls: the peer is looked up anew each time, so a reconnected pin
 * takes effect on the next call. GetCurrentPosition is the exception to plain forwarding, as it
 * tries GetMediaTime first. CMediaPosition beneath it supplies the IDispatch part, with no type
 * information or late binding.
 */
#include "baseclasses/pos_pass_thru.h"

namespace {

// One reference on an upstream interface, given back when the call is done.
template <class Interface>
struct PeerRef {
  // Stays null until GetPeer or GetPeerSeeking fills it through &peer.p; the destructor then owns
  // that reference.
  Interface* p = nullptr;
  // Must be spelled out: declaring the copy constructor, even as deleted, suppresses the implicit
  // default one.
  PeerRef() = default;
  // A copy would hold the same pointer without a reference of its own, and the peer would be
  // released twice.
  PeerRef(const PeerRef&) = delete;
  PeerRef& operator=(const PeerRef&) = delete;
  ~PeerRef() {
    if (p) p->Release();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CMediaPosition

CMediaPosition::CMediaPosition(const wchar_t* name, LPUNKNOWN outer) : CUnknown(name, outer) {}

CMediaPosition::CMediaPosition(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr)
    : CUnknown(name, outer, phr) {}

STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IMediaPosition derives from IDispatch, so one pointer serves both IIDs.
  if (riid == IID_IMediaPosition || riid == IID_IDispatch) {
    return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A count of 0 tells automation clients that there is no type information, in line with
// GetTypeInfo's E_NOTIMPL.
STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
  CheckPointer(pctinfo, E_POINTER);
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  CheckPointer(pptinfo, E_POINTER);
  *pptinfo = nullptr;
  return E_NOTIMPL;
}

// Names can't be resolved and Invoke is refused too, so scripting clients can't use the object;
// callers must go through the interface's own methods.
STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                    EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// CPosPassThru

CPosPassThru::CPosPassThru(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CMediaPosition(name, outer), m_pPin(pin) {
  // The object is still constructed with a null pin. The error reaches the creator only if phr was
  // given; later calls that look for a peer get VFW_E_NOT_CONNECTED.
  if (pin == nullptr && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Only IMediaSeeking is added at this level; IMediaPosition and IDispatch are resolved by
  // CMediaPosition, and the rest by CUnknown.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// Finds the peer in two steps: the pin connected to ours, then IMediaPosition on it. On S_OK the
// caller owns one reference. VFW_E_NOT_CONNECTED means there is no pin or no connection, E_NOTIMPL
// that the connected pin doesn't offer the interface.
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  CheckPointer(ppMP, E_POINTER);
  *ppMP = nullptr;
  if (m_pPin == nullptr) return VFW_E_NOT_CONNECTED;
  IPin* connected = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&connected)) || connected == nullptr) return VFW_E_NOT_CONNECTED;
  HRESULT hr = connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP));
  // ConnectedTo returned a counted reference. It can go now, because a successful query holds a
  // reference of its own.
  connected->Release();
  // Any query failure, E_NOINTERFACE included, becomes E_NOTIMPL, which suits a position method
  // better as a result.
  return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// Same lookup and results as GetPeer, but for IMediaSeeking. A peer may offer just one of the two
// interfaces, so one group of methods can work while the other returns E_NOTIMPL.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  CheckPointer(ppMS, E_POINTER);
  *ppMS = nullptr;
  if (m_pPin == nullptr) return VFW_E_NOT_CONNECTED;
  IPin* connected = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&connected)) || connected == nullptr) return VFW_E_NOT_CONNECTED;
  HRESULT hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  connected->Release();
  return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// This failure is what sends GetCurrentPosition on to the upstream filter; neither argument is
// written.
HRESULT CPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

// IMediaSeeking: out-arguments are checked here, since an upstream filter need not check them.

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // On failure peer.p is null, so the test must come before the call. The return value is computed
  // before peer's destructor releases the reference, so the peer outlives the call.
  return FAILED(hr) ? hr : peer.p->GetCapabilities(pCapabilities);
}

STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // The mask is both input and output, and the peer's result is returned as it is. S_FALSE,
  // meaning that only some of the capabilities are present, therefore reaches the caller.
  return FAILED(hr) ? hr : peer.p->CheckCapabilities(pCapabilities);
}

STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // A "no" comes back as S_FALSE, which SUCCEEDED accepts; callers have to compare with S_OK.
  return FAILED(hr) ? hr : peer.p->IsFormatSupported(pFormat);
}

STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->QueryPreferredFormat(pFormat);
}

STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetTimeFormat(pFormat);
}

STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->IsUsingTimeFormat(pFormat);
}

STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->SetTimeFormat(pFormat);
}

STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetDuration(pDuration);
}

STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) {
  CheckPointer(pStop, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetStopPosition(pStop);
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  // A position the filter knows from its own samples is more current than upstream's.
  LONGLONG stop;
  // The stop value is required by the signature but dropped here. If GetMediaTime fails, pCurrent
  // goes to the peer to be filled instead.
  if (SUCCEEDED(GetMediaTime(pCurrent, &stop))) return S_OK;
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetCurrentPosition(pCurrent);
}

STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                             LONGLONG source, const GUID* pSourceFormat) {
  // Only the target is checked. In IMediaSeeking a null format pointer stands for the current time
  // format, so both GUID pointers pass through as given.
  CheckPointer(pTarget, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->ConvertTimeFormat(pTarget, pTargetFormat, source, pSourceFormat);
}

// The position arguments may be null where their flags say no positioning; upstream decides.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // The caller's own pointers are passed on, so when the flags ask for times to be returned, the
  // peer writes them straight into the caller's variables.
  return FAILED(hr) ? hr : peer.p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // Both values come from the peer. GetMediaTime isn't consulted, so the current position here can
  // differ from the one GetCurrentPosition returns.
  return FAILED(hr) ? hr : peer.p->GetPositions(pCurrent, pStop);
}

STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetAvailable(pEarliest, pLatest);
}

STDMETHODIMP CPosPassThru::SetRate(double dRate) {
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // The rate isn't range-checked here; zero or negative values reach the peer, whose result tells
  // whether it accepts them.
  return FAILED(hr) ? hr : peer.p->SetRate(dRate);
}

STDMETHODIMP CPosPassThru::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  return FAILED(hr) ? hr : peer.p->GetRate(pdRate);
}

STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  PeerRef<IMediaSeeking> peer;
  HRESULT hr = GetPeerSeeking(&peer.p);
  // An E_NOTIMPL from here may be the peer's own answer or may mean that the peer has no
  // IMediaSeeking; the caller can't tell which.
  return FAILED(hr) ? hr : peer.p->GetPreroll(pllPreroll);
}

// IMediaPosition

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) {
  // REFTIME is a double in seconds, whereas IMediaSeeking uses integers in the current time
  // format: 1.5 here matches 15000000 there in 100 ns units. No conversion is needed, because each
  // call goes to the same interface on the peer.
  CheckPointer(plength, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->get_Duration(plength);
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) {
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->put_CurrentPosition(llTime);
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  CheckPointer(pllTime, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  // Unlike GetCurrentPosition, this goes straight to the peer without trying GetMediaTime.
  return FAILED(hr) ? hr : peer.p->get_CurrentPosition(pllTime);
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) {
  CheckPointer(pllTime, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->get_StopTime(pllTime);
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) {
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->put_StopTime(llTime);
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
  CheckPointer(pllTime, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->get_PrerollTime(pllTime);
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME llTime) {
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->put_PrerollTime(llTime);
}

STDMETHODIMP CPosPassThru::put_Rate(double dRate) {
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  // Takes the IMediaPosition route, so it can fail on a peer where SetRate succeeds, and the other
  // way round.
  return FAILED(hr) ? hr : peer.p->put_Rate(dRate);
}

STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->get_Rate(pdRate);
}

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
  CheckPointer(pCanSeekForward, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  // The answer is an automation boolean, where true is -1, so callers should test for nonzero
  // rather than for 1.
  return FAILED(hr) ? hr : peer.p->CanSeekForward(pCanSeekForward);
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
  CheckPointer(pCanSeekBackward, E_POINTER);
  PeerRef<IMediaPosition> peer;
  HRESULT hr = GetPeer(&peer.p);
  return FAILED(hr) ? hr : peer.p->CanSeekBackward(pCanSeekBackward);
}
