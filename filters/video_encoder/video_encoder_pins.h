// The three pins of the Video Encoder: "Video In" (uncompressed pictures), "Video Out" (the
// coded elementary stream) and "CC In" (Line-21 caption byte pairs).
#pragma once
#include <windows.h>
#include <strmif.h>

#include "baseclasses/pins.h"
#include "filters/video_encoder/portable/caption_ring.h"

class MPGVENC;

class VideoEncoderInputPin : public CBaseInputPin {
 public:
  VideoEncoderInputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }

  // The buffer count the input allocator granted at the last NotifyAllocator (0 before).
  long GrantedBuffers() const { return m_grantedBuffers; }

 private:
  MPGVENC* m_pEncoder;
  long m_grantedBuffers = 0;
};

class VideoEncoderOutputPin : public CBaseOutputPin {
 public:
  VideoEncoderOutputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_FAIL; }

 private:
  MPGVENC* m_pEncoder;
};

class CaptionInputPin : public CBaseInputPin {
 public:
  CaptionInputPin(MPGVENC* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT Active() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }

  // Under the streaming lock, from the video path.
  int32_t FetchPairs(int64_t from, int64_t to, CaptionPair* out, int32_t maxPairs) {
    return m_ring.FetchPairs(from, to, out, maxPairs);
  }

 private:
  MPGVENC* m_pEncoder;
  CaptionRing m_ring;
};

// The Line-21 byte-pair type of "CC In" (the format type is not examined).
HRESULT CheckLine21MediaType(const CMediaType* type);
