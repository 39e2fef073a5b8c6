// What the engine reports of a stream against ffprobe, and the pictures of an open GOP cut at a
// later GOP (both drop the leading B pictures that need the missing reference).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

// Hands ffprobe the stream as a file and returns its standard output. The nw=1 option drops the
// section wrappers, so the text is plain key=value lines, which the callers either search or
// split. The name goes into the file name, so tests that could run side by side need different
// names.
std::string Probe(const std::string& name, const std::vector<uint8_t>& stream,
                  const std::string& entries) {
  const std::string path = ::testing::TempDir() + "/" + name + ".probe.m2v";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries " + entries +
                          " -of default=nw=1 " + path;
  std::string out;
  // If the pipe can't be opened the result stays empty, and the callers' searches then end in npos
  // and fail their expectations.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  return out;
}

// Compares by text where ffprobe prints the same number, so the engine's aspect has to be in
// lowest terms already: 16 and 9, not 720 and 405.
TEST(StreamFormat, Mpeg2MatchesFfprobe) {
  const auto s = MakeFfmpegStream("format_576i", "-c:v mpeg2video -g 6 -b:v 5M -flags +ildct+ilme -aspect 16:9",
                                  "720x576", 3);
  ASSERT_FALSE(s.empty());
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  ASSERT_TRUE(run.haveFormat);
  const StreamFormat& f = run.format;
  const std::string probe = Probe("format_576i", s, "stream=width,height,display_aspect_ratio,r_frame_rate");
  EXPECT_NE(probe.find("width=" + std::to_string(f.width)), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(f.height)), std::string::npos) << probe;
  EXPECT_NE(probe.find("display_aspect_ratio=" + std::to_string(f.aspectX) + ":" + std::to_string(f.aspectY)),
            std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos);
  // The frame period counts units of 100 ns: 10000000 / 25 = 400000.
  EXPECT_EQ(f.frameDuration, 400000);
  EXPECT_EQ(f.streamKind, 1);
  EXPECT_EQ(f.progressiveSequence, 0);
  EXPECT_EQ(f.cropLeft, 0);
  EXPECT_GT(f.bitRate, 0);
}

// The first value of each header field ffmpeg's trace_headers bitstream filter reads in the
// stream's packets (the codec extradata repeats the first headers and is skipped).
std::map<std::string, int64_t> TraceFirstFields(const std::string& name, const std::vector<uint8_t>& stream) {
  const std::string path = ::testing::TempDir() + "/" + name + ".trace.m2v";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  // The filter writes its trace to ffmpeg's log on stderr, so stderr is joined to the pipe that
  // popen reads. The null muxer discards the copied packets.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -i " + path + " -c:v copy -bsf:v trace_headers -f null - 2>&1";
  std::map<std::string, int64_t> fields;
  bool inPacket = false;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) {
      const std::string line = buf;
      if (line.find("[trace_headers") == std::string::npos) continue;
      // Set at the first packet and kept for the rest of the output, so fields traced before it,
      // which belong to the extradata, never enter the map.
      if (line.find("Packet:") != std::string::npos) inPacket = true;
      // The value follows the last " = " on the line. A line such as "[trace_headers @ 0x1] 32
      // horizontal_size_value 001011010000 = 720" gives the position 32, the field
      // horizontal_size_value and the value 720.
      const size_t eq = line.rfind(" = ");
      if (!inPacket || eq == std::string::npos) continue;
      std::istringstream words(line.substr(line.find(']') + 1));
      std::string position, field;
      words >> position >> field;
      fields.emplace(field, std::stoll(line.substr(eq + 3)));  // keeps the first
    }
    pclose(p);
  }
  return fields;
}

// Table 6-4 of ISO/IEC 13818-2 as rates, and Table 6-3's display aspect ratios.
int32_t FrameDurationOfCode(int64_t code) {
  // The 0 in front makes the index equal to frame_rate_code. Valid arguments are 1 to 8, since
  // code 0 names no rate and would divide by zero.
  static const double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  // Rounds to the nearest 100 ns: code 4 gives 10000000 * 1001 / 30000 = 333666.67, hence 333667.
  return static_cast<int32_t>(std::lround(1e7 / kRates[code]));
}

// One encoder setup. The name becomes part of file names and of the test name, so it must be
// unique and hold just letters, digits and underscores.
struct TraceCase {
  const char* name;
  const char* encode;
  const char* size;
  const char* probedAspect;  // ffprobe's reduced display aspect
};

