#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "filters/multiplexer/engine/mp4/h264_access_unit.h"
#include "filters/multiplexer/engine/mp4/mp4_box_buffer.h"
#include "filters/multiplexer/engine/mux_engine.h"

// The container writer of the MP4 forms (generic and for the PSP): ftyp, (PSP: its profile
// box,) mdat with the samples as they arrive, and moov built from the sample tables at the end.
// The mdat size is patched with a positioned write of the file header.
class Mp4Writer final : public MuxContainerWriter {
 public:
  // Seconds since 1904-01-01 00:00 UTC; injected so that tests compare bytes.
  using Clock = std::function<uint64_t()>;
  explicit Mp4Writer(Clock clock = Clock());

  bool Start(MuxEngine& engine) override;
  int32_t ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) override;

  // Ftyp, (PSP) uuid and mdat header for a media payload of payload bytes; the same length for
  // every payload, so that the final header overwrites the first.
  static std::vector<uint8_t> BuildFileHeader(bool psp, uint64_t payload,
                                              const std::vector<uint8_t>& profileBox);

 private:
  struct Sample {
    uint64_t Offset;
    uint32_t Size;
    uint32_t Delta;  // in the track's timescale
    bool Sync;
    double Time;  // the unit's time (video: presentation time)
  };
  struct Track {
    std::vector<Sample> Samples;
    bool Ended = false;
  };

  void ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit);
  void ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit);
  void FlushVideoSample(MuxEngine& engine);
  void WriteSample(MuxEngine& engine, uint32_t stream, const uint8_t* bytes, uint32_t n,
                   uint32_t delta, bool sync);
  // MaxSize is reached and this unit may end the file.
  bool AtSizeLimit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit);
  void ChooseNext(MuxEngine& engine);
  void Finish(MuxEngine& engine);
  bool WriteAt(MuxEngine& engine, uint64_t offset, const std::vector<uint8_t>& bytes);
  bool Append(MuxEngine& engine, uint32_t kind, const uint8_t* bytes, size_t n);
  uint32_t AudioDelta(const uint8_t* data, uint32_t n) const;
  uint32_t AudioRate() const;
  uint32_t AudioChannels() const;

  std::vector<uint8_t> BuildProfileBox() const;
  void WriteMovie(Mp4BoxBuffer& out) const;
  void WriteVideoTrack(Mp4BoxBuffer& out, uint32_t trackId) const;
  void WriteAudioTrack(Mp4BoxBuffer& out, uint32_t trackId) const;
  void WriteTrackHeader(Mp4BoxBuffer& out, uint32_t trackId, uint64_t duration, bool audio) const;
  void WriteMediaHeader(Mp4BoxBuffer& out, uint32_t timescale, uint64_t duration) const;
  void WriteVideoSampleEntry(Mp4BoxBuffer& out) const;
  void WriteAudioSampleEntry(Mp4BoxBuffer& out) const;
  void WriteSampleTables(Mp4BoxBuffer& out, const Track& track, bool video) const;
  void WritePspTrackBox(Mp4BoxBuffer& out) const;
  void WriteEditList(Mp4BoxBuffer& out, uint64_t duration, uint64_t mediaTime) const;
  // Composition offsets of the video samples (empty when every picture is shown in decode
  // order) and the common shift that keeps them positive.
  std::vector<uint32_t> CompositionOffsets(uint32_t* shift) const;
  uint64_t VideoMediaDuration() const;
  uint64_t AudioMediaDuration() const;
  uint64_t MovieDuration(uint64_t media, uint32_t timescale) const;

  Clock clock_;
  const MuxEngineParams* params_ = nullptr;
  bool psp_ = false;
  uint64_t created_ = 0;
  uint64_t written_ = 0;  // B: bytes of the file so far
  std::vector<uint8_t> header_;
  std::vector<uint8_t> profile_;
  Track tracks_[2];
  bool finished_ = false;

  // Video.
  uint32_t videoType_ = 0;  // VideoStreamType, known from the first sample
  bool videoTypeKnown_ = false;
  std::vector<uint8_t> sample_;  // the video sample being assembled
  bool sampleSync_ = false;
  bool sampleOpen_ = false;
  std::vector<uint8_t> setup_;  // MPEG-4 part 2 decoder set-up
  H264SampleBuilder h264_;
  uint32_t width_ = 0, height_ = 0, aspectX_ = 0, aspectY_ = 0;
  uint32_t rateNum_ = 25, rateDen_ = 1;
  uint32_t vbvBytes_ = 0;
  double videoTime_ = 0;

  // Audio.
  double audioTime_ = 0;
  bool mpegLayer3_ = false;
};
