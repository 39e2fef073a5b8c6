// A native driver of the MPEG-1/2 engine: feeds a stream in random pieces, steps the parser
// and collects the pictures it shows (I420), their info, times and the stream format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/portable/stream_parser.h"

struct DecodedPicture {
  std::vector<uint8_t> i420;
  PictureOutputInfo info;
  CaptionBlock captions;
  int64_t startTime;
};

struct DecodeRun {
  std::vector<DecodedPicture> pictures;
  int32_t width = 0, height = 0;  // coded size
  bool haveFormat = false;
  StreamFormat format{};
};

struct DecodeOptions {
  int32_t maxPiece = 65536;
  uint32_t seed = 1;
  int32_t keepFieldFlags = 1;
  int32_t timeEverySample = 0;  // give each sample the time 400000 x its index
  int32_t outputFormat = kOutputI420;  // the pictures' layout (I420, NV12 and YV12 take w x h x 3 / 2)
};

DecodeRun DecodeStream(const std::vector<uint8_t>& stream, const DecodeOptions& options);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Makes an elementary stream with ffmpeg from testsrc2; returns its bytes (empty on failure).
std::vector<uint8_t> MakeFfmpegStream(const std::string& name, const std::string& encodeArgs,
                                      const std::string& size, int32_t frames);
// ffmpeg's decode of a stream file as raw yuv420p pictures.
std::vector<uint8_t> FfmpegDecode(const std::string& name, const std::vector<uint8_t>& stream,
                                  const std::string& extraArgs);
