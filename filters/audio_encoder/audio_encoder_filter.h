// The Audio Encoder: a transform filter from PCM to coded audio (Layer II and its disc variants,
// MPEG-2 audio, DVD LPCM). It encodes on the upstream thread inside its receive, aligned to the
// start time agreed with the Multiplexer, and delivers each coded frame as one output sample.
// Until that start is agreed it keeps its input (bounded) and returns, since the same upstream
// thread may have to deliver the video whose start is awaited.
#pragma once
#include <windows.h>
#include <ocidl.h>

#include "baseclasses/transform.h"
#include "filters/audio_encoder/codec/audio_core_config.h"
#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "filters/audio_encoder/codec/audio_encoder_settings.h"
#include "filters/audio_encoder/codec/sample_rate_converter.h"
#include "filters/audio_encoder/start_rendezvous.h"
#include "filters/audio_encoder/streaming/kept_input.h"
#include "filters/audio_encoder/streaming/timestamp_smoother.h"
#include "include/com/audio_encoder_interfaces.h"
#include "include/com/mux_interfaces.h"

class AudioEncoderFilter;

// "XForm In": a receive may wait for an output buffer, so it says it can block.
class AudioEncoderInputPin : public CTransformInputPin {
 public:
  AudioEncoderInputPin(AudioEncoderFilter* filter, HRESULT* phr);
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
};

class AudioEncoderFilter : public CTransformFilter,
                           public IAudioEncoderSettings,
                           public IAudioEncoderPageSettings,
                           public IPersistStream,
                           public ISpecifyPropertyPages,
                           public AudioEncoderOutputSink,
                           public StartAgreedListener {
 public:
  AudioEncoderFilter(LPUNKNOWN outer, HRESULT* phr);
  ~AudioEncoderFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;
  // Codes the buffered tail and ends the stream while the output can still deliver.
  STDMETHODIMP Stop() override;
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  // Codes a partial last frame (padded with silence) and ends the stream downstream once.
  HRESULT EndOfStream() override;

  // IAudioEncoderSettings
  STDMETHODIMP GetDefaults(AudioEncoderSettings* settings) override;
  STDMETHODIMP GetSettings(AudioEncoderSettings* settings) override;
  STDMETHODIMP SetSettings(const AudioEncoderSettings* settings) override;
  // IAudioEncoderPageSettings
  STDMETHODIMP SetPageSettings(const AudioEncoderPageSettings* page) override;
  STDMETHODIMP GetPageSettings(BYTE* record) override;
  // IPersistStream
  STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
  STDMETHODIMP IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // AudioEncoderOutputSink
  uint8_t* GetBuffer() override;
  void Deliver(int32_t length) override;

  // StartAgreedListener: the kept input is coded, and an end of stream that came while the
  // start was not agreed is passed on after it.
  void OnStartAgreed(StartRendezvous* rendezvous) override;

 private:
  // The first buffer's part of the rendezvous: starts it, and waits briefly, so that the answer
  // is used at once when it can be had at once.
  void BeginStart(IMuxInputSync* sync, int64_t time);
  // Takes the agreed start and codes the kept input, aligned to it.
  void FinishStart();
  void Keep(const BYTE* data, int64_t frames, int64_t time);
  // Steps from the start alignment on for one buffer with its smoothed time.
  HRESULT CodeInput(const BYTE* data, int64_t frames, int64_t time, IMuxInputSync* sync);
  // The end of the stream; while stopping, a start that cannot be agreed gives up the kept input.
  HRESULT EndStream(bool stopping);
  // Takes a reference to the pending rendezvous under the receive lock (null when none).
  StartRendezvous* PendingRendezvous();
  void DropRendezvous();
  void ResetStreamingState();
  IMuxInputSync* DownstreamSync();
  HRESULT ReconnectOutput();
  void EncodeFrame();
  int32_t FrameTarget() const;
  int OutputChannels() const { return m_outputFormat.nChannels ? m_outputFormat.nChannels : 2; }
  int OutputRate() const { return m_outputFormat.nSamplesPerSec ? m_outputFormat.nSamplesPerSec : 48000; }
  bool StreamOutput() const;

  AudioEncoderSettings m_settings = kNewFilterSettings;
  bool m_dirty = false;
  WAVEFORMATEX m_inputFormat = {};
  WAVEFORMATEX m_outputFormat = {};
  AudioCoreConfig m_config = {};
  AudioEncoderCore* m_core = nullptr;
  SampleRateConverter* m_converter = nullptr;

  // Streaming state.
  IMediaSample* m_heldSample = nullptr;
  int32_t m_frameFill = 0;
  int64_t m_frameDuration = 0;
  uint32_t m_frameTimeRemainder = 0;
  uint32_t m_frameTimeRemainderAcc = 0;
  uint64_t m_framesEncoded = 1;
  uint64_t m_framesPassed = 1;  // delivered or dropped: keeps output times tied to the sample count
  uint64_t m_byteOffset = 0;
  int64_t m_nextFrameTime = 0;
  int64_t m_skippedTime = 0;
  int64_t m_skippedSamples = 0;
  int64_t m_lastStop = 0;
  int64_t m_commonStart = 0;
  int64_t m_timeCorrection = 0;
  bool m_firstSample = true;
  bool m_endOfStreamDelivered = false;
  StartRendezvous* m_rendezvous = nullptr;  // while the start is not agreed
  bool m_endPending = false;                // an end of stream came before the start
  KeptInput m_kept;
  TimestampSmoother m_smoother;
  int16_t m_frameBuffer[4098] = {};
};