class TraceHeaders : public ::testing::TestWithParam<TraceCase> {};

// Every word of StreamFormat from the header fields ffmpeg reads: sizes with their extensions,
// display aspect, bit rate with its extension, progressive_sequence, matrix_coefficients (1
// without a colour description), stream kind and the frame period of frame_rate_code.
TEST_P(TraceHeaders, StreamFormatMatchesTheHeaderFields) {
  const TraceCase& c = GetParam();
  const auto s = MakeFfmpegStream(std::string("trace_") + c.name, c.encode, c.size, 2);
  ASSERT_FALSE(s.empty());
  const auto t = TraceFirstFields(std::string("trace_") + c.name, s);
  // An ffmpeg run that yields no trace leaves the map empty. Stopping here gives a readable
  // failure where the at() calls below would throw.
  ASSERT_TRUE(t.count("horizontal_size_value") && t.count("progressive_sequence")) << "no trace";
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  ASSERT_TRUE(run.haveFormat);
  const StreamFormat& f = run.format;
  // The sequence header holds the low 12 bits of a size and the sequence extension the two bits
  // above them. A width of 4097 would be value 1 and extension 1: 1 + (1 << 12).
  const int64_t width = t.at("horizontal_size_value") + (t.at("horizontal_size_extension") << 12);
  const int64_t height = t.at("vertical_size_value") + (t.at("vertical_size_extension") << 12);
  EXPECT_EQ(f.cropLeft, 0);
  EXPECT_EQ(f.cropTop, 0);
  EXPECT_EQ(f.width, width);
  EXPECT_EQ(f.height, height);
  switch (t.at("aspect_ratio_information")) {
    // Code 1 means square samples, so the display aspect is that of the picture itself.
    // Cross-multiplying accepts the ratio in any terms: 11:9 at 352x288 gives 11 * 288 = 9 * 352 =
    // 3168.
    case 1: EXPECT_EQ(int64_t{f.aspectX} * height, int64_t{f.aspectY} * width); break;
    case 2: EXPECT_EQ(f.aspectX * 3, f.aspectY * 4); break;
    case 3: EXPECT_EQ(f.aspectX * 9, f.aspectY * 16); break;
    case 4: EXPECT_EQ(f.aspectX * 100, f.aspectY * 221); break;
    default: ADD_FAILURE() << "aspect_ratio_information " << t.at("aspect_ratio_information");
  }
  // An aspect of 0:0 would satisfy each of the products above, so zero has to be ruled out
  // separately.
  EXPECT_GT(f.aspectY, 0);
  const std::string probe = Probe(std::string("trace_") + c.name, s, "stream=display_aspect_ratio");
  EXPECT_NE(probe.find(std::string("display_aspect_ratio=") + c.probedAspect), std::string::npos) << probe;
  // The header counts in units of 400 bit/s and holds the low 18 bits. A rate of 160 Mbit/s is
  // 400000 units, which is extension 1 and value 137856, as 262144 + 137856 = 400000.
  EXPECT_EQ(f.bitRate, ((t.at("bit_rate_extension") << 18) + t.at("bit_rate_value")) * 400);
  EXPECT_EQ(f.progressiveSequence, t.at("progressive_sequence"));
  EXPECT_EQ(f.colourMatrix, t.count("matrix_coefficients") ? t.at("matrix_coefficients") : 1);
  EXPECT_EQ(f.streamKind, 1);
  EXPECT_EQ(f.frameDuration, FrameDurationOfCode(t.at("frame_rate_code")));
}

