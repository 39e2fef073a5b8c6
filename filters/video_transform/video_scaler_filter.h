// VideoScalerFilter ("VYX Video Scaler Filter"): pictures resized to a chosen output size, the
// display aspect converted by cropping or padding, NV12/IYUV/YV12/YVU9/UYVY/YUY2/RGB24 in and
// NV12, YV12 or YUY2 out, through the staged scaling engine. Pictures arrive as samples or, from
// a Video Decoder directly upstream, row by row through IRowSink (video_scaler_rows.cpp), and
// both roads share frame setup and delivery. The output size persists as 64 bytes.
#pragma once
#include "filters/video_transform/engine/aspect_conversion.h"
#include "filters/video_transform/engine/scaler_engine.h"
#include "filters/video_transform/kernels/video_proc_kernels.h"
#include "filters/video_transform/video_transform_filter.h"
#include "include/com/upstream_control.h"
#include "include/com/video_scaler_interfaces.h"

class VideoScalerFilter : public VideoTransformFilter,
                          public IVideoScalerProperties,
                          public IVideoScalerSettings,
                          public IRowSink {
 public:
  // phr gets E_OUTOFMEMORY when the kernel object or the engine cannot be made.
  VideoScalerFilter(LPUNKNOWN outer, HRESULT* phr);
  ~VideoScalerFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVideoScalerSettings
  STDMETHODIMP GetSize(ScalerSize* size) override;
  STDMETHODIMP SetSize(const ScalerSize* size) override;
  STDMETHODIMP SetAspect(LONG x, LONG y, LONG mode) override;
  STDMETHODIMP GetAspect(LONG* x, LONG* y, LONG* mode) override;
  // IVideoScalerProperties
  STDMETHODIMP SetSize(const ScalerRecord* record) override;
  STDMETHODIMP GetSize(ScalerRecord* record) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;
  // IPersistStream
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  // IRowSink: handed to the Video Decoder upstream at StartStreaming, never through
  // QueryInterface.
  STDMETHODIMP BeginFrame(RowSinkFrame* frame, DWORD* bandMode) override;
  STDMETHODIMP RowsDone(DWORD* rows) override;
  STDMETHODIMP EndFrame() override;

  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;

  // Places the thread that feeds pictures and the output queue's thread on different
  // processors: S_FALSE with fewer than 2 usable processors or without a queue.
  HRESULT SetScalerThreadAffinity();

  IRowSink* RowSink() { return static_cast<IRowSink*>(this); }
  const AspectMargins& Margins() const { return m_margins; }

  // Read at construction; tests set other machines.
  uint32_t m_usableProcessors = 1;
  uint32_t m_usableMask = 1;
  // What SetScalerThreadAffinity last gave the calling thread and the queue thread (masks, or
  // ideal processors when masks were not used).
  DWORD_PTR m_feedingPlacement = 0, m_queuePlacement = 0;
  // Pictures scaled from pushed rows, those of them in band mode, and row reports taken.
  LONG m_pushedPictures = 0, m_bandPictures = 0, m_rowReports = 0;

 private:
  // The Wine tests reach the engine to make its allocations fail.
  friend struct VideoScalerFilterTestAccess;
  struct SourceFrame {
    LONG width, height, stride, bufferHeight;
    LONG left, top;  // the visible area's corner in the buffer
    int32_t format;
    DWORD typeFlags;
    const BYTE* base;
    DWORD* bandMode;
  };
  // The margins from the connected types (all 0 without an aspect or with a VIDEOINFOHEADER
  // input).
  void UpdateAspectConversion(const CMediaType& input);
  // An output sample in m_outputSample; a type the allocator attached becomes the output's.
  HRESULT GetOutputBuffer();
  // The descriptor and the chain for the current pair; false when the output sample is too
  // small for the picture or the engine cannot build its chain (E_OUTOFMEMORY in *failure).
  bool SetupFrame(const SourceFrame& source, HRESULT* failure);
  HRESULT DeliverOutputSample();
  void ReleaseOutputSample();
  void ScaleUpTo(int32_t available, int32_t total);

  // Output size and aspect; taken after any other lock.
  CCritSec m_csSettings;
  VideoProcKernels* m_kernels = nullptr;
  ScalerEngine* m_engine = nullptr;
  LONG m_aspectX = 0, m_aspectY = 0;
  LONG m_aspectMode = 0;
  LONG m_outputWidth = 0, m_outputHeight = 0;
  AspectMargins m_margins{0, 0, 0, 0, 0};
  BOOL m_placementPending = FALSE;
  HRESULT m_lastDelivery = S_OK;
  PictureDesc m_desc{};
  IMediaSample* m_outputSample = nullptr;
  REFERENCE_TIME m_lastStop = 0;
  BOOL m_firstSample = TRUE;
  // Row path.
  BOOL m_bandAccepted = FALSE;
  BOOL m_firstStrip = FALSE;
  LONG m_rowsReported = 0;
  BOOL m_frameInProgress = FALSE;
  LONG m_frameHeight = 0;
  BOOL m_frameDone = FALSE;
};
