// WMA 2 encoding speed in seconds of audio per second, 44.1 kHz stereo at 128 kbit/s, beside
// ffmpeg's wmav2 encoder (-threads 1) on the same PCM in the same run; the ratio is printed.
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

constexpr int kRate = 44100;
constexpr double kSeconds = 60.0;
double g_oursBest = 0.0;  // audio seconds per second of the fastest level of ours

// A sweep with a little noise on both channels, so that every band carries signal.
const std::vector<int16_t>& TestPcm() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> p(static_cast<size_t>(kRate * kSeconds) * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < p.size() / 2; ++i) {
      const double t = double(i) / kRate;
      const double phase = 2 * pi * (100 * t + (16000.0 - 100) / (2 * kSeconds) * t * t);
      p[2 * i] = static_cast<int16_t>(12000 * std::sin(phase) + noise(rng));
      p[2 * i + 1] = static_cast<int16_t>(12000 * std::cos(phase * 0.5) + noise(rng));
    }
    return p;
  }();
  return pcm;
}

class NullSink : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer; }
  void Deliver(int32_t length) override { bytes += length; }
  uint8_t buffer[4096];
  int64_t bytes = 0;
};

void EncodeWma(benchmark::State& state, KernelLevel level) {
  const std::vector<int16_t>& pcm = TestPcm();
  for (auto _ : state) {
    AudioCoreConfig c{};
    c.mode = 0;
    c.sampleRate = kRate;
    c.codecFamily = 4;
    c.bitRate = 128000;
    AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&c, level, level);
    NullSink sink;
    core->Init(&sink);
    const size_t frame = c.samplesPerFrame;
    for (size_t pos = 0; pos + frame <= pcm.size(); pos += frame) core->EncodeAudioFrame(pcm.data() + pos);
    core->Release();
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Wma2Plain(benchmark::State& s) { EncodeWma(s, KernelLevel::Plain); }
void BM_Wma2Sse(benchmark::State& s) { EncodeWma(s, KernelLevel::Sse); }

// Our fastest level, timed once more outside the library so that the ratio can be printed.
double OursAudioSecondsPerSecond() {
  if (g_oursBest > 0.0) return g_oursBest;
  const std::vector<int16_t>& pcm = TestPcm();
  AudioCoreConfig c{};
  c.mode = 0;
  c.sampleRate = kRate;
  c.codecFamily = 4;
  c.bitRate = 128000;
  const auto start = std::chrono::steady_clock::now();
  AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&c, KernelLevel::Sse, KernelLevel::Sse);
  NullSink sink;
  core->Init(&sink);
  for (size_t pos = 0; pos + c.samplesPerFrame <= pcm.size(); pos += c.samplesPerFrame)
    core->EncodeAudioFrame(pcm.data() + pos);
  core->Release();
  g_oursBest = kSeconds / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return g_oursBest;
}

// ffmpeg reads the same PCM from a file; the command's wall time is measured (its start-up
// included).
void BM_FfmpegWmav2(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const std::string in = "/tmp/vyx_wma_bench_in.raw", out = "/tmp/vyx_wma_bench_out.asf";
  const std::vector<int16_t>& pcm = TestPcm();
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i " + in +
                          " -threads 1 -c:a wmav2 -b:a 128k " + out + " >/dev/null 2>&1";
  double best = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    if (kSeconds / seconds > best) best = kSeconds / seconds;
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (best > 0.0) {
    const double ours = OursAudioSecondsPerSecond();
    std::printf("WMA 2, 44.1 kHz stereo, 128 kbit/s: ours (SSE) %.1f, ffmpeg wmav2 %.1f audio s per s; ratio %.2f\n",
                ours, best, ours / best);
  }
}

BENCHMARK(BM_Wma2Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wma2Sse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegWmav2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
