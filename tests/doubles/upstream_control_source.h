// An upstream filter whose output pin implements IUpstreamControl, as a decoder's does: it
// offers one media type, records what the downstream filter asks of it and delivers nothing.
#pragma once
#include <vector>

#include "baseclasses/pins.h"
#include "include/com/upstream_control.h"

class UpstreamControlSource;

// The pin keeps a plain pointer to its filter and asks it for the offered type on each check, so
// the filter must outlive it.
class UpstreamControlPin : public CBaseOutputPin, public IUpstreamControl {
 public:
  UpstreamControlPin(UpstreamControlSource* filter, CCritSec* lock, HRESULT* phr);

  // Both base classes bring in IUnknown; the macro defines its methods once for the pin, and the
  // added interface is then found through NonDelegatingQueryInterface.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IUpstreamControl
  STDMETHODIMP Unused3(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Unused4(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Set(ULONGLONG minimumPeriod, DWORD flag) override;
  STDMETHODIMP Get(ULONGLONG* minimumPeriod, DWORD* flag) override;
  STDMETHODIMP SetRowSink(IRowSink*) override { return E_NOTIMPL; }

  struct Call {
    ULONGLONG minimumPeriod;
    DWORD flag;
  };
  // Holds one entry per Set in call order, repeated values included; nothing here trims it.
  std::vector<Call> calls;

 private:
  UpstreamControlSource* m_pSource;
};

class UpstreamControlSource : public CBaseFilter {
 public:
  // The type is stored by value, so the caller's object need not outlive the constructor.
  explicit UpstreamControlSource(const CMediaType& offered);
  ~UpstreamControlSource() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  const CMediaType& Offered() const { return m_offered; }
  UpstreamControlPin* Pin() { return m_pPin; }

 private:
  CCritSec m_lock;
  CMediaType m_offered;
  // Owned by the filter and deleted in its destructor, while m_lock, which the pin uses, still
  // exists.
  UpstreamControlPin* m_pPin;
};
