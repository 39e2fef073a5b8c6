// The MPEG-4 part 2 parser and decoder into NV12 memory beside `ffmpeg -threads 1 ... -f null -`
// on the same file in the same run: 720x576 and 1280x720 streams with B-VOPs, each run with the
// post-filter mask 0 and 0x0F (config word 4), the faster of three runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/decoder/decode_whole_stream.h"

static StreamParserConfig PostFilterConfig(int32_t mask) {
  StreamParserConfig config{};
  config.postFilterMask = mask;
  return config;
}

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
    const std::vector<uint8_t> stream = ReadWholeFile(path);
    std::vector<uint8_t> picture;
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    double ffmpegBest = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(peer.c_str()) != 0) return 1;
      ffmpegBest = std::min(ffmpegBest, SecondsBetween(t0, std::chrono::steady_clock::now()));
    }
    const double ffmpeg = c.frames / ffmpegBest;
    for (int32_t mask : {0, 0x0F}) {
      double best = 1e9;
      int32_t shown = 0;
      for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        shown = DecodeWholeStream(stream, 3, PostFilterConfig(mask), &picture);
        best = std::min(best, SecondsBetween(t0, std::chrono::steady_clock::now()));
      }
      const double engine = shown / best;
      std::printf("%-22s mask 0x%02X  engine %7.1f fps  ffmpeg %7.1f fps  ratio %.2f  (%d pictures)\n",
                  c.name, mask, engine, ffmpeg, engine / ffmpeg, shown);
    }
  }
  return 0;
}
