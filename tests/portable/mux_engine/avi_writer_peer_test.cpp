// AVI files of each pairing read back by ffmpeg/ffprobe: clean decode, every packet, the streams
// copied out bit for bit, times within a frame; and their RIFF structure and OpenDML indexes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "tests/portable/mux_engine/avi_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/riff_walker.h"
#include "tests/portable/mux_engine/second_readers.h"

namespace {

// The units' clock begins at 1 s while the tests expect file times from 0, so an offset left in by
// the writer would show.
constexpr double kStart = 1.0;

// mpeg4 and lpcm choose how the streams are cut into units and what the read-back is compared
// with; audioKind and info are what the engine is told about the audio. The name is also the
// file's base name and a key of the tests' maps of expected values, so a new row needs entries
// there.
struct Pairing {
  const char* name;
  std::string videoPath;  // empty: audio only
  bool mpeg4;
  std::string audioPath;
  uint32_t audioKind;
  MuxAudioInfo info;
  bool lpcm;
};

// 48 kHz and 16 bits are fixed here; bitRate is in bits a second, so stereo LPCM is 48000 * 2 * 16
// = 1,536,000 with a block of 4 bytes.
MuxAudioInfo AudioInfo(uint32_t tag, uint32_t channels, uint32_t bitRate, uint32_t blockAlign) {
  MuxAudioInfo info{};
  info.FormatTag = tag;
  info.Channels = channels;
  info.SamplesPerSec = 48000;
  info.BitsPerSample = 16;
  info.BitRate = bitRate;
  info.BlockAlign = blockAlign;
  return info;
}

// The Xing frame and the ID3v2 tag are turned off because both would put bytes into the file that
// are not part of the sine's audio frames.
std::string Mp3Path() {
  return MakePeerFile("audio.mp3",
                      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a libmp3lame "
                      "-b:a 128k -write_xing 0 -id3v2_version 0 -f mp3");
}

// Works on its own copy, so the caller's bytes keep their order; an odd last byte stays where it
// is.
std::vector<uint8_t> Swap16(std::vector<uint8_t> b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// path and file stay empty unless the run gave exactly one file, so a test has to check file
// before it uses the rest.
struct Built {
  std::string path;
  std::vector<uint8_t> file;
  std::vector<uint8_t> video, audio;  // what was fed
  std::vector<TestUnit> videoUnits, audioUnits;
  // Has to match the 25.0 given to the cutters and the 25/1 of the pin's description in Build.
  double fps = 25;
};

// Cuts the pairing's streams, multiplexes them in memory and also writes the result to disk, since
// the outside readers need a path while the structure test walks the bytes.
Built Build(const Pairing& c, const std::string& dir) {
  Built b;
  b.video = c.videoPath.empty() ? std::vector<uint8_t>() : ReadFileBytes(c.videoPath);
  b.audio = ReadFileBytes(c.audioPath);
  AviRunParams p;
  // Without a video path p.Video keeps its null Bytes, which leaves the video pin unconnected.
  if (!c.videoPath.empty()) {
    b.videoUnits = c.mpeg4 ? CutMpeg4Units(b.video, 25.0, kStart) : CutVideoUnits(b.video, 25.0, kStart);
    p.Video = {&b.video, b.videoUnits};
  }
  // LPCM has no frames to probe, so it is cut into fixed blocks: 1920 bytes at 48000 * 4 bytes a
  // second is 10 ms, or 480 stereo samples.
  b.audioUnits = c.lpcm ? CutLpcmUnits(b.audio, 1920, 48000 * 4, kStart) : ProbeAudioUnits(c.audioPath, kStart);
  p.Audio = {&b.audio, b.audioUnits};
  p.AudioKind = c.audioKind;
  p.AudioFormat = &c.info;
  // The pin's description, as the Video Encoder gives it: MPEG-4 has no frame rate of its own.
  static MuxVideoInfo pin{};
  pin.FrameRateNum = 25;
  pin.FrameRateDen = 1;
  p.VideoFormat = &pin;
  const auto files = RunAviInMemory(p);
  // A second file would mean that a discontinuity split the recording; b then goes back without a
  // file and the caller's assertion stops the test.
  if (files.size() != 1) return b;
  b.file = files[0];
  b.path = dir + "/" + c.name + ".avi";
  WriteFileBytes(b.path, b.file);
  return b;
}

std::vector<Pairing> Pairings() {
  const std::string m2v = PeerStreamPath(PeerStream::kMpeg2Video);
  return {
      {"mpeg4_mp3", PeerStreamPath(PeerStream::kMpeg4Video), true, Mp3Path(), kMuxAudioMpeg,
       AudioInfo(0x55, 2, 128000, 1), false},
      {"mpeg2_mp2", m2v, false, PeerStreamPath(PeerStream::kMp2Audio), kMuxAudioMpeg,
       AudioInfo(0x50, 2, 192000, 1), false},
      // DVD LPCM from the Audio Encoder: big-endian with format tag 0.
      {"mpeg2_lpcm", m2v, false, PeerStreamPath(PeerStream::kLpcmAudio), kMuxAudioLpcm,
       AudioInfo(0, 2, 1536000, 4), true},
      {"mpeg2_ac3", m2v, false, PeerStreamPath(PeerStream::kAc3Audio), kMuxAudioAc3,
       AudioInfo(0x2000, 2, 192000, 1), false},
      {"mp2_only", "", false, PeerStreamPath(PeerStream::kMp2Audio), kMuxAudioMpeg,
       AudioInfo(0x50, 2, 192000, 1), false},
  };
}

TEST(AviWriterPeer, EveryPairingReadsBackUnchanged) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string dir = MakeTempDirectory("avi");
  for (const Pairing& c : Pairings()) {
    SCOPED_TRACE(c.name);
    // MakePeerFile returns an empty path when ffmpeg fails; stopping here keeps that apart from a
    // fault of the writer.
    ASSERT_FALSE(c.audioPath.empty());
    const Built b = Build(c, dir);
    ASSERT_FALSE(b.file.empty());
    // ffmpeg notes the layout it guesses for a WAVEFORMATEX without a channel mask, and it
    // estimates the duration of a file whose only stream is counted in bytes.
    std::string notes = "";
    if (c.lpcm) notes = "Guessed Channel Layout for Input Stream #0.1 : stereo\n";
    std::string warnings = DecodeWarnings(b.path);
    if (c.videoPath.empty()) {
      const size_t at = warnings.find("] Estimating duration from bitrate, this may be inaccurate\n");
      ASSERT_NE(at, std::string::npos) << warnings;
      // The note starts with a bracketed context whose address changes between runs, so it is
      // found by its fixed tail and cut from the last '[' before it through its newline. Whatever
      // else ffmpeg printed stays and fails the comparison.
      warnings.erase(warnings.rfind('[', at), warnings.find('\n', at) + 1 - warnings.rfind('[', at));
    }
    EXPECT_EQ(warnings, notes);
    const bool hasVideo = !c.videoPath.empty();
    const std::vector<ProbedStream> streams = ProbeStreams(b.path);
    ASSERT_EQ(streams.size(), hasVideo ? 2u : 1u);
    for (const ProbedStream& s : streams)
      EXPECT_EQ(s.Packets, s.Type == "video" ? b.videoUnits.size() : b.audioUnits.size()) << s.Type;

    // Bit for bit: LPCM comes out little-endian.
    const std::vector<uint8_t> audioIn = JoinUnits(b.audio, b.audioUnits);
    EXPECT_TRUE(ExtractStream(b.path, "a") == (c.lpcm ? Swap16(audioIn) : audioIn));
    // Audio is the last stream with or without video, so back() finds it in both layouts.
    if (c.lpcm) EXPECT_EQ(streams.back().Codec, "pcm_s16le");
    if (hasVideo) EXPECT_TRUE(ExtractStream(b.path, "v") == JoinUnits(b.video, b.videoUnits));

    // Audio times within one unit of the units' own (from 0); video one frame a tick.
    const std::vector<double> at = ProbePacketTimes(b.path, "a");
    ASSERT_EQ(at.size(), b.audioUnits.size());
    double worst = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      const double want = b.audioUnits[i].Time - b.audioUnits[0].Time;
      // The last unit has no successor to measure its length by, so it takes 24 ms, the length of
      // an MPEG audio frame at 48 kHz (1152 / 48000).
      const double frame = i + 1 < at.size() ? b.audioUnits[i + 1].Time - b.audioUnits[i].Time : 0.024;
      // The error is kept as a share of the unit's own length, so one limit serves all codecs: 12
      // ms off in a 24 ms frame counts as 0.5.
      worst = std::max(worst, std::fabs(at[i] - want) / frame);
    }
    EXPECT_LT(worst, 1.0);
    if (hasVideo) {
      const std::vector<double> vt = ProbePacketTimes(b.path, "v");
      ASSERT_EQ(vt.size(), b.videoUnits.size());
      for (size_t i = 0; i < vt.size(); ++i) {
        // Half a frame either way, 20 ms at 25 fps: frame 3 has to lie between 0.10 and 0.14 s.
        EXPECT_NEAR(vt[i], i / b.fps, 0.5 / b.fps) << i;
        // Without B pictures decode order is display order.
        if (c.mpeg4) EXPECT_NEAR(vt[i], b.videoUnits[i].Time - kStart, 1.0 / b.fps) << i;
      }
    }
  }
}

