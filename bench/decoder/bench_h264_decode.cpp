#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/decoder/decode_whole_stream.h"

namespace {

// Processor time (user + system) of this process, or of its finished children: the machine is
// shared, so wall time would mostly measure the other jobs.
double ProcessorSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Usage: bench_h264_decode [NAME-PART [REPEATS]]: only the cases whose name holds NAME-PART, each
// contender timed REPEATS times (default 3), alternately; medians with the lowest and highest ratio.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : "";
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // x264's default settings are High profile with CABAC, B-pyramid, weighted P and the 8x8
  // transform; its High CAVLC form is given beside them, and part 1's Baseline streams. The
  // interlaced case codes MBAFF frames from the moving picture at 50 Hz woven into 25 Hz frames.
  struct Case {
    const char* name;
    const char* size;
    const char* args;  // x264 settings besides the rate
    const char* bitrate;  // kbit/s
    int frames;
    bool interlaced = false;
  } cases[] = {{"720p Baseline ref 3, 4 Mbit/s", "1280x720", "--profile baseline --ref 3", "4000", 200},
               {"1080p Baseline ref 3, 8 Mbit/s", "1920x1080", "--profile baseline --ref 3", "8000", 100},
               {"720p High CAVLC, 4 Mbit/s", "1280x720", "--profile high --no-cabac", "4000", 200},
               {"1080p High CAVLC, 8 Mbit/s", "1920x1080", "--profile high --no-cabac", "8000", 100},
               {"720p x264 defaults, 4 Mbit/s", "1280x720", "", "4000", 200},
               {"1080p x264 defaults, 8 Mbit/s", "1920x1080", "", "8000", 100},
               {"1080i x264 --interlaced, 12 Mbit/s", "1920x1080", "--interlaced --tff", "12000", 100, true}};
  for (const Case& c : cases) {
    if (!std::strstr(c.name, only)) continue;
    // One name per process: several benchmarks may run at once on a shared machine.
    const std::string path = "/tmp/bench_h264_decode_" + std::to_string(getpid()) + "_" +
                             std::to_string(&c - cases) + ".264";
    const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                             c.size + (c.interlaced ? ":rate=50 -vf setpts=PTS/2,interlace" : ":rate=25") +
                             " -frames:v " + std::to_string(c.frames) +
                             " -f yuv4mpegpipe - | x264 --quiet " + c.args + " --bitrate " +
                             c.bitrate + " --demuxer y4m -o " + path + " - 2>/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<uint8_t> stream = ReadWholeFile(path);
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    std::vector<uint8_t> picture;
    std::vector<double> oursFps, peerFps, ratios;
    int32_t shown = 0;
    for (int r = 0; r < repeats; ++r) {
      const double t0 = ProcessorSeconds(RUSAGE_SELF);
      shown = DecodeWholeStream(stream, 4, StreamParserConfig{}, &picture);
      const double t1 = ProcessorSeconds(RUSAGE_SELF);
      const double c0 = ProcessorSeconds(RUSAGE_CHILDREN);
      if (std::system(peer.c_str()) != 0) return 1;
      const double c1 = ProcessorSeconds(RUSAGE_CHILDREN);
      oursFps.push_back(shown / (t1 - t0));
      peerFps.push_back(c.frames / (c1 - c0));
      ratios.push_back(oursFps.back() / peerFps.back());
    }
    std::printf("%-34s decoder %7.1f fps  ffmpeg %7.1f fps  ratio %.2f (%.2f-%.2f)  (%d pictures)\n",
                c.name, Median(oursFps), Median(peerFps), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), shown);
    std::remove(path.c_str());
  }
  return 0;
}
