/*
 * Makes H.264 test input and records what the header layer reads from it. Streams come from ffmpeg
 * piped into x264 or, unit by unit, from RbspWriter; TraceHeaders gives ffmpeg's own reading of
 * the same bytes to compare with. ParseStream drives a RecordingH264Parser, whose CreateDecoder
 * installs a decoder that appends to the parser's picture list instead of reconstructing pixels.
 * The results are thus split: slice records and output keys gather in the parser, while start
 * times and format go into the returned run.
 */
#include "h264_test_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <regex>

#include "decoder/portable/stream_parser.h"

namespace {
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Holds a plain pointer back to the parser that created it and writes into that parser's list, so
// it must not decode after the parser is gone.
class RecordingDecoder : public H264HeaderDecoder {
 public:
  RecordingDecoder(uint32_t word, RecordingH264Parser* owner) : H264HeaderDecoder(word), owner_(owner) {}
  bool BeginSequence() override {
    // For 352x288 the counts are 22 by 18 macroblocks, giving a stride of 384 and a padded height
    // of 352.
    codedWidth = 16 * widthMbs;
    codedHeight = 16 * heightMbs;
    stride = codedWidth + 32;
    paddedHeight = codedHeight + 64;
    return true;
  }
  bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first, PictureBuffer* current,
                     PictureBuffer* output, PictureBuffer*, const uint8_t* table) override {
    currentPicture = current;
    outputPicture = output;
    refIndexTable = table;
    if (!BeginPicture(false)) return false;
    if (current) {
      RecordedPicture picture{current->orderKey, current->value4, current->value5,
                              pictureUnitCount, {}};
      SliceHeader scratch{};
      const StartCodeUnit* unit = first;
      // Stops at the unit count or at the end of the chain, whichever comes first.
      for (int32_t i = 0; i < pictureUnitCount && unit; ++i, unit = unit->next) {
        RecordedSlice slice{};
        slice.preparation = PrepareSlice(ring, unit, i, &scratch);
        // A unit passed over leaves no entry, so a picture may hold fewer slices than its
        // unitCount.
        if (slice.preparation == SlicePreparation::kPassOver) continue;
        // The first unit's header is taken from sliceTemplate, later ones from scratch, which is
        // reused and must be copied before the next round.
        slice.header = i == 0 ? sliceTemplate : scratch;
        // The lists are decoder state shared by the slices, so they are copied before the next
        // PrepareSlice call; they must fit the 128 bytes of the record.
        std::memcpy(slice.lists, refLists, sizeof(refLists));
        picture.slices.push_back(slice);
      }
      owner_->pictures.push_back(picture);
      // Reports the whole picture as decoded although no macroblock was read.
      decodedMbCount = widthMbs * heightMbs;
    }
    EndPicture();
    return true;
  }

 private:
  RecordingH264Parser* owner_;
};
}  // namespace

bool RecordingH264Parser::CreateDecoder() {
  auto* d = new (std::nothrow) RecordingDecoder(featureWord == 0xFFFFFFFFu ? 0 : featureWord, this);
  AdoptDecoder(d);
  return d != nullptr;
}

std::vector<uint8_t> PlainPpsUnit(bool cabac, int32_t refIdxL0Active) {
  RbspWriter pps;
  pps.Ue(0);            // pic_parameter_set_id
  pps.Ue(0);            // seq_parameter_set_id
  pps.Bits(cabac, 1);   // entropy_coding_mode_flag
  pps.Bits(0, 1);       // pic_order_present_flag
  pps.Ue(0);            // num_slice_groups_minus1
  // Coded minus one, so the argument must be at least 1; 3 is written as Ue(2), bits 011.
  pps.Ue(uint32_t(refIdxL0Active - 1));
  pps.Ue(0);            // num_ref_idx_l1_default_active_minus1
  pps.Bits(0, 1);       // weighted_pred_flag
  pps.Bits(0, 2);       // weighted_bipred_idc
  pps.Se(0);            // pic_init_qp_minus26
  pps.Se(0);            // pic_init_qs_minus26
  pps.Se(0);            // chroma_qp_index_offset
  pps.Bits(1, 1);       // deblocking_filter_control_present_flag
  pps.Bits(0, 1);       // constrained_intra_pred_flag
  pps.Bits(0, 1);       // redundant_pic_cnt_present_flag
  // 0x68 is nal_ref_idc 3 with nal_unit_type 8, a picture parameter set.
  return pps.Unit(0x68);
}

std::vector<uint8_t> MakeX264Stream(const std::string& name, const std::string& x264Args,
                                    const std::string& size, int32_t frames) {
  const std::string path = ::testing::TempDir() + "/" + name + ".264";
  // The arguments are pasted in unquoted so that one string can carry several options.
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=25 -frames:v " + std::to_string(frames) +
                           " -f yuv4mpegpipe - | x264 --quiet --threads 1 " + x264Args +
                           " --demuxer y4m -o " + path + " - 2>/dev/null";
  if (std::system(make.c_str()) != 0) return {};
  return ReadAll(path);
}

