/*
 * Lets the audio tests check their streams against the ffmpeg and ffprobe command line tools and
 * measure how close decoded sound is to its source. Data travels through temporary files: a helper
 * writes its input, runs a tool through the shell, reads the result back and deletes the files.
 * Samples are interleaved signed 16-bit values throughout. Tool failures surface as false, an
 * empty vector or unfilled fields, not as exceptions, so callers have to look at the results. The
 * signal-to-noise functions at the end need no tools and work on sample vectors alone.
 */
#include "tests/portable/audio_codec/ffmpeg_peer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#ifdef _WIN32
#include <process.h>
#define popen _popen
#define pclose _pclose
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace ffmpeg_peer {

// The shell interprets the command, so redirections in it work. A tool that is not installed gives
// a non-zero status and counts as a failure like any other.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Collects standard output only and drops the exit status: a command that cannot run gives an
// empty string, and one that fails midway gives what it had printed.
std::string RunAndCapture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

bool Available() {
  // A static local is initialised once, so the two tools are started on the first call and later
  // calls reuse the answer. Both must run, since decoding uses ffmpeg and probing uses ffprobe.
  static const bool available = Run("ffmpeg -hide_banner -version >/dev/null 2>&1") &&
                                Run("ffprobe -hide_banner -version >/dev/null 2>&1");
  return available;
}

// The process id keeps parallel test processes apart and the atomic counter keeps calls within a
// process apart, even with the same name. The name comes last so that its extension survives.
// Nothing is created here; whoever uses the path removes the file.
std::string TempPath(const std::string& name) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  std::ostringstream s;
  s << (dir ? dir : "/tmp") << "/vyx_audio_" << static_cast<long>(getpid()) << "_" << counter++ << "_" << name;
  return s.str();
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// A file that cannot be opened yields an empty vector, which the decoders below rely on when
// ffmpeg produced no output.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Joins byte pairs low byte first whatever the host's byte order: 0x34 0x12 becomes 0x1234, and
// 0xFF 0xFF becomes -1. An odd last byte is dropped.
static std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

// The expressions are in aevalsrc syntax, one per channel with '|' between them. The -ac option
// then fixes the channel count, so one expression can also serve two channels. Returns an empty
// vector when ffmpeg fails.
std::vector<int16_t> MakePcm(const std::string& expressions, int rate, int channels, double seconds) {
  const std::string out = TempPath("src.raw");
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=" << expressions << ":s=" << rate
      << ":d=" << seconds << "\" -ac " << channels << " -f s16le -acodec pcm_s16le " << out;
  if (!Run(cmd.str())) return {};
  std::vector<int16_t> pcm = AsSamples(ReadFile(out));
  std::remove(out.c_str());
  return pcm;
}

std::vector<int16_t> MakeSweep(int rate, int channels, double seconds) {
  std::ostringstream e;
  const double f0 = 100.0, f1 = rate / 4.0;
  // The phase 2*PI*(f0*t + k*t*t) has the momentary frequency f0 + 2*k*t, hence the 2 in the
  // divisor. At 48000 Hz over 2 seconds f1 is 12000 and k is 11900 / 4 = 2975, so the sweep ends
  // at 100 + 2 * 2975 * 2 = 12000 Hz.
  const double k = (f1 - f0) / (2.0 * seconds);
  e << "0.5*sin(2*PI*(" << f0 << "*t+" << k << "*t*t))";
  // The second channel runs a quarter period behind the first, so the two are not identical and a
  // decoder that mixes them up loses accuracy.
  if (channels == 2) e << "|0.5*sin(2*PI*(" << f0 << "*t+" << k << "*t*t)-PI/2)";
  return MakePcm(e.str(), rate, channels, seconds);
}

std::vector<int16_t> MakePinkNoiseWithTones(int rate, double seconds) {
  const std::string out = TempPath("pink.raw");
  std::ostringstream cmd;
  // The fixed seed makes the noise repeatable from run to run. Each side gets its own pair of
  // tones, and normalize=0 makes amix add its inputs at full level instead of scaling them down.
  cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"anoisesrc=d=" << seconds << ":c=pink:r=" << rate
      << ":a=0.3:seed=7\" -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t)+"
         "0.1*sin(2*PI*7000*t):s="
      << rate << ":d=" << seconds << "\" -filter_complex \"[0][1]amix=inputs=2:normalize=0\" -ac 2 -f s16le "
      << "-acodec pcm_s16le " << out;
  std::vector<int16_t> pcm;
  if (Run(cmd.str())) {
    const std::vector<uint8_t> bytes = ReadFile(out);
    pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  std::remove(out.c_str());
  return pcm;
}

// Succeeds only if ffmpeg exits with 0 and its warnings, apart from the one known to be harmless,
// are empty. The exit status alone would not do, because ffmpeg can log a warning and still finish
// normally. The remaining lines are handed back in log for the test's message.
bool DecodeStrict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log) {
  const std::string in = TempPath("in.mp2"), out = TempPath("out.raw"), err = TempPath("err.txt");
  WriteFile(in, stream.data(), stream.size());
  std::ostringstream cmd;
  // With explode a detected error aborts the decoding instead of being concealed, and crccheck
  // makes the decoder verify embedded checksums. Messages go to a file because Run returns nothing
  // but success or failure.
  cmd << "ffmpeg -hide_banner -loglevel warning -y -err_detect crccheck+bitstream+explode -f mp3 -i " << in
      << " -ac " << channels << " -f s16le -acodec pcm_s16le " << out << " 2>" << err;
  const bool ok = Run(cmd.str());
  const std::vector<uint8_t> errBytes = ReadFile(err);
  // The only warning a correct stream draws: a raw stream has no duration field.
  std::istringstream lines(std::string(errBytes.begin(), errBytes.end()));
  log.clear();
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find("Estimating duration from bitrate") == std::string::npos) log += line + "\n";
  // Filled on failure too, with whatever was decoded before the stop, so the return value must be
  // checked before the samples are used.
  pcm = AsSamples(ReadFile(out));
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return ok && log.empty();
}

