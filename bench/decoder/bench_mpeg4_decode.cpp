// The MPEG-4 part 2 parser and decoder into NV12 memory beside `ffmpeg -threads 1 ... -f null -`
// on the same file in the same run: 720x576 and 1280x720 streams with B-VOPs, each run with the
// post-filter mask 0 and 0x0F (config word 4), the faster of three runs each.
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

int32_t DecodeAll(const std::vector<uint8_t>& stream, int32_t postFilterMask, std::vector<uint8_t>* picture) {
  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, 3)) return 0;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  config.postFilterMask = postFilterMask;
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
    const char* args;
    int frames;
  } cases[] = {{"576p IBBP 4 Mbit/s", "720x576", "-g 12 -bf 2 -b:v 4M", 250},
               {"720p IBBP 6 Mbit/s", "1280x720", "-g 12 -bf 2 -b:v 6M", 150}};
  for (const Case& c : cases) {
    const std::string path = "/tmp/bench_mpeg4_decode_" + std::string(c.size) + ".m4v";
    const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                             c.size + ":rate=25 -frames:v " + std::to_string(c.frames) +
                             " -c:v mpeg4 " + c.args + " -f m4v " + path;
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<uint8_t> stream = ReadAll(path);
    std::vector<uint8_t> picture;
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    double ffmpegBest = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(peer.c_str()) != 0) return 1;
      ffmpegBest = std::min(ffmpegBest, Seconds(t0, std::chrono::steady_clock::now()));
    }
    const double ffmpeg = c.frames / ffmpegBest;
    for (int32_t mask : {0, 0x0F}) {
      double best = 1e9;
      int32_t shown = 0;
      for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        shown = DecodeAll(stream, mask, &picture);
        best = std::min(best, Seconds(t0, std::chrono::steady_clock::now()));
      }
      const double engine = shown / best;
      std::printf("%-22s mask 0x%02X  engine %7.1f fps  ffmpeg %7.1f fps  ratio %.2f  (%d pictures)\n",
                  c.name, mask, engine, ffmpeg, engine / ffmpeg, shown);
    }
  }
  return 0;
}
