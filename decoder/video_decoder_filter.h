// VideoDecoderFilter: decodes MPEG-1/2 video on the upstream filter's streaming thread inside
// "Video In"'s Receive, writes each picture straight into a "Video Out" sample (or hands its rows
// to a row sink downstream) and sends the stream's captions on "~CC Out".
//
// Locks: the filter lock (state, settings, flushing, the pins) before the streaming lock
// (samples, end of stream, parser reset); the streaming thread never takes the filter lock.
// Values that the graph's thread writes while the streaming thread reads them are atomics or sit
// under m_valueLock, which is taken innermost and never while calling out.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <atomic>
#include <vector>

#include "baseclasses/filter.h"
#include "decoder/portable/accelerator_callbacks.h"
#include "include/com/dxva1_interfaces.h"
#include "decoder/portable/picture_callbacks.h"
#include "decoder/portable/playback_rate.h"
#include "decoder/portable/stream_parser.h"
#include "decoder/video_decoder_pins.h"

inline constexpr DWORD kAccelerationOffered = 1;      // DXVA mode types on "Video Out"
inline constexpr DWORD kAccelerationNoFieldFlags = 2;
inline constexpr DWORD kAccelerationYuy2ForNv12 = 4;
inline constexpr DWORD kAccelerationVideoInfo = 8;

inline constexpr DWORD kVideoFlagField1First = 0x4;
inline constexpr DWORD kVideoFlagWeave = 0x8;
inline constexpr DWORD kVideoFlagRepeatField = 0x40;

// 0 YUY2, 1 YV12, 2 NV12: the layout pictures are written in (the engine's output formats).
enum OutputLayout : int32_t { kLayoutYuy2 = 0, kLayoutYv12 = 1, kLayoutNv12 = 2 };

// The FourCC subtypes of MPEG-4 part 2 video "Video In" takes: "DIVX", "DX50", "MP4V", "mp4v".
bool IsMpeg4Subtype(const GUID& subtype);

class VideoDecoderFilter;

// The operations the accelerated picture decoders call, handed to them through the accelerator
// configuration; each runs on the streaming thread and is the filter's own
// (video_decoder_accelerator_callbacks.cpp).
class VideoDecoderAcceleratorCallbacks : public AcceleratorCallbacks {
 public:
  explicit VideoDecoderAcceleratorCallbacks(VideoDecoderFilter* filter) : m_filter(filter) {}
  bool BeginPicture(const uint8_t* parameters) override;
  bool GetBuffer(uint8_t** control, uint32_t* controlSize, uint8_t** residual,
                 uint32_t* residualSize) override;
  bool Submit(uint32_t firstMbAddress, uint32_t mbCount, uint32_t controlBytes,
              uint32_t residualBytes) override;
  bool EndPicture(const AcceleratorPictureEnd& end) override;
  int32_t QueryAccelerator(const void* iid, void** object) override;

 private:
  VideoDecoderFilter* m_filter;
};

