/*
 * Tests the worker loop from queued samples to the finished program stream. Each test builds a
 * stream, queues it framed or cut into chunks, runs the loop to completion and reads the sink's
 * first file back with ProgramStreamReader or looks at what the host recorded. They cover audio
 * times regenerated for cut streams, the end of a stream without a marker, and video joined in the
 * middle of a group. A LoopRun holds the state of one run, so each run takes a new one.
 */
#include "filters/multiplexer/engine/mux_worker_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "filters/multiplexer/engine/audio_tables.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

// MPEG audio frames without padding: mpeg1 is the ID bit, layer 1-3, rate and frequency indexes.
SyntheticStream MakeMpegAudio(bool mpeg1, uint32_t layer, uint32_t rateIndex, uint32_t freqIndex,
                              uint32_t frames, double start) {
  // Times are computed as start + i * duration, not summed up, so rounding does not build up over
  // the frames. For Layer II at 44.1 kHz a frame lasts 1152 / 44100 s, about 26.12 ms.
  SyntheticStream s;
  const uint32_t rate = MpegAudioSampleRate(mpeg1, freqIndex);
  const uint32_t length = MpegAudioFrameLength(
      mpeg1, layer, MpegAudioBitRateKbps(mpeg1, layer, rateIndex), rate, false);
  const double duration = static_cast<double>(MpegAudioSamplesPerFrame(mpeg1, layer)) / rate;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t offset = static_cast<uint32_t>(s.Bytes.size());
    s.Bytes.push_back(0xFF);
    // Sync bits, the ID bit, the layer coded as 4 - layer, and a low bit of 1 for no CRC: MPEG-1
    // Layer II gives 0xFD.
    s.Bytes.push_back(static_cast<uint8_t>(0xF1 | (mpeg1 ? 0x08 : 0) | ((4 - layer) << 1)));
    s.Bytes.push_back(static_cast<uint8_t>((rateIndex << 4) | (freqIndex << 2)));
    s.Bytes.push_back(0x00);
    // The filler holds no 0xFF, so it cannot look like a frame sync inside a frame.
    s.Bytes.insert(s.Bytes.end(), length - 4, 0x55);
    s.Units.push_back({offset, length, start + i * duration, 0, 0});
  }
  return s;
}

// Keeps the parts of one run together, because params holds pointers to sink and info; the object
// must stay in place while the engine uses them.
struct LoopRun {
  MemoryBlockSink sink;
  MemoryHost host;
  MuxEngine engine;
  MuxAudioInfo info{};
  MuxEngineParams params{};
};

// A chunk size of 0 queues whole units and marks the stream as framed; any other size cuts the
// bytes and marks it as unframed. The flag and the queued form must agree. Stream 0 is audio and
// stream 1 video; without video, queue 1 stays empty and HasVideo is 0.
MuxWorkerResult RunLoop(LoopRun& run, const SyntheticStream& audio, uint32_t audioKind,
                        uint32_t sampleRate, uint32_t audioChunk, const SyntheticStream* video,
                        uint32_t videoChunk) {
  run.info.Channels = 2;
  run.info.SamplesPerSec = sampleRate;
  run.params.HasAudio = 1;
  run.params.HasVideo = video != nullptr;
  run.params.Mode = kMuxModeGeneric;
  run.params.Sink = &run.sink;
  run.params.AudioKind = audioKind;
  run.params.AudioFormat = &run.info;
  run.host.framed[0] = audioChunk == 0;
  run.host.framed[1] = videoChunk == 0;
  QueueUnits(run.host.queues[0], audio.Bytes, audio.Units, audioChunk);
  if (video) QueueUnits(run.host.queues[1], video->Bytes, video->Units, videoChunk);
  return RunMuxWorkerLoop(run.engine, run.params, run.host);
}

