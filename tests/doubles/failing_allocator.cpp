/*
 * Passes allocator calls through to an inner allocator, on which it keeps a reference until
 * destruction, and numbers the GetBuffer calls so that chosen ones can fail.
 */
#include "tests/doubles/failing_allocator.h"

FailingAllocator::FailingAllocator(IMemAllocator* inner, std::set<int> failing)
    : CUnknown(L"Failing allocator", nullptr), m_inner(inner), m_failing(std::move(failing)) {
  m_inner->AddRef();
}

FailingAllocator::~FailingAllocator() { m_inner->Release(); }

STDMETHODIMP FailingAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP FailingAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                         REFERENCE_TIME* stop, DWORD flags) {
  // The increment returns the new count, so with {2} in m_failing the second call fails without
  // reaching m_inner.
  const int call = InterlockedIncrement(&m_calls);
  if (m_failing.count(call)) {
    *sample = nullptr;
    return E_FAIL;
  }
  return m_inner->GetBuffer(sample, start, stop, flags);
}
