#include "filters/multiplexer/engine/mux_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/pstd_checker.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

struct MuxRun {
  MemoryBlockSink sink;
  MemoryHost host;
  MuxEngine engine;
  MuxEngineParams params{};
  MuxWorkerResult result = MuxWorkerResult::kCompleted;
  MuxAudioInfo audioInfo{};
};

// Multiplexes the streams (either may be empty: that pin is unconnected) in one mode.
void RunMux(MuxRun& run, uint32_t mode, const SyntheticStream* video, const SyntheticStream* audio,
            int64_t maxSize = 0) {
  run.params = MuxEngineParams{};
  run.params.HasVideo = video != nullptr;
  run.params.HasAudio = audio != nullptr;
  run.params.Mode = mode;
  run.params.Sink = &run.sink;
  run.params.MaxSize = maxSize;
  run.params.AudioKind = kMuxAudioMpeg;
  run.audioInfo.SamplesPerSec = 48000;
  run.audioInfo.Channels = 2;
  run.params.AudioFormat = &run.audioInfo;
  if (video) QueueUnits(run.host.queues[1], video->Bytes, video->Units, 0);
  if (audio) QueueUnits(run.host.queues[0], audio->Bytes, audio->Units, 0);
  run.result = RunMuxWorkerLoop(run.engine, run.params, run.host);
}

TEST(MuxEngineRates, GenericAndDvdWorkedExample) {
  // MPEG-2 video at 6,000,000 bit/s with a 229,376-byte VBV and MPEG audio at 224,000 bit/s.
  SyntheticVideoParams vp;
  vp.Pictures = 30;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(50, 11, 1.0);
  struct Case {
    uint32_t mode;
    uint32_t rate;
    uint32_t bound;
  };
  for (const Case& c : {Case{kMuxModeGeneric, 813100, 230}, Case{kMuxModeDvd, 1260000, 232},
                        Case{kMuxModeHdMpeg2, 10000000, 460}}) {
    MuxRun run;
    RunMux(run, c.mode, &video, &audio);
    ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
    EXPECT_EQ(run.engine.Plan().VideoPayload, 2015u);
    EXPECT_EQ(run.engine.Plan().AudioPayload, 2020u);
    EXPECT_EQ(run.engine.MuxRate(), c.rate) << c.mode;
    EXPECT_EQ(run.engine.Config().VideoSizeBound, c.bound) << c.mode;
    EXPECT_EQ(run.engine.Config().CspsFlag, 1u) << c.mode;
    ProgramStreamReader r(run.sink.files[0]);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Packs[0].MuxRate, c.rate / 50);
  }
}

TEST(MuxEngineRates, VideoCdClockAndHeaderRates) {
  SyntheticVideoParams vp;
  vp.Mpeg2 = false;
  vp.BitRateValue = 2875;
  vp.VbvValue = 20;
  vp.PictureBytes = 4000;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(80, 11, 1.0);
  MuxRun run;
  RunMux(run, kMuxModeVideoCd, &video, &audio);
  ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
  EXPECT_EQ(run.engine.MuxRate(), 174300u);
  EXPECT_EQ(run.engine.BlockRate(), 176400u);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  ASSERT_GT(r.Packs.size(), 10u);
  for (size_t i = 0; i < r.Packs.size(); ++i) {
    EXPECT_EQ(r.Packs[i].Size, 2324u) << i;
    EXPECT_EQ(r.Packs[i].MuxRate, 3528u);
    EXPECT_FALSE(r.Packs[i].Mpeg2);
    // Constant rate: one pack every 1/75 s.
    EXPECT_EQ(r.Packs[i].Scr, i * 360000u) << i;
    EXPECT_EQ(r.Packs[i].HasSystemHeader, i < 2) << i;
  }
  EXPECT_EQ(r.EndCodes, 2u);
  EXPECT_EQ(r.Video, video.Bytes);
  EXPECT_EQ(r.Audio, audio.Bytes);
}

