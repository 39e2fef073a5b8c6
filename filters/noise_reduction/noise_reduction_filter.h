// NoiseReductionFilter ("VYX Noise Reduction Filter"): 4:2:0 and 4:2:2 pictures in (YV12, IYUV
// or I420, NV12, UYVY, YUY2), planar 4:2:0 out (YV12, IYUV), each picture cleaned by the staged engine
// with the settings in force; the settings live in the registry, and the aggregated
// auto-configuration recommends them for the machine. Downstream delivery runs on the output
// queue's thread.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <memory>

#include "baseclasses/transform.h"
#include "filters/noise_reduction/engine/noise_reducer.h"
#include "filters/noise_reduction/noise_reduction_auto_config_object.h"
#include "filters/video_transform/queued_output_pin.h"
#include "include/com/noise_reduction_interfaces.h"

class NoiseReductionFilter;

class NoiseReductionInputPin : public CTransformInputPin {
 public:
  NoiseReductionInputPin(NoiseReductionFilter* filter, HRESULT* phr);
  // Asks the upstream allocator for at least 16 buffers, so that a capture source keeps
  // capturing while the queue holds pictures.
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
};

class NoiseReductionOutputPin : public QueuedOutputPin<CTransformOutputPin, 4> {
 public:
  NoiseReductionOutputPin(NoiseReductionFilter* filter, HRESULT* phr);
};

// What the filter reads of a video type: the visible width, height, the stride (the bitmap's
// width) and the frame period; false without a video format block of the needed size.
struct NoiseVideoGeometry {
  LONG visibleWidth, height, stride;
  REFERENCE_TIME averageTimePerFrame;
};
bool ReadNoiseVideoGeometry(const AM_MEDIA_TYPE& type, NoiseVideoGeometry* geometry);

class NoiseReductionFilter : public CTransformFilter, public INoiseReductionSettings, public ISpecifyPropertyPages {
 public:
  // The engine's level follows the feature word (SSE2 with 0x10, else integer SSE); phr gets
  // E_OUTOFMEMORY when the engine or the auto-configuration cannot be made.
  NoiseReductionFilter(LPUNKNOWN outer, HRESULT* phr, uint32_t cpuFeatures, int32_t cpuMhz);
  ~NoiseReductionFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // INoiseReductionSettings
  STDMETHODIMP Set(const NoiseReductionSettings* settings) override;
  STDMETHODIMP Get(NoiseReductionSettings* settings) override;
  STDMETHODIMP GetCapability(DWORD index, DWORD* value) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  CBasePin* GetPin(int n) override;
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;

  NoiseReductionOutputPin* QueuedOutput() { return static_cast<NoiseReductionOutputPin*>(OutputPin()); }
  const NoiseReducer& Engine() const { return *m_engine; }
  DWORD PersistFlag() const { return m_persist; }

 private:
  // The registry value "NRFilterData" into the settings and "Persist" into the flag; false when
  // the settings could not be read (missing, longer than the record, or refused).
  bool LoadSettings();
  // With the flag on, the settings to the registry; the failure of the write is the result.
  HRESULT SaveSettings();
  // The output type for the input type at a position (0 YV12, 1 IYUV).
  HRESULT OutputTypeFor(const CMediaType& input, int position, CMediaType* type) const;
  HRESULT ProcessPicture(IMediaSample* in, REFERENCE_TIME start, REFERENCE_TIME stop, bool hasStop,
                         LONGLONG mediaStart, LONGLONG mediaStop);

  NoiseReductionSettings m_settings = {};
  DWORD m_persist = 0;
  NoiseReductionAutoConfig* m_autoConfig = nullptr;
  LONGLONG m_mediaTime = 0;
  LONG m_width = 0, m_height = 0;
  std::unique_ptr<NoiseReducer> m_engine;
};
