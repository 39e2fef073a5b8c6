// noise_reduction_bench [FRAMES]: 100 (or FRAMES) pictures of 720x576 testsrc2 with temporal
// grain, made by ffmpeg; the engine at both levels with kind 4 and kind 5 at strength 80 beside
// ffmpeg's hqdn3d (its default and 8:6:12:9, one filter thread) on the same raw input in the
// same run. For each: pictures per second and the luma PSNR gain against the clean clip,
// pictures paired by index. ffmpeg's figure is its whole run minus a run with the null filter
// (reading and writing the raw files), so both sides count the filtering alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "filters/noise_reduction/engine/noise_reducer.h"

namespace {

// Generates a clean and a noisy clip as raw files, loads both into memory, and runs the noisy one
// through the engine and through ffmpeg's filter. RunEngine times in-memory calls, while the
// ffmpeg side is timed as whole processes and corrected by a baseline run. MeanLumaPsnr scores the
// outputs against the clean clip, and the noisy clip's own score is subtracted to give the gain.
// The Result entries are later picked by position for the closing comparisons, so the order in
// which main adds them matters.
constexpr int kWidth = 720, kHeight = 576;
// Planar 4:2:0: 720 * 576 = 414720 luma bytes, and half as many again for the two chroma planes,
// 622080 in total.
constexpr size_t kLuma = size_t(kWidth) * kHeight, kFrameBytes = kLuma * 3 / 2;

// The process id keeps simultaneous runs from overwriting each other's clips.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/vyx_nr_bench_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector; for the two input clips the size check in
// main catches that.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Wall time of one ffmpeg run.
double RunFfmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -v error -y " + arguments;
  const auto start = std::chrono::steady_clock::now();
  // A failed command ends the program, so a returned time belongs to a run that succeeded.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(start);
}

