// ffmpeg and ffprobe as test peers: PCM made at test time, Layer II streams decoded with the
// strictest error checks, stream properties probed. Tests skip when the tools are missing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ffmpeg_peer {

bool Available();  // ffmpeg and ffprobe both run
std::string TempPath(const std::string& name);
bool WriteFile(const std::string& path, const void* data, size_t size);
std::vector<uint8_t> ReadFile(const std::string& path);
bool Run(const std::string& command);
std::string RunAndCapture(const std::string& command);

// Interleaved 16-bit PCM from an ffmpeg lavfi expression per channel ("sin(...)" etc).
std::vector<int16_t> MakePcm(const std::string& expressions, int rate, int channels, double seconds);
// A linear sine sweep from 100 Hz to a quarter of the rate, -6 dBFS; the right channel runs
// a quarter period behind.
std::vector<int16_t> MakeSweep(int rate, int channels, double seconds);
// Stereo pink noise (-10 dBFS) mixed with two tones per channel (440 and 3100 Hz left, 660 and
// 7000 Hz right).
std::vector<int16_t> MakePinkNoiseWithTones(int rate, double seconds);

// Decodes an MPEG audio stream with -err_detect crccheck+bitstream+explode; false on any
// decoder complaint. Fills the decoded samples (interleaved) and ffmpeg's messages.
bool DecodeStrict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log);

// Decodes a Layer III stream with -err_detect crccheck+bitstream+buffer+explode at log level
// info, where ffmpeg reports a granule it zeroes or reads past: false when it fails or any line
// speaks of an error, an overread or bits_left. Fills the decoded samples and those lines.
bool DecodeMp3Strict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log);

// Decodes an ADTS AAC stream with -err_detect crccheck+bitstream+buffer+explode at log level
// info: false when ffmpeg fails or any line speaks of an error, an overread or bits_left.
bool DecodeAacStrict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log);

struct ProbeInfo {
  int sampleRate = 0;
  int channels = 0;
  int64_t bitRate = 0;
  std::string codec;
  int packets = 0;
};
ProbeInfo Probe(const std::vector<uint8_t>& stream);
// The same for an ADTS stream; profile is ffprobe's ("LC").
ProbeInfo ProbeAac(const std::vector<uint8_t>& stream, std::string* profile);

// ffmpeg's aresample of interleaved 16-bit PCM from one rate to another.
std::vector<int16_t> Resample(const std::vector<int16_t>& pcm, int channels, int fromRate, int toRate);

}  // namespace ffmpeg_peer

// Signal-to-noise ratio in dB of test against reference, with test delayed by delay frames.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels, int delay,
             size_t skipFrames, size_t frames);
// The delay (0..maxDelay frames) that gives the best SNR, and that SNR.
double BestSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
                 int maxDelay, size_t skipFrames, size_t frames, int* bestDelay);
