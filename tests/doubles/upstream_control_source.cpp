/*
 * Provides a source filter with one output pin that offers a single media type and logs the
 * requests made through IUpstreamControl. The filter holds the offered type, and the pin reads it
 * from there when a connection is negotiated. Set appends to the log and Get reads its last entry
 * back, both under the filter's lock.
 */
#include "tests/doubles/upstream_control_source.h"

#include <vfwmsgs.h>

#include "baseclasses/sync.h"

namespace {
constexpr CLSID kUpstreamControlSourceClsid = {0x5d1f3c2a, 0x7b1e, 0x4a55, {0x9c, 0x11, 0x3e, 0x2f, 0x60, 0x41, 0x0b, 0x7d}};
}

UpstreamControlPin::UpstreamControlPin(UpstreamControlSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"upstream control pin", filter, lock, phr, L"Output"), m_pSource(filter) {}

STDMETHODIMP UpstreamControlPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUpstreamControl) return GetInterface(static_cast<IUpstreamControl*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT UpstreamControlPin::CheckMediaType(const CMediaType* type) {
  return *type == m_pSource->Offered() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT UpstreamControlPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = m_pSource->Offered();
  return S_OK;
}

HRESULT UpstreamControlPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  wanted.cBuffers = 24;
  // A type with a sample size of 0 still gets one-byte buffers, so the allocator is not asked for
  // empty ones.
  wanted.cbBuffer = m_pSource->Offered().lSampleSize ? static_cast<long>(m_pSource->Offered().lSampleSize) : 1;
  // The other requested properties are kept; only an alignment below 1 is raised.
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  return allocator->SetProperties(&wanted, &actual);
}

STDMETHODIMP UpstreamControlPin::Set(ULONGLONG minimumPeriod, DWORD flag) {
  CAutoLock lock(m_pLock);
  calls.push_back({minimumPeriod, flag});
  return S_OK;
}

STDMETHODIMP UpstreamControlPin::Get(ULONGLONG* minimumPeriod, DWORD* flag) {
  CAutoLock lock(m_pLock);
  // Before the first Set, both values read as 0.
  const Call last = calls.empty() ? Call{0, 0} : calls.back();
  // Either pointer may be null when the caller wants only the other value.
  if (minimumPeriod) *minimumPeriod = last.minimumPeriod;
  if (flag) *flag = last.flag;
  return S_OK;
}

UpstreamControlSource::UpstreamControlSource(const CMediaType& offered)
    : CBaseFilter(L"upstream control source", nullptr, &m_lock, kUpstreamControlSourceClsid), m_offered(offered) {
  HRESULT hr = S_OK;
  // The pin shares the filter's lock, so its log and the filter's state are guarded together.
  m_pPin = new UpstreamControlPin(this, &m_lock, &hr);
}

UpstreamControlSource::~UpstreamControlSource() { delete m_pPin; }
