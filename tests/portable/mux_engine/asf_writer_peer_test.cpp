// The ASF writer read back by ffmpeg, ffprobe and GStreamer's ASF demuxer: every pairing decodes
// without a warning, keeps every unit bit for bit and in time, and its packets are those of a
// fixed-size ASF file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/portable/mux_engine/asf_test_support.h"
#include "tests/portable/mux_engine/asf_walker.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

// Both generators run for two seconds, so a video fixture has 50 pictures at 25 per second and a
// tone has 96000 samples per channel. The lower bounds on the unit counts in the test rest on this
// length.
const char kPicture[] = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
const char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

// Display times of pictures in decode order: an anchor shows after the B pictures that follow
// it. types: 1 I, 2 P, 3 B.
void TimeInDisplayOrder(UnitStream& s, const std::vector<uint32_t>& types, double fps, double start) {
  uint32_t shown = 0;
  TestUnit* pending = nullptr;
  for (size_t i = 0; i < s.Units.size(); ++i) {
    s.Units[i].PictureType = types[i];
    if (types[i] == 3) {
      s.Units[i].Time = start + shown++ / fps;
      continue;
    }
    if (pending) pending->Time = start + shown++ / fps;
    pending = &s.Units[i];
  }
  // No later anchor releases the last one, so it takes the final display slot here. Without this
  // step it would keep the time it was cut with.
  if (pending) pending->Time = start + shown / fps;
}

UnitStream Mpeg4Video(int bFrames, double start = 1.0) {
  const std::string name = "v" + std::to_string(bFrames) + ".m4v";
  const std::string p = AsfFixture(name, std::string(kPicture) + "-c:v mpeg4 -g 12 -bf " +
                                             std::to_string(bFrames) + " -f m4v");
  // The times given by the cut follow decode order. TimeInDisplayOrder replaces them below once
  // the picture types are known.
  UnitStream s = CutPictures(ReadFileBytes(p), 0xB6, 25, start);
  std::vector<uint32_t> types;
  for (const TestUnit& u : s.Units) {
    uint32_t type = 1;
    // The bound keeps the byte after the four-byte start code inside the unit, because the picture
    // type is read from it.
    for (uint32_t i = u.Offset; i + 4 < u.Offset + u.Length; ++i) {
      if (s.Bytes[i] == 0 && s.Bytes[i + 1] == 0 && s.Bytes[i + 2] == 1 && s.Bytes[i + 3] == 0xB6) {
        // The top two bits of that byte hold the MPEG-4 coding type, with 0 for I, 1 for P and 2
        // for B. Adding one gives the numbering of TimeInDisplayOrder: a byte of 0x80 gives 2, and
        // so type 3, a B picture.
        type = (s.Bytes[i + 4] >> 6) + 1;
        break;
      }
    }
    types.push_back(type);
  }
  TimeInDisplayOrder(s, types, 25, start);
  return s;
}

UnitStream Mpeg2Video(int bFrames) {
  const std::string name = "v" + std::to_string(bFrames) + ".m2v";
  const std::string p = AsfFixture(name, std::string(kPicture) + "-c:v mpeg2video -g 12 -bf " +
                                             std::to_string(bFrames) + " -f mpeg2video");
  UnitStream s;
  s.Bytes = ReadFileBytes(p);
  s.Units = CutVideoUnits(s.Bytes, 25, 1.0);
  return s;
}

UnitStream H264Video() {
  // Without B pictures, decode order is display order, so evenly rising times are right as cut.
  // Four slices a picture give the NAL-by-NAL pairing several slice NALs to put back together.
  const std::string p = AsfFixture("v.h264", std::string(kPicture) +
                                                 "-c:v libx264 -bf 0 -g 12 -x264-params slices=4 -f h264");
  return CutH264AccessUnits(ReadFileBytes(p), 25, 1.0);
}

UnitStream Mp3Audio() {
  // The Xing frame and the ID3 tag are switched off because they are not sound: either would add
  // bytes or a frame that the bit-for-bit comparison does not expect.
  return ProbedAudio(AsfFixture("a.mp3", std::string(kTone) +
                                             "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"),
                     1.0);
}

