#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_types.h"
#include "filters/multiplexer/engine/pack_builder.h"
#include "filters/multiplexer/engine/stream_headers.h"

class MuxEngine;

// The container writers of the MP4, ASF and AVI forms plug in here: the engine probes the
// streams, then hands every unit of the running output to the writer of its mode. A writer
// shares the engine's output block, sink and scheduler through the engine's accessors.
class MuxContainerWriter {
 public:
  // Called once per output, when both streams are probed; false refuses the output.
  virtual bool Start(MuxEngine& engine) = 0;
  // Same contract as MuxEngine::Process while running (end-of-stream units included).
  virtual int32_t ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) = 0;

 protected:
  ~MuxContainerWriter() = default;
};

// Joins one audio and one video elementary stream into one container stream. Runs on one
// thread (the Multiplexer's worker), which hands it one unit at a time and asks it which stream
// it wants next. The program-stream forms are built here with PackBuilder, interleaved by a
// decoder buffer model that also gives every pack its system clock.
class MuxEngine {
 public:
  static constexpr uint32_t kNoStream = 5;

  MuxEngine() = default;
  MuxEngine(const MuxEngine&) = delete;
  MuxEngine& operator=(const MuxEngine&) = delete;

  // Starts a run. False for invalid parameters, when the engine is busy, and for a mode whose
  // container writer is not attached (MP4, ASF and AVI until their writers exist).
  bool Init(const MuxEngineParams* params);
  // 0 audio, 1 video, kNoStream when nothing more is wanted.
  uint32_t NextStream();
  // Bytes of the unit taken so far; the caller offers the same unit again until it is all taken.
  int32_t Process(uint32_t stream, const MuxAccessUnit* unit);
  bool Reset();
  // Frees an engine made by CreateMuxEngine.
  bool Release();

  // Writers for the modes beyond the program streams (not owned).
  void AttachWriter(uint32_t mode, MuxContainerWriter* writer);

  // A block delivery or positioned write failed: the run stopped there.
  bool Failed() const { return failed_; }

  // What the output start chose (for writers and tests).
  uint32_t MuxRate() const { return muxRate_; }
  uint32_t BlockRate() const { return block_.ByteRate; }
  const PackConfig& Config() const { return builder_.Config(); }
  const PackPlan& Plan() const { return plan_; }
  bool VariableRate() const { return variableRate_; }
  uint64_t BytesWritten() const { return bytesWritten_; }
  double TimeOrigin() const { return origin_; }
  uint64_t CurrentScr() const;
  uint64_t CurrentMs() const;

  // The ASF form's decoder set-up bytes of the video, kept by the probe.
  const uint8_t* CodecSetup() const { return codecSetup_; }
  uint32_t CodecSetupLength() const { return codecSetupLength_; }

  // Output state shared with the container writers.
  MuxBlock& Block() { return block_; }
  const MuxEngineParams& Params() const { return params_; }
  // Delivers length bytes of the block; false (and Failed) when the sink refused them.
  bool Deliver(uint32_t length);

