// Program streams of ffmpeg-made elementary streams, multiplexed in every program-stream form,
// framed and in unframed 1000-byte chunks, checked byte by byte here and read back by ffprobe
// and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/pstd_checker.h"

namespace {

// The values index the name table in CaseName, so the order matters there.
enum class Audio { kMp2, kAc3, kLpcm };

// One combination of program-stream form, video type, audio type and way of feeding the engine.
struct PeerCase {
  uint32_t Mode;
  bool Mpeg2Video;
  Audio AudioKind;
  uint32_t ChunkBytes;  // 0: framed
};

// Builds the readable part of the test name: mode 3 with MPEG-2 video, AC-3 and 1000-byte chunks
// gives "SvcdMpeg2Ac3Chunks".
std::string CaseName(const testing::TestParamInfo<PeerCase>& info) {
  // Indexed by the mode number. The empty entries for 5 and 6 only keep "Hd" at index 7, and
  // AllCases uses neither number.
  static const char* modes[] = {"TimeShift", "Generic", "VideoCd", "Svcd", "Dvd", "", "", "Hd"};
  static const char* audio[] = {"Mp2", "Ac3", "Lpcm"};
  const PeerCase& c = info.param;
  return std::string(modes[c.Mode]) + (c.Mpeg2Video ? "Mpeg2" : "Mpeg1") +
         audio[static_cast<int>(c.AudioKind)] + (c.ChunkBytes ? "Chunks" : "Framed");
}

// Turns the key=value fields of one ffprobe line into a map. Fields without an equals sign are
// left out.
std::map<std::string, std::string> Fields(const std::vector<std::string>& line) {
  std::map<std::string, std::string> kv;
  for (const std::string& f : line) {
    const size_t eq = f.find('=');
    // The cut is at the first equals sign, so a value may contain further ones.
    if (eq != std::string::npos) kv[f.substr(0, eq)] = f.substr(eq + 1);
  }
  return kv;
}

// Seconds after the origin in 90 kHz ticks, rounded towards zero: 1.5 s with an origin of 1.0 s
// gives 45000. Callers allow one tick of difference because the double may fall just below a whole
// tick.
int64_t Ticks(double time, double origin) {
  return static_cast<int64_t>(std::trunc((time - origin) * 90000.0));
}

class ProgramStreamPeer : public testing::TestWithParam<PeerCase> {};

// Feeds one case through the engine, then checks the result in stages: pack layout, decoder
// buffers, payloads, private audio headers, time stamps, and finally what ffprobe and ffmpeg make
// of the file.
TEST_P(ProgramStreamPeer, MultiplexesAndReadsBack) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const PeerCase& c = GetParam();
  const std::string videoPath =
      PeerStreamPath(c.Mpeg2Video ? PeerStream::kMpeg2Video : PeerStream::kMpeg1Video);
  const PeerStream audioStream = c.AudioKind == Audio::kMp2   ? PeerStream::kMp2Audio
                                 : c.AudioKind == Audio::kAc3 ? PeerStream::kAc3Audio
                                                              : PeerStream::kLpcmAudio;
  const std::string audioPath = PeerStreamPath(audioStream);
  ASSERT_FALSE(videoPath.empty() || audioPath.empty());
  const std::vector<uint8_t> video = ReadFileBytes(videoPath);
  const std::vector<uint8_t> audio = ReadFileBytes(audioPath);
  const double start = 1.0;
  const std::vector<TestUnit> videoUnits = CutVideoUnits(video, 25.0, start);
  // 192000 is the byte rate of 48 kHz stereo with 16-bit samples. Framed PCM is cut into units of
  // 1920 bytes, which is 10 ms each.
  const std::vector<TestUnit> audioUnits = c.AudioKind == Audio::kLpcm
                                               // chunks of PCM are timed at their first byte
                                               ? CutLpcmUnits(audio, c.ChunkBytes ? c.ChunkBytes : 1920,
                                                              192000, start)
                                               : ProbeAudioUnits(audioPath, start);
  ASSERT_EQ(videoUnits.size(), 50u);
  ASSERT_GT(audioUnits.size(), 50u);

