// "~CC Out": Line-21 byte pairs, one per sample, delivered from the pin's own queue thread.
#include <vfwmsgs.h>

#include "decoder/video_decoder_filter.h"
#include "include/com/guids.h"

// The Video Encoder's caption input takes the same type; its check is shared.
HRESULT CheckLine21MediaType(const CMediaType* type);

namespace {
const GUID kFormatNone = MakeGuid(0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
}

CaptionOutputPin::CaptionOutputPin(VideoDecoderFilter* filter, HRESULT* phr)
    : QueuedOutputPin<CBaseOutputPin, 2>(L"Video Decoder caption pin", filter, filter->FilterLock(),
                                         phr, L"~CC Out"),
      m_pDecoder(filter) {
  // When connecting, the pin offers its own type before trying those of the peer.
  m_bTryMyTypesFirst = TRUE;
}

CaptionOutputPin::~CaptionOutputPin() {
  // The queue goes first, while the pin it delivers through still exists; the null keeps base
  // destructors from seeing a freed pointer.
  delete m_pOutputQueue;
  m_pOutputQueue = nullptr;
  // The helper is aggregated, so a plain Release would go to the owner's count instead of its own.
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

STDMETHODIMP CaptionOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    return QueryPositionInterface(&m_pPosition, GetOwner(), m_pDecoder->InputPin(), riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CaptionOutputPin::CheckMediaType(const CMediaType* type) { return CheckLine21MediaType(type); }

HRESULT CaptionOutputPin::GetMediaType(int position, CMediaType* type) {
  // The order decides the result: a negative position fails even with a null type, and null is
  // reported before the end of the list. Position 0 is the only type.
  if (position < 0) return E_INVALIDARG;
  if (type == nullptr) return E_POINTER;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->SetType(&kMediaTypeLine21);
  type->SetSubtype(&kSubtypeLine21BytePair);
  type->SetFormatType(&kFormatNone);
  type->SetSampleSize(1);
  type->SetTemporalCompression(FALSE);
  return S_OK;
}

HRESULT CaptionOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Overrides whatever count and size were requested; only a larger alignment is kept.
  request->cBuffers = 32;
  request->cbBuffer = 128;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked.
  if (actual.cBuffers < 32 || actual.cbBuffer < 128) return E_INVALIDARG;
  return S_OK;
}

HRESULT CaptionOutputPin::DeliverCaptionPair(WORD pair, const LONGLONG* time) {
  // S_FALSE is a success code, so a decoder without a caption consumer does not see an error.
  if (!IsConnected()) return S_FALSE;
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr || sample->GetSize() < 2) {
    sample->Release();
    return S_OK;
  }
  // Low byte first: 0x2C94 goes out as 94, 2C.
  buffer[0] = static_cast<BYTE>(pair);
  buffer[1] = static_cast<BYTE>(pair >> 8);
  if (time) {
    // The stop is one 100 ns unit after the start, so the interval is not empty.
    REFERENCE_TIME start = *time, stop = *time + 1;
    sample->SetTime(&start, &stop);
  } else {
    // Samples are reused, so an old time must be cleared explicitly.
    sample->SetTime(nullptr, nullptr);
  }
  sample->SetActualDataLength(2);
  hr = Deliver(sample);
  sample->Release();
  return hr;
}
