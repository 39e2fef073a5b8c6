/*
 * Probes whichever pin connects upstream, negotiates the input type, lets a connected input take a
 * new type, and watches what the output pin is joined to. ReceiveConnection first writes its
 * findings about the connector to the filter (m_captureSource, m_refusePackedInput,
 * m_refuseRgbInput), then checks the type, and ends in a full connection or, when one already
 * exists, in Reconnect. Each listing test runs at most once until Disconnect arms it again. The
 * output pin notes an AVI mux downstream and the allocator's buffer count, and forwards the
 * frame-period calls to the filter.
 */
#include "filters/video_transform/video_transform_pins.h"

#include <dvdmedia.h>
#include <ks.h>
#include <ksproxy.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filters/video_transform/video_transform_filter.h"
#include "include/com/guids.h"

namespace {

const GUID kNv12 = FourccSubtype("NV12");
const GUID kYv12 = FourccSubtype("YV12");
const GUID kYuy2 = FourccSubtype("YUY2");
const GUID kUyvy = FourccSubtype("UYVY");
const GUID kIyuv = FourccSubtype("IYUV");

// The list holds addresses, so the GUIDs must outlive the call; the callers pass namespace-scope
// constants.
bool IsOneOf(const GUID& subtype, std::initializer_list<const GUID*> list) {
  for (const GUID* g : list)
    if (subtype == *g) return true;
  return false;
}

// Walks the pin's types until one of the ending subtypes; S_OK when a wanted one came first.
HRESULT ListsFirst(IPin* pin, std::initializer_list<const GUID*> wanted,
                   std::initializer_list<const GUID*> ending) {
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) return hr;
  if (types == nullptr) return S_FALSE;
  bool seen = false;
  // A list that runs out before an ending subtype stays S_FALSE, even if a wanted one was seen.
  hr = S_FALSE;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    // Copied out because the type is freed before the comparison. The enumerator hands over
    // ownership of the format block, the pUnk reference and the structure, and the structure must
    // go last.
    const GUID subtype = type->subtype;
    if (type->cbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
    // For the packed test, RGB24, YUY2, YV12 gives S_OK: YUY2 sets seen and YV12 ends the walk.
    // NV12, YUY2 gives S_FALSE, as NV12 ends it at once.
    if (IsOneOf(subtype, ending)) {
      hr = seen ? S_OK : S_FALSE;
      break;
    }
    if (IsOneOf(subtype, wanted)) seen = true;
  }
  types->Release();
  return hr;
}

// The buffer a type needs: its image size when that exceeds its sample size.
ULONG NeededBufferSize(const CMediaType& type) {
  // Stays 0 for other format types and for a format block too short to hold its header, so
  // lSampleSize then decides alone. With biSizeImage 518400 and lSampleSize 1 the result is
  // 518400.
  ULONG image = 0;
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    image = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader.biSizeImage;
  } else if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    image = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biSizeImage;
  }
  return image > type.lSampleSize ? image : type.lSampleSize;
}

// A capture pin names its category through IKsPropertySet, or negotiates its buffers itself.
bool IsCapturePin(IPin* pin) {
  IKsPropertySet* properties = nullptr;
  // A pin without a property set is ruled out here. Buffer negotiation is tried only when the set
  // exists but does not report the capture category.
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)))) {
    return false;
  }
  GUID category = GUID_NULL;
  DWORD returned = 0;
  bool capture = SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                           &category, sizeof category, &returned)) &&
                 returned == sizeof category && category == PIN_CATEGORY_CAPTURE;
  properties->Release();
  if (!capture) {
    IAMBufferNegotiation* negotiation = nullptr;
    if (SUCCEEDED(pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void**>(&negotiation)))) {
      capture = true;
      negotiation->Release();
    }
  }
  return capture;
}

}  // namespace

HRESULT UpstreamListsPackedFirst(IPin* pin) { return ListsFirst(pin, {&kYuy2, &kUyvy}, {&kYv12, &kNv12}); }

