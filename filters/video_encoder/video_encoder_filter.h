// MPGVENC, the Video Encoder filter: uncompressed pictures on "Video In" are paired into
// pictures, placed on the output time line, met with the Multiplexer's start time and handed to
// the encoder engine, whose coded bytes leave at once on "Video Out" in samples of at most 4096
// bytes. "CC In" collects caption pairs that travel in the pictures. Everything runs on the
// upstream streaming thread under the streaming lock; state changes and settings take the filter
// lock first.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include "baseclasses/filter.h"
#include "encoder/core/encoder_engine.h"
#include "filters/video_encoder/encoder_config.h"
#include "filters/video_encoder/held_samples.h"
#include "filters/video_encoder/portable/cadence_detector.h"
#include "filters/video_encoder/portable/caption_ring.h"
#include "filters/video_encoder/portable/encoder_params_builder.h"
#include "filters/video_encoder/portable/motion_detector.h"
#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "filters/video_encoder/portable/video_timeline.h"
#include "filters/video_encoder/video_encoder_pins.h"
#include "include/com/motion_overlay_interfaces.h"
#include "include/com/mux_interfaces.h"
#include "include/com/video_encoder_interfaces.h"

class MPGVENC;

// The engine's way out: each block it fills becomes one "Video Out" sample.
class VideoEncoderOutputSink final : public EncoderOutputSink {
 public:
  explicit VideoEncoderOutputSink(MPGVENC* filter) : m_filter(filter) {}
  uint8_t* GetBuffer() override;
  void SetSampleTime(int64_t decodeTime, int64_t presentationTime, int32_t pictureType, int32_t reserved) override;
  void Deliver(uint8_t* buffer, int32_t length) override;
  void PictureDone() override {}
  void DeleteThis() override { delete this; }

 private:
  ~VideoEncoderOutputSink() = default;
  MPGVENC* m_filter;
  int64_t m_startTime = 0;
  bool m_timeValid = false;
};

