// AVI files past the first RIFF (sparse files: the zero padding of the pictures becomes holes),
// pictures larger than the initial frame buffer, and the size limit that continues in a new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "filters/multiplexer/engine/avi_writer.h"
#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/avi_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/riff_walker.h"
#include "tests/portable/mux_engine/sparse_file_sink.h"

namespace {

// The first I picture (with its sequence header) of the MPEG-2 peer stream and one MP2 frame.
struct Seeds {
  std::vector<uint8_t> picture, audioFrame;
};

// Returns empty seeds when a peer stream or its units are missing. The tests assert that the
// picture is not empty before they use either seed.
Seeds LoadSeeds() {
  Seeds s;
  const std::string v = PeerStreamPath(PeerStream::kMpeg2Video);
  const std::string a = PeerStreamPath(PeerStream::kMp2Audio);
  if (v.empty() || a.empty()) return s;
  const std::vector<uint8_t> video = ReadFileBytes(v), audio = ReadFileBytes(a);
  const std::vector<TestUnit> vu = CutVideoUnits(video, 25, 0), au = ProbeAudioUnits(a, 0);
  // The second audio unit is the one copied below, so at least two are needed.
  if (vu.empty() || au.size() < 2) return s;
  s.picture.assign(video.begin() + vu[0].Offset, video.begin() + vu[0].Offset + vu[0].Length);
  s.audioFrame.assign(audio.begin() + au[1].Offset, audio.begin() + au[1].Offset + au[1].Length);
  return s;
}

// Drives the engine directly (no queues): a unit is generated when the engine asks for it.
struct DirectRun {
  uint32_t videoUnits, audioUnits;
  std::vector<uint8_t> picture;  // every video unit
  std::vector<uint8_t> audio;    // every audio unit
  // The sink is borrowed: the caller keeps it alive through the run and reads the files from it
  // afterwards.
  MuxBlockSink* sink;
  int64_t maxSize = 0;
};

// Sends the same picture and the same audio frame again and again, with only the time changing, so
// a run of more than a gigabyte needs memory for just one of each. Returns false when Init or a
// later step fails.
bool RunDirect(const DirectRun& r) {
  MuxEngine engine;
  AviWriter writer;
  engine.AttachWriter(kMuxModeAvi, &writer);
  MuxAudioInfo info{};
  info.FormatTag = 0x50;
  info.Channels = 2;
  info.SamplesPerSec = 48000;
  MuxEngineParams p{};
  p.HasAudio = r.audioUnits > 0;
  p.HasVideo = 1;
  p.Mode = kMuxModeAvi;
  p.Sink = r.sink;
  p.MaxSize = r.maxSize;
  p.AudioKind = kMuxAudioMpeg;
  p.AudioFormat = &info;
  if (!engine.Init(&p)) return false;
  uint32_t next[2] = {0, 0};
  // The engine numbers audio 0 and video 1, so these arrays follow that order. The periods are
  // 1152 samples at 48 kHz, or 24 ms, and one picture at 25 fps, or 40 ms.
  const uint32_t count[2] = {r.audioUnits, r.videoUnits};
  const double period[2] = {0.024, 0.04};
  // The engine decides which stream it needs next, and the loop ends when it asks for none.
  for (uint32_t s; (s = engine.NextStream()) != MuxEngine::kNoStream;) {
    MuxAccessUnit u{};
    if (next[s] < count[s]) {
      const std::vector<uint8_t>& bytes = s == 1 ? r.picture : r.audio;
      u = {bytes.data(), kUnitTimeValid, 1.0 + next[s] * period[s], static_cast<uint32_t>(bytes.size())};
    } else {
      // A stream that has run out answers each further request with an empty end-of-stream unit,
      // so the engine can finish the other stream.
      u = {nullptr, kUnitEndOfStream, 0, 0};
    }
    const int32_t taken = engine.Process(s, &u);
    // The count moves on only when the whole unit was taken; otherwise the next request for this
    // stream builds the same unit with the same time again. An end unit has length 0 and counts as
    // taken only on a result of exactly 0.
    if (taken >= static_cast<int32_t>(u.Length) && (u.Length > 0 || taken == 0)) ++next[s];
    if (engine.Failed()) return false;
  }
  engine.Reset();
  return true;
}

// pread takes the offset with each call, so the reader depends on no file position. A short read
// counts as failure. The descriptor is not owned and has to stay open as long as the reader is in
// use.
RiffReader FileReader(int fd) {
  return [fd](uint64_t offset, void* out, size_t n) {
    return ::pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
  };
}

TEST(AviWriterLargeFile, AvixRiffsIdx1InTheFirstAndStandardIndexesEvery8000Chunks) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const Seeds seeds = LoadSeeds();
  ASSERT_FALSE(seeds.picture.empty());
  DirectRun r;
  // 131,073-byte pictures (odd: each is padded), zero after the coded picture.
  r.picture = seeds.picture;
  r.picture.resize(131073, 0);
  r.audio = seeds.audioFrame;
  // 8300 pictures of 131,073 bytes come to 1,087,905,900 bytes, more than one movi list may hold,
  // so a second RIFF is needed. Both counts also pass 8000, which gives each stream a second
  // standard index. The streams last 332 s and 331.2 s, so they stay interleaved nearly to the
  // end.
  r.videoUnits = 8300;
  r.audioUnits = 13800;
  const std::string dir = MakeTempDirectory("avibig");
  SparseFileSink sink(dir + "/big", ".avi");
  r.sink = &sink;
  ASSERT_TRUE(RunDirect(r));
  // The file is closed before its size is taken and before it is opened again for reading.
  sink.Close();
  ASSERT_EQ(sink.paths.size(), 1u);
  const std::string path = sink.paths[0];
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GT(static_cast<uint64_t>(st.st_size), 1ull << 30);
  // Over three quarters of the file has to be holes, which shows that the zero padding did not
  // take up disk space.
  EXPECT_GT(sink.holeBytes, static_cast<uint64_t>(st.st_size) / 4 * 3);

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const RiffReader read = FileReader(fd);
  const RiffWalk walk = WalkRiff(read, static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(walk.Error, "");
  // These lists point into walk.Chunks, so walk has to outlive them.
  std::vector<const RiffChunk*> riffs, idx1;
  std::map<std::string, std::vector<const RiffChunk*>> ix;
  uint64_t frames = 0, audio = 0;
  for (const RiffChunk& c : walk.Chunks) {
    if (c.Id == "RIFF") riffs.push_back(&c);
    if (c.Id == "idx1") idx1.push_back(&c);
    if (c.Id == "ix00" || c.Id == "ix01") ix[c.Id].push_back(&c);
    frames += c.Id == "00dc";
    audio += c.Id == "01wb";
  }
  ASSERT_GE(riffs.size(), 2u);
  EXPECT_EQ(riffs[0]->Form, "AVI ");
  for (size_t i = 1; i < riffs.size(); ++i) EXPECT_EQ(riffs[i]->Form, "AVIX");
  ASSERT_EQ(idx1.size(), 1u);
  // The old-style index belongs to the first RIFF, so it has to lie before the second one starts.
  EXPECT_LT(idx1[0]->Offset, riffs[1]->Offset);
  EXPECT_EQ(frames, r.videoUnits);
  EXPECT_EQ(audio, r.audioUnits);
  // The first RIFF's movi list stays below 0x3F000001 bytes; its idx1 covers its own chunks.
  for (const RiffChunk& c : walk.Chunks)
    if (c.Form == "movi") EXPECT_LT(c.Size, AviWriter::kMoviLimit);
  const std::vector<Idx1Entry> entries = ReadIdx1(read, idx1[0]->Offset);
  uint64_t firstRiffChunks = 0;
  for (const RiffChunk& c : walk.Chunks)
    if (c.Offset < riffs[1]->Offset && (c.Id == "00dc" || c.Id == "01wb")) ++firstRiffChunks;
  EXPECT_EQ(entries.size(), firstRiffChunks);
  // Some chunks have to lie beyond the first RIFF, or the comparison above would prove nothing
  // about where idx1 stops.
  EXPECT_LT(firstRiffChunks, frames + audio);
  // ix## every 8000 chunks of a stream, the last one at the end, each listed in the super index.
  const uint64_t total[2] = {frames, audio};
  // In the file, stream 0 is video and stream 1 is audio, the reverse of the engine's numbering in
  // RunDirect.
  const char* ids[2] = {"ix00", "ix01"};
  std::vector<uint64_t> indxAt;
  for (const RiffChunk& c : walk.Chunks)
    if (c.Id == "indx") indxAt.push_back(c.Offset);
  ASSERT_EQ(indxAt.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(ids[k]);
    const auto& list = ix[ids[k]];
    // Rounds up, so a partly filled last index counts: 8300 pictures and 13800 audio chunks both
    // give 2.
    ASSERT_EQ(list.size(), (total[k] + 7999) / 8000);
    const SuperIndex s = ReadSuperIndex(read, indxAt[k]);
    ASSERT_EQ(s.Entries.size(), list.size());
    uint64_t duration = 0, entriesSeen = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const StandardIndex x = ReadStandardIndex(read, list[i]->Offset);
      EXPECT_EQ(s.Entries[i].Offset, list[i]->Offset);
      // Each index but the last is full. The last holds the rest, 300 entries for video and 5800
      // for audio.
      EXPECT_EQ(x.Entries.size(), i + 1 < list.size() ? 8000u : total[k] - 8000 * i);
      // Every entry points at a chunk of the stream with the size it gives.
      for (size_t j = 0; j < x.Entries.size(); j += 997) {
        // An entry points at the chunk's data, past its eight-byte header, so the id lies 8 bytes
        // before it and the size 4 bytes before it.
        const uint64_t data = x.BaseOffset + x.Entries[j].first;
        EXPECT_EQ(ReadFourccAt(read, data - 8), k == 0 ? "00dc" : "01wb");
        // The top bit of an index size marks a chunk that is not a key frame, so it is masked off
        // before the sizes are compared.
        EXPECT_EQ(ReadU32At(read, data - 4), x.Entries[j].second & 0x7FFFFFFF);
      }
      duration += s.Entries[i].Duration;
      entriesSeen += x.Entries.size();
    }
    EXPECT_EQ(entriesSeen, total[k]);
    // Super index durations add up in pictures for video but in bytes for audio.
    EXPECT_EQ(duration, k == 0 ? frames : audio * r.audio.size());
  }
  ::close(fd);

