// Multiplexing throughput: a DVD program stream of MPEG-2 video and Layer II audio built over a
// sink that only counts, so the figure is the engine's (and worker loop's) own cost.
#include <benchmark/benchmark.h>

#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/synthetic_streams.h"

namespace {

class CountingSink final : public MuxBlockSink {
 public:
  uint8_t* GetBuffer(uint32_t) override { return block_.data(); }
  uint8_t* DeliverBlock(const MuxBlock&, uint32_t length) override {
    bytes += length;
    return block_.data();
  }
  void Flush() override {}
  uint64_t bytes = 0;

 private:
  std::vector<uint8_t> block_ = std::vector<uint8_t>(65536);
};

void BM_DvdProgramStream(benchmark::State& state) {
  const bool chunks = state.range(0) != 0;
  SyntheticVideoParams vp;
  vp.Pictures = 250;  // 10 s at 25 frames/s, 30 kB a picture: 6 Mbit/s
  vp.PictureBytes = 30000;
  vp.VbvDelay = 65535;
  const SyntheticStream video = MakeSyntheticVideo(vp);
  const SyntheticStream audio = MakeSyntheticMp2(417, 11, 1.0);
  MuxAudioInfo info{};
  info.Channels = 2;
  info.SamplesPerSec = 48000;
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MemoryHost host;
    host.framed[0] = host.framed[1] = !chunks;
    QueueUnits(host.queues[1], video.Bytes, video.Units, chunks ? 4096 : 0);
    QueueUnits(host.queues[0], audio.Bytes, audio.Units, chunks ? 4096 : 0);
    CountingSink sink;
    MuxEngine engine;
    MuxEngineParams p{};
    p.HasAudio = p.HasVideo = 1;
    p.Mode = kMuxModeDvd;
    p.Sink = &sink;
    p.AudioKind = kMuxAudioMpeg;
    p.AudioFormat = &info;
    state.ResumeTiming();
    RunMuxWorkerLoop(engine, p, host);
    total += sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_DvdProgramStream)->Arg(0)->Arg(1)->ArgName("unframed")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
