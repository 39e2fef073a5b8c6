#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/decoder/decode_whole_stream.h"

int main() {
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
    const std::string path = "/tmp/bench_h264_decode_" + std::to_string(&c - cases) + ".264";
    const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                             c.size + (c.interlaced ? ":rate=50 -vf setpts=PTS/2,interlace" : ":rate=25") +
                             " -frames:v " + std::to_string(c.frames) +
                             " -f yuv4mpegpipe - | x264 --quiet " + c.args + " --bitrate " +
                             c.bitrate + " --demuxer y4m -o " + path + " - 2>/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<uint8_t> stream = ReadWholeFile(path);
    std::vector<uint8_t> picture;
    auto t0 = std::chrono::steady_clock::now();
    const int32_t shown = DecodeWholeStream(stream, 4, StreamParserConfig{}, &picture);
    auto t1 = std::chrono::steady_clock::now();
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    auto t2 = std::chrono::steady_clock::now();
    if (std::system(peer.c_str()) != 0) return 1;
    auto t3 = std::chrono::steady_clock::now();
    const double ours = shown / SecondsBetween(t0, t1), ffmpeg = c.frames / SecondsBetween(t2, t3);
    std::printf("%-34s decoder %7.1f fps  ffmpeg %7.1f fps  ratio %.2f  (%d pictures)\n", c.name,
                ours, ffmpeg, ours / ffmpeg, shown);
  }
  return 0;
}