// The rows vary size, aspect, frame rate and colour matrix. The 1080i row is there for the bit
// rate extension: 18 bits reach just 262143 * 400 = 104857200 bit/s, below its 160M maximum. The
// lambda ends each test name with the row's name.
INSTANTIATE_TEST_SUITE_P(
    Streams, TraceHeaders,
    ::testing::Values(
        TraceCase{"d1_576i", "-c:v mpeg2video -flags +ildct+ilme -aspect 16:9 -colorspace bt470bg", "720x576", "16:9"},
        TraceCase{"d1_480", "-c:v mpeg2video -r 30000/1001 -aspect 4:3 -colorspace smpte170m", "720x480", "4:3"},
        TraceCase{"hd_1080i_rate_extension",
                  "-c:v mpeg2video -flags +ildct+ilme -b:v 150M -maxrate 160M -bufsize 9781248 -colorspace bt709",
                  "1920x1080", "16:9"},
        TraceCase{"hd_720p50_221", "-c:v mpeg2video -r 50 -aspect 221:100", "1280x720", "221:100"},
        TraceCase{"film_fcc", "-c:v mpeg2video -r 24000/1001 -aspect 4:3 -colorspace fcc", "640x480", "4:3"},
        TraceCase{"square_60", "-c:v mpeg2video -r 60 -aspect 352:288 -b:v 1M -maxrate 2M -bufsize 1M", "352x288",
                  "11:9"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// MPEG-1 has no sequence extension, so there is no progressive_sequence or matrix_coefficients to
// read. The values expected here are the ones the engine supplies for such streams.
TEST(StreamFormat, Mpeg1ReportsKindZeroMatrixFiveAndNoAspect) {
  const auto s = MakeFfmpegStream("format_m1", "-c:v mpeg1video -g 6 -b:v 1M", "352x288", 3);
  ASSERT_FALSE(s.empty());
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  ASSERT_TRUE(run.haveFormat);
  EXPECT_EQ(run.format.streamKind, 0);
  EXPECT_EQ(run.format.colourMatrix, 5);
  EXPECT_EQ(run.format.aspectX, 0);
  EXPECT_EQ(run.format.aspectY, 0);
  EXPECT_EQ(run.format.progressiveSequence, 1);
  EXPECT_EQ(run.format.width, 352);
}

TEST(OpenGop, CutAtALaterGopGivesFfmpegsPictureCountAndPictures) {
  auto s = MakeFfmpegStream("open_gop", "-c:v mpeg2video -g 6 -bf 2 -b:v 4M", "352x288", 19);
  ASSERT_FALSE(s.empty());
  // From the second sequence header on (ffmpeg repeats it before every GOP).
  size_t second = 0;
  // Starting at 4 steps over the sequence header at byte 0, so the first match is already the
  // second header in the stream and ends the search.
  for (size_t i = 4, seen = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB3 && ++seen == 1) {
      second = i;
      break;
    }
  }
  // The index stays 0 when no second header exists, and the cut would then be the whole stream.
  ASSERT_GT(second, 0u);
  const std::vector<uint8_t> cut(s.begin() + static_cast<long>(second), s.end());
  const std::vector<uint8_t> reference = FfmpegDecode("open_gop_cut", cut, "-idct int");
  const DecodeRun run = DecodeStream(cut, DecodeOptions{});
  const size_t frameBytes = 352 * 288 * 3 / 2;
  ASSERT_EQ(run.pictures.size(), reference.size() / frameBytes);
  EXPECT_LT(run.pictures.size(), 19u - 6u + 1u);
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    size_t differing = 0;
    for (size_t k = 0; k < frameBytes; ++k) {
      // Counts the bytes that are off by more than 2. MPEG-2 doesn't fix the exact rounding of the
      // inverse DCT, so two correct decoders may differ slightly.
      differing += std::abs(run.pictures[i].i420[k] - reference[i * frameBytes + k]) > 2;
    }
    EXPECT_EQ(differing, 0u) << "picture " << i;
  }
}

// ffprobe -show_frames, one key-value map per frame in display order.
std::vector<std::map<std::string, std::string>> ProbeFrames(const std::string& name,
                                                           const std::vector<uint8_t>& stream) {
  const std::string out = Probe(name, stream, "frame=pict_type,best_effort_timestamp,interlaced_frame,top_field_first,repeat_pict");
  std::vector<std::map<std::string, std::string>> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // ffprobe prints the fields in its own order, not in the order requested. The timestamp comes
    // first of these five, so it opens the map of a new frame and the other keys join it.
    if (key == "best_effort_timestamp") frames.emplace_back();
    if (!frames.empty()) frames.back()[key] = line.substr(eq + 1);
  }
  return frames;
}

