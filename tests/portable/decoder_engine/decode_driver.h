// A native driver of the MPEG-1/2 engine: feeds a stream in random pieces, steps the parser
// and collects the pictures it shows (I420), their info, times and the stream format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/portable/accelerator_callbacks.h"
#include "decoder/portable/stream_parser.h"

struct DecodedPicture {
  std::vector<uint8_t> i420;  // the destination buffer, in the output format asked for
  PictureOutputInfo info;
  CaptionBlock captions;
  int64_t startTime;
};

struct DecodeRun {
  std::vector<DecodedPicture> pictures;
  int32_t width = 0, height = 0;  // coded size
  bool haveFormat = false;
  StreamFormat format{};      // the first reported
  StreamFormat lastFormat{};  // after the last step
};

struct DecodeOptions {
  int32_t maxPiece = 65536;
  uint32_t seed = 1;
  int32_t keepFieldFlags = 1;
  int32_t timeEverySample = 0;  // give each sample the time 400000 x its index
  uint32_t featureWord = 0xFFFFFFFFu;  // the kernel level's word; the process's own by default
  void (*afterInit)(StreamParser* parser) = nullptr;  // e.g. to swap a kernel slot
  int32_t outputFormat = kOutputI420;
  int32_t stride = 0;  // destination stride (pixels for YUY2); 0: the coded width
  uint8_t fill = 0;    // the destination's bytes before each picture
  PictureCallbacks* callbacks = nullptr;
  int32_t errorTolerance = -1;
  int32_t postFilterMask = 0;  // MPEG-4 output post-filter edges
  std::vector<uint8_t> extradata;  // given to the parser as the media type's sequence header
  int32_t codecKind = 1;           // CreateStreamParser's kind: 3 MPEG-4 part 2
  // Accelerated decoding (accelerator mode 1) through this configuration's callbacks: pictures
  // are then shown by the accelerator, not collected here.
  const AcceleratorConfig* accelerator = nullptr;
  int32_t acceleratorMode = 1;  // 3: the accelerated H.264 decoder
  // When not empty: the stream is fed in exactly these pieces, each with its time.
  struct TimedPiece {
    size_t length;
    int64_t time;
  };
  std::vector<TimedPiece> timedPieces;
};

DecodeRun DecodeStream(const std::vector<uint8_t>& stream, const DecodeOptions& options);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Makes an elementary stream with ffmpeg from testsrc2; returns its bytes (empty on failure).
std::vector<uint8_t> MakeFfmpegStream(const std::string& name, const std::string& encodeArgs,
                                      const std::string& size, int32_t frames);
// ffmpeg's decode of a stream file as raw yuv420p pictures.
std::vector<uint8_t> FfmpegDecode(const std::string& name, const std::vector<uint8_t>& stream,
                                  const std::string& extraArgs);
