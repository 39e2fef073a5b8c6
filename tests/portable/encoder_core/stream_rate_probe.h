// Long-clip rate checks of the engine: a clip streamed from ffmpeg frame by frame (so that
// 30 s of 720x576 never sit in memory) into several engines at once, and a reader of the coded
// MPEG-1/2 stream that lists each picture with the header fields a decoder's buffer model needs
// and simulates that buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/core/encoder_engine.h"
#include "tests/portable/encoder_core/recording_sink.h"

// Reads raw yuv420p frames of the given size from an ffmpeg filter graph through a pipe.
class FfmpegFrameStream {
 public:
  FfmpegFrameStream(const std::string& graph, int32_t width, int32_t height, int32_t frames);
  ~FfmpegFrameStream();
  FfmpegFrameStream(const FfmpegFrameStream&) = delete;
  FfmpegFrameStream& operator=(const FfmpegFrameStream&) = delete;
  // The next frame (planar 4:2:0, tightly packed); false at the end or on a short read.
  bool Next(std::vector<uint8_t>* frame);

 private:
  FILE* pipe_ = nullptr;
  size_t frameBytes_ = 0;
};

// One engine with its picture stages fed planar 4:2:0 frames one at a time at 25 Hz.
class StreamingEncoder {
 public:
  explicit StreamingEncoder(const EncoderParams& params);
  ~StreamingEncoder();
  StreamingEncoder(const StreamingEncoder&) = delete;
  StreamingEncoder& operator=(const StreamingEncoder&) = delete;
  bool ok() const { return ok_; }
  // Codes one progressive frame, shown 1 + duplicates times; last marks the end of the stream,
  // after which the sequence is finished and the engine stopped.
  void Encode(const std::vector<uint8_t>& frame, bool last, int32_t duplicates = 0);
  const std::vector<uint8_t>& stream() const { return sink_.stream; }
  int32_t vbvUnderflows() const { return underflows_; }

 private:
  EncoderParams params_;
  RecordingSink sink_;
  EncoderEngine* engine_ = nullptr;
  int64_t frames_ = 0;
  int32_t underflows_ = 0;
  bool ok_ = false;
};

// What a decoder reads of one coded picture.
struct ParsedPicture {
  int64_t headerByte = 0;  // offset of its picture_start_code
  int64_t bits = 0;        // from its picture_start_code to the next picture's (or the end)
  int32_t type = 0;
  int32_t temporalReference = 0;
  int32_t vbvDelay = 0;
  int32_t gop = 0;         // index of the GOP it belongs to (pictures before a GOP header: -1)
  bool closedGop = false;
};

struct ParsedStream {
  int64_t bitRate = 0;     // bit/s from the sequence header (400-bit units)
  int64_t vbvBits = 0;     // vbv_buffer_size in bits
  std::vector<ParsedPicture> pictures;  // coding order
  int32_t gops = 0;
};

ParsedStream ParseMpegVideo(const std::vector<uint8_t>& stream);

// A decoder's buffer of size B filled at the stream's rate R. Picture k is removed at
// t0 + k / frameRate (frame pictures, no repeated fields). Constant rate: t0 is the first
// picture's vbv_delay after its start code arrives, and each picture's vbv_delay must match the
// schedule. Variable rate (vbv_delay 0xFFFF): the buffer fills at R until full, the first
// picture is removed once startFill of the buffer has arrived.
struct BufferCheck {
  int32_t underflows = 0;      // pictures not complete at their removal time
  int32_t overflows = 0;       // removal times at which more than B bits were waiting
  int32_t delayMismatches = 0; // constant rate: |written - schedule| > 1 tick
  int64_t worstDelayError = 0; // ticks
  double peakFill = 0;         // largest occupancy / B before a removal
};
BufferCheck SimulateDecoderBuffer(const ParsedStream& s, double frameRate, bool constantRate,
                                  double startFill = 0.75);