HRESULT UpstreamListsRgbFirst(IPin* pin) {
  return ListsFirst(pin, {&MEDIASUBTYPE_RGB24}, {&kYv12, &kNv12, &kUyvy, &kYuy2, &kIyuv});
}

// ---------------------------------------------------------------------------------------------

VideoTransformInputPin::VideoTransformInputPin(VideoTransformFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Video transform input pin", filter, phr, L"Input"), m_pVideoFilter(filter) {
  // The base pin refuses to connect on a filter that is not stopped unless this flag is set.
  m_bCanReconnectWhenActive = TRUE;
}

STDMETHODIMP VideoTransformInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
  return CTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP VideoTransformInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  CheckPointer(connector, E_POINTER);
  CheckPointer(type, E_POINTER);
  CAutoLock lock(m_pLock);
  VideoTransformFilter* f = m_pVideoFilter;
  // The connector is queried only for FORMAT_VideoInfo; a VIDEOINFOHEADER2 offer gives 0.
  f->m_captureSource = type->formattype == FORMAT_VideoInfo && IsCapturePin(connector) ? 1 : 0;
  // An NV12 or YV12 offer leaves the test pending for a later offer of another subtype. A failed
  // enumeration is not S_OK, so it clears the refusal flag just as S_FALSE does.
  if (m_packedTestPending && type->subtype != kNv12 && type->subtype != kYv12) {
    m_packedTestPending = FALSE;
    f->m_refusePackedInput = UpstreamListsPackedFirst(connector) == S_OK;
  }
  // YUY2 postpones this test as well, so a first offer of YUY2 runs only the packed test, while
  // UYVY runs both.
  if (m_rgbTestPending && type->subtype != kNv12 && type->subtype != kYv12 && type->subtype != kYuy2) {
    m_rgbTestPending = FALSE;
    f->m_refuseRgbInput = UpstreamListsRgbFirst(connector) == S_OK;
  }
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) return hr;
  CMediaType mediaType(*type);
  hr = CheckMediaType(&mediaType);
  // S_FALSE also means refusal here, so it must not reach the caller as a success code. E_FAIL and
  // E_INVALIDARG become the same type error; other failures pass unchanged.
  if (hr != S_OK) {
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  if (m_Connected) return Reconnect(connector, mediaType);
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mediaType);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  // Undoes the reference taken above, so a failed attempt leaves the pin unconnected and a later
  // offer does not go to Reconnect.
  if (FAILED(hr)) {
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
  }
  return S_OK;
}

// A new type on a live connection: the allocator grows to the new pictures when it must (no
// CompleteConnect). A type the filter refuses to set keeps the old one.
HRESULT VideoTransformInputPin::Reconnect(IPin* connector, const CMediaType& type) {
  if (m_pAllocator) {
    const ULONG needed = NeededBufferSize(type);
    ALLOCATOR_PROPERTIES props = {};
    HRESULT hr = m_pAllocator->GetProperties(&props);
    if (SUCCEEDED(hr) && static_cast<ULONG>(props.cbBuffer) < needed) {
      // An allocator rejects new properties while committed. For example, cbBuffer 518400 with
      // 1382400 needed comes here; the buffer count and alignment read above are kept.
      m_pAllocator->Decommit();
      props.cbBuffer = static_cast<long>(needed);
      ALLOCATOR_PROPERTIES actual = {};
      hr = m_pAllocator->SetProperties(&props, &actual);
      // Commits before looking at hr, so that a refused size does not leave the allocator
      // decommitted.
      const HRESULT commit = m_pAllocator->Commit();
      if (FAILED(hr)) return hr;
      if (FAILED(commit)) return commit;
      // SetProperties may succeed with less than was asked, so the actual size decides. The pin's
      // type and connection are still untouched at this point.
      if (static_cast<ULONG>(actual.cbBuffer) < needed) return VFW_E_BUFFERS_OUTSTANDING;
    }
  }
  // A copy of its own, since SetMediaType overwrites m_mt.
  const CMediaType previous(m_mt);
  m_Connected->Release();
  m_Connected = connector;
  m_Connected->AddRef();
  HRESULT hr = SetMediaType(&type);
  if (FAILED(hr)) {
    // Restores pin and filter separately; the caller gets the first error, not the outcome of the
    // restoring.
    CBasePin::SetMediaType(&previous);
    m_pTransformFilter->SetMediaType(PINDIR_INPUT, &previous);
    return hr;
  }
  return S_OK;
}