namespace {

// Runs at the info level, where ordinary lines about the streams are expected. So unlike
// DecodeStrict, which objects to any unknown line, it collects only lines containing a word that
// signals damage. The -nostats option keeps progress output from the log.
bool DecodeStrictInfo(const char* format, const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm,
                      std::string& log) {
  const std::string tag = format;
  // At the info level ffmpeg prints the input and output names, so these must not contain any of
  // the words searched for below, such as "error".
  const std::string in = TempPath("in." + tag), out = TempPath("out_" + tag + ".raw"),
                    err = TempPath("err_" + tag + ".txt");
  WriteFile(in, stream.data(), stream.size());
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -nostats -loglevel info -y -err_detect crccheck+bitstream+buffer+explode -f " << format
      << " -i " << in << " -ac " << channels << " -f s16le -acodec pcm_s16le " << out << " 2>" << err;
  const bool ok = Run(cmd.str());
  const std::vector<uint8_t> errBytes = ReadFile(err);
  std::istringstream lines(std::string(errBytes.begin(), errBytes.end()));
  log.clear();
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("error") != std::string::npos || lower.find("overread") != std::string::npos ||
        lower.find("bits_left") != std::string::npos || lower.find("invalid") != std::string::npos ||
        lower.find("corrupt") != std::string::npos)
      log += line + "\n";
  }
  pcm = AsSamples(ReadFile(out));
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return ok && log.empty();
}

}  // namespace

bool DecodeMp3Strict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log) {
  return DecodeStrictInfo("mp3", stream, channels, pcm, log);
}

bool DecodeAacStrict(const std::vector<uint8_t>& stream, int channels, std::vector<int16_t>& pcm, std::string& log) {
  return DecodeStrictInfo("aac", stream, channels, pcm, log);
}

