// Encodes 720x576 25 Hz clips as VC-1 ("WMV9": Main profile, 3 Mbit/s CBR, N = 12, M = 1)
// through the engine and, as the nearest free peer (Debian has no VC-1 encoder), through
// ffmpeg's MPEG-4 part 2 encoder (one thread, the same rate and GOP), and prints frames per
// second and luma PSNR of each, both decoded by ffmpeg and compared here with the same source
// frames, picture n with picture n, and the ratios. The engine's time is the wall clock of its
// encode from frames in memory, ffmpeg's the real time its -benchmark reports; each the best of
// the repeats. The clips are made by ffmpeg at run time.
//
//   bench_vc1_encode [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/codec_private_data.h"
#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_coders/vc1_stream_files.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 576;
constexpr int32_t kBitRate = 3000000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

EncoderParams Vc1Params() {
  DriverConfig c;
  c.format = kFormatVc1;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;  // 25 Hz
  c.gopLength = 12;
  c.anchorDistance = 1;
  c.rateMode = 0;
  c.bitRate = kBitRate;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, kEffortDefault);
  return p;
}

std::string SizeArgs() { return "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 25"; }

// PSNR of a coded stream against the source pictures; zero pictures when ffmpeg fails.
PairedPsnr DecodedPsnr(const std::string& stream, const std::vector<YuvPicture>& source) {
  std::string errors;
  return MeasurePairedPsnr(DecodePictures(stream, kWidth, kHeight, &errors), source);
}
PairedPsnr DecodedRcvPsnr(const std::string& stream, const std::vector<YuvPicture>& source) {
  std::string errors;
  return MeasurePairedPsnr(DecodeRcvFile(stream, kWidth, kHeight, &errors), source);
}

struct Result {
  double seconds = 1e30;  // best of the repeats
  PairedPsnr psnr;
  size_t bytes = 0;
  uint32_t hash = 0;  // FNV-1a of the stream, to tell a change of the coded bytes from none
};

uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

