// The MP4 writer read back by ffmpeg and ffprobe: every pairing decodes without a warning, keeps
// every unit bit for bit and in time, and its boxes are those the forms call for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "filters/multiplexer/engine/mp4/h264_access_unit.h"
#include "tests/portable/mux_engine/mp4_box_walker.h"
#include "tests/portable/mux_engine/mp4_fixtures.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/second_readers.h"

namespace {

// Created on first use and shared by the encoded inputs, the written files and the data extracted
// from them, so file names must not clash between tests.
const std::string& FixtureDir() {
  static const std::string dir = MakeTempDirectory("mp4");
  return dir;
}

// Makes (once) a file with ffmpeg; empty path when ffmpeg failed.
std::string Made(const std::string& name, const std::string& args) {
  // The name alone is the key: a second call with the same name and other arguments gets the first
  // file back. Whatever varies has to be part of the name. A failure is remembered as an empty
  // path and not tried again.
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string path = FixtureDir() + "/" + name;
  const int rc = RunCommand("ffmpeg -v error -y " + args + " \"" + path + "\"");
  return made[name] = rc == 0 ? path : std::string();
}

const char kPicture[] = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
const char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

// B pictures are switched off because CutPictures times the units in stream order. 0xB6 is the
// start code that opens an MPEG-4 picture.
UnitStream Mpeg4Video() {
  const std::string p = Made("v.m4v", std::string(kPicture) + "-c:v mpeg4 -g 12 -bf 0 -f m4v");
  return CutPictures(ReadFileBytes(p), 0xB6, 25, 1.0);
}
UnitStream Mpeg2Video() {
  const std::string p =
      Made("v.m2v", std::string(kPicture) + "-c:v mpeg2video -g 12 -bf 0 -f mpeg2video");
  // In MPEG-2 the picture start code ends in 0x00.
  return CutPictures(ReadFileBytes(p), 0x00, 25, 1.0);
}
// Calls with different params need different names, because Made looks files up by name only.
UnitStream H264Video(const std::string& name, const std::string& params) {
  const std::string p = Made(name, std::string(kPicture) + "-c:v libx264 -bf 0 -g 12 -x264-params " +
                                       params + " -f h264");
  return CutH264AccessUnits(ReadFileBytes(p), 25, 1.0);
}
UnitStream AacAudio(uint32_t rate, uint32_t channels) {
  // Rate and channel count go into the name to keep the cached files apart.
  const std::string name = "a" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac";
  const std::string p = Made(name, "-f lavfi -i sine=frequency=440:sample_rate=" +
                                       std::to_string(rate) + ":duration=2 -ac " +
                                       std::to_string(channels) + " -c:a aac -b:a 64k -f adts");
  return CutAdtsFrames(ReadFileBytes(p), rate, 1.0);
}
UnitStream Mp3Audio() {
  return ProbedAudio(Made("a.mp3", std::string(kTone) + "-c:a libmp3lame -b:a 128k -f mp3"), 1.0);
}
UnitStream Mp2Audio() {
  return ProbedAudio(Made("a.mp2", std::string(kTone) + "-c:a mp2 -b:a 192k -f mp2"), 1.0);
}
// A block is 3840 bytes whatever the channel count: 40 ms of mono, 20 ms of stereo at 48 kHz.
UnitStream LpcmAudio(uint32_t channels) {
  const std::string p = Made("a" + std::to_string(channels) + ".pcm",
                             std::string(kTone) + "-ac " + std::to_string(channels) + " -f s16be");
  return LpcmBlocks(ReadFileBytes(p), 3840, channels, 48000, 1.0);
}

// Size and frame rate match what kPicture makes, and have to change together with it.
MuxVideoInfo Cif(uint32_t bitRate) {
  MuxVideoInfo v{};
  v.Width = 176;
  v.Height = 144;
  v.FrameRateNum = 25;
  v.FrameRateDen = 1;
  v.BitRate = bitRate;
  return v;
}

MuxAudioInfo Audio(uint32_t channels, uint32_t rate, uint32_t bitRate) {
  MuxAudioInfo a{};
  a.Channels = channels;
  a.SamplesPerSec = rate;
  a.BitsPerSample = 16;
  a.BitRate = bitRate;
  return a;
}

std::string Save(const std::vector<uint8_t>& file, const std::string& name) {
  const std::string path = FixtureDir() + "/" + name;
  WriteFileBytes(path, file);
  return path;
}

// Joins stderr to the output, so that messages of the tools end up in the compared text.
// PacketTimes and Probe leave it out, since they parse or compare values only.
std::string Output(const std::string& command) {
  std::string out;
  RunCommand(command + " 2>&1", &out);
  return out;
}

// Packet count of the first stream of a kind ("v" or "a").
// What ffmpeg warns about while decoding the whole file. Two notes that are about ffmpeg's own
// set-up, not the file, are left out: the MPEG-2 decoder's slice-thread cap on small pictures,
// and the channel layout it guesses for PCM, which no sample entry field carries.
std::string DecodeWarnings(const std::string& path) {
  std::string kept;
  // Splitting at the newline keeps each line whole in f[0], commas included. The null output makes
  // ffmpeg decode everything and store nothing.
  for (const auto& f : SplitLines(Output("ffmpeg -v warning -i \"" + path + "\" -f null -"), '\n')) {
    const std::string& line = f[0];
    if (line.find("too many threads/slices") != std::string::npos) continue;
    if (line.rfind("Guessed Channel Layout", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

long CountPackets(const std::string& path, const char* kind) {
  const std::string out = Output(std::string("ffprobe -v error -count_packets -select_streams ") +
                                 kind + " -show_entries stream=nb_read_packets -of csv=p=0 \"" +
                                 path + "\"");
  // Text that does not start with a number, such as an error message, gives 0 and so fails the
  // callers' comparison with the unit count.
  return std::strtol(out.c_str(), nullptr, 10);
}

// Times come in the order the packets are stored, which is decode order; with B pictures they do
// not rise steadily.
std::vector<double> PacketTimes(const std::string& path, const char* kind) {
  std::string out;
  RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                 " -show_entries packet=pts_time -of csv=p=0 \"" + path + "\"",
             &out);
  std::vector<double> times;
  for (const auto& f : SplitLines(out)) times.push_back(std::strtod(f[0].c_str(), nullptr));
  return times;
}

// Copies the packets without decoding and joins them with nothing in between, so the result can be
// compared with Concatenated. The kind is part of the output name, which keeps audio and video of
// one file apart.
std::vector<uint8_t> Extract(const std::string& path, const char* kind) {
  const std::string out = path + "." + kind + ".data";
  RunCommand(std::string("ffmpeg -v error -y -i \"") + path + "\" -map 0:" + kind +
             " -c copy -f data \"" + out + "\"");
  return ReadFileBytes(out);
}

// What Extract should give back: the payloads of the units in order, without ADTS headers when the
// writer is expected to take them off.
std::vector<uint8_t> Concatenated(const UnitStream& s, bool stripAdts) {
  std::vector<uint8_t> all;
  for (size_t i = 0; i < s.Units.size(); ++i) {
    const std::vector<uint8_t> p = s.Payload(i, stripAdts);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The slice and SEI NALs of an Annex B stream, or of length-prefixed samples.
std::vector<std::vector<uint8_t>> PictureNals(const std::vector<uint8_t>& bytes, bool prefixed) {
  // Parameter sets and delimiters are left out because the writer removes repeated sets and adds
  // missing delimiters. What remains, types 1, 5 and 6, must be identical on both sides however
  // the NALs are framed.
  std::vector<std::vector<uint8_t>> nals;
  auto keep = [&](const uint8_t* d, uint32_t n) {
    const uint32_t type = n > 0 ? d[0] & 0x1F : 0;
    if (type == 1 || type == 5 || type == 6) nals.emplace_back(d, d + n);
  };
  if (!prefixed) {
    for (const H264Nal& n : SplitAnnexB(bytes.data(), static_cast<uint32_t>(bytes.size())))
      keep(n.Data, n.Length);
    return nals;
  }
  for (size_t o = 0; o + 4 <= bytes.size();) {
    const uint32_t n = (uint32_t{bytes[o]} << 24) | (uint32_t{bytes[o + 1]} << 16) |
                       (uint32_t{bytes[o + 2]} << 8) | bytes[o + 3];
    // A length that runs past the end stops the walk; the list is then short and the comparison
    // fails.
    if (o + 4 + n > bytes.size()) break;
    keep(bytes.data() + o + 4, n);
    o += 4 + n;
  }
  return nals;
}

// Both sides count from the first unit, as the input starts at 1 s and the file at 0. frame is the
// tolerance in seconds. A failed ASSERT leaves this function only, and the calling test goes on.
void ExpectTimes(const std::string& path, const char* kind, const UnitStream& s, double frame) {
  const std::vector<double> times = PacketTimes(path, kind);
  ASSERT_EQ(times.size(), s.Units.size()) << kind;
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_NEAR(times[i], s.Units[i].Time - s.Units[0].Time, frame) << kind << " packet " << i;
  }
}

// Asks once per process. mediainfo is optional: without it the tests drop its checks but still
// run.
bool HaveMediaInfo() {
  static const bool have = RunCommand("mediainfo --Version > /dev/null 2>&1") == 0;
  return have;
}

// mediainfo's reading of one stream kind ("General", "Video", "Audio").
std::string MediaInfo(const std::string& path, const std::string& kind, const std::string& fields) {
  // The single quotes keep the shell away from the percent signs and bars in the field list.
  std::string out;
  RunCommand("mediainfo --Inform='" + kind + ";" + fields + "' \"" + path + "\"", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Pairing {
  // Serves as the gtest parameter name and as the name of the saved file, so it must be unique and
  // made of letters, digits or underscores.
  const char* name;
  uint32_t mode;
  const char* video;  // m4v, m2v, h264, or null
  const char* audio;  // aac, mp3, mp2, pcm1, pcm2, or null
};

class Mp4Pairing : public ::testing::TestWithParam<Pairing> {};

// Writes one pairing and reads it back with each tool at hand. The ffmpeg tools are required; the
// other readers add checks where they are installed.
TEST_P(Mp4Pairing, ReadsBackCleanlyWholeAndInTime) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const Pairing& c = GetParam();
  Mp4Run run;
  run.Mode = c.mode;
  // Declared at test scope because run points to them until WriteMp4 is done.
  UnitStream video, audio;
  // A null name becomes an empty string, which matches none of the kinds below and leaves that
  // track out.
  const std::string v = c.video ? c.video : "";
  const std::string a = c.audio ? c.audio : "";
  if (v == "m4v") video = Mpeg4Video();
  if (v == "m2v") video = Mpeg2Video();
  if (v == "h264") video = H264Video("v4.h264", "slices=4");
  if (a == "aac") audio = AacAudio(48000, 2);
  if (a == "mp3") audio = Mp3Audio();
  if (a == "mp2") audio = Mp2Audio();
  if (a == "pcm1") audio = LpcmAudio(1);
  if (a == "pcm2") audio = LpcmAudio(2);
  if (!v.empty()) {
    // Two seconds at 25 a second should give 50 pictures. The check stops the test when ffmpeg
    // made nothing or the stream was cut wrongly, before empty results could agree with each
    // other.
    ASSERT_GT(video.Units.size(), 40u);
    run.Video = &video;
    run.VideoKind = v == "h264" ? kMuxVideoH264 : kMuxVideoMpeg;
    run.VideoInfo = Cif(400000);
  }
  if (!a.empty()) {
    ASSERT_GT(audio.Units.size(), 10u);
    run.Audio = &audio;
    // Layers II and III go in as the same kind; names that begin with pcm are LPCM.
    run.AudioKind = a == "aac" ? kMuxAudioAac : a.rfind("pcm", 0) == 0 ? kMuxAudioLpcm : kMuxAudioMpeg;
    run.AudioInfo = Audio(a == "pcm1" ? 1 : 2, 48000, a == "aac" ? 64000 : 192000);
  }
  const std::vector<uint8_t> file = WriteMp4(run);
  ASSERT_FALSE(file.empty());
  const Mp4BoxWalk walk(file);
  EXPECT_EQ(walk.Error, "");
  const std::string path = Save(file, std::string(c.name) + ".mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  if (run.Video) {
    EXPECT_EQ(CountPackets(path, "v"), static_cast<long>(video.Units.size()));
    if (v == "h264") {
      // H.264 samples have length prefixes instead of start codes and may have gained delimiters,
      // so the NALs are compared and not the bytes. The other formats must come back unchanged.
      EXPECT_EQ(PictureNals(Extract(path, "v"), true), PictureNals(video.Bytes, false));
    } else {
      EXPECT_EQ(Extract(path, "v"), Concatenated(video, false));
    }
    ExpectTimes(path, "v", video, 1.0 / 25);
  }
  if (HaveMediaInfo()) {
    // A second reader: the container, the video format and every frame of each track.
    EXPECT_EQ(MediaInfo(path, "General", "%Format%"), "MPEG-4");
    const std::string videoFormat = v == "h264" ? "AVC" : v == "m4v" ? "MPEG-4 Visual" : "MPEG Video";
    if (run.Video)
      EXPECT_EQ(MediaInfo(path, "Video", "%Format%|%FrameCount%"),
                videoFormat + "|" + std::to_string(video.Units.size()));
    const std::string audioFormat = a == "aac" ? "AAC" : a.rfind("pcm", 0) == 0 ? "PCM" : "MPEG Audio";
    if (run.Audio)
      EXPECT_EQ(MediaInfo(path, "Audio", "%Format%|%Channels%"),
                audioFormat + "|" + std::to_string(run.AudioInfo.Channels));
    // The frame count is asked for coded audio only, where one unit is one frame.
    if (run.Audio && a.rfind("pcm", 0) != 0)
      EXPECT_EQ(MediaInfo(path, "Audio", "%FrameCount%"), std::to_string(audio.Units.size()));
  }
  // Two more readers: GStreamer's demuxer runs every track to its end, mkvmerge names them.
  if (HaveGstLaunch()) EXPECT_EQ(GstDemuxProblems(path, "qtdemux", run.Video, run.Audio), "");
  if (HaveMkvmerge()) {
    // Looked up with at(), which throws for an unknown key: a new stream name in the pairings
    // needs an entry here.
    const std::map<std::string, std::string> codecs = {
        {"h264", "AVC/H.264/MPEG-4p10"}, {"m4v", "MPEG-4p2"}, {"m2v", "MPEG-1/2"},
        {"aac", "AAC"}, {"mp3", "MP3"}, {"pcm1", "PCM"}, {"pcm2", "PCM"},
        // Layer II keeps the "ms" sample entry with its format tag, which mkvmerge shows as is.
        {"mp2", "0x6d730050 \"ms?P\""}};
    std::string want = "container: QuickTime/MP4";
    // Numbers follow the track order, video first; with audio alone, audio gets 0.
    int id = 0;
    if (run.Video) want += "\nTrack ID " + std::to_string(id++) + ": video (" + codecs.at(v) + ")";
    if (run.Audio) want += "\nTrack ID " + std::to_string(id++) + ": audio (" + codecs.at(a) + ")";
    EXPECT_EQ(MkvmergeIdentify(path), want);
  }
  if (run.Audio) {
    EXPECT_EQ(CountPackets(path, "a"), static_cast<long>(audio.Units.size()));
    EXPECT_EQ(Extract(path, "a"), Concatenated(audio, a == "aac"));
    // One unit's duration serves as the tolerance: 1024 / 48000, about 21 ms, for AAC and 40 ms
    // for mono LPCM. The count check above makes sure that a second unit exists.
    const double frame = audio.Units[1].Time - audio.Units[0].Time;
    ExpectTimes(path, "a", audio, frame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, Mp4Pairing,
    ::testing::Values(Pairing{"H264Aac", kMuxModeMp4, "h264", "aac"},
                      Pairing{"Mpeg4Mp3", kMuxModeMp4, "m4v", "mp3"},
                      Pairing{"Mpeg4Aac", kMuxModeMp4, "m4v", "aac"},
                      Pairing{"Mpeg2Mp2", kMuxModeMp4, "m2v", "mp2"},
                      Pairing{"LpcmMono", kMuxModeMp4, nullptr, "pcm1"},
                      Pairing{"LpcmStereo", kMuxModeMp4, "m4v", "pcm2"},
                      Pairing{"PspMpeg4Aac", kMuxModeMp4Psp, "m4v", "aac"},
                      Pairing{"PspH264Aac", kMuxModeMp4Psp, "h264", "aac"}),
    [](const ::testing::TestParamInfo<Pairing>& info) { return std::string(info.param.name); });

// NAL type counts of length-prefixed samples.
std::map<uint32_t, int> NalTypes(const std::vector<uint8_t>& bytes) {
  // Looking up a type that never occurred adds it with 0, so callers can ask for absent types,
  // though not through a const map.
  std::map<uint32_t, int> types;
  for (size_t o = 0; o + 4 < bytes.size();) {
    const uint32_t n = (uint32_t{bytes[o]} << 24) | (uint32_t{bytes[o + 1]} << 16) |
                       (uint32_t{bytes[o + 2]} << 8) | bytes[o + 3];
    ++types[bytes[o + 4] & 0x1Fu];
    o += 4 + n;
  }
  return types;
}

std::string Probe(const std::string& path, const std::string& entries) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries " + entries + " -of csv=p=0 \"" + path + "\"", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Inserts bytes at offset into a stream, moving the units behind it.
void InsertInto(UnitStream& s, size_t unit, uint32_t at, const std::vector<uint8_t>& bytes) {
  // at counts from the start of the unit, and passing the unit's length appends. Units must be
  // listed in stream order, since all those after this one are moved by the inserted size.
  const uint32_t offset = s.Units[unit].Offset + at;
  s.Bytes.insert(s.Bytes.begin() + offset, bytes.begin(), bytes.end());
  s.Units[unit].Length += static_cast<uint32_t>(bytes.size());
  for (size_t k = unit + 1; k < s.Units.size(); ++k) s.Units[k].Offset += static_cast<uint32_t>(bytes.size());
}

// Returns the number of bytes in front of the picture's start code, relative to the unit. For the
// first unit that is the length of the decoder set-up. Without a picture it returns the whole
// length.
uint32_t VopOffset(const UnitStream& s, size_t unit) {
  const TestUnit& u = s.Units[unit];
  for (uint32_t i = 0; i + 4 <= u.Length; ++i) {
    const uint8_t* d = s.Bytes.data() + u.Offset + i;
    if (d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xB6) return i;
  }
  return u.Length;
}

// Keeps a pointer to video, so the stream must live until WriteMp4 returns. Mode, audio and size
// limit stay at their defaults for the caller to change.
Mp4Run VideoRun(const UnitStream& video, uint32_t kind) {
  Mp4Run run;
  run.Video = &video;
  run.VideoKind = kind;
  run.VideoInfo = Cif(400000);
  return run;
}

// The outermost descriptor holds 23 bytes besides the set-up: 3 + 2 + 13 + 2 + 3. With 104 bytes
// it reaches 127, the most that one length byte can hold; from 105 on two are needed.
TEST(Mp4WriterFaults, SetUpOfMoreThan104BytesKeepsItsDescriptorLengths) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  UnitStream video = Mpeg4Video();
  const uint32_t headers = VopOffset(video, 0);
  // Leaves room for more than the four bytes of the user data start code, which the resize below
  // would otherwise cut. With headers of 50 bytes, for example, the user data takes 70. The fill
  // has no zeros and so forms no start code.
  ASSERT_LT(headers, 116u);
  // User data in front of the first picture brings the set-up to 120 bytes.
  std::vector<uint8_t> userData = {0, 0, 1, 0xB2};
  userData.resize(120 - headers, 0x55);
  InsertInto(video, 0, headers, userData);
  ASSERT_EQ(VopOffset(video, 0), 120u);
  const UnitStream audio = AacAudio(48000, 2);
  Mp4Run run = VideoRun(video, kMuxVideoMpeg);
  run.Audio = &audio;
  run.AudioKind = kMuxAudioAac;
  run.AudioInfo = Audio(2, 48000, 64000);
  const std::string path = Save(WriteMp4(run), "setup120.mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  // ffprobe reports the set-up it found: all 120 bytes for the video, and the two-byte
  // configuration for AAC at 48 kHz.
  EXPECT_EQ(Probe(path, "stream=codec_name,extradata_size"), "mpeg4,120\naac,2");
  EXPECT_EQ(Extract(path, "v"), Concatenated(video, false));
}

TEST(Mp4WriterFaults, APictureOfThreeMegabytesIsWrittenWhole) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  UnitStream video = Mpeg4Video();
  // Appends 3,145,728 bytes to the sixth picture. They contain no start code, so they stay part of
  // that picture.
  InsertInto(video, 5, video.Units[5].Length, std::vector<uint8_t>(3 << 20, 0x5A));
  const std::vector<uint8_t> file = WriteMp4(VideoRun(video, kMuxVideoMpeg));
  const std::string path = Save(file, "big.mp4");
  EXPECT_EQ(CountPackets(path, "v"), static_cast<long>(video.Units.size()));
  EXPECT_EQ(Extract(path, "v"), Concatenated(video, false));
  const Mp4BoxWalk walk(file);
  const std::vector<Mp4Box> stsz = walk.Find("moov/trak/mdia/minf/stbl/stsz");
  ASSERT_EQ(stsz.size(), 1u);
  // The size table starts 20 bytes into the box with four bytes a sample, so the entry of unit 5
  // is at 40.
  EXPECT_EQ(walk.U32(stsz[0].Offset + 20 + 4 * 5), video.Units[5].Length);
}

TEST(Mp4WriterFaults, AacBelow8000HzKeepsItsRate) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream audio = AacAudio(7350, 1);
  ASSERT_GT(audio.Units.size(), 10u);
  Mp4Run run;
  run.Audio = &audio;
  run.AudioKind = kMuxAudioAac;
  run.AudioInfo = Audio(1, 7350, 32000);
  const std::string path = Save(WriteMp4(run), "aac7350.mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  EXPECT_EQ(Probe(path, "stream=sample_rate,channels"), "7350,1");
  EXPECT_EQ(CountPackets(path, "a"), static_cast<long>(audio.Units.size()));
  EXPECT_EQ(Extract(path, "a"), Concatenated(audio, true));
}

TEST(Mp4WriterFaults, H264RepeatedHeadersAndDelimitersStayOutOfTheSamples) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  // Asks x264 for parameter sets in front of every key picture and a delimiter in front of each
  // picture, so the writer meets both repeatedly.
  const UnitStream video = H264Video("vr.h264", "slices=4:repeat-headers=1:aud=1");
  ASSERT_GT(video.Units.size(), 40u);
  const std::string path = Save(WriteMp4(VideoRun(video, kMuxVideoH264)), "h264rep.mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  EXPECT_EQ(CountPackets(path, "v"), static_cast<long>(video.Units.size()));
  const std::vector<uint8_t> samples = Extract(path, "v");
  std::map<uint32_t, int> types = NalTypes(samples);
  EXPECT_EQ(types[7], 0);
  EXPECT_EQ(types[8], 0);
  EXPECT_EQ(types[9], static_cast<int>(video.Units.size()));  // the input's, none added
  // Four slices a picture, IDR or not: 50 pictures make 200. Fewer would mean lost slices, or an
  // input that was not cut into four.
  EXPECT_EQ(types[5] + types[1], 4 * static_cast<int>(video.Units.size()));
  EXPECT_EQ(PictureNals(samples, true), PictureNals(video.Bytes, false));
  ExpectTimes(path, "v", video, 1.0 / 25);
}

// The same H.264 stream fed one NAL unit per sample: the picture's time on its first NAL only,
// or on each of its NALs. Either way one sample per picture, the same as whole access units.
TEST(Mp4WriterFaults, H264OneNalPerUnitMakesOneSamplePerPicture) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream pictures = H264Video("v4.h264", "slices=4");
  ASSERT_GT(pictures.Units.size(), 40u);
  const std::vector<uint8_t> whole = WriteMp4(VideoRun(pictures, kMuxVideoH264));
  ASSERT_FALSE(whole.empty());
  for (const bool everyNal : {false, true}) {
    SCOPED_TRACE(everyNal ? "time on every NAL" : "time on the first NAL");
    UnitStream nals;
    // The same bytes are used with finer units, so offsets into the original stream stay valid.
    nals.Bytes = pictures.Bytes;
    for (const TestUnit& u : pictures.Units) {
      const uint8_t* base = pictures.Bytes.data();
      bool first = true;
      for (const H264Nal& n : SplitAnnexB(base + u.Offset, u.Length)) {
        // Each unit is one NAL with its 3-byte start code (4 bytes when the stream has them).
        uint32_t at = static_cast<uint32_t>(n.Data - base) - 3;
        // Data points behind the start code. With 00 00 00 01 at 100 to 103, Data is at 104, at
        // begins as 101 and steps back to 100. The first condition keeps it from taking a byte of
        // the previous picture.
        if (at > u.Offset && base[at - 1] == 0) --at;
        const uint32_t end = static_cast<uint32_t>(n.Data - base) + n.Length;
        // A unit without a time continues the picture; the splitter's untimed convention.
        nals.Units.push_back({at, end - at, (first || everyNal) ? u.Time : -1.0, 0, 0});
        first = false;
      }
    }
    Mp4Run run = VideoRun(nals, kMuxVideoH264);
    const std::vector<uint8_t> file = WriteMp4(run);
    const std::string path = Save(file, everyNal ? "h264nal_each.mp4" : "h264nal_first.mp4");
    EXPECT_EQ(DecodeWarnings(path), "");
    EXPECT_EQ(CountPackets(path, "v"), static_cast<long>(pictures.Units.size()));
    EXPECT_EQ(PictureNals(Extract(path, "v"), true), PictureNals(pictures.Bytes, false));
    // Equality of the whole file is possible because the creation time comes from the tests' fixed
    // clock and the samples do not depend on how the input was divided.
    EXPECT_TRUE(file == whole) << "the same file as from whole access units";
  }
}

// MPEG-2 with B pictures: stored in decode order, shown in their own order through ctts, so that
// ffmpeg meets no time running backwards and every picture is shown at its time.
TEST(Mp4WriterFaults, BPicturesGetCompositionOffsets) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  UnitStream video;
  video.Bytes = ReadFileBytes(
      Made("vb.m2v", std::string(kPicture) + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video"));
  // CutPictures assumes that there are no B pictures, so the units and their display times come
  // from this cutter instead.
  video.Units = CutVideoUnits(video.Bytes, 25, 1.0);
  ASSERT_EQ(video.Units.size(), 50u);
  const UnitStream audio = Mp2Audio();
  for (const uint32_t mode : {kMuxModeMp4, kMuxModeMp4Psp}) {
    SCOPED_TRACE(mode);
    Mp4Run run = VideoRun(video, kMuxVideoMpeg);
    run.Mode = mode;
    // The audio kind is left at the default of Mp4Run, MPEG audio, which is right for Layer II.
    run.Audio = &audio;
    run.AudioInfo = Audio(2, 48000, 192000);
    const std::vector<uint8_t> file = WriteMp4(run);
    const std::string path = Save(file, mode == kMuxModeMp4 ? "bpictures.mp4" : "bpictures_psp.mp4");
    EXPECT_EQ(DecodeWarnings(path), "");
    EXPECT_EQ(Extract(path, "v"), Concatenated(video, false));
    const std::vector<double> times = PacketTimes(path, "v");
    ASSERT_EQ(times.size(), video.Units.size());
    // The PSP form's edit list starts the presentation at the first picture shown.
    const double first = mode == kMuxModeMp4Psp ? 0.0 : times[0];
    // Half a picture's duration, 20 ms, is close enough to tell neighbouring pictures apart, so
    // two shown in the wrong order would fail.
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_NEAR(times[i] - first, video.Units[i].Time - video.Units[0].Time, 0.5 / 25) << i;
    const Mp4BoxWalk walk(file);
    ASSERT_EQ(walk.Find("moov/trak/mdia/minf/stbl/ctts").size(), 1u) << "video only";
  }
  // Without B pictures there is nothing to reorder: no ctts.
  const UnitStream plain = Mpeg2Video();
  const Mp4BoxWalk walk(WriteMp4(VideoRun(plain, kMuxVideoMpeg)));
  EXPECT_TRUE(walk.Find("moov/trak/mdia/minf/stbl/ctts").empty());
}

// MPEG-2 Layer III (24 kHz) has 576 samples a frame: the sample deltas and times follow.
TEST(Mp4WriterFaults, Mpeg2LayerIIIFramesLast576Samples) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  // Without the Xing frame and the ID3 tag the file holds sound frames only, so the probed units
  // are exactly the frames to be written.
  const UnitStream audio = ProbedAudio(
      Made("a24k.mp3", "-f lavfi -i sine=frequency=440:sample_rate=24000:duration=2 -c:a libmp3lame "
                       "-b:a 64k -write_xing 0 -id3v2_version 0 -f mp3"),
      1.0);
  ASSERT_GT(audio.Units.size(), 50u);
  Mp4Run run;
  run.Audio = &audio;
  run.AudioInfo = Audio(1, 24000, 64000);
  const std::vector<uint8_t> file = WriteMp4(run);
  const std::string path = Save(file, "mp3_24k.mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  const Mp4BoxWalk walk(file);
  const std::vector<Mp4Box> stts = walk.Find("moov/trak/mdia/minf/stbl/stts");
  ASSERT_EQ(stts.size(), 1u);
  // One entry covers all frames: the entry count at 12, the number of samples at 16 and their
  // common duration at 20.
  EXPECT_EQ(walk.U32(stts[0].Offset + 12), 1u);
  EXPECT_EQ(walk.U32(stts[0].Offset + 16), audio.Units.size());
  EXPECT_EQ(walk.U32(stts[0].Offset + 20), 576u);
  // 576 / 24000 is 0.024 s, the length of one frame.
  ExpectTimes(path, "a", audio, 0.024);
}

// At the size limit the file ends before the next sequence header (MPEG-2 repeats it every 12
// pictures) and the recording ends with it; audio alone ends at the next frame.
TEST(Mp4WriterSizeLimit, EndsTheFileAndTheRecording) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg missing";
  const UnitStream video = Mpeg2Video();
  const UnitStream audio = Mp2Audio();
  ASSERT_EQ(video.Units.size(), 50u);
  Mp4Run run = VideoRun(video, kMuxVideoMpeg);
  run.Audio = &audio;
  run.AudioInfo = Audio(2, 48000, 192000);
  const std::vector<uint8_t> whole = WriteMp4(run);
  ASSERT_FALSE(whole.empty());
  // A third of the full size makes the limit fall well inside the recording, so that pictures
  // remain both before and after it.
  run.MaxSize = static_cast<int64_t>(whole.size() / 3);
  const std::vector<uint8_t> file = WriteMp4(run);
  ASSERT_FALSE(file.empty());
  const std::string path = Save(file, "limit.mp4");
  EXPECT_EQ(DecodeWarnings(path), "");
  const long pictures = CountPackets(path, "v");
  EXPECT_GT(pictures, 0);
  EXPECT_LT(pictures, 50);
  // The limit is usually passed in the middle of a group, and writing goes on up to the next one.
  // With sequence headers at pictures 0, 12, 24 and so on, the count is a multiple of 12.
  EXPECT_EQ(pictures % 12, 0) << "the file ends in front of an I picture with its sequence header";
  UnitStream head = video;
  // Only the unit list is shortened; Concatenated goes by the units, so the bytes behind them do
  // not matter.
  head.Units.resize(static_cast<size_t>(pictures));
  EXPECT_EQ(Extract(path, "v"), Concatenated(head, false));
  // The moov follows the last sample written at or past the limit.
  const Mp4BoxWalk walk(file);
  EXPECT_EQ(walk.Error, "");
  const std::vector<Mp4Box> mdat = walk.Find("mdat");
  ASSERT_EQ(mdat.size(), 1u);
  EXPECT_GE(mdat[0].Offset + mdat[0].Size, static_cast<uint64_t>(run.MaxSize));

  Mp4Run alone;
  alone.Audio = &audio;
  alone.AudioInfo = Audio(2, 48000, 192000);
  alone.MaxSize = 10000;
  const std::string audioPath = Save(WriteMp4(alone), "limit_audio.mp4");
  EXPECT_EQ(DecodeWarnings(audioPath), "");
  // 10000 bytes of 576-byte frames after the 36-byte header: the frame that crosses is the last.
  EXPECT_EQ(CountPackets(audioPath, "a"), (10000 - 36 + 575) / 576);
}

}  // namespace
