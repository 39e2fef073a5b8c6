#pragma once
#include <cstdint>

// Records shared by the Multiplexer's worker, its stream parsers, the multiplexing engine and the
// container writers. Portable: the Multiplexer filter fills them from its pins and media types.

// Container form the engine writes.
enum MuxMode : uint32_t {
  kMuxModeTimeShift = 0,  // program stream for a time-shift writer (no positioned writes)
  kMuxModeGeneric = 1,
  kMuxModeVideoCd = 2,
  kMuxModeSvcd = 3,
  kMuxModeDvd = 4,
  kMuxModeAvi = 5,
  kMuxModeAsf = 6,
  kMuxModeHdMpeg2 = 7,
  kMuxModeMp4 = 8,
  kMuxModeMp4Psp = 9,
};

// True for the forms that PackBuilder writes.
inline bool IsProgramStreamMode(uint32_t mode) {
  return mode <= kMuxModeDvd || mode == kMuxModeHdMpeg2;
}

// MuxAccessUnit flag bits.
constexpr uint32_t kUnitEndOfStream = 0x1;
constexpr uint32_t kUnitTimeValid = 0x4;
constexpr uint32_t kUnitNavMarkShift = 4;  // 2-bit DVD navigation mark
constexpr uint32_t kUnitNavMarkMask = 0x30;
constexpr uint32_t kUnitPictureTypeShift = 8;  // 1 I, 2 P, 3 B, set by the video splitter
constexpr uint32_t kUnitPictureTypeMask = 0x300;

// One access unit (or a chunk of stream) handed to the engine. Data points into memory the
// caller keeps alive until the engine has taken all Length bytes.
struct MuxAccessUnit {
  const uint8_t* Data;
  uint32_t Flags;
  double Time;  // seconds, valid when Flags has kUnitTimeValid
  uint32_t Length;
};

// The video pin's description of its connected format.
struct MuxVideoInfo {
  uint32_t Width;
  uint32_t Height;
  uint32_t AspectX;  // picture aspect ratio, 0 when the format gives none
  uint32_t AspectY;
  uint32_t BitRate;  // bits per second
  uint32_t FrameRateNum;
  uint32_t FrameRateDen;
  uint32_t ExtraSize;  // 0-64
  uint8_t Extra[64];   // format bytes after the video header (e.g. a sequence header)
};

// The audio pin's description of its connected format.
struct MuxAudioInfo {
  uint32_t FormatTag;
  uint32_t Channels;
  uint32_t SamplesPerSec;
  uint32_t BitsPerSample;
  uint32_t BitRate;  // nAvgBytesPerSec x 8
  uint32_t BlockAlign;
  uint32_t ExtraSize;  // 0-32
  uint8_t Extra[32];   // kept only for WMA
};

// MuxBlock kinds.
constexpr uint32_t kBlockAudioPack = 0;
constexpr uint32_t kBlockVideoPack = 1;  // also every container block of MP4, ASF and AVI
constexpr uint32_t kBlockNavigationPack = 2;
constexpr uint32_t kBlockPositionedWrite = 3;

// One block handed to the sink.
struct MuxBlock {
  uint8_t* Data;
  uint32_t ByteRate;  // mux rate, bytes per second
  uint64_t Scr;       // 27 MHz system clock of the block; for kBlockPositionedWrite the file offset
  uint32_t Kind;
};

// Where the engine gets its output block and delivers each finished block. The Multiplexer's
// output sample implements it over the File Writer; tests implement it over memory.
class MuxBlockSink {
 public:
  // The output block; blockSize is the size the engine needs (at most 65536).
  virtual uint8_t* GetBuffer(uint32_t blockSize) = 0;
  // Delivers length bytes of block.Data: appended for the pack and container kinds, written at
  // the file offset block.Scr for kBlockPositionedWrite; a length of 0 makes the next delivered
  // block a discontinuity (the segmented file sink then continues in its next file). Answers the
  // block to fill next, or null when the delivery or the write failed: the engine then stops
  // and its owner reports the failure.
  virtual uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) = 0;
  // Called by the worker after the engine has been reset.
  virtual void Flush() = 0;

 protected:
  ~MuxBlockSink() = default;
};

// MuxEngineParams::AudioKind values.
enum MuxAudioKind : uint32_t {
  kMuxAudioMpeg = 0,  // MPEG audio Layer I, II or III
  kMuxAudioLpcm = 1,
  kMuxAudioAc3 = 2,
  kMuxAudioWma = 3,
  kMuxAudioAac = 4,
};

// MuxEngineParams::VideoKind values.
enum MuxVideoKind : uint32_t {
  kMuxVideoMpeg = 0,  // MPEG-1, MPEG-2 or MPEG-4 part 2, told apart by start codes
  kMuxVideoVc1 = 1,
  kMuxVideoH264 = 2,
};

// What the Multiplexer filter hands the engine for one run.
struct MuxEngineParams {
  uint32_t HasAudio;
  uint32_t HasVideo;
  uint32_t Mode;  // MuxMode
  MuxBlockSink* Sink;
  int64_t MaxSize;  // output size limit in bytes, 0 for none
  uint32_t AudioKind;
  const MuxAudioInfo* AudioFormat;
  uint32_t VideoKind;
  const MuxVideoInfo* VideoFormat;
};