UnitStream LpcmAudio(uint32_t channels) {
  // The samples are big-endian, while the file holds them little-endian. The test therefore swaps
  // the byte pairs of what it fed before comparing.
  const std::string p = AsfFixture("a" + std::to_string(channels) + ".pcm",
                                   std::string(kTone) + "-ac " + std::to_string(channels) + " -f s16be");
  return LpcmBlocks(ReadFileBytes(p), 1920 * channels, channels, 48000, 1.0);
}

MuxVideoInfo Qcif() {
  MuxVideoInfo v{};
  v.Width = 176;
  v.Height = 144;
  v.AspectX = 4;
  v.AspectY = 3;
  v.FrameRateNum = 25;
  v.FrameRateDen = 1;
  v.BitRate = 400000;
  return v;
}

MuxAudioInfo Audio(uint32_t tag, uint32_t channels, uint32_t bitRate) {
  MuxAudioInfo a{};
  a.FormatTag = tag;
  a.Channels = channels;
  a.SamplesPerSec = 48000;
  a.BitsPerSample = 16;
  a.BitRate = bitRate;
  // PCM aligns to one sample of every channel, two bytes each, so stereo gives 4. Compressed
  // formats use 1. Tag 0 counts as PCM here because the LPCM pairing passes it.
  a.BlockAlign = tag == 1 || tag == 0 ? 2 * channels : 1;
  return a;
}

std::string Save(const std::vector<uint8_t>& file, const std::string& name) {
  // The directory is made on the first call and shared by the later ones, so two files saved under
  // the same name would overwrite each other.
  static const std::string dir = MakeTempDirectory("asf_out");
  const std::string path = dir + "/" + name;
  WriteFileBytes(path, file);
  return path;
}

// Error output is merged into the result and the exit status is dropped, so callers judge a
// command by its text alone.
std::string Output(const std::string& command) {
  std::string out;
  RunCommand(command + " 2>&1", &out);
  return out;
}

// Decodes the whole file into ffmpeg's null output and returns what it printed, less the two known
// set-up messages. An empty string means that nothing was reported.
std::string DecodeWarnings(const std::string& path) {
  std::string kept;
  // The newline as field separator keeps each message whole in f[0], so the searches below see the
  // full line.
  for (const auto& f : SplitLines(Output("ffmpeg -nostdin -v warning -i \"" + path + "\" -f null -"), '\n')) {
    // ffmpeg's own set-up, not the file: the MPEG-2 decoder's slice-thread cap on small
    // pictures, and the channel layout it guesses for PCM.
    if (f[0].find("too many threads/slices") != std::string::npos) continue;
    if (f[0].rfind("Guessed Channel Layout", 0) == 0) continue;
    kept += f[0] + "\n";
  }
  return kept;
}

long CountPackets(const std::string& path, const char* kind) {
  const std::string out = Output(std::string("ffprobe -v error -count_packets -select_streams ") + kind +
                                 " -show_entries stream=nb_read_packets -of csv=p=0 \"" + path + "\"");
  // strtol gives 0 for text that does not start with a number, so an ffprobe error shows up as a
  // wrong count and not as a pass.
  return std::strtol(out.c_str(), nullptr, 10);
}

std::vector<double> PacketTimes(const std::string& path, const char* kind) {
  std::string out;
  RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                 " -show_entries packet=pts_time -of csv=p=0 \"" + path + "\"",
             &out);
  std::vector<double> times;
  for (const auto& f : SplitLines(out)) times.push_back(std::strtod(f[0].c_str(), nullptr));
  return times;
}

// Copies one stream without decoding it and drops the container, which leaves the packet payloads
// end to end. That makes the result comparable with Joined, though packet boundaries are lost and
// CountPackets has to check those.
std::vector<uint8_t> Extract(const std::string& path, const char* kind) {
  const std::string out = path + "." + kind + ".data";
  RunCommand(std::string("ffmpeg -nostdin -v error -y -i \"") + path + "\" -map 0:" + kind +
             " -c copy -f data \"" + out + "\"");
  return ReadFileBytes(out);
}

