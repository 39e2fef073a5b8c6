#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_types.h"

// Cuts an elementary stream that arrives in arbitrary chunks into access units: MPEG audio and
// AC-3 frames, LPCM blocks, MPEG-1/2 and MPEG-4 part 2 pictures with their sequence headers.
// Each unit gets the time of the chunk in which it starts. Bytes are copied once, into the
// splitter's own buffer; a unit handed out stays valid until the next Parse.

// What one Parse cut.
struct SplitInfo {
  int32_t Kind;
  int32_t GroupOffset;    // video: sequence or video-object-layer group start in the unit, else -1
  int32_t PictureOffset;  // video: picture start in the unit, else -1; audio: 0 for a frame
  uint32_t FrameNumber;   // units cut so far, after this one
};

// Audio kinds of the splitter.
constexpr int32_t kSplitAudioLpcm = 0;
constexpr int32_t kSplitAudioMpegLayer12 = 1;
constexpr int32_t kSplitAudioMpegLayer3 = 2;
constexpr int32_t kSplitAudioAc3 = 3;
// Video kinds: 0 MPEG-1, 1 MPEG-2, 2 MPEG-4 part 2. Either side: -1 not yet known.
constexpr int32_t kSplitKindUnknown = -1;

class StreamSplitter {
 public:
  static constexpr uint32_t kBufferSize = 8192;

  explicit StreamSplitter(uint32_t stream) : stream_(stream) { Reset(kSplitKindUnknown, 0); }

  void Reset(int32_t kind, uint32_t options);
  // Takes bytes from input (advancing its Data and Length) and gives out at most one unit.
  // Without an input everything held is given out and the splitter starts over.
  void Parse(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info);

  // Frees a splitter made by CreateStreamSplitter.
  void DeleteThis() { delete this; }

  // PCM samples per frame of the last MPEG audio or AC-3 header that ended a frame (0 before).
  uint32_t SamplesPerFrame() const { return samplesPerFrame_; }

 private:
  struct TimeEntry {
    uint32_t Offset;
    uint32_t Flags;
    double Time;
    bool Used;
  };

  void ParseAudio(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info);
  void ParseVideo(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info);
  void TakeByte(MuxAccessUnit* input);
  const TimeEntry* EntryAtOrBefore(uint32_t position) const;
  void ShiftOffsets(uint32_t n);
  uint32_t PictureCodingType(int32_t pictureStart, uint32_t limit) const;

  uint32_t stream_;
  uint32_t options_ = 0;
  int32_t kind_ = kSplitKindUnknown;
  uint8_t buffer_[kBufferSize];
  uint32_t held_ = 0;
  uint32_t handedOut_ = 0;
  uint32_t streamPosition_ = 0;
  uint32_t frameNumber_ = 0;
  bool endSeen_ = false;
  TimeEntry ring_[8];
  uint32_t ringIndex_ = 0;
  double lastTime_ = 0;
  bool lastTimeSet_ = false;
  // Audio.
  int32_t frameStart_ = -1;
  uint32_t countdown_ = 0;
  int32_t candidateKind_ = kSplitKindUnknown;
  uint64_t history_ = 0;  // the last bytes appended, newest lowest
  uint32_t samplesPerFrame_ = 0;
  uint32_t candidateSamples_ = 0;
  // Video.
  int32_t groupStart_ = -1;
  int32_t pictureStart_ = -1;
  int32_t firstSequenceHeader_ = -1;
  int32_t firstExtension_ = -1;
  int32_t firstMpeg4Header_ = -1;
  uint32_t pendingFlags_ = 0;
  double pendingTime_ = 0;
  uint32_t previousFlags_ = 0;  // what is left of the last input's time after the last call
  double previousTime_ = 0;
};

// Makes a splitter for stream 0 (audio) or 1 (video), reset with kind -1 and options 0; false
// when out of memory.
bool CreateStreamSplitter(uint32_t stream, StreamSplitter** splitter);
