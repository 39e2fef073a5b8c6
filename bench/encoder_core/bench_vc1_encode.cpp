// Encodes 720x576 25 Hz clips as VC-1 ("WMV9": Main profile, 3 Mbit/s CBR, N = 12, M = 1)
// through the engine and, as the nearest free peer (Debian has no VC-1 encoder), through
// ffmpeg's MPEG-4 part 2 encoder (one thread, the same rate and GOP), and prints frames per
// second and luma PSNR of each, both decoded by ffmpeg and compared here with the same source
// frames, picture n with picture n, and the ratios. The engine's time is the wall clock of its
// encode from frames in memory, ffmpeg's the real time its -benchmark reports; each the best of
// the repeats. The clips are made by ffmpeg at run time. Beside each line the bytes and luma
// PSNR of the I and of the P pictures show where the two encoders spend their bits.
//
//   bench_vc1_encode [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cmath>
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
// The I pictures' or the P pictures' share of a stream: their bytes and their luma error.
struct TypeShare {
  int32_t pictures = 0;
  size_t bytes = 0;
  double lumaSse = 0;
  double Psnr() const {
    const double mse = lumaSse / (static_cast<double>(pictures) * kWidth * kHeight);
    return pictures && mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 0.0;
  }
};

// Adds each decoded picture to the share of its type (1 I, 2 P; coding order is display order
// with M = 1) with its coded size.
void AddShares(const std::vector<YuvPicture>& decoded, const std::vector<YuvPicture>& source,
               const std::vector<int32_t>& types, const std::vector<size_t>& sizes, TypeShare shares[2]) {
  for (size_t i = 0; i < decoded.size() && i < source.size() && i < types.size() && i < sizes.size(); ++i) {
    if (types[i] < 1 || types[i] > 2) continue;
    TypeShare& t = shares[types[i] - 1];
    double sse = 0;
    for (size_t k = 0; k < decoded[i].y.size() && k < source[i].y.size(); ++k) {
      const double d = static_cast<double>(decoded[i].y[k]) - source[i].y[k];
      sse += d * d;
    }
    ++t.pictures;
    t.bytes += sizes[i];
    t.lumaSse += sse;
  }
}

struct Result {
  double seconds = 1e30;  // best of the repeats
  PairedPsnr psnr;
  TypeShare shares[2];  // I and P pictures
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
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeRcvFile(path, kWidth, kHeight, &errors);
  r.psnr = MeasurePairedPsnr(decoded, source);
  std::vector<int32_t> types;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < run.pictures.size() && i < run.samples.size(); ++i) {
    types.push_back(run.pictures[i].type);
    sizes.push_back(run.samples[i].bytes);
  }
  AddShares(decoded, source, types, sizes, r.shares);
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
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, kWidth, kHeight, &errors);
  r.psnr = MeasurePairedPsnr(decoded, pictures);
  // Each packet of the raw MPEG-4 stream is one picture, the key packets the I pictures.
  const std::string list = TempPath("bench_ffmpeg_packets.txt");
  if (RunCommand("ffprobe -v error -select_streams v -show_entries packet=size,flags -of csv=p=0 " + path + " > " + list,
                 nullptr) == 0) {
    const std::vector<uint8_t> listed = ReadFile(list);
    const std::string packets(listed.begin(), listed.end());
    std::vector<int32_t> types;
    std::vector<size_t> sizes;
    size_t at = 0;
    while (at < packets.size()) {
      const size_t end = packets.find('\n', at);
      const std::string line = packets.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? packets.size() : end + 1;
      const size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      sizes.push_back(static_cast<size_t>(std::atol(line.c_str())));
      types.push_back(line[comma + 1] == 'K' ? 1 : 2);
    }
    AddShares(decoded, pictures, types, sizes, r.shares);
  }
  std::remove(list.c_str());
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
    for (const Result* r : {&ours, &peer, &sameSize}) {
      if (r == &sameSize && !r->bytes) continue;
      if (r != &sameSize) {
        std::printf("%-14s %-8s %9.1f %10.3f %12.2f %13.2f %10zu   %08x\n", clip.name,
                    r == &ours ? "engine" : "mpeg4", n / r->seconds, r->psnr.luma, r->psnr.smallest,
                    r->psnr.neighbourLuma, r->bytes, r->hash);
      }
      const TypeShare& i = r->shares[0];
      const TypeShare& p = r->shares[1];
      std::printf("%-14s %-8s I %d pictures %zu bytes %.2f dB, P %d pictures %zu bytes %.2f dB%s\n", clip.name,
                  r == &ours ? "engine" : "mpeg4", i.pictures, i.bytes, i.Psnr(), p.pictures, p.bytes, p.Psnr(),
                  r == &sameSize ? " (about the engine's size)" : "");
      if (r == &sameSize) continue;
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
