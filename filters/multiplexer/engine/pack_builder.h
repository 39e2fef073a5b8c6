#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_types.h"

// Lays out the packs of MPEG-1 system streams (ISO/IEC 11172-1) and MPEG-2 program streams
// (ISO/IEC 13818-1) in place in the output block: pack header, optional system header, one PES
// packet whose header is reserved at its largest size and written when the pack is finished,
// then stuffing or a padding packet, and in the time-shift form a private_stream_1 trailer that
// the time-shift writer overwrites with its sector stamp.

// What the engine chooses for every pack of one output.
struct PackConfig {
  uint32_t PackSize;  // 2048, 2324 or 4096
  uint32_t Mpeg2;     // MPEG-2 program stream syntax, else MPEG-1 system syntax
  uint32_t TimeShiftTrailer;
  uint32_t ReservedTail;  // zero bytes closing every audio pack outside any packet (VideoCD 20)
  uint32_t AudioStreamId;  // 0xC0 MPEG audio, 0xBD otherwise
  // System header values.
  uint32_t Rate;  // bytes per second
  uint32_t FixedFlag;
  uint32_t CspsFlag;
  uint32_t PacketRateRestriction;
  uint32_t DvdAllVideo;  // one 0xB9 entry for all video streams
  uint32_t VideoBound;
  uint32_t VideoLock;
  uint32_t VideoScale;
  uint32_t VideoSizeBound;  // units of 1024 bytes (scale 1)
  uint32_t DvdAllAudio;     // one 0xB8 entry for all audio streams
  uint32_t AudioBound;
  uint32_t AudioLock;
  uint32_t AudioScale;
  uint32_t AudioSizeBound;  // units of 128 bytes (scale 0)
  uint32_t Private1Entry, Private1Scale, Private1Size;
  uint32_t Private2Entry, Private2Scale, Private2Size;
};

struct PesHeaderParams {
  uint32_t Mpeg2;
  uint32_t StreamId;
  uint32_t StdField;
  uint32_t PtsFlag;
  uint32_t DtsFlag;
  uint32_t StdScale;
  uint32_t StdSize;
  uint64_t Pts;  // 90 kHz
  uint64_t Dts;
  uint32_t Stuffing;
  uint32_t PacketLength;  // PES_packet_length
};

struct PackHeaderParams {
  uint32_t Mpeg2;
  uint64_t Scr;  // 27 MHz
  uint32_t ByteRate;
};

// Sizes and payloads of the packs of one configuration.
struct PackPlan {
  uint32_t PackHeader;
  uint32_t SystemHeader;
  uint32_t VideoPesHeader;  // with PTS and DTS
  uint32_t AudioPesHeader;  // with PTS
  uint32_t VideoPayload;
  uint32_t AudioPayload;
};

// The navigation data a DVD navigation pack carries.
struct NavPackInfo {
  uint32_t Mark;  // 0-3
  uint32_t VobuStartPts;
  uint32_t VobuEndPts;
};

uint32_t PackHeaderSize(uint32_t mpeg2);
uint32_t SystemHeaderSize(const PackConfig& config);
uint32_t PesHeaderSize(const PesHeaderParams& params);
PackPlan PlanPackPayload(const PackConfig& config);

// Field writers; each answers the bytes written.
uint32_t PutPackHeader(uint8_t* out, const PackHeaderParams& params);
uint32_t PutSystemHeader(uint8_t* out, const PackConfig& config);
uint32_t PutPesHeader(uint8_t* out, const PesHeaderParams& params);
void PutTimeStamp(uint8_t* out, uint32_t prefix, uint64_t ts);
void PutStdBuffer(uint8_t* out, uint32_t scale, uint32_t size);
void PutEndCode(uint8_t* out);

class PackBuilder {
 public:
  void Configure(const PackConfig& config) { config_ = config; }
  const PackConfig& Config() const { return config_; }

  // Opens a pack of block.Kind at block.Data and reserves its PES header.
  void BeginPack(const MuxBlock& block, bool stdField);
  void OpenPack(const MuxBlock& block);
  void Append(const uint8_t* bytes, uint32_t n);
  uint32_t Room() const { return end_ > pos_ ? end_ - pos_ : 0; }
  uint32_t PayloadLength() const { return pos_ > payload_ ? pos_ - payload_ : 0; }
  bool HasTimeStamps() const { return timeStampsSet_; }
  bool StdField() const { return stdField_; }
  void SetTimeStamps(bool dtsFlag, uint64_t pts, uint64_t dts);
  void WriteSystemHeader();
  void InsertHeaderStuffing(uint32_t n);
  void WriteEndCode();
  // Writes the PES header and fills the rest of the pack.
  void FinishPes();
  void WritePadding();
  void WritePaddingOnlyPack(const MuxBlock& block);
  bool WriteSystemHeaderOnlyPack(const MuxBlock& block);
  bool WriteNavigationPack(const MuxBlock& block, const NavPackInfo& nav);
  // The payload written so far (for the engine's AC-3 header, which counts frames in it).
  uint8_t* PayloadStart() const { return start_ + payload_; }

 private:
  void WritePackTrailer();
  PesHeaderParams HeaderFor(uint32_t kind) const;

  PackConfig config_{};
  uint8_t* start_ = nullptr;
  uint32_t kind_ = 0;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  uint32_t pes_ = 0;
  uint32_t payload_ = 0;
  bool systemHeaderWritten_ = false;
  bool stdField_ = false;
  bool timeStampsSet_ = false;
  bool dtsFlag_ = false;
  uint64_t pts_ = 0;
  uint64_t dts_ = 0;
};