// The audio is cut into chunks of 1000 bytes that ignore frame borders, so the frame times have to
// be worked out from the sample count. The host's pairs show the regenerated time first.
TEST(MuxWorkerLoop, RegeneratesCutAudioTimesExactlyBySamplesPerFrame) {
  struct Case {
    bool mpeg1;
    uint32_t layer, rateIndex, freqIndex;
  };
  // Layer II at 44.1 kHz (non-integral frame period), Layer I (384 samples), MPEG-2 Layer III
  // at 22.05 kHz (576 samples) and MPEG-2 Layer II at 16 kHz.
  for (const Case& c : {Case{true, 2, 10, 0}, Case{true, 1, 6, 1}, Case{false, 3, 8, 0},
                        Case{false, 2, 8, 2}}) {
    const uint32_t rate = MpegAudioSampleRate(c.mpeg1, c.freqIndex);
    const SyntheticStream audio = MakeMpegAudio(c.mpeg1, c.layer, c.rateIndex, c.freqIndex, 120, 1.0);
    LoopRun run;
    ASSERT_EQ(RunLoop(run, audio, kMuxAudioMpeg, rate, 1000, nullptr, 0),
              MuxWorkerResult::kCompleted);
    ASSERT_GT(run.host.pairs.size(), 20u) << c.layer << " " << rate;
    const int64_t base = run.host.pairs[0].first;
    EXPECT_EQ(base, 10000000);
    const uint64_t samples = MpegAudioSamplesPerFrame(c.mpeg1, c.layer);
    for (const auto& pair : run.host.pairs) {
      // Each regenerated time is base + (n - 1) x samples / rate for some frame n, exactly.
      const int64_t d = pair.first - base;
      // Division cuts off, so the frame found may be one too low and both n and n + 1 are tried.
      // At 44.1 kHz the second frame is 261224 ticks after the base; times 44100 / 11520000000
      // that is just under 1, so n is 0 and k = 1 matches.
      const uint64_t n = static_cast<uint64_t>(d) * rate / (samples * 10000000) ;
      bool exact = false;
      for (uint64_t k = n; k <= n + 1 && !exact; ++k)
        exact = d == FrameTimeOffset(static_cast<uint32_t>(k + 1), static_cast<uint32_t>(samples), rate);
      EXPECT_TRUE(exact) << c.layer << " " << rate << " " << d;
      EXPECT_LE(pair.second, pair.first + 1);  // the chunk began at or before the frame
    }
    ProgramStreamReader r(run.sink.files[0]);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    // The payload must equal the input byte for byte, so the cutting has neither lost nor repeated
    // anything.
    EXPECT_EQ(r.Audio, audio.Bytes);
  }
}

TEST(MuxWorkerLoop, NoRegenerationWithAVideoSplitterOrAc3Off48k) {
  SyntheticVideoParams vp;
  vp.Pictures = 26;
  vp.PictureBytes = 3000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(60, 11, 1.0);
  // With both streams unframed no time pairs may appear; the second run differs only in its framed
  // video, and there they must.
  LoopRun withSplitter;
  ASSERT_EQ(RunLoop(withSplitter, audio, kMuxAudioMpeg, 48000, 1000, &video, 1000),
            MuxWorkerResult::kCompleted);
  EXPECT_TRUE(withSplitter.host.pairs.empty());
  LoopRun framedVideo;
  ASSERT_EQ(RunLoop(framedVideo, audio, kMuxAudioMpeg, 48000, 1000, &video, 0),
            MuxWorkerResult::kCompleted);
  EXPECT_FALSE(framedVideo.host.pairs.empty());

  std::vector<uint8_t> ac3;
  std::vector<TestUnit> units;
  for (uint32_t i = 0; i < 40; ++i) {
    std::vector<uint8_t> frame(768, 0x55);
    frame[0] = 0x0B;
    frame[1] = 0x77;
    // The top two bits are 0 for 48 kHz and the size code 20 stands for 192 kbit/s, which makes
    // 768 bytes in 32 ms, as the units state.
    frame[4] = 20;
    units.push_back({static_cast<uint32_t>(ac3.size()), 768, 1.0 + i * 0.032, 0, 0});
    ac3.insert(ac3.end(), frame.begin(), frame.end());
  }
  LoopRun at48;
  ASSERT_EQ(RunLoop(at48, {ac3, units}, kMuxAudioAc3, 48000, 1000, nullptr, 0),
            MuxWorkerResult::kCompleted);
  ASSERT_FALSE(at48.host.pairs.empty());
  // 1536 samples at 48 kHz are 32 ms or 320000 ticks, so each time lies a whole number of frames
  // after 1.0 s.
  for (const auto& pair : at48.host.pairs) EXPECT_EQ((pair.first - 10000000) % 320000, 0);
  LoopRun at32;
  // The bytes are the same as before; only the sample rate passed in the audio format differs.
  ASSERT_EQ(RunLoop(at32, {ac3, units}, kMuxAudioAc3, 32000, 1000, nullptr, 0),
            MuxWorkerResult::kCompleted);
  EXPECT_TRUE(at32.host.pairs.empty());
}

