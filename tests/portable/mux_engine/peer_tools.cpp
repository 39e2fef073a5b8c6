/*
 * Runs ffmpeg and ffprobe through the shell for the tests and moves bytes between files, pipes and
 * memory. PeerStreamPath ties the helpers together: it checks that the tools are there, makes one
 * directory per process, and has ffmpeg write a stream on the first request, after which the file
 * on disk is the cache. On Windows the functions that need a shell or a temporary directory return
 * their failure values, and PeerToolsAvailable returns false so that tests can skip.
 */
#include "tests/portable/mux_engine/peer_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

bool PeerToolsAvailable() {
#ifdef _WIN32
  return false;  // the peers are Linux programs; the Windows build runs the other tests
#else
  // A static local, so both programs are tried only once per process. Each has to start and exit
  // with 0.
  static const bool available =
      std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
      std::system("ffprobe -version >/dev/null 2>&1") == 0;
  return available;
#endif
}

int RunCommand(const std::string& command, std::string* output) {
#ifdef _WIN32
  return -1;
#else
  // Only standard output reaches the pipe. A command that wants its error text captured has to add
  // 2>&1 itself.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  // Called after the pipe has been read to its end; it waits for the command and gives its status.
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  // A command ended by a signal has no exit status and gives -1, the same as a pipe that could not
  // be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string MakeTempDirectory(const std::string& tag) {
#ifdef _WIN32
  return std::string();
#else
  std::string pattern = "/tmp/vyx_mux_" + tag + "_XXXXXX";
  // mkdtemp writes the name it picked over the X characters, so it needs a writable buffer with a
  // closing zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
#endif
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::vector<std::string>> SplitLines(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::string field;
    // Empty fields between separators are kept, but one after the last separator is not: "a,,b"
    // gives three fields and "a," gives one.
    std::istringstream fs(line);
    while (std::getline(fs, field, separator)) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

std::string PeerStreamPath(PeerStream stream) {
  if (!PeerToolsAvailable()) return std::string();
  // Made on the first call that finds the tools and shared by all later ones, so each stream is
  // encoded once per process.
  static const std::string dir = MakeTempDirectory("peer");
  if (dir.empty()) return std::string();
  struct Recipe {
    const char* name;
    const char* args;
  };
  // Two seconds of a moving test picture at 25 frames/s with B pictures, and a tone.
  static const Recipe recipes[] = {
      {"video.m1v",
       "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg1video -b:v 1150k "
       "-g 12 -bf 2 -f mpeg1video"},
      {"video.m2v",
       "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 -c:v mpeg2video -b:v 4M "
       "-maxrate 6M -bufsize 1835008 -g 12 -bf 2 -aspect 16:9 -f mpeg2video"},
      {"audio.mp2",
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a mp2 -b:a 192k "
       "-f mp2"},
      {"audio.ac3",
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a ac3 -b:a 192k "
       "-f ac3"},
      {"audio.lpcm",
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -f s16be"},
      {"svcd.m2v",
       "-f lavfi -i testsrc=size=480x576:rate=25:duration=2 -c:v mpeg2video -b:v 2M "
       "-maxrate 2.5M -bufsize 1835008 -g 12 -bf 2 -aspect 4:3 -f mpeg2video"},
      {"cd.mp2",
       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a mp2 -b:a 224k "
       "-f mp2"},
      {"video.m4v",
       "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg4 -b:v 1M -g 12 -bf 0 "
       "-f m4v"},
      {"video.h264",
       "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 "
       "-b:v 1M -bf 0 -x264-params keyint=12:aud=1 -f h264"},
  };
  // The enum value is the index, so the recipes must stand in the order of PeerStream. A new
  // stream has to be added at the same place in both.
  const Recipe& r = recipes[static_cast<int>(stream)];
  const std::string path = dir + "/" + r.name;
  std::ifstream probe(path, std::ios::binary);
  if (probe.good()) return path;
  const std::string command =
      std::string("ffmpeg -hide_banner -loglevel error -y ") + r.args + " " + path + " 2>&1";
  // Without an output argument ffmpeg's messages are dropped; the caller only sees the empty path.
  if (RunCommand(command) != 0) return std::string();
  return path;
}