TEST(MuxEngineRates, AudioOnlyTimeShiftUsesMpeg1SyntaxWithTrailers) {
  const SyntheticStream audio = MakeSyntheticMp2(100, 11, 2.0);
  MuxRun run;
  RunMux(run, kMuxModeTimeShift, nullptr, &audio);
  ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
  const std::vector<uint8_t>& out = run.sink.files[0];
  ProgramStreamReader r(out);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  const uint8_t trailer[] = {0, 0, 1, 0xBD, 0, 5, 0x0F, 0, 0, 0, 0};
  for (size_t i = 0; i < r.Packs.size(); ++i) {
    EXPECT_FALSE(r.Packs[i].Mpeg2);
    EXPECT_EQ(r.Packs[i].Size, 2048u);
    EXPECT_EQ(r.Packs[i].HasSystemHeader, i == 0) << i;
    EXPECT_TRUE(std::equal(trailer, trailer + 11, out.begin() + r.Packs[i].Offset + 2048 - 11));
  }
  EXPECT_FALSE(r.EndCode);
  EXPECT_EQ(r.Audio, audio.Bytes);
  // The clock starts at A3: the first packet's PTS is the buffer lead of the first frame.
  ASSERT_FALSE(r.Pes.empty());
  EXPECT_EQ(r.Packs[0].Scr, 0u);
  EXPECT_GT(r.Pes[0].Pts, 0u);
}

TEST(MuxEngineRates, ZeroRatesFallBackInsteadOfPaddingForever) {
  // A sequence header whose bit rate field is 0: the scheduler must still advance.
  SyntheticVideoParams vp;
  vp.BitRateValue = 0;
  vp.VbvValue = 0;
  vp.Pictures = 13;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  MuxRun run;
  RunMux(run, kMuxModeGeneric, &video, nullptr);
  ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_EQ(r.Video, video.Bytes);
  EXPECT_LT(r.Packs.size(), 400u);

  // LPCM described with 0 samples per second: the default 48 kHz stereo is used.
  MuxRun lpcm;
  std::vector<uint8_t> pcm(19200, 0x11);
  SyntheticStream audio{pcm, CutLpcmUnits(pcm, 1920, 192000, 1.0)};
  lpcm.params = MuxEngineParams{};
  lpcm.audioInfo = MuxAudioInfo{};
  lpcm.params.HasAudio = 1;
  lpcm.params.Mode = kMuxModeDvd;
  lpcm.params.Sink = &lpcm.sink;
  lpcm.params.AudioKind = kMuxAudioLpcm;
  lpcm.params.AudioFormat = &lpcm.audioInfo;
  QueueUnits(lpcm.host.queues[0], audio.Bytes, audio.Units, 0);
  ASSERT_EQ(RunMuxWorkerLoop(lpcm.engine, lpcm.params, lpcm.host), MuxWorkerResult::kCompleted);
  ProgramStreamReader rl(lpcm.sink.files[0]);
  ASSERT_TRUE(rl.Error.empty()) << rl.Error;
  EXPECT_EQ(rl.Audio, pcm);
}

TEST(MuxEngineRates, SizeLimitStartsTheNextFileAtASequenceHeader) {
  SyntheticVideoParams vp;
  vp.Pictures = 60;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(100, 11, 1.0);
  MuxRun run;
  RunMux(run, kMuxModeGeneric, &video, &audio, 400000);
  ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
  ASSERT_GE(run.sink.files.size(), 2u);
  std::vector<uint8_t> joinedVideo;
  for (size_t f = 0; f < run.sink.files.size(); ++f) {
    ProgramStreamReader r(run.sink.files[f]);
    ASSERT_TRUE(r.Error.empty()) << f << ": " << r.Error;
    EXPECT_TRUE(r.EndCode) << f;
    EXPECT_EQ(r.Packs[0].Scr, 0u) << f;
    EXPECT_TRUE(r.Packs[0].HasSystemHeader);
    // Each file's video starts with a sequence header and ends with the sequence end code.
    ASSERT_GE(r.Video.size(), 8u);
    EXPECT_EQ(r.Video[3], 0xB3) << f;
    EXPECT_EQ(r.Video[r.Video.size() - 1], 0xB7) << f;
    if (f + 1 < run.sink.files.size()) {
      r.Video.resize(r.Video.size() - 4);
      EXPECT_GE(run.sink.files[f].size(), 400000u);
    }
    joinedVideo.insert(joinedVideo.end(), r.Video.begin(), r.Video.end());
  }
  EXPECT_EQ(joinedVideo, video.Bytes);
}

