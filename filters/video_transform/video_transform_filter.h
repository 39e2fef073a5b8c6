// VideoTransformFilter: the common base of the Video Scaler and Video Rotation filters. Its own
// pins (video_transform_pins.h), the output's buffer negotiation, the frame-period wish passed
// upstream, the dirty flag of the settings the subclass persists, and the geometry of a video
// media type.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "baseclasses/transform.h"
#include "filters/video_transform/video_transform_pins.h"

// What a video media type says about its picture.
struct VideoGeometry {
  LONG visibleWidth = 0, visibleHeight = 0;
  LONG bitmapWidth = 0, bitmapHeight = 0;
  LONG sourceLeft = 0, sourceTop = 0;
  REFERENCE_TIME framePeriod = 0;
  const BITMAPINFOHEADER* header = nullptr;
};

class VideoTransformFilter : public CTransformFilter,
                             public ISpecifyPropertyPages,
                             public IPersistStream {
 public:
  VideoTransformFilter(const wchar_t* name, LPUNKNOWN outer, REFCLSID clsid);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // Stores the downstream filter's minimum frame period and flag and passes them to the pin
  // upstream of the input when it takes them.
  virtual HRESULT SetUpstreamControl(REFERENCE_TIME minimumPeriod, LONG flag);
  HRESULT GetUpstreamControl(ULONGLONG* minimumPeriod, DWORD* flag);

  // IPersistStream (Load, Save and GetSizeMax are the subclass's).
  STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
  STDMETHODIMP IsDirty() override { return m_settingsChanged ? S_OK : S_FALSE; }

  // The format block as VIDEOINFOHEADER2 for FORMAT_VideoInfo2, else as VIDEOINFOHEADER; the
  // caller has checked the format type and length.
  static HRESULT GetVideoGeometry(const AM_MEDIA_TYPE* type, VideoGeometry* geometry);

  VideoTransformInputPin* VideoInput() { GetPin(0); return static_cast<VideoTransformInputPin*>(m_pInput); }
  VideoTransformOutputPin* VideoOutput() { GetPin(1); return static_cast<VideoTransformOutputPin*>(m_pOutput); }

  LONG m_refusePackedInput = 0;
  LONG m_refuseRgbInput = 0;
  LONG m_captureSource = 0;
  LONG m_outputTypePending = 0;
  DWORD m_inputInterlaceFlags = 0;
  LONG m_upstreamFlag = 0;
  LONG m_settingsChanged = 0;
  REFERENCE_TIME m_upstreamMinimumPeriod = 0;
};
