// Encodes a 720x576 25 Hz pan clip made by ffmpeg as H.264 through the engine (N = 50, M = 1 and
// 3, 4 Mbit/s) and through x264 (one thread, --tune psnr, presets veryfast and ultrafast, the
// same keyint, B count, bit rate and input) in one run, and prints frames per second and luma
// PSNR of each, every stream decoded by ffmpeg and paired picture by picture with the source.
// Goal: at least as fast as veryfast within 1.5 dB of its PSNR, and no lower PSNR than
// ultrafast; both ratios are printed.
//
//   bench_h264_encode [frames] [repeats]
//   bench_h264_encode fixed [frames] [scale]
//
// The second form codes the clip at fixed quantisers instead: the engine at a constant scale
// and x264 at the same QP (--qp, every picture type alike), and prints bytes and luma PSNR per
// picture type, so that the coding decisions can be compared apart from rate control.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "encoder/core/rate_controller.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 576;
constexpr int32_t kBitRate = 4000000;
constexpr int32_t kGop = 50;
// The pan's step per picture in samples.
constexpr int32_t kPanX = 2;
constexpr int32_t kPanY = 1;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
  double seconds = 1e30;
  PairedPsnr psnr;
  size_t bytes = 0;
};

PairedPsnr DecodedPsnr(const std::string& path, const std::vector<YuvPicture>& source) {
  std::string errors;
  return MeasurePairedPsnr(DecodePictures(path, kWidth, kHeight, &errors, "-threads 1 -f h264"), source);
}

// Bytes and luma PSNR of each picture type (I, P, B) of a decoded stream, the types and sizes
// from ffprobe in output order.
struct TypeFigures {
  int64_t bytes[3] = {};
  double squaredError[3] = {};
  int32_t count[3] = {};
};

TypeFigures MeasureByType(const std::string& path, const std::vector<YuvPicture>& source) {
  TypeFigures t;
  const std::string list = TempPath("bench_h264_types.txt");
  if (RunCommand("ffprobe -v error -f h264 -show_entries frame=pict_type,pkt_size -of csv=p=0 " + path + " > " + list,
                 nullptr) != 0) {
    return t;
  }
  const std::vector<uint8_t> text = ReadFile(list);
  std::remove(list.c_str());
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, kWidth, kHeight, &errors, "-threads 1 -f h264");
  std::string line;
  size_t picture = 0;
  for (uint8_t ch : text) {
    if (ch != '\n') {
      line.push_back(static_cast<char>(ch));
      continue;
    }
    // "type,size" or "size,type": ffprobe keeps its own field order, and prints empty lines
    // (side data) that are no picture.
    const size_t comma = line.find(',');
    if (comma == std::string::npos) {
      line.clear();
      continue;
    }
    if (picture < decoded.size() && picture < source.size()) {
      const std::string a = line.substr(0, comma), b = line.substr(comma + 1);
      const bool typeFirst = !a.empty() && std::isalpha(static_cast<unsigned char>(a[0]));
      const char type = (typeFirst ? a : b)[0];
      const int64_t size = std::atoll((typeFirst ? b : a).c_str());
      const int32_t k = type == 'I' ? 0 : (type == 'P' ? 1 : 2);
      const double psnr = Psnr(decoded[picture].y, source[picture].y);
      t.bytes[k] += size;
      t.squaredError[k] += 65025.0 / std::pow(10.0, psnr / 10.0);
      ++t.count[k];
    }
    ++picture;
    line.clear();
  }
  return t;
}