std::vector<TracedUnit> TraceHeaders(const std::string& name, const std::vector<uint8_t>& stream) {
  const std::string in = WriteTemp(name + ".trace.264", stream);
  const std::string log = ::testing::TempDir() + "/" + name + ".trace.txt";
  // ffmpeg writes its trace to stderr, hence the redirection of stream 2; the copied video itself
  // is discarded.
  const std::string cmd = "ffmpeg -hide_banner -nostats -loglevel trace -i " + in +
                          " -c:v copy -bsf:v trace_headers -f null - 2> " + log;
  std::vector<TracedUnit> units;
  if (std::system(cmd.c_str()) != 0) return units;
  std::ifstream f(log);
  std::string line;
  // "[trace_headers @ 0x..] 12        chroma_qp_index_offset    1 = 0"
  const std::regex field(R"(\[trace_headers @ [^\]]*\]\s+\d+\s+([A-Za-z0-9_\[\]]+)\s+[01]+\s+=\s+(-?\d+))");
  std::smatch m;
  bool inPackets = false;
  while (std::getline(f, line)) {
    // The demuxer's extradata repeats the stream's first parameter sets: only packets count.
    if (!inPackets && line.find("] Packet:") != std::string::npos) {
      inPackets = true;
      units.clear();
    }
    // This bit opens every NAL header, so it marks a new unit; the same line then goes on to be
    // stored as that unit's first field.
    if (line.find("forbidden_zero_bit") != std::string::npos) units.push_back(TracedUnit{});
    if (std::regex_search(line, m, field)) {
      if (units.empty()) continue;
      const std::string key = m[1];
      if (key == "nal_unit_type") units.back().nalUnitType = int32_t(std::stoll(m[2]));
      // The first occurrence of a name in a unit is kept (the NAL header's own fields too).
      units.back().fields.emplace(key, std::stoll(m[2]));
    }
  }
  return units;
}

void RbspWriter::Bits(uint32_t value, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    // A zero byte is added at each byte boundary, so only 1 bits need setting, highest first:
    // Bits(5, 3) on an empty writer gives 0xA0.
    if ((bitCount_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bitCount_ & 7));
    ++bitCount_;
  }
}

void RbspWriter::Ue(uint32_t value) {
  const uint64_t v = uint64_t{value} + 1;
  int32_t bits = 0;
  while ((v >> bits) > 1) ++bits;
  // Exp-Golomb: value 3 makes v 4 and bits 2, so 00 and then 100 are written.
  Bits(0, bits);
  Bits(uint32_t(v), bits + 1);
}

// Maps 1, -1, 2, -2 to 1, 2, 3, 4, and 0 to 0.
void RbspWriter::Se(int32_t value) { Ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t{value})); }

std::vector<uint8_t> RbspWriter::Unit(uint8_t nalHeader) {
  // The stop bit and padding go into the writer itself, so each writer serves for one unit only.
  Bits(1, 1);
  while (bitCount_ & 7) Bits(0, 1);
  std::vector<uint8_t> out = {0, 0, 0, 1, nalHeader};
  int32_t zeros = 0;
  for (uint8_t b : bytes_) {
    // After two zeros a byte of 0 to 3 would look like a start code or an escape: 00 00 01 becomes
    // 00 00 03 01. The count restarts after the inserted 3.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

ParsedRun ParseStream(RecordingH264Parser& parser, const std::vector<uint8_t>& stream,
                      bool timeFirstSampleOnly) {
  ParsedRun run;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  EXPECT_TRUE(parser.Init(&config));
  std::vector<uint8_t> picture;
  auto drain = [&]() {
    // The bound turns a parser that never asks for data into a test failure instead of a hang.
    for (int32_t guard = 0; guard < 100000; ++guard) {
      int64_t time = 0;
      const StepResult r = parser.Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser.GetAlignedSize(&w, &h);
      picture.assign(size_t(w) * h * 3 / 2 + 64, 0);
      const bool shows = r == kStepReady || r == kStepOutputOnly;
      if (shows) {
        run.startTimes.push_back(time);
        // The output picture is the one the parser chose in FinishPicture.
      }
      PictureOutputInfo info{};
      // Called for every result except kStepNeedData, with a null target when nothing is shown.
      parser.DecodePicture(shows ? picture.data() : nullptr, kOutputNv12, w, 0, &info);
    }
    ADD_FAILURE() << "Step does not settle";
  };
  const size_t piece = 4096;
  for (size_t i = 0; i < stream.size(); i += piece) {
    const int32_t n = int32_t(std::min(piece, stream.size() - i));
    // A 10000-byte stream goes in as 4096, 4096 and 1808 bytes, drained after each piece.
    parser.Feed(stream.data() + i, n, (!timeFirstSampleOnly || i == 0) ? 1 : 0, 0);
    drain();
  }
  parser.EndOfStream();
  drain();
  parser.GetStreamFormat(&run.format);
  run.pictureCount = parser.PictureCount();
  // The keys accumulate in the parser, so a parser used for a second run would return the first
  // run's keys too.
  run.outputKeys = parser.outputKeys;
  return run;
}
