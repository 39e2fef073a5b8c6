#include "filters/multiplexer/engine/mux_worker_loop.h"

#include <gtest/gtest.h>

#include "filters/multiplexer/engine/audio_tables.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

// MPEG audio frames without padding: mpeg1 is the ID bit, layer 1-3, rate and frequency indexes.
SyntheticStream MakeMpegAudio(bool mpeg1, uint32_t layer, uint32_t rateIndex, uint32_t freqIndex,
                              uint32_t frames, double start) {
  SyntheticStream s;
  const uint32_t rate = MpegAudioSampleRate(mpeg1, freqIndex);
  const uint32_t length = MpegAudioFrameLength(
      mpeg1, layer, MpegAudioBitRateKbps(mpeg1, layer, rateIndex), rate, false);
  const double duration = static_cast<double>(MpegAudioSamplesPerFrame(mpeg1, layer)) / rate;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t offset = static_cast<uint32_t>(s.Bytes.size());
    s.Bytes.push_back(0xFF);
    s.Bytes.push_back(static_cast<uint8_t>(0xF1 | (mpeg1 ? 0x08 : 0) | ((4 - layer) << 1)));
    s.Bytes.push_back(static_cast<uint8_t>((rateIndex << 4) | (freqIndex << 2)));
    s.Bytes.push_back(0x00);
    s.Bytes.insert(s.Bytes.end(), length - 4, 0x55);
    s.Units.push_back({offset, length, start + i * duration, 0, 0});
  }
  return s;
}

struct LoopRun {
  MemoryBlockSink sink;
  MemoryHost host;
  MuxEngine engine;
  MuxAudioInfo info{};
  MuxEngineParams params{};
};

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
      const uint64_t n = static_cast<uint64_t>(d) * rate / (samples * 10000000) ;
      bool exact = false;
      for (uint64_t k = n; k <= n + 1 && !exact; ++k)
        exact = d == FrameTimeOffset(static_cast<uint32_t>(k + 1), static_cast<uint32_t>(samples), rate);
      EXPECT_TRUE(exact) << c.layer << " " << rate << " " << d;
      EXPECT_LE(pair.second, pair.first + 1);  // the chunk began at or before the frame
    }
    ProgramStreamReader r(run.sink.files[0]);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Audio, audio.Bytes);
  }
}

TEST(MuxWorkerLoop, NoRegenerationWithAVideoSplitterOrAc3Off48k) {
  SyntheticVideoParams vp;
  vp.Pictures = 26;
  vp.PictureBytes = 3000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(60, 11, 1.0);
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
    frame[4] = 20;
    units.push_back({static_cast<uint32_t>(ac3.size()), 768, 1.0 + i * 0.032, 0, 0});
    ac3.insert(ac3.end(), frame.begin(), frame.end());
  }
  LoopRun at48;
  ASSERT_EQ(RunLoop(at48, {ac3, units}, kMuxAudioAc3, 48000, 1000, nullptr, 0),
            MuxWorkerResult::kCompleted);
  ASSERT_FALSE(at48.host.pairs.empty());
  for (const auto& pair : at48.host.pairs) EXPECT_EQ((pair.first - 10000000) % 320000, 0);
  LoopRun at32;
  ASSERT_EQ(RunLoop(at32, {ac3, units}, kMuxAudioAc3, 32000, 1000, nullptr, 0),
            MuxWorkerResult::kCompleted);
  EXPECT_TRUE(at32.host.pairs.empty());
}

TEST(MuxWorkerLoop, EmptyQueueAfterStopEndsTheStream) {
  const SyntheticStream audio = MakeSyntheticMp2(30, 11, 1.0);
  LoopRun run;
  run.info.Channels = 2;
  run.info.SamplesPerSec = 48000;
  run.params.HasAudio = 1;
  run.params.Mode = kMuxModeGeneric;
  run.params.Sink = &run.sink;
  run.params.AudioKind = kMuxAudioMpeg;
  run.params.AudioFormat = &run.info;
  QueueUnits(run.host.queues[0], audio.Bytes, audio.Units, 0);
  run.host.queues[0].chunks.pop_back();  // no end marker: the host is stopped
  ASSERT_EQ(RunMuxWorkerLoop(run.engine, run.params, run.host), MuxWorkerResult::kCompleted);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_TRUE(r.EndCode);
  EXPECT_EQ(r.Audio, audio.Bytes);
  EXPECT_EQ(run.host.position, audio.Units.back().Time * 1e7 + 0.5 > 0
                                   ? static_cast<int64_t>(audio.Units.back().Time * 1e7 + 0.5)
                                   : 0);
  EXPECT_EQ(run.sink.flushes, 1u);
}

}  // namespace
