// The built-in live-like source: one filter with a "Video" pin of moving colour bars (YUY2,
// 25 frames/s) and an "Audio" pin of a 1 kHz tone (16-bit stereo PCM), each pushing timed
// samples from a thread of its own, as a capture device does. With a clock, each sample goes
// out when its stop time has come; without one, as fast as downstream takes them. After the
// duration, or when asked to end early, each pin ends its stream.
#pragma once
#include <cstdint>

#include "baseclasses/filter.h"
#include "baseclasses/mediatype.h"
#include "baseclasses/pins.h"

struct LiveSourceFormat {
  int32_t width = 720;
  int32_t height = 576;
  uint32_t audioRate = 48000;
  double durationSeconds = 10.0;
};

constexpr REFERENCE_TIME kLiveFramePeriod = 400000;  // 25 frames/s
constexpr uint32_t kToneFrequency = 1000;
constexpr int kToneChunksPerSecond = 50;              // 20 ms audio buffers
constexpr int16_t kToneAmplitude = 16384;             // -6 dB of full scale

// Frames and audio samples a duration spans.
int64_t LiveFrameCount(double durationSeconds);
int64_t LiveAudioSampleCount(double durationSeconds, uint32_t rate);
// The YUY2 bytes of one colour-bar frame: eight 75% bars moved left by four pixels a frame.
void FillColourBars(BYTE* frame, int32_t width, int32_t height, int64_t frameNumber);
// Interleaved stereo tone samples from sample number `first`, phase-continuous across buffers.
void FillTone(int16_t* samples, int64_t first, int count, uint32_t rate);

class LiveSourceFilter;

// The pacing, thread and end of stream common to both pins.
class LivePushPin : public CBaseOutputPin {
 public:
  LivePushPin(const wchar_t* objectName, LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr,
              LPCWSTR pinName);
  ~LivePushPin() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // What the last run did: samples delivered and the result that ended it.
  int64_t Delivered() const { return m_delivered; }
  HRESULT LastResult() const { return m_lastResult; }

 protected:
  // The one type this pin offers, its buffer size and count.
  virtual void BuildMediaType(CMediaType* type) const = 0;
  virtual long BufferBytes() const = 0;
  virtual long BufferCount() const = 0;
  // Fills sample `index`: false after the last one.
  virtual bool FillSample(int64_t index, BYTE* buffer, long capacity, long* length,
                          REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;

  LiveSourceFilter* m_pSource;

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void PushAll();
  enum class Wait { kCaptured, kStopping, kEnding };
  // Waits for a capture moment; the filter stopping or its streams ending cut the wait short.
  Wait WaitUntil(REFERENCE_TIME streamTime);

  HANDLE m_hThread = nullptr;
  HANDLE m_hStop = nullptr;
  volatile int64_t m_delivered = 0;
  volatile HRESULT m_lastResult = S_OK;
};

class ColourBarsPin : public LivePushPin {
 public:
  ColourBarsPin(LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr);

 protected:
  void BuildMediaType(CMediaType* type) const override;
  long BufferBytes() const override;
  // The Video Encoder keeps up to seven samples while it queues B pictures.
  long BufferCount() const override { return 10; }
  bool FillSample(int64_t index, BYTE* buffer, long capacity, long* length, REFERENCE_TIME* start,
                  REFERENCE_TIME* stop) override;
};

class TonePin : public LivePushPin {
 public:
  TonePin(LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr);

 protected:
  void BuildMediaType(CMediaType* type) const override;
  long BufferBytes() const override;
  long BufferCount() const override { return 8; }
  bool FillSample(int64_t index, BYTE* buffer, long capacity, long* length, REFERENCE_TIME* start,
                  REFERENCE_TIME* stop) override;
};

class LiveSourceFilter : public CBaseFilter {
 public:
  explicit LiveSourceFilter(const LiveSourceFormat& format);
  ~LiveSourceFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  // Paused, a live source has nothing to cue.
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  const LiveSourceFormat& Format() const { return m_format; }
  ColourBarsPin* VideoPin() { return m_pVideo; }
  TonePin* AudioPin() { return m_pAudio; }
  // Set while the filter runs: the pins capture nothing before.
  HANDLE RunningEvent() const { return m_hRunning; }
  // Ends both streams before their duration: each pin delivers end of stream instead of its
  // next sample, so everything downstream codes and writes what it holds. Until the next stop.
  void EndStreams() { SetEvent(m_hEnding); }
  HANDLE EndingEvent() const { return m_hEnding; }
  // The stream time now, or false without a clock.
  bool Now(REFERENCE_TIME* time);

 private:
  CCritSec m_lock;
  LiveSourceFormat m_format;
  HANDLE m_hRunning;
  HANDLE m_hEnding;
  ColourBarsPin* m_pVideo;
  TonePin* m_pAudio;
};