  MemoryBlockSink sink;
  MemoryHost host;
  // The host must be told how the queues are filled: a chunk size of 0 means that each entry is a
  // whole unit. Index 0 is audio and 1 is video, as in the queues.
  host.framed[0] = host.framed[1] = c.ChunkBytes == 0;
  QueueUnits(host.queues[1], video, videoUnits, c.ChunkBytes);
  QueueUnits(host.queues[0], audio, audioUnits, c.ChunkBytes);
  MuxAudioInfo audioInfo{};
  // 1 is the wave format tag of PCM. MP2 and AC-3 both pass 0x50 here and are told apart by
  // AudioKind below.
  audioInfo.FormatTag = c.AudioKind == Audio::kLpcm ? 1 : 0x50;
  audioInfo.Channels = 2;
  audioInfo.SamplesPerSec = 48000;
  audioInfo.BitsPerSample = 16;
  MuxEngineParams params{};
  params.HasAudio = params.HasVideo = 1;
  params.Mode = c.Mode;
  params.Sink = &sink;
  params.AudioKind = c.AudioKind == Audio::kMp2   ? kMuxAudioMpeg
                     : c.AudioKind == Audio::kAc3 ? kMuxAudioAc3
                                                  : kMuxAudioLpcm;
  params.AudioFormat = &audioInfo;
  params.VideoKind = kMuxVideoMpeg;
  MuxEngine engine;
  ASSERT_EQ(RunMuxWorkerLoop(engine, params, host), MuxWorkerResult::kCompleted);
  ASSERT_EQ(sink.files.size(), 1u);
  const std::vector<uint8_t>& out = sink.files[0];
  // Read after the run; the time checks below count from it.
  const double origin = engine.TimeOrigin();

  // Layout: every pack exactly one pack size, the clock strictly rising.
  ProgramStreamReader r(out);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  // The VideoCD and SVCD forms use packs of 2324 bytes, the other forms 2048.
  const uint64_t packSize = c.Mode == kMuxModeVideoCd || c.Mode == kMuxModeSvcd ? 2324 : 2048;
  ASSERT_EQ(out.size() % packSize, 0u);
  for (size_t i = 0; i < r.Packs.size(); ++i) {
    ASSERT_EQ(r.Packs[i].Size, packSize) << i;
    if (i > 0) {
      ASSERT_GT(r.Packs[i].Scr, r.Packs[i - 1].Scr) << i;
    }
  }
  // Only the time-shift form ends without a program end code.
  EXPECT_EQ(r.EndCode, c.Mode != kMuxModeTimeShift);
  EXPECT_TRUE(r.NavPacks.empty());

  // The system target decoder's buffers neither overflow nor run dry; not in the VideoCD form
  // with what a VideoCD cannot carry: MPEG-2 video with a 224 KB VBV in its 46 KB buffer, or
  // LPCM, whose 192,000 bytes per second alone exceed the disc's mux rate.
  const bool fitsTheForm = c.Mode != kMuxModeVideoCd || (!c.Mpeg2Video && c.AudioKind != Audio::kLpcm);
  std::string buffers;
  // The check runs in all cases, but its result counts only where the form can carry the streams.
  const bool hold = BuffersHold(CheckProgramStreamBuffers(out), &buffers);
  if (fitsTheForm) {
    EXPECT_TRUE(hold) << buffers;
  }

  // The payloads are the input streams, the video closed by its sequence end code.
  std::vector<uint8_t> wantVideo = video;
  // The code is added to the expected bytes only if the encoder did not already end the stream
  // with one.
  if (wantVideo.size() < 4 || wantVideo[wantVideo.size() - 1] != 0xB7) {
    const uint8_t end[] = {0, 0, 1, 0xB7};
    wantVideo.insert(wantVideo.end(), end, end + 4);
  }
  std::vector<uint8_t> gotVideo = r.Video;
  // Just one extra byte is accepted, and only if it is zero; anything else fails the comparison
  // below.
  if (c.Mode == kMuxModeVideoCd && gotVideo.size() == wantVideo.size() + 1 && gotVideo.back() == 0)
    gotVideo.pop_back();  // VideoCD evens out the last video packet
  EXPECT_TRUE(gotVideo == wantVideo) << gotVideo.size() << " vs " << wantVideo.size();
  EXPECT_TRUE(r.Audio == audio) << r.Audio.size() << " vs " << audio.size();