  // What the probe found, for the container writers.
  uint32_t FrameRateNum() const { return frameRateNum_; }
  uint32_t FrameRateDen() const { return frameRateDen_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t AspectX() const { return aspectX_; }
  uint32_t AspectY() const { return aspectY_; }
  uint32_t VideoStreamType() const { return streamType_; }
  double VideoRate() const { return videoRate_; }  // bytes per second
  double FirstVideoTime() const { return firstVideoTime_; }
  double AudioRate() const { return audioRate_; }  // bytes per second
  uint32_t AudioTypeCode() const { return audioType_; }
  double AudioTime() const { return audioTime_; }
  uint32_t AudioUnitLength() const { return audioLength_; }  // L_a
  uint32_t LpcmChannels() const { return lpcmChannels_; }
  uint32_t LpcmRate() const { return lpcmRate_; }
  bool StreamActive(uint32_t stream) const { return stream <= 1 && Active(stream); }

  // Output state the container writers drive.
  void SetScheduled(uint32_t stream) { scheduled_ = stream; }
  void AddBytesWritten(uint64_t n) { bytesWritten_ += n; }
  void EndStreamState(uint32_t stream) { (stream == 1 ? videoState_ : audioState_) = kAbsent; }
  // The writer closed its container: nothing more is wanted.
  void EndOutput() { state_ = kIdle; }
  // The writer closed its container at the size limit: the streams are probed again and the
  // next output (a new file) starts with the unit the writer refused.
  void RestartAtLimit();
  // The writer could not go on (out of memory): the run stops as after a failed delivery.
  void MarkFailed() {
    failed_ = true;
    state_ = kIdle;
  }

 private:
  enum EngineState : uint32_t { kIdle = 0, kProbing = 1, kRunning = 2, kFinished = 3 };
  enum StreamState : uint32_t { kAbsent = 0, kNotProbed = 1, kActive = 2, kEndedAtLimit = 3 };

  int32_t ProbeUnit(uint32_t stream, const MuxAccessUnit& unit);
  bool ProbeVideo(const MuxAccessUnit& unit);
  bool ProbeAudio(const MuxAccessUnit& unit);
  void StartOutput();
  void Schedule(bool setOrigin);
  // The longest a stream's buffer can legitimately make the clock wait, with a margin.
  double MaxBufferSpan() const;
  // t = (B + K) / R + O, the output clock in stream time.
  double ClockTime() const;
  // A3: the earliest time the next audio pack may start.
  double AudioEarliestTime() const;
  int32_t WriteUnitData(uint32_t stream, const MuxAccessUnit& unit);
  bool BeginUnit(uint32_t stream, const MuxAccessUnit& unit);
  bool BeginVideoUnit(const MuxAccessUnit& unit);
  bool BeginAudioUnit(const MuxAccessUnit& unit);
  void AppendUnitBytes(uint32_t stream, const uint8_t* bytes, uint32_t n);
  void StartPack();
  void FinishPack();
  void EndStream(uint32_t stream, bool atLimit);
  void FlushStream(uint32_t stream);
  void WriteEndPack();
  void WritePaddingPack();
  void WriteSystemHeaderPack();
  void WriteNavPack(const NavPackInfo& nav);
  void WriteLpcmHeader();
  uint64_t ToPts(double time) const;
  bool Active(uint32_t stream) const {
    return (stream == 0 ? audioState_ : videoState_) == kActive;
  }

  PackBuilder builder_;
  MuxEngineParams params_{};
  PackPlan plan_{};
  MuxBlock block_{};
  MuxContainerWriter* writers_[10] = {};
  bool failed_ = false;

  uint32_t muxRate_ = 0;  // R, bytes per second of the clock
  uint32_t slack_ = 0;    // S
  bool variableRate_ = false;
  double videoOverhead_ = 0, videoPayload_ = 0, audioOverhead_ = 0, audioPayload_ = 0;

  uint32_t state_ = kIdle;
  uint32_t videoState_ = kAbsent, audioState_ = kAbsent;
  uint32_t scheduled_ = 0;
  uint32_t current_ = 0;
  uint32_t videoOffset_ = 0, audioOffset_ = 0;

  double origin_ = 0;
  uint64_t bytesWritten_ = 0;  // B
  uint64_t skipped_ = 0;       // K
  bool stdField_[2] = {};
  bool sequenceEndSeen_ = false;

  // Video.
  uint32_t probeType_ = 0;
  uint32_t streamType_ = 0;
  bool autoType_ = true;
  bool vbr_ = false;
  double videoRate_ = 0;  // r_v, bytes per second
  uint32_t vbvSize_ = 229376;
  uint32_t frameRateNum_ = 0, frameRateDen_ = 1;
  double fps_ = 0;
  double previousAnchor_ = 0;
  double firstVideoTime_ = 0, lastVideoTime_ = 0;
  double videoModelTime_ = 0;  // M_v
  uint32_t pictureBytes_ = 0;  // n_v
  uint32_t width_ = 0, height_ = 0, aspectX_ = 0, aspectY_ = 0;
  uint32_t videoSamples_ = 0;
  uint32_t navMark_ = 0, lastNavMark_ = 0;
  double groupBase_ = 0;  // display time of temporal_reference 0 in the current group
  bool groupBaseKnown_ = false;
  bool groupFollows_ = false;  // the last unit ended with a group header
  uint32_t groupPictures_ = 0;

  // Audio.
  double audioRate_ = 0;  // r_a
  double audioTime_ = 0;  // T_a
  uint32_t audioLength_ = 0;   // L_a
  uint32_t audioWritten_ = 0;  // w_a
  uint64_t audioTotal_ = 0;
  uint32_t audioType_ = 0;
  uint32_t lpcmChannels_ = 2, lpcmRate_ = 48000, lpcmFrame_ = 320;
  uint64_t lpcmFirstFrame_ = 0;
  uint32_t privateHeaderBytes_ = 0;  // LPCM or AC-3 header at the start of the current packet

  uint8_t codecSetup_[128] = {};
  uint32_t codecSetupLength_ = 0;  // stream offset of the first frame of the current LPCM packet
  uint32_t audioSamples_ = 0;
};

// Allocates an idle engine; false when out of memory.
bool CreateMuxEngine(MuxEngine** engine);
