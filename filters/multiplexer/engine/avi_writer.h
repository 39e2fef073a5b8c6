#pragma once
#include <cstdint>
#include <vector>

#include "filters/multiplexer/engine/mux_engine.h"

// The AVI form: a RIFF "AVI " file with the OpenDML extensions. The first RIFF holds the headers,
// a reserve per stream for its super index, and idx1; once its movi list is full the file goes
// on in "AVIX" RIFFs. Every stream gets a standard index (ix##) every 8000 chunks and a super
// index (indx) at the end; the super indexes and the header fields that are known only at the
// end are patched by positioned writes, so the sink must be able to write at an offset.
class AviWriter final : public MuxContainerWriter {
 public:
  AviWriter() = default;
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  bool Start(MuxEngine& engine) override;
  int32_t ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) override;

  static constexpr uint32_t kStandardIndexEntries = 8000;
  static constexpr uint32_t kSuperIndexEntries = 256;
  static constexpr uint32_t kIdx1Entries = 524288;
  static constexpr uint64_t kMoviLimit = 0x3F000001;  // movi bytes that end a RIFF

 private:
  struct IndexEntry {
    uint32_t Offset;
    uint32_t SizeWord;  // bit 31: a video chunk that is not a key frame
  };
  struct SuperEntry {
    uint64_t Offset;
    uint32_t Size;
    uint32_t Duration;
  };
  struct StreamIndex {
    std::vector<IndexEntry> Pending;
    std::vector<SuperEntry> Super;
    uint64_t Base = 0;
    uint64_t Duration = 0;  // of the super-index entries so far
    uint32_t LargestChunk = 0;
    uint64_t JunkOffset = 0;
    uint64_t StrhOffset = 0;
  };

  int32_t ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit);
  int32_t ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit);
  void ScheduleNext(MuxEngine& engine);
  bool AppendFrame(MuxEngine& engine, const uint8_t* data, uint32_t length);
  void WriteChunk(MuxEngine& engine, uint32_t slot, const uint8_t* data, uint32_t length);
  void WriteStandardIndex(MuxEngine& engine, uint32_t slot);
  void WriteSuperIndex(MuxEngine& engine, uint32_t slot);
  void WriteIdx1(MuxEngine& engine);
  void FinishRiff(MuxEngine& engine);
  void Finish(MuxEngine& engine);
  void StartAvixRiff(MuxEngine& engine);
  // Appends bytes through the output block, delivering every 4096 bytes.
  void Append(MuxEngine& engine, const uint8_t* bytes, uint32_t length, bool swap16 = false);
  void FlushAppend(MuxEngine& engine);
  void PatchU32(MuxEngine& engine, uint64_t offset, uint32_t value);
  void PatchBytes(MuxEngine& engine, uint64_t offset, const uint8_t* bytes, uint32_t length);
  uint32_t ChunkId(uint32_t slot) const;
  uint32_t AudioCount() const { return static_cast<uint32_t>(audioBytes_ / audioScale_); }
  uint32_t TotalFrames() const { return hasVideo_ ? frames_ : AudioCount(); }
  std::vector<uint8_t> BuildHeader(MuxEngine& engine);

  // Slots of the per-stream state: the video stream, or the audio stream.
  static constexpr uint32_t kVideoSlot = 0, kAudioSlot = 1;

  bool hasVideo_ = false, hasAudio_ = false;
  bool videoActive_ = false, audioActive_ = false;
  bool swapLpcm_ = false;
  uint32_t videoStreamType_ = 0;
  const MuxVideoInfo* videoPin_ = nullptr;

  std::vector<uint8_t> frame_;  // the pending video frame
  uint32_t frameLength_ = 0;
  bool framePending_ = false;
  double latestVideoTime_ = 0;
  bool videoTimeKnown_ = false;
  uint32_t frames_ = 0;
  double audioTime_ = 0;
  uint64_t audioBytes_ = 0;
  uint32_t audioScale_ = 1;  // audio strh dwScale = dwSampleSize: bytes per audio count

  StreamIndex index_[2];
  std::vector<IndexEntry> idx1_;
  std::vector<uint8_t> idx1Audio_;  // per idx1 entry: the chunk is audio
  bool firstRiff_ = true;
  uint32_t riffCount_ = 0;
  uint64_t riffStart_ = 0;
  uint64_t moviListStart_ = 0;  // of the "LIST" header
  uint64_t moviSize_ = 0;       // counted from the "movi" fourcc
  uint64_t firstMoviFourcc_ = 0;
  uint64_t avihOffset_ = 0, dmlhOffset_ = 0;

  uint32_t appended_ = 0;  // bytes in the output block not yet delivered
  uint64_t blockScr_ = 0;
};
