// An allocator that hands out the buffers of a real one but fails chosen GetBuffer calls, as an
// allocator does when it is decommitted under the caller.
#pragma once
#include <set>

#include <strmif.h>

#include "baseclasses/unknown.h"

class FailingAllocator : public CUnknown, public IMemAllocator {
 public:
  // Calls counted from 1; each one in `failing` answers E_FAIL.
  FailingAllocator(IMemAllocator* inner, std::set<int> failing);
  ~FailingAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    return m_inner->SetProperties(request, actual);
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
  STDMETHODIMP Commit() override { return m_inner->Commit(); }
  STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

 private:
  IMemAllocator* m_inner;
  std::set<int> m_failing;
  volatile LONG m_calls = 0;
};
