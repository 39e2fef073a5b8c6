#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/portable/stream_parser.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

int32_t DecodeAll(const std::vector<uint8_t>& stream, std::vector<uint8_t>* picture) {
  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, 4)) return 0;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  parser->Init(&config);
  int32_t shown = 0;
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      const bool shows = r == kStepReady || r == kStepOutputOnly;
      picture->resize(static_cast<size_t>(w) * h * 3 / 2);
      if (parser->DecodePicture(shows ? picture->data() : nullptr, kOutputNv12, shows ? w : 0, 0,
                                nullptr) == 0 && shows) {
        ++shown;
      }
    }
  };
  for (size_t done = 0; done < stream.size();) {
    const size_t piece = std::min<size_t>(65536, stream.size() - done);
    parser->Feed(stream.data() + done, static_cast<int32_t>(piece), 0, 0);
    done += piece;
    drain();
  }
  parser->EndOfStream();
  drain();
  delete parser;
  return shown;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    const char* size;
    const char* bitrate;  // kbit/s
    int frames;
  } cases[] = {{"720p Baseline ref 3, 4 Mbit/s", "1280x720", "4000", 200},
               {"1080p Baseline ref 3, 8 Mbit/s", "1920x1080", "8000", 100}};
  for (const Case& c : cases) {
    const std::string path = "/tmp/bench_h264_decode_" + std::string(c.size) + ".264";
    const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                             c.size + ":rate=25 -frames:v " + std::to_string(c.frames) +
                             " -f yuv4mpegpipe - | x264 --quiet --profile baseline --ref 3 --bitrate " +
                             c.bitrate + " --demuxer y4m -o " + path + " - 2>/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<uint8_t> stream = ReadAll(path);
    std::vector<uint8_t> picture;
    auto t0 = std::chrono::steady_clock::now();
    const int32_t shown = DecodeAll(stream, &picture);
    auto t1 = std::chrono::steady_clock::now();
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    auto t2 = std::chrono::steady_clock::now();
    if (std::system(peer.c_str()) != 0) return 1;
    auto t3 = std::chrono::steady_clock::now();
    const double ours = shown / Seconds(t0, t1), ffmpeg = c.frames / Seconds(t2, t3);
    std::printf("%-32s decoder %7.1f fps  ffmpeg %7.1f fps  ratio %.2f  (%d pictures)\n", c.name,
                ours, ffmpeg, ours / ffmpeg, shown);
  }
  return 0;
}
