/*
 * Implements a reference-counted media sample whose bytes sit in a vector it owns, so no allocator
 * takes part in its lifetime. The setters store state that the matching getters hand back, and the
 * yes-or-no properties are answered as S_OK or S_FALSE. The last Release deletes the object, and
 * the attached media type goes with it. Only the reference count is changed atomically; the other
 * fields have no lock.
 */
#include "tests/doubles/standalone_sample.h"

#include <vfwmsgs.h>

#include "baseclasses/mediatype.h"

// The length is measured from m_data because the parameter has already been moved from; this
// relies on m_data being declared before m_actual.
StandaloneSample::StandaloneSample(std::vector<BYTE> data)
    : m_data(std::move(data)), m_actual(static_cast<long>(m_data.size())) {}

StandaloneSample::~StandaloneSample() { DeleteMediaType(m_type); }

void StandaloneSample::SetTimes(REFERENCE_TIME start, REFERENCE_TIME stop, bool hasStart, bool hasStop) {
  m_start = start;
  m_stop = stop;
  m_hasStart = hasStart;
  // A stop time counts only together with a start: with hasStart false, GetTime reports no time at
  // all, whatever hasStop says.
  m_hasStop = hasStart && hasStop;
}

STDMETHODIMP StandaloneSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) StandaloneSample::AddRef() { return InterlockedIncrement(&m_refs); }

STDMETHODIMP_(ULONG) StandaloneSample::Release() {
  // The count is kept in a local because m_refs is gone once the object is deleted.
  const LONG refs = InterlockedDecrement(&m_refs);
  if (refs == 0) delete this;
  return refs;
}

STDMETHODIMP StandaloneSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  // The default S_OK is not a failure, so the buffer is handed out until SetFailingPointer stores
  // a failing code.
  if (FAILED(m_pointerFailure)) {
    *buffer = nullptr;
    return m_pointerFailure;
  }
  *buffer = m_data.data();
  return S_OK;
}

STDMETHODIMP_(long) StandaloneSample::GetSize() { return static_cast<long>(m_data.size()); }

// As the platform's samples answer: VFW_S_NO_STOP_TIME gives a stop time one unit later.
STDMETHODIMP StandaloneSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!m_hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_start;
  if (!m_hasStop) {
    *stop = m_start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = m_stop;
  return S_OK;
}

STDMETHODIMP StandaloneSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  SetTimes(start ? *start : 0, stop ? *stop : 0, start != nullptr, stop != nullptr);
  return S_OK;
}

STDMETHODIMP StandaloneSample::IsSyncPoint() { return m_syncPoint ? S_OK : S_FALSE; }
STDMETHODIMP StandaloneSample::SetSyncPoint(BOOL syncPoint) {
  m_syncPoint = syncPoint != FALSE;
  return S_OK;
}
STDMETHODIMP StandaloneSample::IsPreroll() { return m_preroll ? S_OK : S_FALSE; }
STDMETHODIMP StandaloneSample::SetPreroll(BOOL preroll) {
  m_preroll = preroll != FALSE;
  return S_OK;
}
STDMETHODIMP_(long) StandaloneSample::GetActualDataLength() { return m_actual; }
STDMETHODIMP StandaloneSample::SetActualDataLength(long length) {
  // The limit is the full buffer size, not the current length, so a shortened sample can grow
  // again; a refused length changes nothing.
  if (length < 0 || length > static_cast<long>(m_data.size())) return VFW_E_BUFFER_OVERFLOW;
  m_actual = length;
  return S_OK;
}
// As IMediaSample documents it: the caller receives a copy of its own and frees it.
STDMETHODIMP StandaloneSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (m_type == nullptr) return S_FALSE;
  *type = CreateMediaType(m_type);
  return *type ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP StandaloneSample::SetMediaType(AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE* copy = nullptr;
  // The copy is made before the old type is freed, so running out of memory leaves the attached
  // type in place. Null detaches it.
  if (type != nullptr && (copy = CreateMediaType(type)) == nullptr) return E_OUTOFMEMORY;
  DeleteMediaType(m_type);
  m_type = copy;
  return S_OK;
}
STDMETHODIMP StandaloneSample::IsDiscontinuity() { return m_discontinuity ? S_OK : S_FALSE; }
STDMETHODIMP StandaloneSample::SetDiscontinuity(BOOL discontinuity) {
  m_discontinuity = discontinuity != FALSE;
  return S_OK;
}
STDMETHODIMP StandaloneSample::GetMediaTime(LONGLONG*, LONGLONG*) { return VFW_E_MEDIA_TIME_NOT_SET; }
STDMETHODIMP StandaloneSample::SetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