// Asks ffprobe twice: first for the stream's properties as key=value lines, then for one line per
// packet, which are counted. If ffprobe prints nothing, the fields keep their defaults. The
// profile pointer may be null, and its target changes only when a profile line appears.
ProbeInfo ProbeAac(const std::vector<uint8_t>& stream, std::string* profile) {
  const std::string in = TempPath("probe.aac");
  WriteFile(in, stream.data(), stream.size());
  ProbeInfo info;
  std::istringstream s(RunAndCapture(
      "ffprobe -hide_banner -loglevel error -f aac -select_streams a:0 -show_entries "
      "stream=codec_name,profile,sample_rate,channels -of default=noprint_wrappers=1 " + in));
  for (std::string line; std::getline(s, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") info.codec = value;
    if (key == "profile" && profile != nullptr) *profile = value;
    if (key == "sample_rate") info.sampleRate = std::atoi(value.c_str());
    if (key == "channels") info.channels = std::atoi(value.c_str());
  }
  // With csv=p=0 the section name is left out and a packet is just a line with its size; blank
  // lines are not counted.
  std::istringstream p(
      RunAndCapture("ffprobe -hide_banner -loglevel error -f aac -show_entries packet=size -of csv=p=0 " + in));
  for (std::string line; std::getline(p, line);)
    if (!line.empty()) ++info.packets;
  std::remove(in.c_str());
  return info;
}

// Works like ProbeAac, but for MPEG audio and with the bit rate in place of the profile.
ProbeInfo Probe(const std::vector<uint8_t>& stream) {
  const std::string in = TempPath("probe.mp2");
  WriteFile(in, stream.data(), stream.size());
  ProbeInfo info;
  std::istringstream s(RunAndCapture(
      "ffprobe -hide_banner -loglevel error -f mp3 -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels,bit_rate -of default=noprint_wrappers=1 " + in));
  for (std::string line; std::getline(s, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") info.codec = value;
    if (key == "sample_rate") info.sampleRate = std::atoi(value.c_str());
    if (key == "channels") info.channels = std::atoi(value.c_str());
    // A value that is not a number, such as N/A, becomes 0.
    if (key == "bit_rate") info.bitRate = std::atoll(value.c_str());
  }
  std::istringstream p(
      RunAndCapture("ffprobe -hide_banner -loglevel error -f mp3 -show_entries packet=size -of csv=p=0 " + in));
  for (std::string line; std::getline(p, line);)
    if (!line.empty()) ++info.packets;
  std::remove(in.c_str());
  return info;
}

std::vector<int16_t> Resample(const std::vector<int16_t>& pcm, int channels, int fromRate, int toRate) {
  const std::string in = TempPath("rs_in.raw"), out = TempPath("rs_out.raw");
  WriteFile(in, pcm.data(), pcm.size() * 2);
  std::ostringstream cmd;
  // Raw samples carry no header, so the format, rate and channel count stand before -i, where they
  // describe the input. The output rate comes from the aresample filter.
  cmd << "ffmpeg -hide_banner -loglevel error -y -f s16le -ar " << fromRate << " -ac " << channels << " -i " << in
      << " -af aresample=" << toRate << " -f s16le -acodec pcm_s16le " << out;
  std::vector<int16_t> result;
  if (Run(cmd.str())) result = AsSamples(ReadFile(out));
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

}  // namespace ffmpeg_peer

// Compares reference frame f with test frame f + delay, so a positive delay means the test signal
// lags. A signal with 100 times the energy of the noise gives 20 dB. Identical windows, and an
// empty one, give 200 instead of a division by zero.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels, int delay,
             size_t skipFrames, size_t frames) {
  double signal = 0.0, noise = 0.0;
  for (size_t f = skipFrames; f < skipFrames + frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const size_t r = f * channels + c, t = (f + delay) * channels + c;
      // The whole window must lie inside both vectors; otherwise the fixed low score is returned,
      // not one from a shorter stretch that could look better than it is.
      if (r >= reference.size() || t >= test.size()) return -100.0;
      const double d = static_cast<double>(reference[r]) - test[t];
      signal += static_cast<double>(reference[r]) * reference[r];
      noise += d * d;
    }
  if (noise == 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

namespace {

// The noise energy at a delay over every 16th frame: cheap, and far larger at every wrong
// delay than at the right one.
double CoarseNoise(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels, int delay,
                   size_t skipFrames, size_t frames) {
  double noise = 0.0;
  for (size_t f = skipFrames; f < skipFrames + frames; f += 16)
    for (int c = 0; c < channels; ++c) {
      const size_t r = f * channels + c, t = (f + delay) * channels + c;
      // Larger than any real noise sum, so delays whose window does not fit are sorted to the end.
      if (r >= reference.size() || t >= test.size()) return 1e300;
      const double d = static_cast<double>(reference[r]) - test[t];
      noise += d * d;
    }
  return noise;
}

}  // namespace

double BestSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
                 int maxDelay, size_t skipFrames, size_t frames, int* bestDelay) {
  // The delays of the eight lowest coarse noise energies, then the exact SNR at each of them and
  // their neighbours.
  std::vector<std::pair<double, int>> coarse;
  // Both ends count, so maxDelay 2 gives three candidates. Noise comes first in the pair and
  // decides the order, with the smaller delay winning ties. The signal energy is the same at each
  // delay, so noise alone is enough for ranking.
  for (int d = 0; d <= maxDelay; ++d)
    coarse.push_back({CoarseNoise(reference, test, channels, d, skipFrames, frames), d});
  // Fewer than eight candidates are possible, and partial_sort must not be given a middle past the
  // end.
  const size_t keep = std::min<size_t>(8, coarse.size());
  std::partial_sort(coarse.begin(), coarse.begin() + static_cast<std::ptrdiff_t>(keep), coarse.end());
  // Below the -100 of a window that does not fit, so even then a delay is reported. With a
  // negative maxDelay there are no candidates: this value is returned and bestDelay stays
  // unwritten.
  double best = -1000.0;
  for (size_t i = 0; i < keep; ++i)
    for (int d = coarse[i].second - 1; d <= coarse[i].second + 1; ++d) {
      if (d < 0 || d > maxDelay) continue;
      const double snr = SnrDb(reference, test, channels, d, skipFrames, frames);
      // Candidates arrive in order of noise, not of delay, so equal scores are settled in favour
      // of the smaller delay. The old *bestDelay is read only after an earlier candidate has set
      // it together with best.
      if (snr > best || (snr == best && bestDelay && d < *bestDelay)) {
        best = snr;
        if (bestDelay) *bestDelay = d;
      }
    }
  return best;
}