TEST(MuxEngineRates, DeliveryFailureStopsTheRun) {
  const SyntheticStream video = MakeSyntheticVideo(SyntheticVideoParams{});
  MuxRun run;
  run.sink.failAfter = 5;
  RunMux(run, kMuxModeGeneric, &video, nullptr);
  EXPECT_EQ(run.result, MuxWorkerResult::kDeliveryFailed);
  EXPECT_EQ(run.sink.blocks.size(), 5u);
  EXPECT_TRUE(run.engine.Failed());
  EXPECT_EQ(run.sink.flushes, 1u);
}

TEST(MuxEngineRates, InitRefusals) {
  MemoryBlockSink sink;
  MuxEngine engine;
  MuxEngineParams p{};
  EXPECT_FALSE(engine.Init(nullptr));
  p.HasVideo = 1;
  EXPECT_FALSE(engine.Init(&p));  // no sink
  p.Sink = &sink;
  p.MaxSize = -1;
  EXPECT_FALSE(engine.Init(&p));
  p.MaxSize = 0;
  p.HasVideo = 0;
  EXPECT_FALSE(engine.Init(&p));  // neither stream
  p.HasVideo = 2;
  EXPECT_FALSE(engine.Init(&p));
  p.HasVideo = 1;
  for (uint32_t mode : {uint32_t{kMuxModeAvi}, uint32_t{kMuxModeAsf}, uint32_t{kMuxModeMp4}, uint32_t{kMuxModeMp4Psp}, 10u}) {
    p.Mode = mode;
    EXPECT_FALSE(engine.Init(&p)) << mode;  // no writer attached yet
  }
  p.Mode = kMuxModeDvd;
  EXPECT_TRUE(engine.Init(&p));
  EXPECT_FALSE(engine.Init(&p));  // busy
  EXPECT_EQ(engine.NextStream(), 1u);
  EXPECT_TRUE(engine.Reset());
  EXPECT_EQ(engine.NextStream(), MuxEngine::kNoStream);
  EXPECT_TRUE(engine.Init(&p));
  MemoryHost host;
  EXPECT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kInitFailed);
}

TEST(MuxEngineRates, StreamsStartingWithoutAnIntraPictureAreDroppedUntilOne) {
  SyntheticVideoParams vp;
  vp.Pictures = 30;
  SyntheticStream video = MakeSyntheticVideo(vp);
  // Drop the first four pictures: the stream begins with P pictures.
  const uint32_t cut = video.Units[4].Offset;
  SyntheticStream tail;
  tail.Bytes.assign(video.Bytes.begin() + cut, video.Bytes.end());
  for (size_t i = 4; i < video.Units.size(); ++i) {
    TestUnit u = video.Units[i];
    u.Offset -= cut;
    tail.Units.push_back(u);
  }
  MuxRun run;
  RunMux(run, kMuxModeGeneric, &tail, nullptr);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  const uint32_t firstIntra = video.Units[12].Offset - cut;
  EXPECT_EQ(r.Video, std::vector<uint8_t>(tail.Bytes.begin() + firstIntra, tail.Bytes.end()));
}

TEST(MuxEngineRates, UntimedPicturesTakeTheirTimesFromTemporalReference) {
  // Small pictures in 1000-byte chunks: most pictures start in a chunk that another picture
  // began, so they arrive without a time; the decode times must still follow the pictures.
  for (bool onlyFirst : {false, true}) {
    SyntheticVideoParams vp;
    vp.Pictures = 48;
    vp.PictureBytes = 280;
    vp.SequenceHeaderOnlyFirst = onlyFirst;
    const SyntheticStream video = MakeSyntheticVideo(vp);
    MuxRun run;
    run.host.framed[1] = false;
    run.params = MuxEngineParams{};
    run.params.HasVideo = 1;
    run.params.Mode = kMuxModeGeneric;
    run.params.Sink = &run.sink;
    QueueUnits(run.host.queues[1], video.Bytes, video.Units, 1000);
    ASSERT_EQ(RunMuxWorkerLoop(run.engine, run.params, run.host), MuxWorkerResult::kCompleted);
    ProgramStreamReader r(run.sink.files[0]);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Video, video.Bytes);
    uint64_t lastDts = 0;
    size_t stamps = 0;
    for (const PesRecord& p : r.Pes) {
      if (!p.HasDts) continue;
      EXPECT_GT(p.Dts, lastDts);
      // The picture that gave the stamp decodes one frame period before it is shown.
      EXPECT_EQ(p.Pts - p.Dts, 3600u) << p.StreamOffset << " pts " << p.Pts << " dts " << p.Dts;
      lastDts = p.Dts;
      ++stamps;
    }
    EXPECT_GE(stamps, 6u);  // one per packet: about seven pictures share a pack
    // The model time of the last picture, an untimed one, is right: the DTS of the last packet
    // with one plus the pictures after it.
    const double lastTime = video.Units.back().Time;
    EXPECT_NEAR(static_cast<double>(lastDts) / 90000 + run.engine.TimeOrigin(), lastTime - 0.04, 0.5);
  }
}

