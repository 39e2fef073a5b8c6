/*
 * Implements the encoder's three DirectShow pins, which check and offer types, negotiate buffers
 * and pass the stream on to the MPGVENC filter. Pictures and the end of the stream enter the
 * filter under the streaming lock, while flushes and new segments go through to the output pin.
 * Caption byte pairs are stored with their time in a ring, which the video path reads under that
 * same lock. The output pin offers and accepts types only while the video input is connected.
 */
#include "filters/video_encoder/video_encoder_pins.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "baseclasses/sync.h"
#include "filters/video_encoder/video_encoder_filter.h"
#include "filters/video_encoder/video_encoder_media_types.h"
#include "include/com/guids.h"

namespace {

constexpr long kInputBuffersWanted = 24;
constexpr long kOutputBuffers = 500;
constexpr long kOutputBufferBytes = 4096;
constexpr long kCaptionBuffers = 32;

}  // namespace

// ---------------------------------------------------------------------------------------------
// "Video In"

VideoEncoderInputPin::VideoEncoderInputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Video Encoder input pin", filter, lock, phr, L"Video In"), m_pEncoder(filter) {}

HRESULT VideoEncoderInputPin::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  return CheckVideoInputType(*type);
}

HRESULT VideoEncoderInputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (type == nullptr) return E_POINTER;
  // Only one type is offered, and it is incomplete: the null subtype and format type merely hint
  // at video. CheckMediaType would refuse it as it stands, so the upstream pin has to propose a
  // full type.
  if (position >= 1) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->SetType(&kMediaTypeVideo);
  type->SetSubtype(&GUID_NULL);
  type->SetFormatType(&GUID_NULL);
  type->SetVariableSize();
  type->SetTemporalCompression(FALSE);
  return S_OK;
}

HRESULT VideoEncoderInputPin::SetMediaType(const CMediaType* type) {
  // The base class stores the type first; the filter's answer then decides whether the pin reports
  // success.
  HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pEncoder->SetInputFormat(type);
}

STDMETHODIMP VideoEncoderInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  CBaseInputPin::NotifyAllocator(allocator, readOnly);
  if (allocator == nullptr) return S_OK;
  ALLOCATOR_PROPERTIES props = {};
  if (FAILED(allocator->GetProperties(&props))) return S_OK;
  // An allocator that already has 24 buffers or more is left alone. If it refuses the change, its
  // properties are read again, because the count it really has is what matters below.
  if (props.cBuffers < kInputBuffersWanted) {
    ALLOCATOR_PROPERTIES wanted = props, actual = {};
    wanted.cBuffers = kInputBuffersWanted;
    if (SUCCEEDED(allocator->SetProperties(&wanted, &actual))) props = actual;
    else allocator->GetProperties(&props);
  }
  // The filter holds input samples while the engine reads them: what it may hold follows what
  // was granted, not what was asked for.
  m_grantedBuffers = props.cBuffers;
  m_pEncoder->NoteInputAllocatorGrant(props.cBuffers);
  // Fewer buffers than the pictures being paired plus one to deliver the next would stall the
  // upstream filter for good.
  if (props.cBuffers < MPGVENC::kMinimumInputBuffers) return E_FAIL;
  return S_OK;
}

STDMETHODIMP VideoEncoderInputPin::Receive(IMediaSample* sample) {
  // The lock covers both the base class check and the processing, so caption samples, which take
  // the same lock, cannot arrive in the middle of a picture.
  CAutoLock lock(m_pEncoder->StreamingLock());
  HRESULT hr = CBaseInputPin::Receive(sample);
  // The test is for anything but S_OK, since the base class returns S_FALSE during a flush and the
  // sample must then be dropped.
  if (hr != S_OK) return hr;
  return m_pEncoder->ProcessVideoSample(sample);
}

