#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ffmpeg and ffprobe as test peers: they make the elementary streams at test time and read the
// program streams back. Tests skip when the tools are missing.

bool PeerToolsAvailable();
// Runs a shell command; answers its exit status and (when given) its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// A fresh directory for one test's files.
std::string MakeTempDirectory(const std::string& tag);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Splits CSV-like lines of ffprobe output into fields.
std::vector<std::vector<std::string>> SplitLines(const std::string& text, char separator = ',');

// Elementary streams made once per test program (cached in one directory).
enum class PeerStream {
  kMpeg1Video, kMpeg2Video, kMp2Audio, kAc3Audio, kLpcmAudio,
  kSvcdVideo, kCdAudio,  // 480 x 576 MPEG-2; Layer II at 44.1 kHz, 224 kbit/s
  kMpeg4Video, kH264Video,  // 352 x 288 without B pictures, H.264 with access unit delimiters
};
// The path of the stream's file, made on first use; empty when it cannot be made.
std::string PeerStreamPath(PeerStream stream);
