// A recording sink whose input pin answers IMuxInputSync as the Multiplexer's "Video In" does:
// the start-time rendezvous with the audio input (whose side a test plays through this
// filter), the ring of time pairs behind MapTime, and the time the video skipped. With
// `actsAsAudioIn` it answers as "Audio In" with a video input connected instead: its
// ReportStartTime waits until the test plays the video's start or end. It records what the
// encoder tells it.
#pragma once
#include <climits>
#include <vector>

#include "include/com/mux_interfaces.h"
#include "tests/doubles/recording_sink.h"

class SyncRecordingSink;

class SyncRecordingPin : public RecordingSinkPin, public IMuxInputSync {
 public:
  SyncRecordingPin(SyncRecordingSink* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP ReportStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP GetStartTime(REFERENCE_TIME* time) override;
  STDMETHODIMP MapTime(REFERENCE_TIME* time) override;
  STDMETHODIMP AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) override;
  STDMETHODIMP SetLastTime(REFERENCE_TIME time) override;
  STDMETHODIMP GetLastTime(REFERENCE_TIME* time) override;
  STDMETHODIMP SetFramedInput(BOOL framed) override;

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  // As a Multiplexer input: samples are taken in every filter state, and stopping does not
  // decommit the upstream allocator.
  HRESULT CheckStreaming() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  SyncRecordingSink* m_pSyncSink;
  bool m_firstSampleSeen = false;
};

class SyncRecordingSink : public RecordingSinkFilter {
 public:
  // As commonStart: no start is agreed yet, the rendezvous runs.
  static constexpr REFERENCE_TIME kStartNotAgreed = LLONG_MIN;

  // commonStart: the start already agreed (as when the other input reported first), or
  // kStartNotAgreed.
  SyncRecordingSink(std::vector<CMediaType> accepted, REFERENCE_TIME commonStart);
  ~SyncRecordingSink() override;
  STDMETHODIMP Stop() override;

  // The audio input's ReportStartTime: stores the audio start unless a start is known and
  // waits (without time-out) until the video start is known, the video stream ends or the
  // filter stops; returns the common start.
  REFERENCE_TIME ReportAudioStart(REFERENCE_TIME time);
  bool StartKnown() const { return m_startKnown != 0; }
  // The first time of a sample on either input, when no start is known yet.
  void NoteFirstSampleTime(bool audio, REFERENCE_TIME time);
  // The video side, played by a test: its start report and its end of stream.
  REFERENCE_TIME StartVideo(REFERENCE_TIME time) { return VideoReportStartTime(time); }
  void EndVideo() { SetEvent(m_videoStartEvent); }
  // Whether an audio start has been reported (and so can be seen by the video).
  bool AudioStartReported() const { return WaitForSingleObject(m_audioStartEvent, 0) == WAIT_OBJECT_0; }

  bool actsAsAudioIn = false;

  // The rendezvous state (under the time lock while streaming).
  REFERENCE_TIME commonStart;
  REFERENCE_TIME audioStart = 0;
  // What GetLastTime reports (the time the video skipped); SetLastTime keeps the latest.
  REFERENCE_TIME lastTime = 0;
  size_t lastTimeFromPair = 0;  // GetLastTime answers 0 until this many time pairs have come
  // Recorded: the time the encoder reported, the framed flag, every time pair and each
  // SetLastTime argument.
  REFERENCE_TIME reportedStart = -1;
  bool framed = false;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> pairs;
  std::vector<REFERENCE_TIME> lastTimeCalls;

 private:
  friend class SyncRecordingPin;
  static constexpr int kPairCount = 32;
  REFERENCE_TIME VideoReportStartTime(REFERENCE_TIME time);
  HRESULT QueryStart(REFERENCE_TIME* time);
  REFERENCE_TIME Map(REFERENCE_TIME time);

  CCritSec m_timeLock;
  volatile LONG m_startKnown = 0;
  HANDLE m_audioStartEvent;
  HANDLE m_videoStartEvent;
  REFERENCE_TIME m_ring[kPairCount][2] = {};
  int m_pairIndex = 0;
};
