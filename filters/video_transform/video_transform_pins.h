// The pins of the video-transform filters: an input that prefers planar YUV and takes a new type
// while connected, and a queued output that passes the downstream filter's frame-period wish
// upstream.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "baseclasses/transform.h"
#include "baseclasses/queued_output_pin.h"
#include "include/com/upstream_control.h"

class VideoTransformFilter;

// S_OK when the pin lists a packed 4:2:2 type (YUY2, UYVY) before its first planar one (YV12,
// NV12); S_FALSE otherwise, also without an enumerator. The RGB test looks for RGB24 before any
// of YV12, NV12, UYVY, YUY2 and IYUV.
HRESULT UpstreamListsPackedFirst(IPin* pin);
HRESULT UpstreamListsRgbFirst(IPin* pin);

class VideoTransformInputPin : public CTransformInputPin, public IPinConnection {
 public:
  VideoTransformInputPin(VideoTransformFilter* filter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP EndOfStream() override;

  // IPinConnection
  STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP NotifyEndOfStream(HANDLE event) override;
  STDMETHODIMP IsEndPin() override { return S_OK; }
  STDMETHODIMP DynamicDisconnect() override;

  IMemAllocator* InputAllocator() const { return m_pAllocator; }

 private:
  HRESULT Reconnect(IPin* connector, const CMediaType& type);

  HANDLE m_endOfStreamEvent = nullptr;
  BOOL m_packedTestPending = TRUE;
  BOOL m_rgbTestPending = TRUE;
  VideoTransformFilter* m_pVideoFilter;
};

class VideoTransformOutputPin : public QueuedOutputPin<CTransformOutputPin, 2>,
                                public IUpstreamControl {
 public:
  VideoTransformOutputPin(VideoTransformFilter* filter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  HRESULT Active() override;

  // IUpstreamControl
  STDMETHODIMP Unused3(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Unused4(ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Set(ULONGLONG minimumPeriod, DWORD flag) override;
  STDMETHODIMP Get(ULONGLONG* minimumPeriod, DWORD* flag) override;
  // A filter of this family cannot take rows pushed from a filter further downstream.
  STDMETHODIMP SetRowSink(IRowSink*) override { return E_NOTIMPL; }

  BOOL DownstreamIsAviMux() const { return m_downstreamIsAviMux; }
  long BufferCount() const { return m_bufferCount; }

 private:
  VideoTransformFilter* m_pVideoFilter;
  BOOL m_downstreamIsAviMux = FALSE;
  long m_bufferCount = 0;
};