// Sets repeat_first_field (and top_field_first when asked) in the coding extensions of the
// pictures whose index the pattern marks: 'r' repeat, 't' repeat with top first, '.' none.
void SetRepeats(std::vector<uint8_t>& s, const std::string& pattern) {
  size_t picture = 0;
  for (size_t i = 0; i + 8 < s.size(); ++i) {
    // Matches the extension start code 00 00 01 B5 with identifier 8, the picture coding
    // extension. There is one per coded picture, so the pattern runs in coded order.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB5 && (s[i + 4] >> 4) == 8) {
      // The index advances for '.' too, and the pattern starts over at its end. It must not be
      // empty, because its size is the divisor.
      const char c = pattern[picture++ % pattern.size()];
      // In this byte bit 7 is top_field_first and bit 1 is repeat_first_field. Both are cleared
      // before being set, so 0xC1 becomes 0x43 for 'r' and 0xC3 for 't'.
      if (c != '.') s[i + 7] = static_cast<uint8_t>((s[i + 7] & 0x7D) | 0x02 | (c == 't' ? 0x80 : 0));
    }
  }
}

struct FramesCase {
  const char* name;
  const char* encode;
  const char* repeats;  // empty: none set
};

class ShowFrames : public ::testing::TestWithParam<FramesCase> {};

// The engine's pictures against ffprobe's frames: count, interlacing and field flags, and the
// distance between consecutive times (ffprobe in 1/1200000 s, the engine in 100 ns), which
// follows repeat_first_field.
TEST_P(ShowFrames, FlagsAndTimesMatchFfprobe) {
  const FramesCase& c = GetParam();
  std::vector<uint8_t> s = MakeFfmpegStream(std::string("frames_") + c.name, c.encode, "352x288", 13);
  ASSERT_FALSE(s.empty());
  // An empty pattern has to skip the call, which would otherwise take a remainder by zero.
  if (*c.repeats) SetRepeats(s, c.repeats);
  const auto frames = ProbeFrames(std::string("frames_") + c.name, s);
  DecodeOptions options;
  options.keepFieldFlags = 1;
  const DecodeRun run = DecodeStream(s, options);
  // The loop indexes both lists with the same i, so it can't start unless their lengths agree.
  ASSERT_EQ(run.pictures.size(), frames.size());
  int32_t compared = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const PictureOutputInfo& info = run.pictures[i].info;
    const auto& f = frames[i];
    EXPECT_EQ(std::to_string(info.interlaced), f.at("interlaced_frame")) << i;
    if (info.interlaced) EXPECT_EQ(std::to_string(info.topFieldFirst), f.at("top_field_first")) << i;
    // repeat_pict is a count that depends on how the picture repeats, so just zero against nonzero
    // is compared.
    EXPECT_EQ(info.repeatFirstField != 0, f.at("repeat_pict") != "0") << i;
    // ffprobe guesses the first frame's time of a raw MPEG-1 stream; from the second on they
    // follow the frame rate.
    if (i > 0 && i + 1 < frames.size() && f.at("best_effort_timestamp") != "N/A" &&
        frames[i + 1].at("best_effort_timestamp") != "N/A") {
      const int64_t probe = std::stoll(frames[i + 1].at("best_effort_timestamp")) - std::stoll(f.at("best_effort_timestamp"));
      // Both sides are brought to a common unit without dividing. One frame at 25 Hz is 400000 for
      // the engine and 48000 for ffprobe: 400000 * 12 = 48000 * 100 = 4800000.
      EXPECT_EQ((run.pictures[i + 1].startTime - run.pictures[i].startTime) * 12, probe * 100) << i;
      ++compared;
    }
  }
  // Keeps the test from passing on missing timestamps: with 13 frames at least 5 distances must
  // have been compared.
  EXPECT_GT(compared, static_cast<int32_t>(frames.size()) / 3);
}

// The repeats row has no B pictures, so coded and display order agree. Its pattern of 7 marks
// starts over at picture 7, which again gets 't'.
INSTANTIATE_TEST_SUITE_P(
    Streams, ShowFrames,
    ::testing::Values(
        FramesCase{"interlaced_top_first", "-c:v mpeg2video -g 6 -bf 2 -b:v 3M -flags +ildct+ilme -top 1", ""},
        FramesCase{"interlaced_bottom_first", "-c:v mpeg2video -g 6 -bf 2 -b:v 3M -flags +ildct+ilme -top 0", ""},
        FramesCase{"progressive_repeats", "-c:v mpeg2video -g 6 -bf 0 -b:v 2M", "t..r.tr"},
        FramesCase{"mpeg1", "-c:v mpeg1video -g 6 -bf 2 -b:v 1M", ""}),
    [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

}  // namespace
