/*
 * Makes two interlaced MPEG-2 clips with ffmpeg and decodes each once through DecodeWholeStream
 * and once through single-threaded ffmpeg, timing both by wall clock. The stream is read into
 * memory before the engine's clock starts, while ffmpeg's time includes starting the process and
 * reading the file. A failing command ends the run with status 1.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/decoder/decode_whole_stream.h"

// The other settings stay zero here; DecodeWholeStream sets errorTolerance itself on its own copy.
static StreamParserConfig FieldFlagsConfig() {
  StreamParserConfig config{};
  config.keepFieldFlags = 1;
  return config;
}

int main() {
  struct Case {
    const char* name;
    const char* size;
    const char* args;
    int frames;
  } cases[] = {{"D1 576i IBBP 6 Mbit/s", "720x576", "-g 12 -bf 2 -b:v 6M -flags +ildct+ilme", 250},
               {"1080i 20 Mbit/s", "1920x1080", "-g 12 -bf 2 -b:v 20M -flags +ildct+ilme", 100}};
  for (const Case& c : cases) {
    const std::string path = "/tmp/bench_decoder_engine_" + std::string(c.size) + ".m2v";
    const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                             c.size + ":rate=25 -frames:v " + std::to_string(c.frames) +
                             " -c:v mpeg2video " + c.args + " -f mpeg2video " + path;
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<uint8_t> stream = ReadWholeFile(path);
    std::vector<uint8_t> picture;
    auto t0 = std::chrono::steady_clock::now();
    const int32_t shown = DecodeWholeStream(stream, 1, FieldFlagsConfig(), &picture);
    auto t1 = std::chrono::steady_clock::now();
    const std::string peer = "ffmpeg -loglevel error -threads 1 -i " + path + " -f null -";
    auto t2 = std::chrono::steady_clock::now();
    if (std::system(peer.c_str()) != 0) return 1;
    auto t3 = std::chrono::steady_clock::now();
    // The engine is credited with pictures actually shown, ffmpeg with the frames requested: 250
    // in 0.5 s gives 500 fps. A ratio above 1 means the engine is faster.
    const double engine = shown / SecondsBetween(t0, t1), ffmpeg = c.frames / SecondsBetween(t2, t3);
    std::printf("%-24s engine %7.1f fps  ffmpeg %7.1f fps  ratio %.2f  (%d pictures)\n", c.name,
                engine, ffmpeg, engine / ffmpeg, shown);
  }
  return 0;
}
