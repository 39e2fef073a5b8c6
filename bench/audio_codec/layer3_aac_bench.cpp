// Layer III and AAC-LC encoding speed in seconds of audio per second, 44.1 kHz stereo at
// 128 kbit/s, beside `lame -m s --cbr -b 128` and `ffmpeg -threads 1 -c:a aac -b:a 128k` on the
// same PCM in the same run (each skipped without its tool); the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;

// A sweep with a little noise on both channels, so that every band carries signal.
const std::vector<int16_t>& TestPcm() {
  // Built once on the first call: 44100 * 20 * 2 = 1,764,000 interleaved values. The callers fetch
  // it before their timed loops, so generating it is not measured.
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> p(static_cast<size_t>(kRate * kSeconds) * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < p.size() / 2; ++i) {
      const double t = double(i) / kRate;
      // The frequency is 100 + 595 * t, so halfway through, at 10 s, the left channel is at 6050
      // Hz and the right, with half the phase, at 3025 Hz.
      const double phase = 2 * pi * (100 * t + (12000.0 - 100) / (2 * kSeconds) * t * t);
      p[2 * i] = static_cast<int16_t>(12000 * std::sin(phase) + noise(rng));
      p[2 * i + 1] = static_cast<int16_t>(12000 * std::cos(phase * 0.5) + noise(rng));
    }
    return p;
  }();
  return pcm;
}

// Seconds of audio per second of each run, by name, for the ratios.
std::map<std::string, double>& Speeds() {
  // Filled by EncodeOurs and Peer and read by PrintRatio after the benchmarks have run. The keys
  // are plain strings, so a name changed in a benchmark must also change in main.
  static std::map<std::string, double> speeds;
  return speeds;
}

class NullSink : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer; }
  void Deliver(int32_t length) override { bytes += length; }
  uint8_t buffer[4096];
  int64_t bytes = 0;
};

// Times each pass with its own clock besides the library's, because the ratios need a figure that
// outlives the benchmark state. The measured span runs from creating the encoder to releasing it.
void EncodeOurs(benchmark::State& state, const char* name, uint32_t family, KernelLevel level) {
  const std::vector<int16_t>& pcm = TestPcm();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    AudioCoreConfig c{};
    c.mode = 0;
    c.sampleRate = kRate;
    c.codecFamily = family;
    c.layer = 3;
    c.psyMode = 1;
    c.bitRate = 128000;
    c.streamOutput = 1;
    // The last argument stays at Sse for the plain runs too, so the plain and SSE2 results differ
    // only in the level passed before it.
    AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&c, level, KernelLevel::Sse);
    NullSink sink;
    core->Init(&sink);
    // samplesPerFrame is zeroed with the rest of c and not set here, so the loop relies on the
    // encoder's creation or Init filling it in through &c; a zero would leave pos at 0 forever. It
    // is used as a count of interleaved values, and a partial frame at the end is left out.
    for (size_t pos = 0; pos + c.samplesPerFrame <= pcm.size(); pos += c.samplesPerFrame)
      core->EncodeAudioFrame(pcm.data() + pos);
    core->FinishStream();
    core->FreeBuffers();
    core->Release();
    benchmark::DoNotOptimize(sink.bytes);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The library can call a benchmark several times with different iteration counts; each call
  // overwrites the entry, so the last one stands. For example, 50 iterations in 4 s store 20 * 50
  // / 4 = 250.
  Speeds()[name] = kSeconds * static_cast<double>(state.iterations()) / seconds;
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Layer3Plain(benchmark::State& s) { EncodeOurs(s, "layer3 plain", 1, KernelLevel::Plain); }
void BM_Layer3Sse2(benchmark::State& s) { EncodeOurs(s, "layer3", 1, KernelLevel::Sse2); }
void BM_AacPlain(benchmark::State& s) { EncodeOurs(s, "aac plain", 3, KernelLevel::Plain); }
void BM_AacSse2(benchmark::State& s) { EncodeOurs(s, "aac", 3, KernelLevel::Sse2); }

// The peer reads the same PCM from a file; the command's wall time is measured.
void Peer(benchmark::State& state, const char* name, const char* tool, const std::string& command) {
  if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("the peer is not installed");
    return;
  }
  // The commands in BM_Lame and BM_FfmpegAac spell out this same path, so all three must stay
  // equal.
  const std::string in = "/tmp/vyx_bench_l3aac_in.raw";
  const std::vector<int16_t>& pcm = TestPcm();
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      state.SkipWithError("the peer failed");
      break;
    }
    seconds += t;
    state.SetIterationTime(t);
  }
  // When the first command fails, seconds is still 0, and the test avoids a division by zero and
  // stores nothing.
  if (seconds > 0) Speeds()[name] = kSeconds * static_cast<double>(state.iterations()) / seconds;
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  // Only the input is removed here; main removes the encoded files once all benchmarks are done.
  std::remove(in.c_str());
}
void BM_Lame(benchmark::State& s) {
  Peer(s, "lame", "lame",
       "lame --quiet -r -s 44.1 --signed --little-endian --bitwidth 16 -m s --cbr -b 128 "
       "/tmp/vyx_bench_l3aac_in.raw /tmp/vyx_bench_l3aac.mp3 >/dev/null 2>&1");
}
void BM_FfmpegAac(benchmark::State& s) {
  Peer(s, "ffmpeg aac", "ffmpeg",
       "ffmpeg -hide_banner -loglevel error -y -f s16le -ar 44100 -ac 2 -i /tmp/vyx_bench_l3aac_in.raw "
       "-threads 1 -c:a aac -b:a 128k -f adts /tmp/vyx_bench_l3aac.aac >/dev/null 2>&1");
}

BENCHMARK(BM_Layer3Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Layer3Sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lame)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_AacPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AacSse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegAac)->Unit(benchmark::kMillisecond)->UseManualTime();

// Prints nothing unless both names have a speed, as when a tool is absent or a filter left a
// benchmark out. A ratio above 1 means ours is faster: 300 against 150 prints 2.00.
void PrintRatio(const char* ours, const char* peer) {
  const auto& s = Speeds();
  if (s.count(ours) && s.count(peer))
    std::printf("%s: %.1f s/s, %s: %.1f s/s, ratio %.2f\n", ours, s.at(ours), peer, s.at(peer),
                s.at(ours) / s.at(peer));
}

}  // namespace

// A main of its own is needed because the ratios can be printed only after RunSpecifiedBenchmarks
// has filled Speeds.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatio("layer3", "lame");
  PrintRatio("layer3 plain", "lame");
  PrintRatio("aac", "ffmpeg aac");
  PrintRatio("aac plain", "ffmpeg aac");
  std::remove("/tmp/vyx_bench_l3aac.mp3");
  std::remove("/tmp/vyx_bench_l3aac.aac");
  return 0;
}
