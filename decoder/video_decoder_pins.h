// The Video Decoder's three pins: "Video In" (compressed video, the rate-change property and
// pushed captions), "Video Out" (decoded pictures, the upstream-control conversation) and
// "~CC Out" (Line-21 byte pairs through an output queue).
#pragma once
#include <windows.h>
#include <dshow.h>

#include "baseclasses/pins.h"
#include "baseclasses/pos_pass_thru.h"
#include "baseclasses/queued_output_pin.h"
#include "include/com/dxva1_interfaces.h"
#include "include/com/upstream_control.h"
#include "include/com/video_decoder_interfaces.h"

class VideoDecoderFilter;

// Pairs pushed through ICaptionInput, waiting for the picture of their time.
class PushedCaptionRing {
 public:
  static constexpr int kEntries = 128;
  void Push(WORD pair, const LONGLONG* time);
  // A due pair (never 0), or 0 when none is due. With a time, pairs timed at most 1 ms after it
  // are due and *lateness is their time minus it; without one only untimed pairs are.
  WORD PopDue(const LONGLONG* time, LONGLONG* lateness);
  void Clear();

 private:
  struct Entry {
    DWORD pair;  // bit 31: the entry has a time
    DWORD unused;
    LONGLONG time;
  };
  CCritSec m_lock;
  Entry m_entries[kEntries] = {};
  int m_read = 0, m_write = 0;
};

class VideoDecoderInputPin : public CBaseInputPin, public IKsPropertySet, public ICaptionInput {
 public:
  VideoDecoderInputPin(VideoDecoderFilter* filter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IKsPropertySet: the rate-change property set.
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                   DWORD dataLength) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                   DWORD dataLength, DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // ICaptionInput
  STDMETHODIMP PushCaptionPair(WORD pair, const LONGLONG* time) override;

  PushedCaptionRing& Captions() { return m_captions; }
  HRESULT CheckStreamingState() { return CheckStreaming(); }

 private:
  VideoDecoderFilter* m_pDecoder;
  PushedCaptionRing m_captions;
};

class VideoDecoderOutputPin : public CBaseOutputPin, public IUpstreamControl, public IAMVideoAcceleratorNotify {
 public:
  VideoDecoderOutputPin(VideoDecoderFilter* filter, HRESULT* phr);
  ~VideoDecoderOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_FAIL; }

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IUpstreamControl
  STDMETHODIMP Unused3(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Unused4(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Set(ULONGLONG minimumPeriod, DWORD flag) override;
  STDMETHODIMP Get(ULONGLONG* minimumPeriod, DWORD* flag) override;
  STDMETHODIMP SetRowSink(IRowSink* sink) override;

  // IAMVideoAcceleratorNotify (the renderer, while it connects)
  STDMETHODIMP GetUncompSurfacesInfo(const GUID* mode, LPAMVAUncompBufferInfo info) override;
  STDMETHODIMP SetUncompSurfacesInfo(DWORD allocated) override;
  STDMETHODIMP GetCreateVideoAcceleratorData(const GUID* mode, LPDWORD size, LPVOID* data) override;

  bool DownstreamVideoInfo() const { return m_downstreamVideoInfo; }
  long BufferCount() const { return m_bufferCount; }
  void SetCurrentType(const CMediaType& type) { SetMediaType(&type); }

 private:
  VideoDecoderFilter* m_pDecoder;
  CPosPassThru* m_pPosition = nullptr;
  bool m_downstreamVideoInfo = false;
  long m_bufferCount = 0;
};

class CaptionOutputPin : public QueuedOutputPin<CBaseOutputPin, 2> {
 public:
  CaptionOutputPin(VideoDecoderFilter* filter, HRESULT* phr);
  ~CaptionOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_FAIL; }

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // One pair, the first stream byte first; S_FALSE while unconnected.
  HRESULT DeliverCaptionPair(WORD pair, const LONGLONG* time);

 private:
  VideoDecoderFilter* m_pDecoder;
  CPosPassThru* m_pPosition = nullptr;
};

// A position pass-through on "Video In", made on the first request.
HRESULT QueryPositionInterface(CPosPassThru** position, LPUNKNOWN owner, IPin* input, REFIID riid,
                               void** ppv);