STDMETHODIMP VideoEncoderInputPin::EndOfStream() {
  CAutoLock lock(m_pEncoder->StreamingLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pEncoder->EndOfStream();
}

STDMETHODIMP VideoEncoderInputPin::BeginFlush() {
  // Flushing takes the filter lock and not the streaming lock: Receive may hold the latter while
  // it waits downstream, and the flush is what sets it free.
  CAutoLock lock(m_pEncoder->FilterLock());
  if (!IsConnected() || m_pEncoder->OutputPin() == nullptr || !m_pEncoder->OutputPin()->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // This pin starts refusing samples before the flush goes downstream, so no new picture enters
  // behind it.
  CBaseInputPin::BeginFlush();
  return m_pEncoder->OutputPin()->DeliverBeginFlush();
}

STDMETHODIMP VideoEncoderInputPin::EndFlush() {
  CAutoLock lock(m_pEncoder->FilterLock());
  if (!IsConnected() || m_pEncoder->OutputPin() == nullptr || !m_pEncoder->OutputPin()->IsConnected())
    return VFW_E_NOT_CONNECTED;
  // The order is the reverse of BeginFlush: downstream leaves the flush before this pin takes
  // samples again.
  HRESULT hr = m_pEncoder->OutputPin()->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP VideoEncoderInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  if (m_pEncoder->OutputPin() == nullptr) return S_OK;
  return m_pEncoder->OutputPin()->DeliverNewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------
// "Video Out"

VideoEncoderOutputPin::VideoEncoderOutputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Video Encoder output pin", filter, lock, phr, L"Video Out"), m_pEncoder(filter) {}

HRESULT VideoEncoderOutputPin::CheckConnect(IPin* pin) {
  // The video input has to be connected first. The next two methods apply the same rule, each with
  // the return code its caller expects.
  if (m_pEncoder->InputPin() == nullptr || !m_pEncoder->InputPin()->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT VideoEncoderOutputPin::CheckMediaType(const CMediaType* type) {
  if (m_pEncoder->InputPin() == nullptr || !m_pEncoder->InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (type == nullptr) return E_POINTER;
  return CheckVideoOutputType(*type);
}

HRESULT VideoEncoderOutputPin::GetMediaType(int position, CMediaType* type) {
  // To an enumerating caller this looks like an empty list instead of an error.
  if (m_pEncoder->InputPin() == nullptr || !m_pEncoder->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pEncoder->GetOutputMediaType(position, type, false);
}

HRESULT VideoEncoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // All four values of the request are replaced, giving 500 * 4096 = 2048000 bytes in small
  // blocks.
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  wanted.cBuffers = kOutputBuffers;
  wanted.cbBuffer = kOutputBufferBytes;
  wanted.cbAlign = 1;
  wanted.cbPrefix = 0;
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers only slow the stream down; smaller ones would cut the engine's blocks.
  if (actual.cbBuffer < kOutputBufferBytes) return E_INVALIDARG;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// "CC In"

HRESULT CheckLine21MediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  // Both the major type and the subtype must match, so the incomplete type offered by GetMediaType
  // does not pass.
  if (type->majortype == kMediaTypeLine21 && type->subtype == kSubtypeLine21BytePair) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

CaptionInputPin::CaptionInputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Video Encoder caption pin", filter, lock, phr, L"CC In"), m_pEncoder(filter) {}

HRESULT CaptionInputPin::CheckMediaType(const CMediaType* type) { return CheckLine21MediaType(type); }

HRESULT CaptionInputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (type == nullptr) return E_POINTER;
  if (position >= 1) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->SetType(&kMediaTypeLine21);
  type->SetSubtype(&GUID_NULL);
  type->SetFormatType(&GUID_NULL);
  type->SetVariableSize();
  type->SetTemporalCompression(FALSE);
  return S_OK;
}

STDMETHODIMP CaptionInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  CBaseInputPin::NotifyAllocator(allocator, readOnly);
  if (allocator == nullptr) return S_OK;
  ALLOCATOR_PROPERTIES props = {}, actual = {};
  allocator->GetProperties(&props);
  // Each value is raised only when it is too small. Two bytes are the least that hold one caption
  // pair. The outcome of SetProperties does not affect the result.
  if (props.cBuffers < kCaptionBuffers) props.cBuffers = kCaptionBuffers;
  if (props.cbBuffer < 2) props.cbBuffer = 2;
  if (props.cbAlign < 1) props.cbAlign = 1;
  allocator->SetProperties(&props, &actual);
  return S_OK;
}

HRESULT CaptionInputPin::Active() {
  // Pairs left from an earlier run carry times of that run and must not be fetched in the new one.
  m_ring.Clear();
  return S_OK;
}

STDMETHODIMP CaptionInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(m_pEncoder->StreamingLock());
  HRESULT hr = CheckStreaming();
  if (FAILED(hr)) return hr;
  if (sample == nullptr) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  BYTE* data = nullptr;
  // A sample without a time, without data or with fewer than two bytes is dropped with S_OK, so
  // that the source goes on delivering.
  if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&data)) || data == nullptr ||
      sample->GetActualDataLength() < 2)
    return S_OK;
  // The time is mapped in place before it is stored. DownstreamSync hands over a reference, which
  // is released here; without such an interface the sample's own start time is used.
  if (IMuxInputSync* sync = m_pEncoder->DownstreamSync()) {
    sync->MapTime(&start);
    sync->Release();
  }
  m_ring.Store(data, start);
  return S_OK;
}

STDMETHODIMP CaptionInputPin::EndFlush() {
  // The ring is emptied while the pin is still flushing, before the base class lets new samples
  // in.
  m_ring.Clear();
  return CBaseInputPin::EndFlush();
}