  // Time stamps: each packet's PTS is the time of a unit that begins in it (the first one for
  // framed input) less the origin; an anchor picture's DTS is the previous anchor's time.
  std::vector<double> decode(videoUnits.size());
  // The first anchor has none before it, so its decode time is set one picture period before the
  // start of its group. A first picture at 1.0 s with temporal reference 0 decodes at 0.96 s.
  double anchor = videoUnits[0].Time - (videoUnits[0].TemporalReference + 1) / 25.0;
  for (size_t k = 0; k < videoUnits.size(); ++k) {
    if (videoUnits[k].PictureType == 3) {
      decode[k] = videoUnits[k].Time;
    } else {
      decode[k] = anchor;
      anchor = videoUnits[k].Time;
    }
  }
  // The private headers of LPCM and AC-3 packets count the frames that begin in the packet and
  // point at the first (the pointer counts from the byte after it).
  for (const PesRecord& p : r.Pes) {
    // 0xBD is private stream 1, which carries LPCM and AC-3; MP2 has a stream id of its own and is
    // passed over.
    if (p.StreamId != 0xBD) continue;
    if (c.AudioKind == Audio::kLpcm) {
      // Bytes from the start of the payload to the next 320-byte LPCM frame, 0 if one starts right
      // there. At stream offset 1000, 40 bytes into a frame, this is 280.
      const uint32_t g = static_cast<uint32_t>((320 - p.StreamOffset % 320) % 320);
      // Three more LPCM header bytes lie between the pointer and the payload, so 4 is added where
      // AC-3 adds 1.
      EXPECT_EQ(p.PrivatePointer, g + 4) << p.StreamOffset;
      if (p.StreamOffset + p.PayloadLength < audio.size()) {
        EXPECT_EQ(p.PayloadLength % 8, 0u) << p.StreamOffset;  // full packets: whole samples
      }
      // Counts the frame starts in the payload. With 2000 bytes and a first start at 280 it gives
      // 2039 / 320 = 6, for the starts at 280, 600, 920, 1240, 1560 and 1880. Adding 320 before
      // dividing gives 0 when the payload ends before the next start.
      EXPECT_EQ(p.PrivateFrames, (p.PayloadLength - 1 - g + 320) / 320) << p.StreamOffset;
    } else {
      uint32_t frames = 0, first = 0;
      for (const TestUnit& u : audioUnits) {
        // A frame belongs to the packet that holds its first byte, even if the rest of it runs on
        // into the next packet.
        if (u.Offset < p.StreamOffset || u.Offset >= p.StreamOffset + p.PayloadLength) continue;
        if (frames++ == 0) first = static_cast<uint32_t>(u.Offset - p.StreamOffset);
      }
      EXPECT_EQ(p.PrivateFrames, frames) << p.StreamOffset;
      // When no frame begins in the packet there is nothing to point at, so the pointer is not
      // checked.
      if (frames > 0) {
        EXPECT_EQ(p.PrivatePointer, first + 1) << p.StreamOffset;
      }
    }
  }

  size_t videoStamps = 0, audioStamps = 0;
  for (const PesRecord& p : r.Pes) {
    const bool isVideo = p.StreamId == 0xE0;
    const std::vector<TestUnit>& units = isVideo ? videoUnits : audioUnits;
    bool unitStarts = false;
    for (const TestUnit& u : units)
      unitStarts |= u.Offset >= p.StreamOffset && u.Offset < p.StreamOffset + p.PayloadLength;
    // Framed input: every packet in which a unit begins carries a time stamp.
    if (c.ChunkBytes == 0 && c.AudioKind != Audio::kLpcm) {
      // LPCM is left out because its stamps follow the 320-byte frames, not the units that were
      // queued.
      EXPECT_EQ(p.HasPts, unitStarts) << (isVideo ? "video" : "audio") << " at " << p.StreamOffset;
    }
    if (!p.HasPts) continue;
    if (!isVideo && c.AudioKind == Audio::kLpcm) {
      // The stamp belongs to the first frame that begins in the packet, so the offset is rounded
      // up to a multiple of 320: 1000 becomes 1280, which is 1280 / 192000 s after the start.
      const uint64_t frameStart = (p.StreamOffset + 319) / 320 * 320;
      EXPECT_LE(std::llabs(static_cast<int64_t>(p.Pts) - Ticks(start + frameStart / 192000.0, origin)), 1);
      ++audioStamps;
      continue;
    }
    bool matched = false;
    // Looks for a unit that begins in this packet and has the packet's time. With chunked input a
    // later unit in the packet may match too.
    for (size_t k = 0; k < units.size() && !matched; ++k) {
      const TestUnit& u = units[k];
      if (u.Offset < p.StreamOffset || u.Offset >= p.StreamOffset + p.PayloadLength) continue;
      if (std::llabs(static_cast<int64_t>(p.Pts) - Ticks(u.Time, origin)) <= 1) {
        matched = true;
        if (isVideo) {
          // A B picture's decode time equals its display time, so it carries no DTS; the other
          // pictures must have one.
          EXPECT_EQ(p.HasDts, u.PictureType != 3);
          if (p.HasDts) {
            EXPECT_LE(std::llabs(static_cast<int64_t>(p.Dts) - Ticks(decode[k], origin)), 1) << k;
          }
        }
      } else if (c.ChunkBytes == 0) {
        break;  // framed: only the first unit in the packet may give the time
      }
    }
    EXPECT_TRUE(matched) << (isVideo ? "video" : "audio") << " PTS " << p.Pts << " at "
                         << p.StreamOffset;
    ++(isVideo ? videoStamps : audioStamps);
  }
  // The loop above passes over packets without a stamp, so these minimums keep the test from
  // passing when hardly any were written.
  EXPECT_GE(videoStamps, 10u);
  EXPECT_GE(audioStamps, 10u);

