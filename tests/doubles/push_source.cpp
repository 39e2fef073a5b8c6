/*
 * Plays a list of scripted samples into the downstream pin. The filter owns the offered types and
 * the script; the pin reads both to negotiate the connection, size the buffers and fill the
 * samples. PushAll runs on the worker thread, waits at the gate if one is set, then delivers in
 * script order until a stop, a failure or a refused sample ends the run early.
 */
#include "tests/doubles/push_source.h"

#include <vfwmsgs.h>

#include <cstring>

namespace {
const CLSID kPushSourceClsid = {0x5c1f0a10, 0x7e0b, 0x4c1e, {0x9a, 0x31, 0x1d, 0x52, 0x60, 0x13, 0x77, 0x01}};
}

PushSourcePin::PushSourcePin(PushSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : PushingOutputPin(L"Push source pin", filter, lock, phr), m_pSource(filter) {}

PushSourcePin::~PushSourcePin() { Inactive(); }

HRESULT PushSourcePin::CheckMediaType(const CMediaType* type) {
  for (const CMediaType& offered : m_pSource->Offered())
    if (offered == *type) return S_OK;
  return S_FALSE;
}

HRESULT PushSourcePin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(m_pSource->Offered().size())) return VFW_S_NO_MORE_ITEMS;
  *type = m_pSource->Offered()[position];
  return S_OK;
}

HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Starting at 1 keeps the requested size above zero when the script is empty; samples of 10 and
  // 300 bytes ask for 300.
  size_t largest = 1;
  for (const ScriptedSample& s : m_pSource->Script())
    if (s.data.size() > largest) largest = s.data.size();
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  wanted.cBuffers = wanted.cBuffers > 4 ? wanted.cBuffers : 4;
  wanted.cbBuffer = static_cast<long>(largest);
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

void PushSourcePin::PushAll() {
  if (m_pSource->StartGate()) {
    // The wait is cut into 10 ms slices so a stop is noticed while the gate stays closed;
    // otherwise Inactive would wait for this thread without end.
    while (WaitForSingleObject(m_pSource->StartGate(), 10) == WAIT_TIMEOUT) {
      if (Stopping()) return;
    }
  }
  for (const ScriptedSample& s : m_pSource->Script()) {
    if (Stopping()) return;
    if (s.flushBefore) {
      DeliverBeginFlush();
      DeliverEndFlush();
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      lastDeliveryResult = hr;
      return;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (!s.data.empty()) std::memcpy(buffer, s.data.data(), s.data.size());
    sample->SetActualDataLength(static_cast<long>(s.data.size()));
    REFERENCE_TIME start = s.start, stop = s.stop;
    // A stop time counts only together with a start; without hasStart both pointers are null and
    // the sample carries no time.
    sample->SetTime(s.hasStart ? &start : nullptr, s.hasStart && s.hasStop ? &stop : nullptr);
    sample->SetSyncPoint(s.syncPoint);
    sample->SetDiscontinuity(s.discontinuity);
    sample->SetPreroll(s.preroll);
    if (s.hasMediaTime) {
      LONGLONG mediaStart = s.mediaStart, mediaStop = s.mediaStop;
      sample->SetMediaTime(&mediaStart, &mediaStop);
    }
    if (s.newType) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(s.newType));
    if (s.typeSpecificFlags) {
      IMediaSample2* sample2 = nullptr;
      if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES head = {};
        // Eight bytes cover cbData and dwTypeSpecificFlags, the first two members, so the times
        // and flags set above stay as they are.
        sample2->GetProperties(8, reinterpret_cast<BYTE*>(&head));
        head.dwTypeSpecificFlags = s.typeSpecificFlags;
        sample2->SetProperties(8, reinterpret_cast<const BYTE*>(&head));
        sample2->Release();
      }
    }
    hr = Deliver(sample);
    sample->Release();
    lastDeliveryResult = hr;
    // S_FALSE ends the run just as an error does, and no end of stream follows.
    if (hr != S_OK) return;
    InterlockedIncrement(&delivered);
  }
  if (m_pSource->SendsEndOfStream()) DeliverEndOfStream();
}

PushSourceFilter::PushSourceFilter(std::vector<CMediaType> offered, std::vector<ScriptedSample> script)
    : CBaseFilter(L"Push source", nullptr, &m_lock, kPushSourceClsid),
      m_offered(std::move(offered)),
      m_script(std::move(script)) {
  HRESULT hr = S_OK;
  m_pPin = new PushSourcePin(this, &m_lock, &hr);
}

// The pin goes first, while the script its worker reads still exists.
PushSourceFilter::~PushSourceFilter() { delete m_pPin; }
