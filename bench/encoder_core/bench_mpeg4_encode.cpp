// Encodes a 720x576 25 Hz panning clip to MPEG-4 part 2 through the engine and through ffmpeg's
// mpeg4 encoder (one thread, the same bit rate, GOP length and B-VOP count, M 1 and 3) and
// prints frames per second and luma PSNR of each, both decoded by ffmpeg and compared here with
// the same source frames, picture n with picture n, and the ratios. The engine's time is the
// wall clock of its encode from frames in memory, ffmpeg's the real time its -benchmark
// reports; each the best of the repeats. The clip is made by ffmpeg at run time.
//
//   bench_mpeg4_encode [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 576;
constexpr int32_t kBitRate = 4000000;
constexpr int32_t kGopLength = 12;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

EncoderParams Mpeg4Params(int32_t m) {
  DriverConfig c;
  c.format = kFormatMpeg4;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;  // 25 Hz
  c.gopLength = kGopLength;
  c.anchorDistance = m;
  c.rateMode = 0;
  c.bitRate = kBitRate;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, kEffortDefault);
  return p;
}

std::string SizeArgs() { return "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 25"; }

struct Result {
  double seconds = 1e30;  // best of the repeats
  PairedPsnr psnr;
  size_t bytes = 0;
};

PairedPsnr DecodedPsnr(const std::string& stream, const std::vector<YuvPicture>& source) {
  std::string errors;
  return MeasurePairedPsnr(DecodePictures(stream, kWidth, kHeight, &errors, "-f m4v"), source);
}

Result RunEngine(int32_t m, const std::vector<RawFrame>& frames, const std::vector<YuvPicture>& source,
                 int32_t repeats) {
  Result r;
  std::vector<uint8_t> stream;
  const EncoderParams p = Mpeg4Params(m);
  for (int32_t i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = EncodePlain(p, frames, kFourCcI420);
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  if (stream.size() < 4) return Result{};
  r.bytes = stream.size();
  // visual_object_sequence_end_code: ffmpeg's decoder takes it for a damaged header.
  stream.resize(stream.size() - 4);
  const std::string path = TempPath("bench_engine.m4v");
  WriteFile(path, stream);
  r.psnr = DecodedPsnr(path, source);
  std::remove(path.c_str());
  return r;
}

Result RunFfmpeg(int32_t m, const std::string& source, const std::vector<YuvPicture>& pictures, int32_t repeats) {
  Result r;
  const std::string path = TempPath("bench_ffmpeg.m4v");
  for (int32_t i = 0; i < repeats; ++i) {
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunCommand("ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -y " + SizeArgs() +
                                      " -i " + source + " -threads 1 -c:v mpeg4 -b:v " + std::to_string(kBitRate) +
                                      " -g " + std::to_string(kGopLength) + " -bf " + std::to_string(m - 1) +
                                      " -f m4v " + path,
                                  &log);
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (status != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", log.c_str());
      return Result{};
    }
    const size_t at = log.find("rtime=");
    if (at != std::string::npos) seconds = std::atof(log.c_str() + at + 6);
    r.seconds = std::min(r.seconds, seconds);
  }
  r.bytes = ReadFile(path).size();
  r.psnr = DecodedPsnr(path, pictures);
  std::remove(path.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 100;
  const int32_t repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  if (!HaveFfmpeg()) {
    std::fprintf(stderr, "ffmpeg is not installed\n");
    return 1;
  }
  // A still with light grain, panned 2 samples right and 1 down per frame.
  const std::string graph = FfmpegPanGraph(kWidth, kHeight, count, 2, 1, 20);
  const std::string source = TempPath("bench_mpeg4_source.yuv");
  if (RunCommand("ffmpeg -nostdin -v error -y -filter_complex \"" + graph + "\" -frames:v " + std::to_string(count) +
                     " -pix_fmt yuv420p -f rawvideo " + source,
                 nullptr) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  const std::vector<uint8_t> raw = ReadFile(source);
  const std::vector<YuvPicture> pictures = SplitYuv420Pictures(raw, kWidth, kHeight);
  std::vector<RawFrame> frames;
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
    RawFrame f;
    f.data.assign(raw.begin() + at, raw.begin() + at + bytes);
    f.startTime = static_cast<int64_t>(frames.size()) * 400000;
    frames.push_back(std::move(f));
  }
  std::printf("%d frames %dx%d 25 Hz panning still, MPEG-4 part 2 %d bit/s, N=%d, best of %d runs\n", count, kWidth,
              kHeight, kBitRate, kGopLength, repeats);
  std::printf("%-4s %-8s %9s %10s %12s %13s %10s\n", "M", "encoder", "fps", "PSNR-Y dB", "worst pic dB",
              "neighbours dB", "bytes");
  int status = 0;
  for (int32_t m : {1, 3}) {
    const Result ours = RunEngine(m, frames, pictures, repeats);
    const Result peer = RunFfmpeg(m, source, pictures, repeats);
    if (ours.bytes == 0 || peer.bytes == 0) {
      std::fprintf(stderr, "M %d: %s failed\n", m, ours.bytes == 0 ? "the engine" : "ffmpeg");
      status = 1;
      continue;
    }
    const double n = static_cast<double>(frames.size());
    for (const Result* r : {&ours, &peer}) {
      std::printf("%-4d %-8s %9.1f %10.3f %12.2f %13.2f %10zu\n", m, r == &ours ? "engine" : "ffmpeg",
                  n / r->seconds, r->psnr.luma, r->psnr.smallest, r->psnr.neighbourLuma, r->bytes);
      if (r->psnr.pictures != static_cast<int32_t>(frames.size()) || r->psnr.neighbourLuma > r->psnr.luma - 6.0) {
        std::fprintf(stderr, "M %d: %d of %zu pictures decoded, or the pairing is in doubt\n", m, r->psnr.pictures,
                     frames.size());
        status = 1;
      }
    }
    // Goal: at least as fast as ffmpeg at no more than 0.5 dB lower PSNR.
    std::printf("M %d: speed ratio (engine/ffmpeg) %.2f, PSNR difference %+.2f dB, size ratio %.3f\n", m,
                peer.seconds / ours.seconds, ours.psnr.luma - peer.psnr.luma,
                static_cast<double>(ours.bytes) / static_cast<double>(peer.bytes));
  }
  std::remove(source.c_str());
  return status;
}
