#pragma once
// What the decoder benchmarks share: a stream read whole, and one parser run over it in 64 KB
// pieces into NV12 memory, as the Video Decoder feeds its samples.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/portable/stream_parser.h"

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Pictures shown; 0 when no parser of codecKind can be made. errorTolerance is set to -1.
inline int32_t DecodeWholeStream(const std::vector<uint8_t>& stream, int32_t codecKind,
                                 StreamParserConfig config, std::vector<uint8_t>* picture) {
  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, codecKind)) return 0;
  config.errorTolerance = -1;
  parser->Init(&config);
  int32_t shown = 0;
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      const bool shows = r == kStepReady || r == kStepOutputOnly;
      picture->resize(static_cast<size_t>(w) * h * 3 / 2);
      if (parser->DecodePicture(shows ? picture->data() : nullptr, kOutputNv12, shows ? w : 0, 0,
                                nullptr) == 0 && shows) {
        ++shown;
      }
    }
  };
  for (size_t done = 0; done < stream.size();) {
    const size_t piece = std::min<size_t>(65536, stream.size() - done);
    parser->Feed(stream.data() + done, static_cast<int32_t>(piece), 0, 0);
    done += piece;
    drain();
  }
  parser->EndOfStream();
  drain();
  delete parser;
  return shown;
}

inline double SecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