class VideoDecoderFilter : public CBaseFilter,
                           public IVideoDecoderControl,
                           public ISpecifyPropertyPages,
                           public IAMDecoderCaps,
                           private PictureCallbacks {
 public:
  VideoDecoderFilter(LPUNKNOWN outer, HRESULT* phr);
  ~VideoDecoderFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IVideoDecoderControl
  STDMETHODIMP GetDxvaFlags(DWORD* flags) override;
  STDMETHODIMP SetDxvaFlags(const DWORD* flags) override;
  STDMETHODIMP GetPictureSize(LONG* width, LONG* height) override;
  STDMETHODIMP CopyCurrentPicture(BYTE* destination) override;
  STDMETHODIMP Unused7(ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP Unused8(ULONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP SetErrorTolerance(LONG percent) override;
  STDMETHODIMP GetErrorTolerance(LONG* percent) override;
  STDMETHODIMP GetCurrentImage(BITMAPINFOHEADER** image) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;
  // IAMDecoderCaps
  STDMETHODIMP GetDecoderCaps(DWORD capability, DWORD* value) override;

  // "Video In"'s side (video_decoder_input_pin.cpp).
  HRESULT CheckInputType(const CMediaType* type) const;
  void SetInputFormat(const CMediaType& type);
  HRESULT ProcessSample(IMediaSample* sample);
  HRESULT DeliverBeginFlushOutputs();
  HRESULT EndFlushOutputs();
  HRESULT DeliverEndOfStreamOutputs();
  HRESULT DeliverNewSegmentOutputs(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT ChangePlaybackRate(LONGLONG start, LONG rate);
  HRESULT SetPlaybackRateExact(LONGLONG outputZero, LONG rate);

  // "Video Out"'s side (video_decoder_output_pin.cpp).
  HRESULT CheckOutputType(const CMediaType* type) const;
  HRESULT GetOutputMediaType(int position, CMediaType* type) const;
  void SetOutputFormat(const CMediaType& type);
  void FillVideoInfoHeader2(VIDEOINFOHEADER2* header, bool accelerated) const;
  HRESULT CheckOutputFormat();
  HRESULT RenegotiateOutput();
  HRESULT SetUpstreamControl(ULONGLONG minimumPeriod, DWORD flag);
  HRESULT GetUpstreamControl(ULONGLONG* minimumPeriod, DWORD* flag);
  HRESULT SetRowSink(IRowSink* sink);

  // DirectX VA 1 (video_decoder_acceleration.cpp): the renderer's notifications on "Video Out",
  // the configuration handshake, and software pictures written into accelerator surfaces.
  HRESULT GetUncompSurfacesInfo(const GUID* mode, AMVAUncompBufferInfo* info);
  HRESULT SetUncompSurfacesInfo(DWORD allocated);
  HRESULT GetCreateVideoAcceleratorData(const GUID* mode, DWORD* size, void** data);
  HRESULT NegotiateAcceleratorConfig(int32_t mode);
  bool OutputAccelerated() const { return m_outputAccelerated; }
  const AcceleratorConfig& NegotiatedConfig() const { return m_acceleratorConfig; }
  int32_t AcceleratorLayout() const { return m_acceleratorLayout; }
  // The accelerator mode the last handshake agreed on (0: software decoding into surfaces).
  int32_t AgreedAcceleratorMode() const { return m_agreedAcceleratorMode; }

  CCritSec* FilterLock() { return &m_filterLock; }
  CCritSec* StreamingLock() { return &m_streamingLock; }
  // The pins, made on first use.
  VideoDecoderInputPin* InputPin() { GetPin(0); return m_pInput; }
  VideoDecoderOutputPin* OutputPin() { GetPin(0); return m_pOutput; }
  CaptionOutputPin* CaptionPin() { GetPin(0); return m_pCaption; }
  bool IsMpeg4Input() const;
  bool IsH264Input() const;
  REFERENCE_TIME FramePeriod() const { return m_framePeriod; }

 private:
  // Streaming (video_decoder_streaming.cpp).
  HRESULT InitialiseParser();
  HRESULT FeedSample(IMediaSample* sample);
  HRESULT StepPictures();
  void ApplyStreamFormat(int32_t alignedWidth, int32_t alignedHeight, const StreamFormat& format);
  bool StreamFormatChanged(int32_t alignedWidth, int32_t alignedHeight, const StreamFormat& format);
  void PassSequenceHeader(const CMediaType& type);
  HRESULT DeliverPicture(int64_t start);
  void DecodeWithoutVideo(int64_t start);
  void DeliverCaptionsOnly(int64_t start);
  void DeliverDueCaptionPairs(int64_t start);
  void DeliverPictureCaptions(const PictureOutputInfo& info, int64_t start);
  void SetFieldFlags(IMediaSample* sample, const PictureOutputInfo& info, bool repeatShown);
  void AttachPendingType(IMediaSample* sample);
  // "Video Out"'s type brought up to the stream's size, aspect and period.
  void RefreshOutputType(CMediaType* type, bool accelerated = false);
  void SetLastStop(int64_t stop);
  // A null sample stands for the decoder's own output picture (a row-pushed picture).
  void RememberShownSample(IMediaSample* sample, int32_t stride, int32_t layout, bool fieldFlag);
  void ReleaseShownSample();
  int64_t ScaleTimeByRate(int64_t time);
  int32_t AppliedRate();
  void StartStreaming();
  void StopStreaming();
  HRESULT ObtainAccelerator();
  void ReleaseAccelerator();
  // Repeats a call that answers E_PENDING, for about 2 s and while not stopping.
  template <typename Call> HRESULT Waited(Call call);
  HRESULT GetDxvaSurface(BYTE** buffer, int32_t* stride);
  // The accelerated decoders' operations (video_decoder_accelerator_callbacks.cpp).
  friend class VideoDecoderAcceleratorCallbacks;
  bool AcceleratorBeginPicture(const uint8_t* parameters);
  bool AcceleratorGetBuffer(uint8_t** control, uint32_t* controlSize, uint8_t** residual,
                            uint32_t* residualSize);
  bool AcceleratorSubmit(uint32_t firstMbAddress, uint32_t mbCount, uint32_t controlBytes,
                         uint32_t residualBytes);
  bool AcceleratorEndPicture(const AcceleratorPictureEnd& end);
  int32_t AcceleratorQuery(const void* iid, void** object);
  // A failed accelerator call: the reference goes, and a wait that ran out fails the picture.
  bool AcceleratorFailed(HRESULT hr);
  void SetAcceleratedFieldFlags(IMediaSample* sample, const AcceleratorPictureEnd& end);
  // The surface last given to DisplayFrame is what CopyCurrentPicture reads.
  void NoteDisplayedSurface(int32_t surface, bool fieldFlag);
  HRESULT CopyDisplayedSurface(BYTE* destination, LONG width, LONG height, bool fieldFlag);
  HRESULT PresentDxvaSurface(IMediaSample* sample, bool shown);

  // PictureCallbacks, given to the picture decoder while a row sink takes the pictures.
  bool BeginFrame(const PictureRecord& record, int32_t* bandMode) override;
  void RowsDone(int32_t firstRow, int32_t rowCount) override;
  void EndFrame() override;

  CCritSec m_filterLock;
  CCritSec m_streamingLock;
  CCritSec m_valueLock;  // rate record, upstream values, picture size
  VideoDecoderInputPin* m_pInput = nullptr;
  VideoDecoderOutputPin* m_pOutput = nullptr;
  CaptionOutputPin* m_pCaption = nullptr;
  IRowSink* m_pRowSink = nullptr;

  DWORD m_propertyPage = 0;
  DWORD m_accelerationFlags = kAccelerationOffered;
  int32_t m_inputStreamKind = 0;  // 0 elementary stream, 1 PES, 2 pack
  int32_t m_alignedWidth = 720, m_alignedHeight = 480;
  int32_t m_displayWidth = 720, m_displayHeight = 480;
  int32_t m_aspectX = 4, m_aspectY = 3;
  REFERENCE_TIME m_framePeriod = 333667;
  REFERENCE_TIME m_decimatedPeriod = 0;
  int32_t m_outputStride = 0;
  int32_t m_outputLayout = kLayoutNv12;
  DWORD m_outputInterlaceFlags = 0;
  StreamParser* m_pParser = nullptr;
  bool m_reinitialise = true;
  std::atomic<bool> m_stopping{false};
  bool m_endOfStreamSent = false;
  bool m_pendingType = false;
  bool m_fromStream = false;
  bool m_lateDropSwitch = false;
  uint32_t m_lateDrops = 65535;
  uint32_t m_picturesDelivered = 0;
  HRESULT m_deliveryResult = S_OK;
  int64_t m_lastStop = 0;
  std::atomic<int64_t> m_lastStopShared{0};  // for the rate property on the graph's thread
  int64_t m_rawTime = 0;  // the picture's time as the parser gave it
  int64_t m_pictureStart = 0, m_pictureStop = 0;
  bool m_progressiveSequence = false;
  PlaybackRate m_rate;  // under m_valueLock
  ULONGLONG m_upstreamPeriod = 0;  // under m_valueLock
  DWORD m_upstreamFlag = 0;
  std::atomic<LONG> m_errorTolerance{-1};
  StreamParserConfig m_config{};

  // DirectX VA 1 state; the accelerator is a counted reference held for one picture at most.
  IAMVideoAccelerator* m_pAccelerator = nullptr;
  bool m_outputAccelerated = false;  // "Video Out" carries a DXVA mode type
  int32_t m_acceleratorLayout = kLayoutNv12;
  std::atomic<uint32_t> m_surfaceCount{0};
  int32_t m_surfaceIndex = -1;       // software pictures: the surface last written
  int32_t m_displayedSurface = -1;  // under m_valueLock
  bool m_surfaceFieldFlag = false;   // the software picture being written into a surface
  int32_t m_agreedAcceleratorMode = 0;
  AcceleratorConfig m_acceleratorConfig{};
  VideoDecoderAcceleratorCallbacks m_acceleratorCallbacks{this};

  // What CopyCurrentPicture reads: a counted reference to the last sample shown, or the
  // decoder's own output picture after a row-pushed picture.
  IMediaSample* m_pShownSample = nullptr;
  bool m_shownIsDecoderPicture = false;
  bool m_shownFieldFlag = false;
  int32_t m_shownStride = 0, m_shownLayout = kLayoutNv12;
  int32_t m_shownWidth = 0, m_shownHeight = 0;
  LONG m_reportedWidth = 0, m_reportedHeight = 0;
  bool m_rowSinkTook = false;
  std::vector<uint8_t> m_misalignedScratch;
};
