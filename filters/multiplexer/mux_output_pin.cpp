/*
 * Connects the multiplexer to a downstream byte-stream pin, offering one media type and insisting
 * on the filter's own allocator. Time mapping is passed on to the filter. Disconnecting ends the
 * worker before the base class drops the connection that the worker delivers through.
 */
#include "filters/multiplexer/mux_output_pin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "filters/multiplexer/multiplexer_filter.h"

MuxOutputPin::MuxOutputPin(MultiplexerFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Multiplexer output pin", filter, lock, phr, L"Output"), m_pMux(filter) {}

STDMETHODIMP MuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMuxTimeMap) return GetInterface(static_cast<IMuxTimeMap*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT MuxOutputPin::CheckMediaType(const CMediaType* type) {
  if (type->majortype == kMediaTypeStream &&
      (type->subtype == MEDIASUBTYPE_MPEG1System || type->subtype == MEDIASUBTYPE_MPEG2_PROGRAM ||
       type->subtype == PrivateStreamSubtype))
    return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MuxOutputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->majortype = kMediaTypeStream;
  type->subtype = PrivateStreamSubtype;
  // A sample size of one byte lets blocks of differing length count as whole samples.
  type->SetSampleSize(1);
  type->SetTemporalCompression(FALSE);
  return S_OK;
}

HRESULT MuxOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  // The engine writes into the allocator's one block, so no other allocator will do.
  MuxOutputAllocator* own = m_pMux->OutputAllocator();
  // TRUE announces the buffers as read-only, so downstream must not change the data in place.
  HRESULT hr = pin->NotifyAllocator(own, TRUE);
  if (FAILED(hr)) return hr;
  *allocator = own;
  // This reference belongs to the caller, which receives the pointer through the out parameter.
  own->AddRef();
  return S_OK;
}

HRESULT MuxOutputPin::BreakConnect() {
  // A worker still writing to this connection ends first; a delivery waiting downstream gives up.
  m_pMux->AbortOutputWait();
  // The abort has to come first, since this wait has no time limit. If the worker cannot be
  // stopped, the connection stays in place.
  HRESULT hr = m_pMux->StopWorker(INFINITE, true);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::BreakConnect();
}

STDMETHODIMP MuxOutputPin::MapTime(REFERENCE_TIME* time) {
  CheckPointer(time, E_POINTER);
  m_pMux->MapTime(time);
  return S_OK;
}