void PrintTypes(const char* name, int32_t m, int32_t qp, const TypeFigures& t) {
  int64_t bytes = 0;
  double error = 0;
  int32_t count = 0;
  for (int32_t k = 0; k < 3; ++k) {
    bytes += t.bytes[k];
    error += t.squaredError[k];
    count += t.count[k];
  }
  std::printf("%-3d %-16s QP %2d %9lld B %7.3f dB", m, name, qp, static_cast<long long>(bytes),
              count ? 10.0 * std::log10(65025.0 / (error / count)) : 0.0);
  const char* types = "IPB";
  for (int32_t k = 0; k < 3; ++k) {
    if (!t.count[k]) continue;
    std::printf("  %c %3d: %7lld B/pic %6.2f dB", types[k], t.count[k], static_cast<long long>(t.bytes[k] / t.count[k]),
                10.0 * std::log10(65025.0 / (t.squaredError[k] / t.count[k])));
  }
  std::printf("\n");
}

// The bench's picture size, rate and GOP with anchor distance m, at the default motion effort.
EncoderParams BenchParams(int32_t m, int32_t rateMode) {
  DriverConfig c;
  c.format = kFormatH264;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;
  c.gopLength = kGop;
  c.anchorDistance = m;
  c.bitRate = kBitRate;
  c.rateMode = rateMode;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, kEffortDefault);
  return p;
}

// The engine at the constant scale s (QP kH264ScaleToQp[s] + 12) and x264 at that QP.
void RunFixed(int32_t m, const std::vector<RawFrame>& frames, const std::string& sourcePath,
              const std::vector<YuvPicture>& source, const std::vector<int32_t>& fixedScales) {
  for (int32_t scale : fixedScales) {
    const int32_t qp = kH264ScaleToQp[scale] + 12;
    const EncoderParams p = BenchParams(m, -scale);
    const std::string path = TempPath("bench_engine_fixed.264");
    const AnalysedRun run = EncodeAnalysed(p, frames, kFourCcI420);
    WriteFile(path, run.stream);
    PrintTypes("engine", m, qp, MeasureByType(path, source));
    // The pan moves by whole samples: how many P macroblocks take its vector, how many skip.
    int32_t inter = 0, pan = 0, skipped = 0, intra = 0;
    for (const AnalysedPicture& picture : run.pictures) {
      if (picture.type != 2) continue;
      for (const MacroblockRecord& r : picture.records) {
        if (r.flags & kMbIntra) {
          ++intra;
          continue;
        }
        ++inter;
        pan += r.forwardVector == PackVector(4 * kPanX * m, 4 * kPanY * m);
        skipped += (r.flags & 0x100) != 0;
      }
    }
    std::printf("    engine P macroblocks: %d inter (%d with the pan's vector, %d skipped), %d intra\n", inter, pan,
                skipped, intra);
    for (const char* preset : {"veryfast", "ultrafast"}) {
      std::string log;
      const std::string cmd = std::string("x264 --quiet --threads 1 --tune psnr --preset ") + preset + " --keyint " +
                              std::to_string(kGop) + " --min-keyint " + std::to_string(kGop) + " --bframes " +
                              std::to_string(m - 1) + " --qp " + std::to_string(qp) +
                              " --ipratio 1 --pbratio 1 --input-res " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " --fps 25 -o " + path + " " + sourcePath;
      if (RunCommand(cmd, &log) != 0) {
        std::fprintf(stderr, "x264 failed: %s\n", log.c_str());
        continue;
      }
      PrintTypes(std::string("x264 ").append(preset).c_str(), m, qp, MeasureByType(path, source));
    }
    std::remove(path.c_str());
  }
}

Result RunEngine(int32_t m, const std::vector<RawFrame>& frames, const std::vector<YuvPicture>& source,
                 int32_t repeats) {
  const EncoderParams p = BenchParams(m, 0);  // constant rate
  Result r;
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = EncodePlain(p, frames, kFourCcI420);
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  if (stream.empty()) return Result{};
  const std::string path = TempPath("bench_engine_m" + std::to_string(m) + ".264");
  WriteFile(path, stream);
  r.bytes = stream.size();
  r.psnr = DecodedPsnr(path, source);
  // VYX_KEEP keeps the stream for a closer look (quantisers, macroblock types).
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  return r;
}