TEST(MuxWorkerLoop, EmptyQueueAfterStopEndsTheStream) {
  const SyntheticStream audio = MakeSyntheticMp2(30, 11, 1.0);
  // Set up by hand instead of through RunLoop, because the end marker has to be removed between
  // queueing and running.
  LoopRun run;
  run.info.Channels = 2;
  run.info.SamplesPerSec = 48000;
  run.params.HasAudio = 1;
  run.params.Mode = kMuxModeGeneric;
  run.params.Sink = &run.sink;
  run.params.AudioKind = kMuxAudioMpeg;
  run.params.AudioFormat = &run.info;
  QueueUnits(run.host.queues[0], audio.Bytes, audio.Units, 0);
  // MemoryHost always reports that it is stopped, so an empty queue must be taken as the end
  // instead of being waited on.
  run.host.queues[0].chunks.pop_back();  // no end marker: the host is stopped
  ASSERT_EQ(RunMuxWorkerLoop(run.engine, run.params, run.host), MuxWorkerResult::kCompleted);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_TRUE(r.EndCode);
  EXPECT_EQ(r.Audio, audio.Bytes);
  // The last position noted is the start of the last frame in 100 ns ticks, rounded as QueueUnits
  // does it.
  EXPECT_EQ(run.host.position, audio.Units.back().Time * 1e7 + 0.5 > 0
                                   ? static_cast<int64_t>(audio.Units.back().Time * 1e7 + 0.5)
                                   : 0);
  EXPECT_EQ(run.sink.flushes, 1u);
}

}  // namespace

