#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "filters/multiplexer/engine/asf/asf_bytes.h"
#include "filters/multiplexer/engine/asf/asf_header.h"
#include "filters/multiplexer/engine/asf/asf_packet_builder.h"
#include "filters/multiplexer/engine/mux_engine.h"

// The ASF form: the header object and the Data Object header first, then fixed-size data
// packets as media objects arrive (one per video picture, one per audio unit), a simple index
// of the video key frames at the end, and positioned patches of the fields known only then.
// The size limit ends the recording: ASF has no continuation file.
class AsfWriter final : public MuxContainerWriter {
 public:
  // The system time as a FILETIME (100 ns units since 1601-01-01 UTC) and a fresh GUID;
  // injected so that tests compare bytes.
  using Clock = std::function<uint64_t()>;
  using GuidSource = std::function<AsfGuid()>;
  explicit AsfWriter(Clock clock = Clock(), GuidSource guids = GuidSource());
  AsfWriter(const AsfWriter&) = delete;
  AsfWriter& operator=(const AsfWriter&) = delete;

  bool Start(MuxEngine& engine) override;
  int32_t ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) override;

  // An audio-spread unit that does not fit the packet waits here for the next one.
  static constexpr uint32_t kDeferralBytes = 4096;
  static constexpr uint32_t kMaxIndexEntries = 32768;

 private:
  struct IndexEntry {
    uint32_t Packet;
    uint16_t Count;
  };
  // Where one media object went: the packet of its first payload and of its last.
  struct Placement {
    uint64_t First;
    uint64_t Last;
  };

  int32_t ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit);
  int32_t ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit);
  // nextIsB: the picture that closes this one is a B picture, shown before it.
  void CloseVideoObject(MuxEngine& engine, bool nextIsB);
  void AfterStreamEnd(MuxEngine& engine);
  void ScheduleNext(MuxEngine& engine);
  Placement WritePayload(MuxEngine& engine, uint8_t streamByte, uint8_t objectNumber,
                         const uint8_t* data, uint32_t n, uint32_t presentation);
  void WriteAudioPayload(MuxEngine& engine, const uint8_t* data, uint32_t n, uint8_t objectNumber,
                         uint32_t presentation);
  void WriteDeferred(MuxEngine& engine);
  uint32_t PayloadRoom() const;
  void FlushPacket(MuxEngine& engine);
  void Finish(MuxEngine& engine);
  void WriteIndex(MuxEngine& engine);
  void Patch(MuxEngine& engine, uint64_t offset, const std::vector<uint8_t>& bytes);
  bool AppendBlock(MuxEngine& engine, const uint8_t* bytes, uint32_t n);
  uint32_t Presentation(double time) const;
  uint32_t StreamMs(double time) const;
  AsfHeaderInfo DescribeStreams(MuxEngine& engine) const;
  std::vector<uint8_t> BuildWaveFormat(MuxEngine& engine) const;

  Clock clock_;
  GuidSource guids_;
  AsfGuid fileId_{};
  AsfHeaderLayout layout_;
  AsfPacketBuilder packet_;
  bool finished_ = false;
  bool hasVideo_ = false, hasAudio_ = false;
  bool videoActive_ = false, audioActive_ = false;
  uint32_t packetSize_ = 0;
  double origin_ = 0;    // O
  double first_ = 0;     // the first time of the recording
  uint32_t preroll_ = 0;  // ms
  uint64_t startMs_ = 0;
  uint64_t packets_ = 0;
  uint32_t nextSend_ = 0;
  uint32_t lastSend_ = 0;

  // Video.
  uint32_t streamType_ = 0;
  std::vector<uint8_t> object_;  // the picture being assembled
  bool objectOpen_ = false;
  double objectTime_ = 0;
  bool objectAnchor_ = false;
  double objectDecodeTime_ = 0;  // the previous anchor's time
  bool videoWritten_ = false;
  bool bPictures_ = false;  // the stream has B pictures
  uint32_t lastVideoPresentation_ = 0;
  uint32_t videoObjects_ = 0;
  uint32_t largestVideoObject_ = 0;
  double previousAnchor_ = 0;
  double modelTime_ = 0;     // when the current picture is decoded
  double lastVideoTime_ = 0;  // of the latest timed unit
  double videoEnd_ = 0;       // the end of the latest picture shown
  double frameSeconds_ = 0;

  // Audio.
  bool spread_ = false;
  bool swapLpcm_ = false;
  std::vector<uint8_t> swapped_;
  double audioRate_ = 0;
  double audioTime_ = 0;  // T_a
  uint32_t audioLength_ = 0;
  double audioEnd_ = 0;
  uint32_t audioObjects_ = 0;
  uint32_t largestAudioObject_ = 0;
  bool deferredPending_ = false;
  uint32_t deferredLength_ = 0;
  uint8_t deferredObject_ = 0;
  uint32_t deferredPresentation_ = 0;
  uint8_t deferred_[kDeferralBytes] = {};

  std::vector<IndexEntry> index_;
  uint32_t largestPacketCount_ = 0;
};