TEST(MuxEngineRates, UntimedAudioUnitsFollowThePreviousUnit) {
  // Frames of 672 bytes at 28,000 bytes/s: 24 ms each. Every third frame comes without a time (the first of most packets);
  // its time is the previous frame's plus that frame's duration.
  SyntheticStream audio = MakeSyntheticMp2(60, 11, 2.0);
  MuxRun run;
  run.params = MuxEngineParams{};
  run.params.HasAudio = 1;
  run.params.Mode = kMuxModeGeneric;
  run.params.Sink = &run.sink;
  run.params.AudioKind = kMuxAudioMpeg;
  run.audioInfo.SamplesPerSec = 48000;
  run.params.AudioFormat = &run.audioInfo;
  QueueUnits(run.host.queues[0], audio.Bytes, audio.Units, 0);
  for (size_t i = 0; i < audio.Units.size(); ++i)
    if (i % 3 == 1) run.host.queues[0].chunks[i].TimeValid = false;
  ASSERT_EQ(RunMuxWorkerLoop(run.engine, run.params, run.host), MuxWorkerResult::kCompleted);
  ProgramStreamReader r(run.sink.files[0]);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  size_t checked = 0;
  for (const PesRecord& p : r.Pes) {
    ASSERT_TRUE(p.HasPts);
    const size_t first = (p.StreamOffset + 671) / 672;  // the first frame starting in it
    const int64_t want = static_cast<int64_t>(std::trunc((audio.Units[first].Time - run.engine.TimeOrigin()) * 90000));
    EXPECT_LE(std::llabs(static_cast<int64_t>(p.Pts) - want), 1) << first;
    checked += first % 3 == 1;
  }
  EXPECT_GT(checked, 2u);
}

TEST(FrameTimeOffset, ExactSamplesPerFrameByLayerAndVersion) {
  struct Case {
    uint32_t frame, samples, rate;
    int64_t offset;
  };
  const Case cases[] = {
      {1, 1152, 44100, 0},
      {2, 1152, 44100, 261224},          // 1152 / 44100 s, truncated
      {442, 1152, 44100, 115200000},     // 441 frames: exactly 11.52 s
      {2, 1152, 22050, 522448},
      {2, 576, 22050, 261224},           // MPEG-2 Layer III: 576 samples
      {2, 384, 48000, 80000},            // Layer I
      {1001, 1152, 48000, 240000000},
      {3, 1152, 8000, 2880000},
      {5, 1152, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FrameTimeOffset(c.frame, c.samples, c.rate), c.offset) << c.frame << " " << c.rate;
  // No drift: 4,000,000 frames at 22,050 Hz stay exact.
  EXPECT_EQ(FrameTimeOffset(22051 * 100 + 1, 1152, 22050), 1152ll * 100 * 10000000 * 22051 / 22050);
}

}  // namespace