Result RunEngine(const std::vector<RawFrame>& frames, const std::vector<YuvPicture>& source, int32_t repeats) {
  Result r;
  std::vector<uint8_t> stream;
  const EncoderParams p = Vc1Params();
  for (int32_t i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = EncodePlain(p, frames, kFourCcI420);
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  if (stream.empty()) return Result{};
  // The same stream once more with each picture's place kept, wrapped as an RCV file.
  const AnalysedRun run = EncodeAnalysed(p, frames, kFourCcI420);
  uint8_t structC[kCodecPrivateDataMaxBytes] = {};
  if (!run.ok || run.stream != stream || GetCodecPrivateData(&p, structC) != 4) return Result{};
  const std::string path = TempPath("bench_engine.rcv");
  WriteFile(path, MakeRcvFile(structC, kWidth, kHeight, 25, run.stream, run.samples));
  r.bytes = stream.size();
  r.hash = Fnv1a(stream);
  r.psnr = DecodedRcvPsnr(path, source);
  std::remove(path.c_str());
  return r;
}

// rate: ffmpeg's -b:v in bits per second.
Result RunFfmpeg(const std::string& source, const std::vector<YuvPicture>& pictures, int32_t repeats,
                 int64_t rate = kBitRate) {
  Result r;
  const std::string path = TempPath("bench_ffmpeg.m4v");
  for (int32_t i = 0; i < repeats; ++i) {
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunCommand("ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -y " + SizeArgs() +
                                      " -i " + source +
                                      " -threads 1 -c:v mpeg4 -b:v " + std::to_string(rate) + " -g 12 -bf 0 -f m4v " + path,
                                  &log);
    double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (status != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", log.c_str());
      return Result{};
    }
    // ffmpeg's own real time of the run ("bench: ... rtime=0.290s"), which leaves out the
    // process start; the wall clock of the process when it is missing.
    const size_t at = log.find("rtime=");
    if (at != std::string::npos) seconds = std::atof(log.c_str() + at + 6);
    r.seconds = std::min(r.seconds, seconds);
  }
  const std::vector<uint8_t> stream = ReadFile(path);
  r.bytes = stream.size();
  r.hash = Fnv1a(stream);
  r.psnr = DecodedPsnr(path, pictures);
  std::remove(path.c_str());
  return r;
}

struct Clip {
  const char* name;
  std::string graph;  // an ffmpeg source graph giving 720x576 frames at 25 Hz
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 100;
  const int32_t repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  if (!HaveFfmpeg()) {
    std::fprintf(stderr, "ffmpeg is not installed\n");
    return 1;
  }
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const Clip clips[] = {
      {"testsrc2", "testsrc2=size=" + size + ":rate=25"},
      // A still with light grain, panned 2 samples right and 1 down per frame.
      {"panning still", FfmpegPanGraph(kWidth, kHeight, count, 2, 1, 20)},
  };
  std::printf("%d frames %dx%d 25 Hz, VC-1 Main 3 Mbit/s CBR against MPEG-4 part 2 3 Mbit/s, N=12 M=1, best of %d runs\n",
              count, kWidth, kHeight, repeats);
  std::printf("%-14s %-8s %9s %10s %12s %13s %10s %10s\n", "clip", "encoder", "fps", "PSNR-Y dB", "worst pic dB",
              "neighbours dB", "bytes", "FNV-1a");
  for (const Clip& clip : clips) {
    const std::string source = TempPath("bench_source.yuv");
    if (RunCommand("ffmpeg -nostdin -v error -y -filter_complex \"" + clip.graph + "\" -frames:v " +
                       std::to_string(count) + " -pix_fmt yuv420p -f rawvideo " + source,
                   nullptr) != 0) {
      std::fprintf(stderr, "ffmpeg could not make the %s clip\n", clip.name);
      return 1;
    }
    std::vector<RawFrame> frames;
    const std::vector<uint8_t> raw = ReadFile(source);
    const std::vector<YuvPicture> pictures = SplitYuv420Pictures(raw, kWidth, kHeight);
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
      RawFrame f;
      f.data.assign(raw.begin() + at, raw.begin() + at + bytes);
      f.startTime = static_cast<int64_t>(frames.size()) * 400000;
      frames.push_back(std::move(f));
    }
    const Result ours = RunEngine(frames, pictures, repeats);
    const Result peer = RunFfmpeg(source, pictures, repeats);
    // ffmpeg's rate control overshoots its target: once more at the rate that gives about the
    // engine's size, so that the PSNR difference at equal bytes shows beside the one at the
    // same target.
    const Result sameSize =
        peer.bytes ? RunFfmpeg(source, pictures, 1, static_cast<int64_t>(kBitRate * (static_cast<double>(ours.bytes) / peer.bytes)))
                   : Result{};
    std::remove(source.c_str());
    if (ours.bytes == 0 || peer.bytes == 0) {
      std::fprintf(stderr, "%s: %s failed\n", clip.name, ours.bytes == 0 ? "the engine" : "ffmpeg");
      return 1;
    }
    const double n = static_cast<double>(frames.size());
    for (const Result* r : {&ours, &peer}) {
      std::printf("%-14s %-8s %9.1f %10.3f %12.2f %13.2f %10zu   %08x\n", clip.name,
                  r == &ours ? "engine" : "mpeg4", n / r->seconds, r->psnr.luma, r->psnr.smallest,
                  r->psnr.neighbourLuma, r->bytes, r->hash);
      // Every picture decoded and paired with its own source picture, which moving material
      // tells apart from its neighbours by many dB.
      if (r->psnr.pictures != static_cast<int32_t>(frames.size()) || r->psnr.neighbourLuma > r->psnr.luma - 6.0) {
        std::fprintf(stderr, "%s: %d of %zu pictures decoded, or the pairing is in doubt\n", clip.name,
                     r->psnr.pictures, frames.size());
        return 1;
      }
    }
    // The goal: at least 0.8 times the peer's speed at no lower PSNR.
    std::printf("%-14s speed ratio (engine/ffmpeg mpeg4) %.2f (goal 0.80), PSNR difference %+.2f dB (goal >= 0)\n",
                clip.name, peer.seconds / ours.seconds, ours.psnr.luma - peer.psnr.luma);
    if (sameSize.bytes) {
      std::printf("%-14s mpeg4 at %zu bytes: %.3f dB, PSNR difference at about equal size %+.2f dB\n", clip.name,
                  sameSize.bytes, sameSize.psnr.luma, ours.psnr.luma - sameSize.psnr.luma);
    }
  }
  return 0;
}
