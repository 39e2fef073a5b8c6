// The Multiplexer's "Output": forces the filter's own allocator on the downstream pin, so the
// engine's block is the sample the File Writer writes; offers IMuxTimeMap.
#pragma once
#include "baseclasses/pins.h"
#include "include/com/mux_interfaces.h"

class MultiplexerFilter;

class MuxOutputPin : public CBaseOutputPin, public IMuxTimeMap {
 public:
  MuxOutputPin(MultiplexerFilter* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT BreakConnect() override;
  STDMETHODIMP MapTime(REFERENCE_TIME* time) override;

 private:
  MultiplexerFilter* m_pMux;
};
