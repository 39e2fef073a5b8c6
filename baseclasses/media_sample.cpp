#include "baseclasses/media_sample.h"

#include <cstddef>
#include <cstring>

#include "baseclasses/allocator.h"
#include "baseclasses/mediatype.h"

namespace {

// Whether a leading part of cb bytes of AM_SAMPLE2_PROPERTIES holds the field at offset/size.
constexpr bool Covers(DWORD cb, size_t offset, size_t size) { return cb >= offset + size; }

#define VYX_COVERS(cb, field) \
  Covers((cb), offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(AM_SAMPLE2_PROPERTIES::field))

// A leading part that ends inside a field would hand over half a value.
bool EndsOnFieldBoundary(DWORD cb) {
  static const size_t kEnds[] = {
      offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags),
      offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags),
      offsetof(AM_SAMPLE2_PROPERTIES, lActual),
      offsetof(AM_SAMPLE2_PROPERTIES, tStart),
      offsetof(AM_SAMPLE2_PROPERTIES, tStop),
      offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId),
      offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
      offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
      offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer),
      sizeof(AM_SAMPLE2_PROPERTIES)};
  for (size_t end : kEnds) {
    if (cb == end) return true;
  }
  return false;
}

}  // namespace

CMediaSample::CMediaSample(const wchar_t* name, CBaseAllocator* allocator, HRESULT* phr,
                           BYTE* buffer, LONG length)
    : CBaseObject(name),
      m_pBuffer(buffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(allocator) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref != 0) return static_cast<ULONG>(ref);

  // The next user of this buffer must not inherit this one's properties.
  if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;

  if (m_pAllocator) {
    // May destroy the allocator and with it this sample: touch nothing afterwards.
    m_pAllocator->ReleaseBuffer(this);
  } else {
    delete this;
  }
  return 0;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & Sample_StopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL isSyncPoint) {
  if (isSyncPoint) {
    m_dwFlags |= Sample_SyncPoint;
  } else {
    m_dwFlags &= ~Sample_SyncPoint;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL isPreroll) {
  if (isPreroll) {
    m_dwFlags |= Sample_Preroll;
  } else {
    m_dwFlags &= ~Sample_Preroll;
  }
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  if (!(m_dwFlags & Sample_TypeChanged)) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  // The caller owns the copy and frees it with DeleteMediaType.
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (pMediaType == nullptr) {
    if (m_pMediaType) DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  // Copy before freeing: the argument may be the pointer GetProperties handed out.
  AM_MEDIA_TYPE* copy = CreateMediaType(pMediaType);
  if (copy == nullptr) return E_OUTOFMEMORY;
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  if (discontinuity) {
    m_dwFlags |= Sample_Discontinuity;
  } else {
    m_dwFlags &= ~Sample_Discontinuity;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  CheckPointer(pTimeEnd, E_POINTER);
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(pbProperties, E_POINTER);
  AM_SAMPLE2_PROPERTIES props;
  props.cbData = sizeof(AM_SAMPLE2_PROPERTIES);
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  props.dwSampleFlags = m_dwFlags;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // The sample's own record, not a copy: valid while the caller holds the sample.
  props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  if (cbProperties > sizeof(props)) cbProperties = sizeof(props);
  std::memcpy(pbProperties, &props, cbProperties);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(pbProperties, E_POINTER);
  if (cbProperties > sizeof(AM_SAMPLE2_PROPERTIES) || !EndsOnFieldBoundary(cbProperties)) {
    return E_INVALIDARG;
  }
  // The length argument, not cbData, says how much is given, so that a leading part read with
  // GetProperties can be written back with the same length.
  AM_SAMPLE2_PROPERTIES props = {};
  std::memcpy(&props, pbProperties, cbProperties);

  // Check everything before changing anything.
  if (VYX_COVERS(cbProperties, lActual) && (props.lActual < 0 || props.lActual > m_cbBuffer)) {
    return E_INVALIDARG;
  }
  // The buffer belongs to the allocator and cannot be changed here. A record may still name it
  // (left zero, or as GetProperties handed it out): only another buffer is refused.
  if (VYX_COVERS(cbProperties, pbBuffer) && props.pbBuffer != nullptr && props.pbBuffer != m_pBuffer)
    return E_INVALIDARG;
  if (VYX_COVERS(cbProperties, cbBuffer) && props.cbBuffer != 0 && props.cbBuffer != m_cbBuffer)
    return E_INVALIDARG;

  DWORD flags = m_dwFlags;
  if (VYX_COVERS(cbProperties, dwSampleFlags)) flags = props.dwSampleFlags;
  if (VYX_COVERS(cbProperties, pMediaType)) {
    const bool typeChanged = (flags & Sample_TypeChanged) != 0;
    if (typeChanged && props.pMediaType == nullptr) return E_INVALIDARG;
    HRESULT hr = SetMediaType(typeChanged ? props.pMediaType : nullptr);
    if (FAILED(hr)) return hr;
  } else {
    // Without a media type in the record the type-changed bit keeps saying whether the sample
    // carries one.
    flags = (flags & ~Sample_TypeChanged) | (m_dwFlags & Sample_TypeChanged);
  }

  if (VYX_COVERS(cbProperties, dwTypeSpecificFlags)) m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  m_dwFlags = flags;
  if (VYX_COVERS(cbProperties, lActual)) m_lActual = props.lActual;
  if (VYX_COVERS(cbProperties, tStart)) m_Start = props.tStart;
  if (VYX_COVERS(cbProperties, tStop)) m_End = props.tStop;
  if (VYX_COVERS(cbProperties, dwStreamId)) m_dwStreamId = props.dwStreamId;
  return S_OK;
}

#undef VYX_COVERS
