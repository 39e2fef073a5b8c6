// Layer II encoding speed in seconds of audio per second, 48 kHz stereo at 224 kbit/s, beside
// the twolame command-line encoder on the same PCM in the same run (skipped without it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 20.0;

// A sweep with a little noise on both channels, so that every subband carries signal.
const std::vector<int16_t>& TestPcm() {
  // Built once on the first call and then shared by the benchmarks, with left and right values
  // alternating: 48000 * 20 * 2 = 1,920,000 values.
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> p(static_cast<size_t>(kRate * kSeconds) * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < p.size() / 2; ++i) {
      const double t = double(i) / kRate;
      // The frequency is the derivative of phase / (2 * pi), which is 100 + 595 * t: 100 Hz at the
      // start and 12000 Hz after 20 s. The right channel halves the phase and so runs from 50 to
      // 6000 Hz.
      const double phase = 2 * pi * (100 * t + (12000.0 - 100) / (2 * kSeconds) * t * t);
      // A peak of 12000 plus noise with a deviation of 300 stays far below the int16_t limit of
      // 32767, so the cast needs no clamping.
      p[2 * i] = static_cast<int16_t>(12000 * std::sin(phase) + noise(rng));
      p[2 * i + 1] = static_cast<int16_t>(12000 * std::cos(phase * 0.5) + noise(rng));
    }
    return p;
  }();
  return pcm;
}

// Hands out the same array for each request, so new output overwrites old and only the byte total
// remains.
class NullSink : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer; }
  void Deliver(int32_t length) override { bytes += length; }
  uint8_t buffer[4096];
  int64_t bytes = 0;
};

void EncodeOurs(benchmark::State& state, KernelLevel level, KernelLevel modelLevel, uint32_t psyMode) {
  const std::vector<int16_t>& pcm = TestPcm();
  for (auto _ : state) {
    AudioCoreConfig c{};
    c.mode = 0;
    c.sampleRate = kRate;
    c.codecFamily = 1;
    c.layer = 2;
    c.psyMode = psyMode;
    c.bitRate = 224000;
    // The encoder is created and released inside the timed loop, so its set-up counts towards the
    // result; the PCM is fetched before the loop and does not.
    AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&c, level, modelLevel);
    NullSink sink;
    core->Init(&sink);
    // pos counts single values, not stereo pairs: 2304 is 1152 samples for each of two channels.
    // The 1,920,000 values give 833 whole frames, and the last 768 values are left out.
    for (size_t pos = 0; pos + 2304 <= pcm.size(); pos += 2304) core->EncodeAudioFrame(pcm.data() + pos);
    core->Release();
    benchmark::DoNotOptimize(sink.bytes);
  }
  // kIsRate divides the total audio time by the elapsed time: 10 iterations in 2 s give 20 * 10 /
  // 2 = 100.
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Layer2Plain(benchmark::State& s) { EncodeOurs(s, KernelLevel::Plain, KernelLevel::Plain, 1); }
void BM_Layer2Sse2(benchmark::State& s) { EncodeOurs(s, KernelLevel::Sse2, KernelLevel::Sse, 1); }
void BM_Layer2Sse2FixedTable(benchmark::State& s) { EncodeOurs(s, KernelLevel::Sse2, KernelLevel::Sse, 3); }

// twolame reads the same PCM from a file; the command's wall time is measured.
void Twolame(benchmark::State& state, int psyModel) {
  if (std::system("command -v twolame >/dev/null 2>&1") != 0) {
    state.SkipWithError("twolame is not installed");
    return;
  }
  const std::string in = "/tmp/vyx_bench_in.raw", out = "/tmp/vyx_bench_out.mp2";
  const std::vector<int16_t>& pcm = TestPcm();
  // The input is written before the loop, so only the command itself is timed. Its arguments
  // repeat the rate, channel count and bit rate of EncodeOurs and must change together with them.
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  const std::string cmd = "twolame --quiet -r -s 48000 -N 2 -m s -b 224 -P " + std::to_string(psyModel) + " " + in +
                          " " + out + " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("twolame failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  std::remove(in.c_str());
  std::remove(out.c_str());
}
void BM_TwolameModel1(benchmark::State& s) { Twolame(s, 1); }
void BM_TwolameDefaultModel(benchmark::State& s) { Twolame(s, 3); }

BENCHMARK(BM_Layer2Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Layer2Sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Layer2Sse2FixedTable)->Unit(benchmark::kMillisecond)->UseRealTime();
// Manual time makes the library use the values passed to SetIterationTime; the work is done in a
// child process, which this process's CPU time would not show.
BENCHMARK(BM_TwolameModel1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TwolameDefaultModel)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
