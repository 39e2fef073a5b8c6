// The container writers' throughput beside ffmpeg's: the AVI, MP4 and PSP writers build a file
// from MPEG-2 video and Layer II audio held in memory over a sink that only counts, and
// `ffmpeg -c copy` writes the same streams into the same container on tmpfs, in the same run.
// Each figure is the output's megabytes per second, the best of five runs; the ratio is ours
// over ffmpeg's (the goal is at least 1). ffmpeg's time includes its start and its reading of the
// elementary streams, as a recording would.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/avi_writer.h"
#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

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

struct Streams {
  std::vector<uint8_t> video, audio;
  std::vector<TestUnit> videoUnits, audioUnits;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Our writer: output bytes and the best time of five runs.
double WriterMegabytesPerSecond(const Streams& s, uint32_t mode, uint64_t* bytes) {
  MuxVideoInfo video{};
  video.Width = 720;
  video.Height = 576;
  video.FrameRateNum = 25;
  video.FrameRateDen = 1;
  video.BitRate = 8000000;
  MuxAudioInfo audio{};
  audio.FormatTag = 0x50;
  audio.Channels = 2;
  audio.SamplesPerSec = 48000;
  audio.BitRate = 224000;
  audio.BlockAlign = 1;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    MemoryHost host;
    QueueUnits(host.queues[1], s.video, s.videoUnits, 0);
    QueueUnits(host.queues[0], s.audio, s.audioUnits, 0);
    CountingSink sink;
    AviWriter avi;
    Mp4Writer mp4([] { return uint64_t{0}; });
    MuxEngine engine;
    engine.AttachWriter(kMuxModeAvi, &avi);
    engine.AttachWriter(kMuxModeMp4, &mp4);
    engine.AttachWriter(kMuxModeMp4Psp, &mp4);
    MuxEngineParams p{};
    p.HasAudio = p.HasVideo = 1;
    p.Mode = mode;
    p.Sink = &sink;
    p.AudioKind = kMuxAudioMpeg;
    p.AudioFormat = &audio;
    p.VideoKind = kMuxVideoMpeg;
    p.VideoFormat = &video;
    const Clock::time_point start = Clock::now();
    if (RunMuxWorkerLoop(engine, p, host) != MuxWorkerResult::kCompleted) return 0;
    best = std::min(best, Seconds(start));
    *bytes = sink.bytes;
  }
  return *bytes / 1e6 / best;
}

double FfmpegMegabytesPerSecond(const std::string& dir, const char* format, const char* ext,
                                uint64_t* bytes) {
  const std::string out = dir + "/copy." + ext;
  const std::string command = "ffmpeg -v error -y -i \"" + dir + "/v.m2v\" -i \"" + dir +
                              "/a.mp2\" -map 0:v -map 1:a -c copy -f " + format + " \"" + out + "\"";
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    if (RunCommand(command) != 0) return 0;
    best = std::min(best, Seconds(start));
  }
  *bytes = ReadFileBytes(out).size();
  return *bytes / 1e6 / best;
}

}  // namespace

int main() {
  if (!PeerToolsAvailable()) {
    std::printf("ffmpeg/ffprobe not installed\n");
    return 1;
  }
  // tmpfs, so that ffmpeg's figure is not the disk's.
  const std::string dir = "/dev/shm/vyx_bench_containers";
  RunCommand("mkdir -p " + dir);
  // 20 s of D1 MPEG-2 at 8 Mbit/s without B pictures and Layer II at 224 kbit/s.
  if (RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=20 -c:v mpeg2video "
                 "-bf 0 -g 12 -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -f mpeg2video \"" + dir + "/v.m2v\"") != 0 ||
      RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 "
                 "-c:a mp2 -b:a 224k -f mp2 \"" + dir + "/a.mp2\"") != 0) {
    std::printf("ffmpeg could not make the streams\n");
    return 1;
  }
  Streams s;
  s.video = ReadFileBytes(dir + "/v.m2v");
  s.audio = ReadFileBytes(dir + "/a.mp2");
  s.videoUnits = CutVideoUnits(s.video, 25.0, 1.0);
  s.audioUnits = ProbeAudioUnits(dir + "/a.mp2", 1.0);
  std::printf("input: %zu pictures (%.1f MB), %zu audio frames (%.1f MB)\n", s.videoUnits.size(),
              s.video.size() / 1e6, s.audioUnits.size(), s.audio.size() / 1e6);
  const struct {
    const char* name;
    uint32_t mode;
    const char* format;
    const char* ext;
  } forms[] = {{"AVI", kMuxModeAvi, "avi", "avi"},
               {"MP4", kMuxModeMp4, "mp4", "mp4"},
               {"PSP", kMuxModeMp4Psp, "psp", "mp4"}};
  std::printf("%-4s %12s %12s %14s %14s %7s\n", "form", "writer MB/s", "ffmpeg MB/s", "writer bytes",
              "ffmpeg bytes", "ratio");
  for (const auto& f : forms) {
    uint64_t ours = 0, theirs = 0;
    const double w = WriterMegabytesPerSecond(s, f.mode, &ours);
    const double c = FfmpegMegabytesPerSecond(dir, f.format, f.ext, &theirs);
    std::printf("%-4s %12.1f %12.1f %14llu %14llu %7.2f\n", f.name, w, c,
                static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs),
                c > 0 ? w / c : 0.0);
  }
  RunCommand("rm -rf " + dir);
  return 0;
}