Result RunX264(const char* preset, int32_t m, const std::string& source, const std::vector<YuvPicture>& pictures,
               int32_t repeats) {
  Result r;
  const std::string path = TempPath("bench_x264.264");
  for (int32_t i = 0; i < repeats; ++i) {
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunCommand(std::string("x264 --quiet --threads 1 --tune psnr --preset ") + preset +
                                      " --keyint " + std::to_string(kGop) + " --min-keyint " + std::to_string(kGop) +
                                      " --bframes " + std::to_string(m - 1) + " --bitrate " +
                                      std::to_string(kBitRate / 1000) + " --input-res " + std::to_string(kWidth) +
                                      "x" + std::to_string(kHeight) + " --fps 25 -o " + path + " " + source,
                                  &log);
    if (status != 0) {
      std::fprintf(stderr, "x264 failed: %s\n", log.c_str());
      return Result{};
    }
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  r.bytes = ReadFile(path).size();
  r.psnr = DecodedPsnr(path, pictures);
  std::remove(path.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fixed = argc > 1 && std::string(argv[1]) == "fixed";
  if (fixed) {
    --argc;
    ++argv;
  }
  const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 100;
  const int32_t repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 2;
  if (!HaveFfmpeg() || std::system("x264 --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "ffmpeg and x264 must be installed\n");
    return 1;
  }
  const std::string source = TempPath("bench_h264_source.yuv");
  if (RunCommand("ffmpeg -nostdin -v error -y -filter_complex \"" + FfmpegPanGraph(kWidth, kHeight, count, kPanX, kPanY, 20) +
                     "\" -frames:v " + std::to_string(count) + " -pix_fmt yuv420p -f rawvideo " + source,
                 nullptr) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the pan clip\n");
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
  if (fixed) {
    std::printf("%zu frames %dx%d 25 Hz pan, H.264 at fixed quantisers, N=%d\n", frames.size(), kWidth, kHeight, kGop);
    // Engine scales of QP 16 to 34; one scale may be given after the frame count.
    std::vector<int32_t> scales = {3, 4, 5, 6, 8, 11, 16, 22};
    if (argc > 2) scales = {std::max(std::atoi(argv[2]), 2)};
    for (int32_t m : {1, 3}) RunFixed(m, frames, source, pictures, scales);
    std::remove(source.c_str());
    return 0;
  }
  std::printf("%zu frames %dx%d 25 Hz pan, H.264 %d kbit/s, N=%d, best of %d runs\n", frames.size(), kWidth, kHeight,
              kBitRate / 1000, kGop, repeats);
  std::printf("%-3s %-16s %9s %10s %12s %10s\n", "M", "encoder", "fps", "PSNR-Y dB", "worst pic dB", "bytes");
  int status = 0;
  for (int32_t m : {1, 3}) {
    const Result ours = RunEngine(m, frames, pictures, repeats);
    const Result veryfast = RunX264("veryfast", m, source, pictures, repeats);
    const Result ultrafast = RunX264("ultrafast", m, source, pictures, repeats);
    const double n = static_cast<double>(frames.size());
    const Result* results[3] = {&ours, &veryfast, &ultrafast};
    const char* names[3] = {"engine", "x264 veryfast", "x264 ultrafast"};
    for (int32_t i = 0; i < 3; ++i) {
      const Result& r = *results[i];
      std::printf("%-3d %-16s %9.1f %10.3f %12.2f %10zu\n", m, names[i], r.bytes ? n / r.seconds : 0.0, r.psnr.luma,
                  r.psnr.smallestLuma, r.bytes);
      if (r.psnr.pictures != static_cast<int32_t>(frames.size())) status = 1;
    }
    std::printf("M %d: speed ratio engine/veryfast %.2f, PSNR engine - veryfast %+.2f dB, engine - ultrafast %+.2f dB\n",
                m, veryfast.seconds / ours.seconds, ours.psnr.luma - veryfast.psnr.luma,
                ours.psnr.luma - ultrafast.psnr.luma);
  }
  std::remove(source.c_str());
  return status;
}