  // The peers read the same stream back.
  const std::string dir = MakeTempDirectory("ps");
  ASSERT_FALSE(dir.empty());
  const std::string psPath = dir + "/out.mpg";
  ASSERT_TRUE(WriteFileBytes(psPath, out));
  std::string text;
  // p=0 drops the section name, leaving lines of key=value pairs divided by bars, which SplitLines
  // and Fields take apart.
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,"
                       "r_frame_rate,display_aspect_ratio,sample_rate,channels -of compact=p=0 \"" +
                       psPath + "\"", &text), 0);
  bool sawVideo = false, sawAudio = false;
  for (const auto& line : SplitLines(text, '|')) {
    std::map<std::string, std::string> s = Fields(line);
    // A key that ffprobe did not print reads as an empty string, so a missing field fails its
    // comparison below.
    if (s["codec_type"] == "video") {
      sawVideo = true;
      EXPECT_EQ(s["codec_name"], c.Mpeg2Video ? "mpeg2video" : "mpeg1video");
      EXPECT_EQ(s["width"], c.Mpeg2Video ? "720" : "352");
      EXPECT_EQ(s["height"], c.Mpeg2Video ? "576" : "288");
      EXPECT_EQ(s["r_frame_rate"], "25/1");
      // Only the MPEG-2 recipe sets an aspect ratio of 16:9, so only that stream is checked for
      // it.
      if (c.Mpeg2Video) {
        EXPECT_EQ(s["display_aspect_ratio"], "16:9");
      }
    } else if (s["codec_type"] == "audio") {
      sawAudio = true;
      EXPECT_EQ(s["codec_name"], c.AudioKind == Audio::kMp2   ? "mp2"
                                 : c.AudioKind == Audio::kAc3 ? "ac3"
                                                              : "pcm_dvd");
      EXPECT_EQ(s["sample_rate"], "48000");
      EXPECT_EQ(s["channels"], "2");
    }
  }
  EXPECT_TRUE(sawVideo && sawAudio) << text;

  const std::string videoOut = dir + "/video.es", audioOut = dir + "/audio.es";
  // The stream is copied without decoding, so the extracted bytes can be compared directly with
  // the input.
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -i \"" + psPath + "\" -map 0:v:0 -c copy -f " +
                       (c.Mpeg2Video ? "mpeg2video" : "mpeg1video") + " \"" + videoOut + "\""), 0);
  std::vector<uint8_t> extracted = ReadFileBytes(videoOut);
  // The even-length byte of the VideoCD form comes through the copy as well and is taken off
  // before the comparison.
  if (c.Mode == kMuxModeVideoCd && extracted.size() == wantVideo.size() + 1) extracted.pop_back();
  EXPECT_TRUE(extracted == wantVideo) << extracted.size() << " vs " << wantVideo.size();
  // LPCM cannot be copied out as raw samples, so it is decoded to big-endian 16-bit PCM, the byte
  // order of the input file.
  const std::string audioArgs = c.AudioKind == Audio::kMp2   ? "-c copy -f mp2"
                                : c.AudioKind == Audio::kAc3 ? "-c copy -f ac3"
                                                             : "-c:a pcm_s16be -f s16be";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -i \"" + psPath + "\" -map 0:a:0 " + audioArgs + " \"" +
                       audioOut + "\""), 0);
  EXPECT_TRUE(ReadFileBytes(audioOut) == audio) << ReadFileBytes(audioOut).size();
  RunCommand("rm -rf \"" + dir + "\"");
}

// Six modes, two video types, three audio types and two ways of feeding give 72 cases.
std::vector<PeerCase> AllCases() {
  std::vector<PeerCase> cases;
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 7u})
    for (bool mpeg2 : {false, true})
      for (Audio a : {Audio::kMp2, Audio::kAc3, Audio::kLpcm})
        for (uint32_t chunk : {0u, 1000u}) cases.push_back({mode, mpeg2, a, chunk});
  return cases;
}

// CaseName supplies the suffix of each test. Its results must differ between cases, so a new field
// in PeerCase that AllCases varies has to show up in the name.
INSTANTIATE_TEST_SUITE_P(AllForms, ProgramStreamPeer, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