namespace {

// Constant-rate MP@HL video (VBV 1,222,656 bytes) at 20, 30 and 40 Mbit/s with pictures that
// keep the decoder's buffer about 80 % full: in the HD form the simulated P-STD buffer stays
// within the size the packets and the system header declare.
TEST(MuxEngineRates, HdConstantRateVideoStaysWithinTheDeclaredBuffer) {
  for (uint32_t mbits : {20u, 30u, 40u}) {
    SCOPED_TRACE(testing::Message() << mbits << " Mbit/s");
    SyntheticVideoParams vp;
    vp.Pictures = 40;
    vp.BitRateValue = mbits * 2500;  // units of 400 bit/s
    vp.VbvValue = 597;               // units of 2048 bytes
    vp.PictureBytes = mbits * 1000000 / 8 / 25 - 40;
    const double rate = mbits * 1e6 / 8;
    vp.VbvDelay = static_cast<uint32_t>(0.8 * 597 * 2048 / rate * 90000);
    const SyntheticStream video = MakeSyntheticVideo(vp);
    const SyntheticStream audio = MakeSyntheticMp2(70, 11, 1.0);
    MuxRun run;
    RunMux(run, kMuxModeHdMpeg2, &video, &audio);
    ASSERT_EQ(run.result, MuxWorkerResult::kCompleted);
    const uint32_t slack = static_cast<uint32_t>(rate / 125);
    EXPECT_EQ(run.engine.Config().VideoSizeBound, (597u * 2048 + slack + 1023) / 1024);
    const PstdReport report = CheckProgramStreamBuffers(run.sink.files[0]);
    std::string buffers;
    EXPECT_TRUE(BuffersHold(report, &buffers)) << buffers;
    const PstdStream* v = report.Find(0xE0);
    ASSERT_NE(v, nullptr);
    // The schedule really uses the stream's buffer: more than the old bound of 460 KB.
    EXPECT_GT(v->PeakBytes, 460u * 1024) << buffers;
  }
}

}  // namespace

namespace {

// The audio times jump an hour ahead after the 40th of 100 frames. The constant-rate forms take
// the jump as a break in the times: the recording grows by no more than the longest buffer
// drain of the model (here the video's, 0.33 s) and the one-second margin at the mux rate, plus
// two packs: 236,062 bytes in VideoCD (measured: 160,356 more than without the jump) and
// 249,405 in the generic form at 184,350 bytes/s (measured: 163,840), where filling the hour
// would write 627 MB and 664 MB. The clock stays at its rate and every buffer holds.
TEST(MuxEngineRates, AnHourJumpInTheAudioTimesAddsABoundedPadding) {
  for (uint32_t mode : {uint32_t{kMuxModeVideoCd}, uint32_t{kMuxModeGeneric}}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    SyntheticVideoParams vp;
    vp.Mpeg2 = false;
    vp.Pictures = 50;
    vp.BitRateValue = 2875;  // 1,150,000 bit/s
    vp.VbvValue = 20;        // 40,960 bytes
    vp.VbvDelay = 9000;
    vp.PictureBytes = 4000;
    const SyntheticStream video = MakeSyntheticVideo(vp);
    SyntheticStream audio = MakeSyntheticMp2(100, 11, 1.0);
    MuxRun steady;
    RunMux(steady, mode, &video, &audio);
    ASSERT_EQ(steady.result, MuxWorkerResult::kCompleted);
    const uint64_t steadyBytes = steady.sink.files[0].size();

    for (size_t i = 40; i < audio.Units.size(); ++i) audio.Units[i].Time += 3600;
    MuxRun jump;
    // Enough deliveries for the bound and some: filling the hour fails the run early.
    jump.sink.failAfter = static_cast<int>(steady.sink.blocks.size()) + 400;
    RunMux(jump, mode, &video, &audio);
    ASSERT_EQ(jump.result, MuxWorkerResult::kCompleted);
    const std::vector<uint8_t>& out = jump.sink.files[0];
    const double span = 1.0 + (40960 + 6144) / 143750.0;
    const uint64_t bound = static_cast<uint64_t>(span * jump.engine.MuxRate()) + 2 * 2324;
    EXPECT_LE(out.size(), steadyBytes + bound) << out.size() << " against " << steadyBytes;

    ProgramStreamReader r(out);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Video, video.Bytes);
    EXPECT_EQ(r.Audio, audio.Bytes);
    // Every packet's time stamp stays close to the clock of its pack: no hour-long gap.
    for (const PesRecord& p : r.Pes) {
      if (!p.HasPts) continue;
      const double lead = p.Pts / 90000.0 - r.Packs[p.PackIndex].Scr / 27e6;
      EXPECT_GT(lead, -0.01) << p.StreamId << " at " << p.StreamOffset;
      EXPECT_LT(lead, span) << p.StreamId << " at " << p.StreamOffset;
    }
    std::string buffers;
    EXPECT_TRUE(BuffersHold(CheckProgramStreamBuffers(out), &buffers)) << buffers;
  }
}

}  // namespace
