#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_types.h"

// Stateless readers of the stream headers the engine and the container writers need: sequence
// and picture headers of MPEG-1/2 and MPEG-4 part 2 video, picture probes of H.264 and VC-1, and
// the first frame headers of MPEG audio, AC-3 and ADTS streams. Every read is bounded by the
// data's length; a header cut off by the end of the data is not read.

// What the video parsers found in one unit.
struct VideoSequenceInfo {
  uint32_t HasSequenceHeader;
  int32_t Profile;  // profile_and_level_indication, VC-1 flags (below), -1 when none was seen
  uint32_t BitRate;  // bits per second
  uint32_t VbvBytes;
  uint32_t StreamType;  // VideoStreamType
  uint32_t FrameRateNum;
  uint32_t FrameRateDen;
  uint32_t TemporalReference;
  uint32_t PictureType;  // 1 I, 2 P, 3 B, MPEG-4 also 4 (S)
  uint32_t VbvDelay;     // 65535 when absent (variable rate)
  uint32_t PictureOffset;  // just past the picture (or VOP) start code
  uint32_t HeaderLength;   // sequence-level headers at the start of the unit
  uint32_t Width;
  uint32_t Height;
  uint32_t AspectX;  // display aspect ratio
  uint32_t AspectY;
};

enum VideoStreamType : uint32_t {
  kVideoStreamMpeg1 = 0,
  kVideoStreamMpeg2 = 1,
  kVideoStreamMpeg4 = 2,
  kVideoStreamVc1 = 3,
  kVideoStreamH264 = 4,
};

// VC-1 flags in VideoSequenceInfo::Profile.
constexpr int32_t kVc1ProfileShift = 4;  // 0 Simple, 1 Main, 3 Advanced
constexpr int32_t kVc1LevelMask = 0x7;
constexpr int32_t kVc1FinterpFlag = 0x100;
constexpr int32_t kVc1RangeredFlag = 0x200;
constexpr int32_t kVc1InterlaceFlag = 0x800;

// What the audio probes found.
struct AudioFrameInfo {
  uint32_t BitRate;  // bits per second
  uint32_t TypeCode;  // 1 MPEG audio Layer I or II, 2 Layer III, 3 AC-3, 5 AAC
  uint32_t FirstFrameOffset;
  uint32_t FrameCount;  // AC-3 only
};

// count (1-32) bits, most significant first, starting bitOffset bits after bytes. Reads the
// four bytes from bitOffset / 8 on, so (bitOffset % 8) + count must not exceed 32 and those
// bytes must exist.
uint32_t GetBits(const uint8_t* bytes, uint32_t bitOffset, uint32_t count);

// MPEG-1/2/4 (streamType 0-2), VC-1 (3) and H.264 (4). TRUE when a picture (or VOP) start was
// reached and read. pin: the video pin's description, or null.
bool ParseVideoSequenceHeader(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                              uint32_t streamType, const MuxVideoInfo* pin);
bool ProbeH264Picture(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                      const MuxVideoInfo* pin);
bool ProbeVc1Picture(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                     const MuxVideoInfo* pin);
bool ParseVc1SequenceFlags(const uint8_t* codecData, uint32_t length, VideoSequenceInfo* info);

bool ProbeMpegAudioFrame(const uint8_t* data, uint32_t length, AudioFrameInfo* info);
bool ProbeAc3Frames(const uint8_t* data, uint32_t length, AudioFrameInfo* info);
bool ProbeAdtsFrame(const uint8_t* data, uint32_t length, AudioFrameInfo* info);

// The 2-byte AudioSpecificConfig of AAC LC for an MP4 decoder configuration.
uint16_t MakeAacAudioSpecificConfig(uint32_t channels, uint32_t sampleRate);

// The MPEG-2 frame rate (or half of one) nearest a frame period in 100 ns units.
void FrameRateFromPeriod(int32_t period, uint32_t* numerator, uint32_t* denominator);

// The frame rate of MPEG-2 frame_rate_code 1-8 (other codes count as 4, 30000/1001).
void MpegFrameRate(uint32_t code, uint32_t* numerator, uint32_t* denominator);