// Mean luma PSNR of each picture against the clean picture of the same index.
double MeanLumaPsnr(const std::vector<uint8_t>& pictures, const std::vector<uint8_t>& clean, int frames) {
  // Averages the per-picture decibel values rather than the squared errors. A mean squared error
  // of 225 gives 10 * log10(65025 / 225), about 24.6 dB.
  double sum = 0;
  for (int f = 0; f < frames; ++f) {
    // Steps by whole pictures but compares just the first kLuma bytes of each, so chroma does not
    // count.
    const uint8_t* a = pictures.data() + f * kFrameBytes;
    const uint8_t* b = clean.data() + f * kFrameBytes;
    double error = 0;
    for (size_t i = 0; i < kLuma; ++i) error += double(a[i] - b[i]) * (a[i] - b[i]);
    const double mse = error / kLuma;
    // Identical pictures would divide by zero, so they score a fixed 99 dB.
    sum += mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  return sum / frames;
}

// The gain is in dB over the unfiltered noisy clip; a negative value means the filter moved the
// pictures further from the clean ones.
struct Result {
  std::string name;
  double fps, gain;
};

Result RunEngine(const char* name, uint32_t features, uint32_t kind, const std::vector<uint8_t>& noisy,
                 const std::vector<uint8_t>& clean, int frames, double noisyPsnr) {
  auto engine = CreateNoiseReducer(features);
  // Done before the clock starts, as is the output allocation, so setup is not in the speed
  // figure.
  engine->AllocateBuffers(kWidth, kHeight);
  std::vector<uint8_t> out(noisy.size());
  // Just the first of the four kind and strength pairs is filled in, at strength 80.
  const NoiseReductionSettings settings = {0, 1, 1, {{kind, 80}, {0, 0}, {0, 0}, {0, 0}}};
  const auto start = std::chrono::steady_clock::now();
  // All pictures pass through the same engine object in clip order.
  for (int f = 0; f < frames; ++f) {
    const NoiseReductionFrame frame = {kWidth, kHeight, kWidth, kWidth, NoiseInputLayout::Planar,
                                       NoiseFieldMode::Progressive, 0, noisy.data() + f * kFrameBytes,
                                       out.data() + f * kFrameBytes};
    engine->ReduceNoiseFrame(frame, settings);
  }
  const double seconds = Seconds(start);
  return {name, frames / seconds, MeanLumaPsnr(out, clean, frames) - noisyPsnr};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::string cleanPath = TempPath("clean.yuv"), noisyPath = TempPath("noisy.yuv"), outPath = TempPath("out.yuv");
  // Both clips come from this same generated source, so picture f of one matches picture f of the
  // other.
  const std::string source = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(frames) + " ";
  RunFfmpeg(source + "-pix_fmt yuv420p -f rawvideo " + cleanPath);
  RunFfmpeg(source + "-vf noise=alls=15:allf=t -pix_fmt yuv420p -f rawvideo " + noisyPath);
  const std::vector<uint8_t> clean = ReadFile(cleanPath), noisy = ReadFile(noisyPath);
  // Later code indexes both buffers by frame count without further checks, so the sizes must match
  // exactly: 100 pictures need 62208000 bytes each.
  if (clean.size() != size_t(frames) * kFrameBytes || noisy.size() != clean.size()) {
    std::fprintf(stderr, "ffmpeg made %zu and %zu bytes\n", clean.size(), noisy.size());
    return 1;
  }
  const double noisyPsnr = MeanLumaPsnr(noisy, clean, frames);
  std::printf("%d pictures of 720x576 testsrc2 with grain: luma PSNR %.2f dB against the clean clip\n", frames,
              noisyPsnr);

  std::vector<Result> results;
  // The feature words 0x1F and 0x0F differ in one bit, 0x10, which is set in the runs labelled
  // SSE2.
  results.push_back(RunEngine("engine kind 4 strength 80, SSE2", 0x1F, 4, noisy, clean, frames, noisyPsnr));
  results.push_back(RunEngine("engine kind 4 strength 80, integer SSE", 0x0F, 4, noisy, clean, frames, noisyPsnr));
  results.push_back(RunEngine("engine kind 5 strength 80, SSE2", 0x1F, 5, noisy, clean, frames, noisyPsnr));
  results.push_back(RunEngine("engine kind 5 strength 80, integer SSE", 0x0F, 5, noisy, clean, frames, noisyPsnr));

  const std::string input = "-threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 720x576 -i " + noisyPath + " ";
  const std::string output = " -pix_fmt yuv420p -f rawvideo " + outPath;
  // Uses the same input and output options as the filter runs, so that subtracting it leaves the
  // filtering time.
  const double null = RunFfmpeg(input + "-vf null" + output);
  for (const char* parameters : {"", "=8:6:12:9"}) {
    const double seconds = RunFfmpeg(input + "-vf hqdn3d" + parameters + output) - null;
    // Must be read before the next pass, which overwrites the same output file.
    const std::vector<uint8_t> filtered = ReadFile(outPath);
    // The subtraction can come out at or below zero through timing noise, hence the floor. A 1.5 s
    // run with a 0.5 s baseline gives 100 / 1.0 = 100 pictures per second.
    results.push_back({std::string("ffmpeg hqdn3d") + (*parameters ? parameters : " (default)"),
                       frames / std::max(seconds, 1e-6), MeanLumaPsnr(filtered, clean, frames) - noisyPsnr});
  }
  std::printf("ffmpeg reading and writing the raw pictures alone: %.3f s\n", null);
  for (const Result& r : results) std::printf("%-40s %8.1f pictures/s  gain %+.2f dB\n", r.name.c_str(), r.fps, r.gain);
  // Entries 0 to 3 are the engine runs, 4 is hqdn3d with its defaults and 5 the stronger setting.
  // Adding or reordering runs above means changing these indexes and those in the prints below.
  const Result& hqdn3d = results[4];
  const Result& strong = results[5];
  std::printf("kind 4 (SSE2) against hqdn3d default: %.2fx the speed, %+.2f dB more gain (goal: at least 1x, no smaller gain)\n",
              results[0].fps / hqdn3d.fps, results[0].gain - hqdn3d.gain);
  std::printf("kind 5 (SSE2) against hqdn3d default: %.2fx the speed, %+.2f dB more gain (goal: at least 0.5x, a larger gain)\n",
              results[2].fps / hqdn3d.fps, results[2].gain - hqdn3d.gain);
  std::printf("kind 5 (SSE2) against hqdn3d 8:6:12:9: %.2fx the speed, %+.2f dB more gain\n",
              results[2].fps / strong.fps, results[2].gain - strong.gain);
  std::remove(cleanPath.c_str());
  std::remove(noisyPath.c_str());
  std::remove(outPath.c_str());
  return 0;
}