namespace {

// The stream from byte `cut` on, as a source joined there delivers it.
SyntheticStream JoinedAt(const std::vector<uint8_t>& es, const std::vector<TestUnit>& units,
                         uint32_t cut) {
  // Units that end at or before the cut are dropped, and one that straddles it is shortened but
  // keeps its time and picture type. With cut 1200, a unit at 1000 of 500 bytes becomes offset 0,
  // length 300. The cut must not lie beyond the stream's end.
  SyntheticStream tail;
  tail.Bytes.assign(es.begin() + cut, es.end());
  for (TestUnit u : units) {
    if (u.Offset + u.Length <= cut) continue;
    if (u.Offset < cut) {
      u.Length -= cut - u.Offset;
      u.Offset = cut;
    }
    u.Offset -= cut;
    tail.Units.push_back(u);
  }
  return tail;
}

// Adds a sequence end code unless the stream already ends with one, so the expected bytes have
// exactly one at the end. The size test comes first because the others index from the back.
std::vector<uint8_t> WithSequenceEnd(std::vector<uint8_t> es) {
  if (es.size() < 4 || es[es.size() - 4] != 0 || es[es.size() - 3] != 0 || es[es.size() - 2] != 1 ||
      es[es.size() - 1] != 0xB7)
    es.insert(es.end(), {0, 0, 1, 0xB7});
  return es;
}

// An unframed MPEG-2 stream that begins in the middle of a group of pictures, with groups
// longer than the cutter's buffer: the worker finishes, without spinning, and the output
// holds the video from the first sequence header on.
TEST(MuxWorkerLoop, AnUnframedStreamJoinedMidGroupIsWrittenAndFinished) {
  SyntheticVideoParams vp;
  vp.Pictures = 40;
  vp.PictureBytes = 20000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(70, 11, 1.0);
  for (uint32_t join : {3u, 7u}) {
    SCOPED_TRACE(testing::Message() << "joined at picture " << join);
    // The cut falls inside the picture, 300 bytes into picture 3 or 700 into picture 7, so the
    // stream opens with the rest of a picture.
    const SyntheticStream tail = JoinedAt(video.Bytes, video.Units, video.Units[join].Offset + 100 * join);
    LoopRun run;
    // Past this many queue requests the host throws WorkerSpins, which turns an endless loop into
    // a failed test.
    run.host.turnLimit = 200000;
    MuxWorkerResult result = MuxWorkerResult::kInitFailed;
    try {
      result = RunLoop(run, audio, kMuxAudioMpeg, 48000, 0, &tail, 1000);
    } catch (const WorkerSpins&) {
      FAIL() << "the worker went round " << run.host.turns << " times without finishing";
    }
    ASSERT_EQ(result, MuxWorkerResult::kCompleted);
    ProgramStreamReader r(run.sink.files[0]);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    // Picture 12 opens the second group. Taking the cut from its offset gives its place in the
    // tail; everything before it is left out of the output.
    const uint32_t firstGroup = video.Units[12].Offset - (video.Units[join].Offset + 100 * join);
    EXPECT_TRUE(r.Video == std::vector<uint8_t>(tail.Bytes.begin() + firstGroup, tail.Bytes.end()))
        << r.Video.size();
    EXPECT_EQ(r.Audio, audio.Bytes);
    EXPECT_TRUE(r.EndCode);
  }
}

// The same with a real stream joined after its third picture: ffmpeg decodes the recording
// from its first sequence header to the end.
TEST(MuxWorkerLoop, ARealStreamJoinedMidGroupDecodes) {
  if (!PeerToolsAvailable()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string path = PeerStreamPath(PeerStream::kMpeg2Video);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> es = ReadFileBytes(path);
  const std::vector<TestUnit> units = CutVideoUnits(es, 25.0, 1.0);
  ASSERT_EQ(units.size(), 50u);
  // Here the cut lies on a unit border, so the stream begins with a whole picture, but still in
  // the middle of a group.
  const SyntheticStream tail = JoinedAt(es, units, units[3].Offset);
  const SyntheticStream audio = MakeSyntheticMp2(90, 11, 1.0);
  LoopRun run;
  run.host.turnLimit = 200000;
  MuxWorkerResult result = MuxWorkerResult::kInitFailed;
  try {
    result = RunLoop(run, audio, kMuxAudioMpeg, 48000, 0, &tail, 1000);
  } catch (const WorkerSpins&) {
    FAIL() << "the worker went round " << run.host.turns << " times without finishing";
  }
  ASSERT_EQ(result, MuxWorkerResult::kCompleted);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  // The scan stops at the first sequence header from picture 3 on, so the recording must hold one
  // there.
  uint32_t group = units[3].Offset;  // the first sequence header after the join
  while (!(es[group] == 0 && es[group + 1] == 0 && es[group + 2] == 1 && es[group + 3] == 0xB3)) ++group;
  EXPECT_TRUE(r.Video == WithSequenceEnd(std::vector<uint8_t>(es.begin() + group, es.end())));
  uint32_t pictures = 0;
  // A unit begins at its leading headers, so the picture that follows this sequence header is
  // counted too. Of the 50 pictures 10 come before it, which leaves the 40 expected below.
  for (const TestUnit& u : units) pictures += u.Offset >= group;
  const std::string dir = MakeTempDirectory("midgroup");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(WriteFileBytes(dir + "/joined.mpg", run.sink.files[0]));
  std::string frames;
  EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                       "stream=nb_read_frames -of csv=p=0 " + dir + "/joined.mpg", &frames), 0);
  // Every picture from the second group on, but the two B pictures before its I picture, which
  // refer to a picture that is not in the recording.
  const int decoded = std::atoi(frames.c_str());
  EXPECT_GE(decoded, static_cast<int>(pictures) - 2);
  EXPECT_LE(decoded, static_cast<int>(pictures));
  EXPECT_EQ(pictures, 40u);
  RunCommand("rm -rf " + dir);
}

}  // namespace
