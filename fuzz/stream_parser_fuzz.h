// One stream parser of the Video Decoder's engine on arbitrary bytes: the input's first bytes
// choose the piece sizes, the output format, the post-filter and which pictures are skipped;
// the rest is the stream, fed in those pieces with times, stepped and decoded to the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/portable/stream_parser.h"
#include "fuzz/fuzz_input.h"

inline int FuzzStreamParser(const uint8_t* data, size_t size, int32_t streamKind) {
  FuzzInput in(data, size);
  const uint32_t pieceSeed = in.U32();
  const uint8_t formatByte = in.U8();
  const uint8_t skipMask = in.U8();
  size_t length = 0;
  const uint8_t* stream = in.Bytes(in.Remaining(), &length);

  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, streamKind)) return 0;
  StreamParserConfig config{};
  config.keepFieldFlags = formatByte & 0x10 ? 1 : 0;
  config.errorTolerance = (formatByte & 0x20) ? 80 : -1;
  // The MPEG-4 output post-filter's edges (the filter gives the other decoders none).
  const int32_t edges = (formatByte >> 2) & 3;
  if (streamKind == 3 && edges) config.postFilterMask = 0x0F >> (3 - edges);
  if (!parser->Init(&config)) {
    delete parser;
    return 0;
  }
  std::vector<uint8_t> picture;
  const int32_t formats[4] = {kOutputNv12, kOutputI420, kOutputYv12, kOutputYuy2};
  uint32_t state = pieceSeed | 1;
  int32_t step = 0;
  auto drain = [&] {
    for (int32_t guard = 0; guard < 64; ++guard) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      const bool sized = parser->GetAlignedSize(&w, &h);
      const bool skip = (skipMask >> (step++ & 7)) & 1;
      if (sized && !skip) {
        picture.assign(static_cast<size_t>(w) * h * 2, 0);
        PictureOutputInfo info{};
        parser->DecodePicture(picture.data(), formats[formatByte & 3], w, 0, &info);
      } else {
        parser->DecodePicture(nullptr, 0, 0, 1, nullptr);
      }
    }
  };
  int64_t sampleTime = 0;
  for (size_t done = 0; done < length;) {
    state = state * 1664525u + 1013904223u;
    size_t piece = 1 + (state >> 16) % ((state & 1) ? 16 : 65536);
    if (piece > length - done) piece = length - done;
    parser->Feed(stream + done, static_cast<int32_t>(piece), (state >> 8) & 1, sampleTime);
    sampleTime += 400000;
    done += piece;
    drain();
  }
  parser->EndOfStream();
  drain();
  delete parser;
  return 0;
}