class MPGVENC : public CBaseFilter,
                public IPersistStream,
                public IVideoEncoderSettings,
                public IVideoMotionOverlay,
                public ISpecifyPropertyPages,
                public IAMDroppedFrames {
 public:
  MPGVENC(LPUNKNOWN outer, HRESULT* phr);
  ~MPGVENC() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IPersistStream
  STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

  // IVideoEncoderSettings
  STDMETHODIMP SetSettings(const VideoEncoderSettings* settings) override;
  STDMETHODIMP GetSettings(VideoEncoderSettings* settings) override;
  STDMETHODIMP GetFormatDefaults(int32_t code, int32_t quality, VideoEncoderSettings* settings,
                                 PresetPictureSize* size, uint32_t sourceFlags) override;
  STDMETHODIMP GetAudioDefaults(const VideoEncoderSettings* settings, AudioDefaults* out) override;
  STDMETHODIMP GetMuxDefaults(const VideoEncoderSettings* settings, MuxDefaults* out) override;
  STDMETHODIMP Reserved(void*, void*, void*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBitrateRange(int32_t code, int32_t* minimum, int32_t* maximum, int32_t* step) override;

  // IVideoMotionOverlay
  STDMETHODIMP SetMotionDetection(const MotionDetectionSettings* settings) override;
  STDMETHODIMP GetMotionDetection(MotionDetectionSettings* settings) override;
  STDMETHODIMP EncodeNextPicture() override;
  STDMETHODIMP GetMotionStatus(MotionStatus* status) override;
  STDMETHODIMP SetOverlay(const OverlaySettings* settings) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IAMDroppedFrames
  STDMETHODIMP GetNumDropped(long* dropped) override;
  STDMETHODIMP GetNumNotDropped(long* notDropped) override;
  STDMETHODIMP GetDroppedInfo(long, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAverageFrameSize(long*) override { return E_NOTIMPL; }

  // For the pins.
  HRESULT SetInputFormat(const CMediaType* type);
  HRESULT GetOutputMediaType(int position, CMediaType* type, bool useCurrent);
  HRESULT ProcessVideoSample(IMediaSample* sample);
  HRESULT EndOfStream();
  void NoteInputAllocatorGrant(long buffers);
  CCritSec* StreamingLock() { return &m_streamingLock; }
  CCritSec* FilterLock() { return &m_filterLock; }
  VideoEncoderInputPin* InputPin() { return m_input; }
  VideoEncoderOutputPin* OutputPin() { return m_output; }
  CaptionInputPin* CaptionPin() { return m_caption; }
  // A fresh IMuxInputSync of the pin connected to "Video Out", or null; the caller releases it.
  IMuxInputSync* DownstreamSync();

  // For the output sink.
  uint8_t* GetOutputBuffer();
  void DeliverOutput(int32_t length, bool timeValid, int64_t start);

  // Observation for tests: the engine (its stages can be attached before Pause), the parameter
  // block of the last start and the multimedia timer periods this filter holds.
  EncoderEngine* Engine() { return m_engine; }
  struct InputDescription {
    int32_t pictureWidth, pictureHeight, bufferHeight, pitch, frameRateIndex;
    bool fieldInput, fieldIdentitiesValid, rateToMeasure;
  };
  InputDescription DescribeInput() const {
    return {m_pictureWidth, m_pictureHeight, m_bufferHeight, m_pitch, m_frameRateIndex,
            m_fieldInput, m_fieldIdentitiesValid, m_rateToMeasure};
  }
  const EncoderParams& CurrentParams() const { return m_params; }
  // The steps of the overlay waiting to be taken over, in 1/256 pixel (level) per picture.
  struct OverlaySteps {
    int32_t horizontal, vertical, fade;
  };
  OverlaySteps PendingOverlaySteps() const {
    return {m_pendingAnimation.horizontalStep, m_pendingAnimation.verticalStep, m_pendingAnimation.fadeStep};
  }
  static LONG TimerPeriodsHeld();

  // The buffers the "Video In" allocator must grant for the filter to hold samples for the
  // engine's B pictures, and the fewest it can work with at all.
  static constexpr long kBuffersForHolding = 13;
  static constexpr long kMinimumInputBuffers = 5;

 private:
  struct PendingPicture {
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    void Release();
  };

  HRESULT StartEngine();
  EncoderParamsInputs ParamsInputs() const;
  void BuildParams(EncoderParams* params, EncoderParamsOutcome* outcome) const;
  bool PairFields(IMediaSample* sample, int64_t output, int32_t parity);
  void PreparePicture(EncoderInputPicture* out);
  HRESULT SubmitPicture(EncoderInputPicture* picture);
  void ReleaseHeldSamples();
  void ReleasePending();
  void ShiftPictures(uint32_t newFlags);
  void CodeLastPicture();
  HRESULT ApplyTypeChange(IMediaSample* sample);
  HRESULT MeasureRate(IMediaSample* sample, bool* handled);
  HRESULT RaiseStreamError(HRESULT hr);
  double Rate() const;
  int64_t TimeOfPosition(int64_t position) const;
  int64_t PositionOfTime(int64_t time) const;
  const uint8_t* DataOf(IMediaSample* sample) const;
  HRESULT ReconnectOutput();
  void BeginTimerPeriod();
  void EndTimerPeriod();

  // Motion gate and overlay (video_encoder_motion_overlay.cpp).
  struct OverlayAnimation {
    int32_t pending = 0;
    uint32_t flags = 0;
    int64_t startTime = 0, endTime = 0;
    int32_t horizontalStep = 0, verticalStep = 0, fadeStep = 0;  // 1/256 pixel (level) per picture
  };
  struct OverlayPlanes {
    uint8_t *luma, *lumaAlpha, *chroma, *chromaAlpha;
  };
  bool CheckMotion();
  bool DetectMotion(const uint8_t* picture, int64_t time);
  void AddMotionZones();
  void OnInputGeometryChanged();
  bool AllocOverlayBuffers();
  void SnapshotOverlay();
  void ApplyOverlay(EncoderInputPicture* out);

  CCritSec m_filterLock;
  CCritSec m_streamingLock;
  bool m_endOfStreamDelivered = false;
  VideoEncoderInputPin* m_input = nullptr;
  VideoEncoderOutputPin* m_output = nullptr;
  CaptionInputPin* m_caption = nullptr;

  // Input geometry and timing, set by the "Video In" type.
  int32_t m_pictureWidth = 0;
  int32_t m_bufferHeight = 0;
  int32_t m_pitch = 0;
  int32_t m_pictureHeight = 0;
  int32_t m_frameRateIndex = 7;
  int32_t m_decimationFactor = 1;
  uint32_t m_fourcc = 0;
  bool m_fieldInput = false;
  bool m_fieldIdentitiesValid = false;
  bool m_inputIsVideoInfo2 = false;
  bool m_rateToMeasure = false;
  IMediaSample* m_rateSample = nullptr;
  // The geometry the running engine was started with.
  int32_t m_engineWidth = 0, m_engineHeight = 0, m_engineBufferHeight = 0, m_enginePitch = 0;
  uint32_t m_engineFourcc = 0;

  bool m_markSyncPoint = false;
  bool m_verbose = false;
  bool m_timerPeriodHeld = false;
  bool m_stopping = false;
  EncoderEngine* m_engine = nullptr;
  VideoEncoderOutputSink* m_sink = nullptr;
  IMediaSample* m_outputSample = nullptr;
  bool m_firstSample = false;
  // A failed delivery: raised once, returned from the next Receive.
  HRESULT m_streamError = S_OK;
  // The input allocator grants too few buffers to hold samples for B pictures.
  bool m_holdingLimited = false;

  HeldSamples m_held;

  // Field pairing and time line.
  int32_t m_pairState = 0;
  int32_t m_expectedParity = 0;
  uint8_t m_extraField = 0;
  uint8_t m_cadence = 1;
  uint32_t m_pictureFlags = 0;
  bool m_cadenceGap = false;
  bool m_progressive = false;
  int64_t m_positionA = 0, m_positionB = 0, m_outputPosition = 0;
  PendingPicture m_a, m_b;
  bool m_startPending = true;
  bool m_typeChanged = false;
  VideoTimeline m_timeline;

  // Statistics.
  volatile LONG m_repeats = 0;
  volatile LONG m_pictures = 0;
  volatile LONG m_timingErrors = 0;
  volatile LONG m_reclassified = 0;
  volatile LONG m_polarityMismatches = 0;

  CadenceDetector* m_cadenceDetector = nullptr;
  bool m_inverseTelecine = false;

  // Motion gate: the detector, its settings and the state of the current recording.
  MotionDetector* m_motionDetector = nullptr;
  bool m_detectionOn = false;
  volatile LONG m_lastLevel = 0;
  MotionDetectionSettings m_motionSettings = {};
  volatile LONG m_forceEncode = 0;
  bool m_inMotion = false;
  int64_t m_lastTrigger = 0;
  int32_t m_motionCounter = 0;
  int32_t m_motionWidth = 0, m_motionHeight = 0;  // the geometry the detector was set up for

  // Overlay: the description the interface prepares (pending) and the one pictures carry
  // (active), each with its own planes in one buffer.
  bool m_overlayOn = false;
  OverlayDescription m_pendingOverlay, m_activeOverlay;
  OverlayAnimation m_pendingAnimation, m_activeAnimation;
  uint8_t* m_overlayAllocation = nullptr;
  OverlayPlanes m_pendingPlanes = {}, m_activePlanes = {};

  VideoEncoderSettings m_settings;
  EncoderParams m_params;
  CaptionPair m_captions[kCaptionPairsPerPicture] = {};

  // The configuration view, aggregated: its IUnknown is the filter's.
  EncoderConfig m_config;
};
