// VideoRotationFilter ("VYX Video Rotation Filter"): NV12 in, NV12 out, each picture mirrored
// or rotated by its mode through VideoProcKernels::RotateFrame. The mode persists as 4 bytes.
#pragma once
#include "filters/video_transform/kernels/video_proc_kernels.h"
#include "filters/video_transform/video_transform_filter.h"
#include "include/com/video_rotation_interfaces.h"

class VideoRotationFilter : public VideoTransformFilter,
                            public IVideoRotationProperties,
                            public IVideoRotationSettings {
 public:
  // phr gets E_OUTOFMEMORY when the kernel object cannot be made.
  VideoRotationFilter(LPUNKNOWN outer, HRESULT* phr);
  ~VideoRotationFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVideoRotationSettings and IVideoRotationProperties (GetMode serves both).
  STDMETHODIMP GetMode(LONG* mode) override;
  STDMETHODIMP SetMode(LONG mode) override;
  STDMETHODIMP SetMode(const LONG* mode) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;
  // IPersistStream
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  HRESULT SetUpstreamControl(REFERENCE_TIME minimumPeriod, LONG flag) override;
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT StartStreaming() override { return S_OK; }
  HRESULT StopStreaming() override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override;

  VideoProcKernels* Kernels() { return m_kernels; }

 private:
  // Modes 3 and 5 exchange width and height.
  static bool Turns(LONG mode) { return mode == 3 || mode == 5; }
  // The output reconnected after a change of the exchange; the mode is already stored.
  HRESULT ReconnectOutput();
  HRESULT DeliverRotated(IMediaSample* in, IMediaSample* out);

  volatile LONG m_mode = 0;
  VideoProcKernels* m_kernels = nullptr;
  LONG m_aspectX = 0, m_aspectY = 0;
};