  const std::vector<ProbedStream> streams = ProbeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  for (const ProbedStream& s : streams) EXPECT_EQ(s.Packets, s.Type == "video" ? frames : audio) << s.Type;
  ::unlink(path.c_str());
}

TEST(AviWriterLargeFile, APictureOfThreeMegabytesIsKeptWhole) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const Seeds seeds = LoadSeeds();
  ASSERT_FALSE(seeds.picture.empty());
  MemoryBlockSink sink;
  DirectRun r;
  r.picture = seeds.picture;
  r.picture.resize(3 * 1000 * 1000, 0);
  r.audio = seeds.audioFrame;
  r.videoUnits = 3;
  r.audioUnits = 5;
  r.sink = &sink;
  ASSERT_TRUE(RunDirect(r));
  ASSERT_EQ(sink.files.size(), 1u);
  const std::string path = MakeTempDirectory("avi3mb") + "/big_picture.avi";
  ASSERT_TRUE(WriteFileBytes(path, sink.files[0]));
  std::vector<uint8_t> want;
  for (uint32_t i = 0; i < r.videoUnits; ++i) want.insert(want.end(), r.picture.begin(), r.picture.end());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two buffers of nine million bytes.
  EXPECT_TRUE(ExtractStream(path, "v") == want);
  const RiffWalk walk = WalkRiff(sink.files[0]);
  EXPECT_EQ(walk.Error, "");
  for (const RiffChunk& c : walk.Chunks)
    if (c.Id == "00dc") EXPECT_EQ(c.Size, r.picture.size());
}