STDMETHODIMP VideoTransformInputPin::Disconnect() {
  {
    CAutoLock lock(m_pLock);
    // The next source may list its types in another order, so both tests must run afresh.
    m_packedTestPending = TRUE;
    m_rgbTestPending = TRUE;
  }
  return CTransformInputPin::Disconnect();
}

STDMETHODIMP VideoTransformInputPin::EndOfStream() {
  if (m_endOfStreamEvent) SetEvent(m_endOfStreamEvent);
  return CTransformInputPin::EndOfStream();
}

STDMETHODIMP VideoTransformInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* type) {
  return QueryAccept(type);
}

// Passing null clears a stored event; S_FALSE means there was none to clear. The handle is neither
// duplicated nor closed here, so the caller must keep it open while it is set.
STDMETHODIMP VideoTransformInputPin::NotifyEndOfStream(HANDLE event) {
  if (m_endOfStreamEvent == nullptr && event == nullptr) return S_FALSE;
  m_endOfStreamEvent = event;
  return S_OK;
}

STDMETHODIMP VideoTransformInputPin::DynamicDisconnect() {
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) return S_FALSE;
  // Called directly because the base Disconnect refuses while the filter is not stopped.
  DisconnectInternal();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------

VideoTransformOutputPin::VideoTransformOutputPin(VideoTransformFilter* filter, HRESULT* phr)
    : QueuedOutputPin(L"Video transform output pin", filter, phr, L"Output"), m_pVideoFilter(filter) {}

STDMETHODIMP VideoTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUpstreamControl) return GetInterface(static_cast<IUpstreamControl*>(this), ppv);
  return QueuedOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP VideoTransformOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  m_downstreamIsAviMux = FALSE;
  if (receivePin) {
    PIN_INFO info = {};
    // QueryPinInfo returns the filter with a reference, released below whether or not it is a mux.
    // The mux interface is asked for only to see that it exists.
    if (SUCCEEDED(receivePin->QueryPinInfo(&info)) && info.pFilter) {
      IConfigAviMux* mux = nullptr;
      if (SUCCEEDED(info.pFilter->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&mux)))) {
        m_downstreamIsAviMux = TRUE;
        mux->Release();
      }
      info.pFilter->Release();
    }
  }
  return QueuedOutputPin::Connect(receivePin, type);
}

STDMETHODIMP VideoTransformOutputPin::Disconnect() {
  m_downstreamIsAviMux = FALSE;
  return QueuedOutputPin::Disconnect();
}

HRESULT VideoTransformOutputPin::Active() {
  HRESULT hr = QueuedOutputPin::Active();
  if (SUCCEEDED(hr) && m_pAllocator) {
    ALLOCATOR_PROPERTIES props = {};
    // Read after the base has activated, from the allocator itself, so it is the count in force.
    // If activation or the query fails, the previous count stays.
    if (SUCCEEDED(m_pAllocator->GetProperties(&props))) m_bufferCount = props.cBuffers;
  }
  return hr;
}

STDMETHODIMP VideoTransformOutputPin::Set(ULONGLONG minimumPeriod, DWORD flag) {
  return m_pVideoFilter->SetUpstreamControl(static_cast<REFERENCE_TIME>(minimumPeriod), static_cast<LONG>(flag));
}

STDMETHODIMP VideoTransformOutputPin::Get(ULONGLONG* minimumPeriod, DWORD* flag) {
  return m_pVideoFilter->GetUpstreamControl(minimumPeriod, flag);
}
