#include "baseclasses/allocator.h"

#include <new>

namespace {

// Semaphore ceiling: one wake-up per waiting thread, and threads are far fewer.
constexpr LONG kMaxWakeUps = 0x7FFFFFFF;

bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSampleList

void CBaseAllocator::CSampleList::Add(CMediaSample* sample) {
  sample->m_pNext = m_List;
  m_List = sample;
  m_nOnList++;
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
  CMediaSample* sample = m_List;
  if (sample) {
    m_List = sample->m_pNext;
    sample->m_pNext = nullptr;
    m_nOnList--;
  }
  return sample;
}

void CBaseAllocator::CSampleList::Remove(CMediaSample* sample) {
  for (CMediaSample** link = &m_List; *link; link = &(*link)->m_pNext) {
    if (*link == sample) {
      *link = sample->m_pNext;
      sample->m_pNext = nullptr;
      m_nOnList--;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr,
                               BOOL listSemaphore)
    : CUnknown(name, outer) {
  if (listSemaphore) {
    m_hSem = CreateSemaphoreW(nullptr, 0, kMaxWakeUps, nullptr);
    if (m_hSem == nullptr && phr) *phr = E_OUTOFMEMORY;
  }
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // After a Decommit the samples still out keep using the current buffers.
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  *pActual = *pRequest;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  CAutoLock lock(this);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(this);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress) {
    // Samples are still out, so the buffers were never freed: take the decommit back.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(this);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (m_lFree.GetCount() < m_lAllocated) {
    // The last sample to come back frees the buffers (ReleaseBuffer).
    m_bDecommitInProgress = TRUE;
  } else {
    Free();
  }
  // Threads blocked in GetBuffer wake up, see the allocator decommitted and fail.
  NotifySample();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                       REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  for (;;) {
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      sample = m_lFree.RemoveHead();
      if (sample) {
        sample->m_cRef = 1;
        break;
      }
      if ((dwFlags & AM_GBF_NOWAIT) || m_hSem == nullptr) return VFW_E_TIMEOUT;
      SetWaiting();
    }
    // A release or a Decommit between unlocking and waiting has already counted this wake-up.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // Every sample out keeps the allocator alive; ReleaseBuffer gives the reference back.
  AddRef();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  {
    CAutoLock lock(this);
    // Only this allocator's own samples come back here.
    m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
    NotifySample();
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
  }
  // May delete this allocator and its samples.
  Release();
  return S_OK;
}

void CBaseAllocator::NotifySample() {
  if (m_lWaiting != 0 && m_hSem) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    m_lWaiting = 0;
  }
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  if (m_lFree.GetCount() != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  return m_bChanged ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr, TRUE) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CUnknown* allocator = new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, phr);
  if (allocator == nullptr && phr) *phr = E_OUTOFMEMORY;
  return allocator;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  CheckPointer(pRequest, E_POINTER);
  CheckPointer(pActual, E_POINTER);
  CAutoLock lock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  if (!IsPowerOfTwo(pRequest->cbAlign)) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
    return E_INVALIDARG;
  }

  // Round prefix plus buffer up to the alignment, so that every buffer's prefix is aligned;
  // the buffer gets the bytes the rounding adds.
  const LONGLONG align = pRequest->cbAlign;
  const LONGLONG slot =
      (static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix + align - 1) / align * align;
  if (slot > 0x7FFFFFFF) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  adjusted.cbBuffer = static_cast<LONG>(slot - pRequest->cbPrefix);
  // cbBuffer 0 stays 0 so that Commit still reports that no size was set.
  if (pRequest->cbBuffer == 0) adjusted.cbBuffer = 0;
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && m_pBuffer) return S_OK;  // the existing buffers still fit

  ReallyFree();
  const LONGLONG slot = static_cast<LONGLONG>(m_lSize) + m_lPrefix;
  const LONGLONG total = slot * m_lCount;
  // VirtualAlloc places blocks on the allocation granularity; larger alignments get slack.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const LONGLONG slack =
      m_lAlignment > static_cast<LONG>(info.dwAllocationGranularity) ? m_lAlignment : 0;
  if (total + slack > 0x7FFFFFFF) return E_OUTOFMEMORY;
  m_pBuffer = static_cast<BYTE*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(total + slack),
                                              MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (m_pBuffer == nullptr) return E_OUTOFMEMORY;

  const UINT_PTR alignMask = static_cast<UINT_PTR>(m_lAlignment) - 1;
  BYTE* next = reinterpret_cast<BYTE*>((reinterpret_cast<UINT_PTR>(m_pBuffer) + alignMask) &
                                       ~alignMask);
  for (LONG i = 0; i < m_lCount; i++, next += slot) {
    hr = S_OK;
    CMediaSample* sample = new (std::nothrow)
        CMediaSample(L"Default memory media sample", this, &hr, next + m_lPrefix, m_lSize);
    if (sample == nullptr || FAILED(hr)) {
      delete sample;
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(sample);
    m_lAllocated++;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
  // Only called with every sample on the free list.
  while (CMediaSample* sample = m_lFree.RemoveHead()) delete sample;
  m_lAllocated = 0;
  if (m_pBuffer) {
    VirtualFree(m_pBuffer, 0, MEM_RELEASE);
    m_pBuffer = nullptr;
  }
}