TEST(AviWriterLargeFile, TheSizeLimitContinuesInTheNextFile) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string v = PeerStreamPath(PeerStream::kMpeg2Video), a = PeerStreamPath(PeerStream::kMp2Audio);
  ASSERT_FALSE(v.empty() || a.empty());
  const std::vector<uint8_t> video = ReadFileBytes(v), audio = ReadFileBytes(a);
  AviRunParams p;
  // The parameters hold pointers to the local byte vectors, which have to stay alive until
  // RunAviInMemory returns.
  p.Video = {&video, CutVideoUnits(video, 25, 1.0)};
  p.Audio = {&audio, ProbeAudioUnits(a, 1.0)};
  MuxAudioInfo info{};
  info.FormatTag = 0x50;
  info.Channels = 2;
  info.SamplesPerSec = 48000;
  p.AudioFormat = &info;
  p.MaxSize = 200000;
  const auto files = RunAviInMemory(p);
  // The run asserts only that the limit caused a split, not how many files come out. The loop then
  // treats each part as a complete file of its own.
  ASSERT_GE(files.size(), 2u);
  const std::string dir = MakeTempDirectory("avilimit");
  uint64_t frames = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WalkRiff(files[i]).Error, "");
    const std::string path = dir + "/part" + std::to_string(i) + ".avi";
    ASSERT_TRUE(WriteFileBytes(path, files[i]));
    EXPECT_EQ(DecodeWarnings(path), "");
    const std::vector<ProbedStream> streams = ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    // The order of the probed streams is not assumed: with exactly two of them, if the first is
    // not video the second is.
    frames += streams[0].Type == "video" ? streams[0].Packets : streams[1].Packets;
  }
  // Each file begins with a sequence header; together they hold every picture.
  EXPECT_EQ(frames, p.Video.Units.size());
}

}  // namespace
