// Test streams and oracles of the H.264 decoder tests: x264 streams made at test time, the
// fields ffmpeg's trace_headers reports, a small RBSP writer for hand-made units, and a stream
// parser whose decoder records what the header layer made of every slice.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decoder/h264/h264_stream_parser.h"

// testsrc2 at 25 Hz through x264 (args as on its command line); empty on failure.
std::vector<uint8_t> MakeX264Stream(const std::string& name, const std::string& x264Args,
                                    const std::string& size, int32_t frames);

// One NAL unit's syntax elements as trace_headers prints them, name -> value, in stream order.
struct TracedUnit {
  int32_t nalUnitType = -1;
  std::map<std::string, int64_t> fields;
};
std::vector<TracedUnit> TraceHeaders(const std::string& name, const std::vector<uint8_t>& stream);

// Writes RBSP bits and wraps them as an Annex B unit with emulation prevention.
class RbspWriter {
 public:
  void Bits(uint32_t value, int32_t n);
  void Ue(uint32_t value);
  void Se(int32_t value);
  // rbsp_trailing_bits, then 00 00 00 01, the NAL header and the escaped payload.
  std::vector<uint8_t> Unit(uint8_t nalHeader);
  int32_t BitCount() const { return bitCount_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t bitCount_ = 0;
};

// Picture parameter set 0 on sequence parameter set 0 as an Annex B unit: one slice group,
// `refIdxL0Active` list 0 entries by default (one in list 1), no weighting, QP 26, no chroma
// offset, deblocking control present.
std::vector<uint8_t> PlainPpsUnit(bool cabac, int32_t refIdxL0Active);

struct RecordedSlice {
  SliceHeader header;
  SlicePreparation preparation;
  uint8_t lists[128];
};
struct RecordedPicture {
  int32_t orderKey, bottomOrder, frameNumAbs, unitCount;
  std::vector<RecordedSlice> slices;
};

// The header layer alone, for tables of reference lists and order counts: pictures are
// accepted without being decoded.
class HeaderOnlyDecoder : public H264HeaderDecoder {
 public:
  HeaderOnlyDecoder() : H264HeaderDecoder(0) {}
  bool DecodePicture(const uint32_t*, const StartCodeUnit*, PictureBuffer*, PictureBuffer*,
                     PictureBuffer*, const uint8_t*) override {
    return true;
  }
};

// A P slice header whose list 0 reordering carries these commands, then the end mark.
inline SliceHeader PSliceReordering(const std::vector<ReorderEntry>& commands) {
  SliceHeader h{};
  h.sliceType = kH264SliceP;
  h.refPicListReorderingFlag[0] = 1;
  int32_t n = 0;
  for (const ReorderEntry& e : commands) h.reorder[0][n++] = e;
  h.reorder[0][n++] = ReorderEntry{3, 0, 0};
  h.reorderCount[0] = n;
  return h;
}

class RecordingH264Parser : public H264StreamParser {
 public:
  bool CreateDecoder() override;
  void SelectOutputPicture(PictureBuffer** output) override {
    H264StreamParser::SelectOutputPicture(output);
    if (*output && (*output)->awaitingOutput) outputKeys.push_back((*output)->orderKey);
  }
  std::vector<RecordedPicture> pictures;  // in decoding order
  std::vector<int32_t> outputKeys;        // order keys in output order
  int32_t PictureCount() const { return GetPictureCount(); }
};

// Feeds the stream in pieces of up to 4096 bytes, steps and decodes every picture into NV12;
// returns the output pictures' store order keys in output order and their start times.
struct ParsedRun {
  std::vector<int32_t> outputKeys;
  std::vector<int64_t> startTimes;
  StreamFormat format{};
  int32_t pictureCount = 0;
};
ParsedRun ParseStream(RecordingH264Parser& parser, const std::vector<uint8_t>& stream,
                      bool timeFirstSampleOnly = true);
