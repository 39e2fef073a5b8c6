// The MP4, ASF and AVI writers plug into the engine after probing; until one is attached their
// modes are refused at Init.
#include <gtest/gtest.h>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

// Takes the place of a container writer and records what the engine hands over, so the test can
// compare totals after the run. The arrays are indexed by stream: 0 is audio, 1 is video.
class RecordingWriter final : public MuxContainerWriter {
 public:
  bool Start(MuxEngine& engine) override {
    ++starts;
    rate = engine.MuxRate();
    packSize = engine.Config().PackSize;
    // Copied during Start, because the test looks at it only after the run has ended.
    setup.assign(engine.CodecSetup(), engine.CodecSetup() + engine.CodecSetupLength());
    return true;
  }
  int32_t ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) override {
    // End marks are counted apart from the data and deliver no block, so the sink ends up with
    // exactly one block for each access unit.
    if (unit.Flags & kUnitEndOfStream) ++ends[stream];
    else bytes[stream] += unit.Length;
    // One container block per unit, as a writer would deliver it.
    engine.Block().Kind = kBlockVideoPack;
    if (!(unit.Flags & kUnitEndOfStream)) engine.Deliver(16);
    return static_cast<int32_t>(unit.Length);
  }
  int starts = 0;
  uint32_t rate = 0, packSize = 0;
  uint64_t bytes[2] = {0, 0};
  int ends[2] = {0, 0};
  std::vector<uint8_t> setup;
};

TEST(ContainerWriterSeam, ProbedStreamsReachTheAttachedWriter) {
  SyntheticVideoParams vp;
  vp.Pictures = 24;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(40, 11, 1.0);
  struct Case {
    uint32_t mode;
    // For ASF, 778,000 * (1 + 80 / 4096) comes to about 793,195, expected here as 793,200.
    uint32_t rate;
  };
  // ASF: r_v + r_a = 778,000 plus 80 bytes a 4096-byte packet; MP4: 10,000,000.
  for (const Case& c : {Case{kMuxModeAsf, 793200}, Case{kMuxModeMp4, 10000000}}) {
    RecordingWriter writer;
    MemoryBlockSink sink;
    MemoryHost host;
    QueueUnits(host.queues[1], video.Bytes, video.Units, 0);
    QueueUnits(host.queues[0], audio.Bytes, audio.Units, 0);
    MuxAudioInfo info{};
    info.Channels = 2;
    info.SamplesPerSec = 48000;
    MuxEngineParams p{};
    p.HasAudio = p.HasVideo = 1;
    p.Mode = c.mode;
    p.Sink = &sink;
    p.AudioKind = kMuxAudioMpeg;
    p.AudioFormat = &info;
    MuxEngine engine;
    // No writer is attached yet, so this run has to fail at Init; the same engine then has to
    // complete once it has one.
    EXPECT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kInitFailed);
    engine.AttachWriter(c.mode, &writer);
    // The second run gets its own units. The byte and block totals below hold only if nothing from
    // the refused run reaches the writer as well.
    QueueUnits(host.queues[1], video.Bytes, video.Units, 0);
    QueueUnits(host.queues[0], audio.Bytes, audio.Units, 0);
    ASSERT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kCompleted);
    EXPECT_EQ(writer.starts, 1);
    EXPECT_EQ(writer.rate, c.rate);
    EXPECT_EQ(writer.packSize, 4096u);
    EXPECT_EQ(writer.bytes[1], video.Bytes.size());
    EXPECT_EQ(writer.bytes[0], audio.Bytes.size());
    EXPECT_EQ(writer.ends[0], 1);
    EXPECT_EQ(writer.ends[1], 1);
    EXPECT_EQ(sink.blocks.size(), video.Units.size() + audio.Units.size());
    if (c.mode == kMuxModeAsf) {
      // The sequence header and its extension lead the first unit: 22 bytes.
      ASSERT_EQ(writer.setup.size(), 22u);
      EXPECT_TRUE(std::equal(writer.setup.begin(), writer.setup.end(), video.Bytes.begin()));
    }
  }
}

TEST(ContainerWriterSeam, AsfPacketSizeForWmaAlone) {
  struct Case {
    // The expected sizes are whole units plus packet overhead: 3047 = 2 * 1500 + 47, 3029 = 3000 +
    // 29 and 2081 = 4 * 500 + 81. A unit of 5000 bytes does not fit a packet, and the size is then
    // 4096.
    uint32_t unitLength, packSize;
  };
  for (const Case& c : {Case{1500, 3047}, Case{3000, 3029}, Case{500, 2081}, Case{5000, 4096}}) {
    std::vector<uint8_t> wma(c.unitLength * 10, 0x42);
    std::vector<TestUnit> units;
    // Ten units back to back, 0.1 s apart from 1.0 s on; the payload is one repeated byte, as only
    // lengths and times matter to the checks.
    for (uint32_t i = 0; i < 10; ++i) units.push_back({i * c.unitLength, c.unitLength, 1.0 + i * 0.1, 0, 0});
    RecordingWriter writer;
    MemoryBlockSink sink;
    MemoryHost host;
    QueueUnits(host.queues[0], wma, units, 0);
    MuxAudioInfo info{};
    info.Channels = 2;
    info.SamplesPerSec = 44100;
    info.BitRate = 128000;
    MuxEngineParams p{};
    p.HasAudio = 1;
    p.Mode = kMuxModeAsf;
    p.Sink = &sink;
    p.AudioKind = kMuxAudioWma;
    p.AudioFormat = &info;
    MuxEngine engine;
    // Attached before the first run, as an ASF run without a writer is refused.
    engine.AttachWriter(kMuxModeAsf, &writer);
    ASSERT_EQ(RunMuxWorkerLoop(engine, p, host), MuxWorkerResult::kCompleted);
    EXPECT_EQ(writer.packSize, c.packSize) << c.unitLength;
    EXPECT_EQ(writer.bytes[0], wma.size());
  }
}

}  // namespace
