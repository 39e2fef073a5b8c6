/*
 * Reads raw 4:2:2 frames from disk on the pin's worker and delivers them downstream as timed
 * samples. The filter holds the media type, the clip description and the optional gate, and the
 * pin reads them back through its filter pointer. PushAll drives the run: it waits for the gate,
 * reads a frame, splits it into fields if asked and hands each piece to Send, whose failure ends
 * the loop. The gate has to be set before the worker starts, as it is looked up once.
 */
#include "tests/windows/video_encoder/raw_video_source.h"

#include <vfwmsgs.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const CLSID kRawVideoSourceClsid = {0x5c1f0a10, 0x7e0b, 0x4c1e, {0x9a, 0x31, 0x1d, 0x52, 0x60, 0x13, 0x77, 0x0d}};
constexpr DWORD kVideoFlagField1 = 0x01;  // AM_VIDEO_FLAG_FIELD1
constexpr DWORD kVideoFlagField2 = 0x02;  // AM_VIDEO_FLAG_FIELD2

}  // namespace

RawVideoSourcePin::RawVideoSourcePin(RawVideoSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : PushingOutputPin(L"Raw video source pin", filter, lock, phr), m_pSource(filter) {}

// Called here, while the part of the object that PushAll belongs to still exists.
RawVideoSourcePin::~RawVideoSourcePin() { Inactive(); }

HRESULT RawVideoSourcePin::CheckMediaType(const CMediaType* type) {
  // Only an exact match is accepted; S_FALSE is a success code, so callers must compare with S_OK.
  return *type == m_pSource->Type() ? S_OK : S_FALSE;
}

HRESULT RawVideoSourcePin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *type = m_pSource->Type();
  return S_OK;
}

HRESULT RawVideoSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  wanted.cBuffers = wanted.cBuffers > 4 ? wanted.cBuffers : 4;
  wanted.cbBuffer = m_pSource->SampleBytes();
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked, and Send copies a whole sample without checking
  // the buffer size.
  return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

bool RawVideoSourcePin::Send(const BYTE* data, long bytes, int64_t index, DWORD typeFlags) {
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    lastDeliveryResult = hr;
    return false;
  }
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  std::memcpy(buffer, data, bytes);
  sample->SetActualDataLength(bytes);
  const double rate = m_pSource->Spec().samplesPerSecond;
  // Both times come from the index, so rounding errors do not add up and each stop equals the next
  // start. At 60000/1001 samples a second, index 1 runs from 166833 to 333667 and index 2 starts
  // at 333667.
  REFERENCE_TIME start = static_cast<REFERENCE_TIME>(std::nearbyint(index * 1e7 / rate));
  REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(std::nearbyint((index + 1) * 1e7 / rate));
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  if (typeFlags) {
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
      AM_SAMPLE2_PROPERTIES props = {};
      // The properties are read first because SetProperties writes the whole structure back,
      // including the times and the sync flag set above.
      sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
      props.dwTypeSpecificFlags = typeFlags;
      sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props));
      sample2->Release();
    }
  }
  hr = Deliver(sample);
  sample->Release();
  lastDeliveryResult = hr;
  // S_FALSE from downstream also ends the stream, although it is not an error code.
  if (hr != S_OK) return false;
  InterlockedIncrement(&delivered);
  return true;
}

void RawVideoSourcePin::PushAll() {
  if (HANDLE gate = m_pSource->StartGate()) {
    // Waits in 20 ms steps so that a stop is noticed even if the gate is never signalled.
    while (WaitForSingleObject(gate, 20) == WAIT_TIMEOUT)
      if (Stopping()) return;
  }
  const RawVideoSpec& spec = m_pSource->Spec();
  FILE* file = std::fopen(spec.path.c_str(), "rb");
  if (file == nullptr) {
    lastDeliveryResult = E_FAIL;
    return;
  }
  const long rowBytes = 2 * spec.width;
  const long frameBytes = rowBytes * spec.height;
  std::vector<BYTE> frame(frameBytes), field(frameBytes / 2);
  int64_t index = 0;
  bool ok = true;
  auto more = [&] { return spec.sampleLimit < 0 || index < spec.sampleLimit; };
  // A short read ends the loop, so an incomplete frame at the end of the file is not sent.
  while (ok && !Stopping() && more() && std::fread(frame.data(), 1, frame.size(), file) == frame.size()) {
    if (!spec.asFields) {
      ok = Send(frame.data(), frameBytes, index++, 0);
      continue;
    }
    for (int parity = 0; parity < 2 && ok && more(); ++parity) {
      // Parity 0 gathers rows 0, 2, 4 and so on, parity 1 the odd rows. The field buffer holds
      // half a frame, so the height has to be even.
      for (int y = parity, row = 0; y < spec.height; y += 2, ++row)
        std::memcpy(field.data() + row * rowBytes, frame.data() + y * rowBytes, rowBytes);
      ok = Send(field.data(), frameBytes / 2, index++, parity == 0 ? kVideoFlagField1 : kVideoFlagField2);
    }
  }
  std::fclose(file);
  // Reached with ok still true when the file or the sample limit ran out; a failed delivery or a
  // stop sends no end of stream.
  if (ok && !Stopping()) DeliverEndOfStream();
}

RawVideoSourceFilter::RawVideoSourceFilter(const CMediaType& type, const RawVideoSpec& spec)
    : CBaseFilter(L"Raw video source", nullptr, &m_lock, kRawVideoSourceClsid), m_type(type), m_spec(spec) {
  HRESULT hr = S_OK;
  m_pPin = new RawVideoSourcePin(this, &m_lock, &hr);
}

RawVideoSourceFilter::~RawVideoSourceFilter() { delete m_pPin; }

long RawVideoSourceFilter::SampleBytes() const {
  // A 720x480 frame takes 691200 bytes, and one of its fields 345600.
  const long frame = 2L * m_spec.width * m_spec.height;
  return m_spec.asFields ? frame / 2 : frame;
}