// mediainfo as a second reader: its counts and durations from the headers and indexes.
std::string MediaInfo(const std::string& path, const std::string& inform) {
  std::string out;
  // The mark makes a failed run differ from every expected text, and strtod reads it as 0, which
  // fails the duration check as well.
  if (RunCommand("mediainfo --Inform=\"" + inform + "\" \"" + path + "\"", &out) != 0) return "?";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(AviWriterPeer, MediaInfoReadsEveryPairing) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  if (RunCommand("mediainfo --Version > /dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo not installed";
  const std::string dir = MakeTempDirectory("avimi");
  const std::map<std::string, std::string> formats = {{"mpeg4_mp3", "MPEG Audio"}, {"mpeg2_mp2", "MPEG Audio"},
                                                      {"mpeg2_lpcm", "PCM"}, {"mpeg2_ac3", "AC-3"},
                                                      {"mp2_only", "MPEG Audio"}};
  for (const Pairing& c : Pairings()) {
    SCOPED_TRACE(c.name);
    const Built b = Build(c, dir);
    ASSERT_FALSE(b.file.empty());
    if (!c.videoPath.empty()) {
      EXPECT_EQ(MediaInfo(b.path, "Video;%FrameCount%"), std::to_string(b.videoUnits.size()));
      // A frame lasts 40 ms at 25 fps, so 50 units have to read as 2000.
      EXPECT_EQ(MediaInfo(b.path, "Video;%Duration%"), std::to_string(b.videoUnits.size() * 40));
    }
    EXPECT_EQ(MediaInfo(b.path, "Audio;%Format%"), formats.at(c.name));
    const size_t n = b.audioUnits.size();
    // The last unit is taken to be as long as the one before it, so at least two audio units are
    // needed. With 100 units of 24 ms the last starts 2376 ms after the first, which gives 2400 ms
    // in all.
    const double last = b.audioUnits[n - 1].Time - b.audioUnits[n - 2].Time;
    const double ms = (b.audioUnits[n - 1].Time - b.audioUnits[0].Time + last) * 1000;
    EXPECT_NEAR(std::strtod(MediaInfo(b.path, "Audio;%Duration%").c_str(), nullptr), ms, 2.0);
    if (c.lpcm) EXPECT_EQ(MediaInfo(b.path, "Audio;%Format_Settings_Endianness%"), "Little");
  }
}

// GStreamer's AVI demuxer runs every track to its end; mkvmerge names the tracks (it reads no
// AVI without video, not even ffmpeg's).
TEST(AviWriterPeer, SecondReadersReadEveryPairing) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  // Either tool is enough to go on; each check below runs only if its own tool is there.
  if (!HaveGstLaunch() && !HaveMkvmerge()) GTEST_SKIP() << "neither gst-launch-1.0 nor mkvmerge installed";
  const std::string dir = MakeTempDirectory("avi2");
  // mp2_only has no entry, because the lookup below is reached only for pairings with video.
  const std::map<std::string, std::string> tracks = {
      {"mpeg4_mp3", "Track ID 0: video (MPEG-4p2)\nTrack ID 1: audio (MP3)"},
      {"mpeg2_mp2", "Track ID 0: video (MPEG-1/2)\nTrack ID 1: audio (MP2)"},
      {"mpeg2_lpcm", "Track ID 0: video (MPEG-1/2)\nTrack ID 1: audio (PCM)"},
      {"mpeg2_ac3", "Track ID 0: video (MPEG-1/2)\nTrack ID 1: audio (AC-3)"}};
  for (const Pairing& c : Pairings()) {
    SCOPED_TRACE(c.name);
    const Built b = Build(c, dir);
    ASSERT_FALSE(b.file.empty());
    const bool video = !c.videoPath.empty();
    if (HaveGstLaunch()) EXPECT_EQ(GstDemuxProblems(b.path, "avidemux", video, true), "");
    if (HaveMkvmerge() && video) EXPECT_EQ(MkvmergeIdentify(b.path), "container: AVI\n" + tracks.at(c.name));
  }
}

TEST(AviWriterPeer, StructureAndIndexes) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string dir = MakeTempDirectory("avi");
  for (const Pairing& c : Pairings()) {
    // These two cover both layouts: audio as stream 1 behind video, and audio as stream 0 on its
    // own.
    if (std::string(c.name) != "mpeg2_mp2" && std::string(c.name) != "mp2_only") continue;
    SCOPED_TRACE(c.name);
    const Built b = Build(c, dir);
    ASSERT_FALSE(b.file.empty());
    const bool hasVideo = !c.videoPath.empty();
    const RiffReader read = MemoryReader(b.file);
    const RiffWalk walk = WalkRiff(b.file);
    ASSERT_EQ(walk.Error, "");
    ASSERT_GE(walk.Chunks.size(), 4u);
    EXPECT_EQ(walk.Chunks[0].Form, "AVI ");
    // A RIFF size leaves out the 8 bytes of the chunk's own id and size.
    EXPECT_EQ(walk.Chunks[0].Size, b.file.size() - 8);
    // The digits in a chunk id are the stream number; video takes 00 when it is there and moves
    // audio to 01.
    const std::string audioId = hasVideo ? "01wb" : "00wb";
    const std::string audioIx = hasVideo ? "ix01" : "ix00";
    std::vector<const RiffChunk*> indx, ix, idx1, frames, audio;
    uint64_t moviFourcc = 0;
    for (const RiffChunk& ch : walk.Chunks) {
      if (ch.Id == "indx") indx.push_back(&ch);
      if (ch.Id.compare(0, 2, "ix") == 0) ix.push_back(&ch);
      if (ch.Id == "idx1") idx1.push_back(&ch);
      if (ch.Id == "00dc") frames.push_back(&ch);
      if (ch.Id == audioId) audio.push_back(&ch);
      // The list's form type follows its 8 bytes of id and size. Both kinds of index count their
      // offsets from this point.
      if (ch.Form == "movi") moviFourcc = ch.Offset + 8;
    }
    EXPECT_EQ(frames.size(), b.videoUnits.size());
    EXPECT_EQ(audio.size(), b.audioUnits.size());
    // An odd-length frame is followed by 0xFF.
    uint32_t odd = 0;
    for (const RiffChunk* f : frames) {
      if (f->Size & 1) {
        ++odd;
        // The data begins 8 bytes into the chunk, so this is the pad byte that brings the next
        // chunk to an even offset; the size field does not count it.
        EXPECT_EQ(b.file[f->Offset + 8 + f->Size], 0xFF);
      }
    }
    // Guards the check above: with no odd frame in the input it would pass without having tested
    // anything.
    if (hasVideo) EXPECT_GT(odd, 0u);
    // A short recording: one standard index per stream, written at the end.
    ASSERT_EQ(indx.size(), hasVideo ? 2u : 1u);
    ASSERT_EQ(ix.size(), indx.size());
    for (size_t k = 0; k < indx.size(); ++k) {
      const bool isVideo = hasVideo && k == 0;
      const SuperIndex s = ReadSuperIndex(read, indx[k]->Offset);
      // The 4120 bytes are 24 of fields and room for 256 entries of 16 bytes (four longs), though
      // one entry is in use.
      EXPECT_EQ(indx[k]->Size, 4120u);
      EXPECT_EQ(s.LongsPerEntry, 4u);
      EXPECT_EQ(s.Type, 0u);
      EXPECT_EQ(s.ChunkId, isVideo ? "00dc" : audioId);
      ASSERT_EQ(s.Entries.size(), 1u);
      const uint64_t ixAt = s.Entries[0].Offset;
      EXPECT_EQ(ReadFourccAt(read, ixAt), isVideo ? "ix00" : audioIx);
      const StandardIndex x = ReadStandardIndex(read, ixAt);
      const auto& chunks = isVideo ? frames : audio;
      ASSERT_EQ(x.Entries.size(), chunks.size());
      // The size counts the whole index chunk: 8 bytes of chunk header, 24 of fields and 8 for
      // each entry, so 10 chunks make 112.
      EXPECT_EQ(s.Entries[0].Size, 32 + 8 * chunks.size());
      EXPECT_EQ(x.BaseOffset, moviFourcc);
      uint64_t audioBytes = 0;
      for (size_t i = 0; i < chunks.size(); ++i) {
        // A standard index entry points at the chunk's data, 8 bytes past its header; the idx1
        // entries below point at the header itself.
        EXPECT_EQ(x.BaseOffset + x.Entries[i].first, chunks[i]->Offset + 8);
        // The low 31 bits hold the size and the top bit marks a frame that is not a key frame, so
        // it is masked off here and checked apart.
        EXPECT_EQ(x.Entries[i].second & 0x7FFFFFFF, chunks[i]->Size);
        if (isVideo) EXPECT_EQ((x.Entries[i].second >> 31) != 0, b.videoUnits[i].PictureType != 1) << i;
        audioBytes += chunks[i]->Size;
      }
      // Durations are in the stream's own ticks: one for each video frame, one for each byte of
      // audio.
      EXPECT_EQ(s.Entries[0].Duration, isVideo ? chunks.size() : audioBytes);
    }
    // idx1: every chunk of the movi list, offsets from the "movi" fourcc.
    ASSERT_EQ(idx1.size(), 1u);
    const std::vector<Idx1Entry> entries = ReadIdx1(read, idx1[0]->Offset);
    ASSERT_EQ(entries.size(), frames.size() + audio.size());
    // Chunks of both streams are interleaved in idx1 but keep their order within a stream, so each
    // kind has its own cursor.
    size_t fi = 0, ai = 0;
    for (const Idx1Entry& e : entries) {
      const bool isVideo = e.ChunkId == "00dc";
      const RiffChunk* ch = isVideo ? frames[fi++] : audio[ai++];
      EXPECT_EQ(moviFourcc + e.Offset, ch->Offset);
      EXPECT_EQ(e.Size, ch->Size);
      // 0x10 is the key frame flag. fi has already moved on to the next frame, hence fi - 1.
      if (isVideo) EXPECT_EQ(e.Flags, b.videoUnits[fi - 1].PictureType == 1 ? 0x10u : 0u);
      else EXPECT_EQ(e.ChunkId, audioId);
    }
    // Totals patched at the end: avih and dmlh frames, strh lengths.
    const uint32_t total = hasVideo ? static_cast<uint32_t>(frames.size())
                                    : static_cast<uint32_t>(JoinUnits(b.audio, b.audioUnits).size());
    // avih lies behind the 12-byte RIFF header and the 12-byte list header, and its frame count is
    // 16 bytes into the data after its own 8-byte header: offset 48.
    EXPECT_EQ(ReadU32At(read, 24 + 8 + 16), total);
    for (const RiffChunk& ch : walk.Chunks)
      if (ch.Id == "dmlh") EXPECT_EQ(ReadU32At(read, ch.Offset + 8), total);
  }
}

}  // namespace