std::vector<uint8_t> Joined(const UnitStream& s) {
  std::vector<uint8_t> all;
  for (size_t i = 0; i < s.Units.size(); ++i) {
    const std::vector<uint8_t> p = s.Payload(i, false);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The times of the decoded pictures (in display order) or of the audio packets against the
// units' times, both from the earliest.
std::vector<double> ReadTimes(const std::string& path, const char* kind) {
  // Video is timed by decoded frame, so the times belong to pictures as shown. Audio is timed by
  // packet, which matches one fed unit.
  const bool video = kind[0] == 'v';
  std::string out;
  RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                 (video ? " -show_entries frame=best_effort_timestamp_time" : " -show_entries packet=pts_time") +
                 " -of csv=p=0 \"" + path + "\"",
             &out);
  std::vector<double> times;
  for (const auto& f : SplitLines(out)) {
    // Side-data sections of a frame print lines of their own.
    char* end = nullptr;
    const double t = std::strtod(f[0].c_str(), &end);
    // When no number was read, end still points at the start of the field. This also drops a frame
    // whose time prints as N/A, which is why a stream with B pictures can return one time fewer
    // than it has pictures.
    if (end != f[0].c_str()) times.push_back(t);
  }
  return times;
}

// Decodes the stream and counts the frames that come out, timed or not. It therefore still sees
// the last anchor that ReadTimes has to leave out.
long CountFrames(const std::string& path) {
  const std::string out = Output("ffprobe -v error -count_frames -select_streams v "
                                 "-show_entries stream=nb_read_frames -of csv=p=0 \"" + path + "\"");
  return std::strtol(out.c_str(), nullptr, 10);
}

// With B pictures the last anchor shown has no later anchor to give ffmpeg its time: it is
// decoded and counted, but untimed.
void ExpectTimes(const std::string& path, const char* kind, const UnitStream& s, double frame,
                 bool lastUntimed = false) {
  std::vector<double> times = ReadTimes(path, kind);
  if (kind[0] == 'v') EXPECT_EQ(CountFrames(path), static_cast<long>(s.Units.size()));
  ASSERT_EQ(times.size() + (lastUntimed ? 1 : 0), s.Units.size()) << kind;
  std::vector<double> fed;
  for (const TestUnit& u : s.Units) fed.push_back(u.Time);
  // Units are fed in decode order but read back in display order, so both lists are sorted before
  // they are paired. The untimed anchor is the last one shown, so its fed time sorts to the end
  // and the loop never reaches it.
  std::sort(fed.begin(), fed.end());
  std::sort(times.begin(), times.end());
  // Subtracting the first time of each list removes any constant shift between the fed clock and
  // the file's clock. What is checked is the spacing, within the given tolerance.
  for (size_t i = 0; i < times.size(); ++i)
    ASSERT_NEAR(times[i] - times[0], fed[i] - fed[0], frame) << kind << " " << i;
}

bool HaveGstreamer() {
  // The plugin is looked up once per process and the answer is kept. Where it is missing, the
  // pairing test still runs its ffmpeg checks and leaves out only the GStreamer one.
  static const bool have = RunCommand("gst-inspect-1.0 asfdemux > /dev/null 2>&1") == 0;
  return have;
}

// GStreamer's demuxer reads every stream to its end: exit status 0 and no warning or error.
std::string GstreamerReading(const std::string& path, bool video, bool audio) {
  std::string pipeline = "gst-launch-1.0 -q filesrc location=\"" + path + "\" ! asfdemux name=d";
  // Each linked stream gets its own queue, so one branch does not hold up the other. sync=false
  // lets the sink take data as fast as it is read instead of waiting for the presentation time.
  if (video) pipeline += " d.video_0 ! queue ! fakesink sync=false";
  if (audio) pipeline += " d.audio_0 ! queue ! fakesink sync=false";
  std::string out;
  const int rc = RunCommand(pipeline + " 2>&1", &out);
  // The exit status is put in front on failure, so a pipeline that fails silently still returns a
  // text that is not empty.
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// name becomes both the output file name and the test name suffix, so it has to be unique among
// the pairings and fit a gtest name.
struct Pairing {
  const char* name;
  const char* video;  // m4v, m4vb (with B pictures), m2vb, h264, h264nal, or null
  const char* audio;  // wma, mp3, pcm, or null
};

class AsfPairing : public ::testing::TestWithParam<Pairing> {};

TEST_P(AsfPairing, ReadsBackCleanlyWholeAndInTime) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const Pairing& c = GetParam();
  // A null pointer turns into an empty string, because building a std::string from null is
  // undefined. From here on, empty means that the stream is absent.
  const std::string v = c.video ? c.video : "";
  const std::string a = c.audio ? c.audio : "";
  AsfRun run;
  UnitStream video, audio;
  if (v == "m4v") video = Mpeg4Video(0);
  if (v == "m4vb") video = Mpeg4Video(2);
  if (v == "m2vb") video = Mpeg2Video(2);
  if (v == "h264") video = H264Video();
  if (v == "h264nal") video = SplitIntoNals(H264Video(), &run.VideoUntimed);
  if (a == "wma") {
    WmaStream w = MakeWmaStream(128000, 1.0);
    audio = w.Stream;
    run.AudioInfo = w.Info;
    run.AudioKind = kMuxAudioWma;
  }
  if (a == "mp3") {
    audio = Mp3Audio();
    run.AudioInfo = Audio(0x55, 2, 128000);
  }
  if (a == "pcm") {
    audio = LpcmAudio(2);
    run.AudioInfo = Audio(0, 2, 1536000);
    run.AudioKind = kMuxAudioLpcm;
  }
  if (!v.empty()) {
    ASSERT_GE(video.Units.size(), 50u);
    // The run keeps pointers to the local streams, so video and audio have to stay alive and in
    // place until WriteAsf returns.
    run.Video = &video;
    run.VideoKind = v.rfind("h264", 0) == 0 ? kMuxVideoH264 : kMuxVideoMpeg;
    run.VideoInfo = Qcif();
  }
  if (!a.empty()) {
    ASSERT_GT(audio.Units.size(), 10u);
    run.Audio = &audio;
  }
  const std::vector<uint8_t> file = WriteAsf(run);
  ASSERT_FALSE(file.empty());
  const AsfWalk walk(file);
  EXPECT_EQ(walk.Error, "");
  EXPECT_EQ(walk.FileSize, file.size());
  EXPECT_EQ(walk.Flags, 2u);
  const std::string path = Save(file, std::string(c.name) + ".asf");
  EXPECT_EQ(DecodeWarnings(path), "");
  // A picture of H.264 fed NAL by NAL is one packet, as whole.
  const UnitStream wholeVideo = v == "h264nal" ? H264Video() : video;
  if (run.Video) {
    EXPECT_EQ(CountPackets(path, "v"), static_cast<long>(wholeVideo.Units.size()));
    EXPECT_EQ(Extract(path, "v"), Joined(wholeVideo));
    // The stream tags that end in b are the ones with B pictures, and only these may lack the time
    // of their last anchor. Calling back() is valid because a set run.Video implies that v is not
    // empty.
    ExpectTimes(path, "v", wholeVideo, 1.0 / 25, v.back() == 'b');
  }
  if (run.Audio) {
    EXPECT_EQ(CountPackets(path, "a"), static_cast<long>(audio.Units.size()));
    std::vector<uint8_t> fed = Joined(audio);
    if (a == "pcm") fed = SwapBytePairs(fed);  // written little-endian
    EXPECT_EQ(Extract(path, "a"), fed);
    // The audio tolerance is the same 40 ms as for video, the length of one picture at 25 fps.
    ExpectTimes(path, "a", audio, 1.0 / 25);
  }
  if (HaveGstreamer()) EXPECT_EQ(GstreamerReading(path, run.Video != nullptr, run.Audio != nullptr), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, AsfPairing,
    ::testing::Values(Pairing{"mpeg4_wma", "m4v", "wma"}, Pairing{"h264_mp3", "h264", "mp3"},
                      Pairing{"h264_nals_mp3", "h264nal", "mp3"}, Pairing{"wma_alone", nullptr, "wma"},
                      Pairing{"mpeg4_lpcm", "m4v", "pcm"}, Pairing{"mpeg4_b_mp3", "m4vb", "mp3"},
                      Pairing{"mpeg2_b_lpcm", "m2vb", "pcm"}),
    [](const ::testing::TestParamInfo<Pairing>& info) { return std::string(info.param.name); });

}  // namespace
