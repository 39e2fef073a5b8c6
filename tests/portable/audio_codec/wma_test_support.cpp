/*
 * Runs PCM through the encoder core and reads the result back with ffmpeg and ffprobe as child
 * processes. EncodeWma collects the core's output in a sink, WmaWav puts a RIFF header before
 * those bytes, and DecodeWmaStrict or ProbeWma writes the file to a temporary path, runs the tool
 * and parses what it prints. WmaRoundTrip chains encoding, wrapping and decoding; PeerWmaRoundTrip
 * takes the same PCM through ffmpeg's own encoder for comparison. Failures come back as empty
 * results or false, not as test failures, so callers have to check for them.
 */
#include "tests/portable/audio_codec/wma_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "filters/audio_encoder/codec/wma_frame_size.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"

namespace {

// The core writes into one 4096-byte array that GetBuffer returns again and again. Deliver
// therefore copies the bytes out at once, before the next write replaces them, and a delivery may
// not be longer than the array. The lengths are kept separately because the joined stream no
// longer shows where one delivery ended.
class CollectingSink : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer_; }
  void Deliver(int32_t length) override {
    deliveries.push_back(length);
    stream.insert(stream.end(), buffer_, buffer_ + length);
  }
  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveries;

 private:
  uint8_t buffer_[4096] = {};
};

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Joins byte pairs with the low byte first, whatever the host's byte order: 0x34, 0x12 becomes
// 0x1234. An odd last byte is dropped by the division.
std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

}  // namespace

std::string WmaName(const WmaSetup& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch " + std::to_string(s.kbps) + " kbit/s";
}

// Fields not set here stay zero, samplesPerFrame among them. Mode 0 goes with two channels and 3
// with any other count.
AudioCoreConfig MakeWmaConfig(const WmaSetup& s) {
  AudioCoreConfig c{};
  c.mode = s.channels == 2 ? 0 : 3;
  c.sampleRate = static_cast<uint32_t>(s.rate);
  c.codecFamily = 4;
  c.bitRate = static_cast<uint32_t>(s.kbps * 1000);
  return c;
}

WmaEncoding EncodeWma(const std::vector<int16_t>& pcm, const WmaSetup& s, KernelLevel level) {
  WmaEncoding e;
  AudioCoreConfig config = MakeWmaConfig(s);
  AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&config, level, level);
  if (core == nullptr) return e;
  CollectingSink sink;
  core->Init(&sink);
  // Read only after the core is created and initialised, since MakeWmaConfig left it at zero and
  // the loop below advances by it: a step of zero would never end. It counts int16 values over all
  // channels, as it also sizes the interleaved buffer.
  const size_t frame = config.samplesPerFrame;
  e.n = core->SamplesPerFrame();
  e.blockAlign = core->BytesPerFrame();
  std::vector<int16_t> buf(frame);
  for (size_t at = 0; at < pcm.size(); at += frame) {
    const size_t take = std::min(frame, pcm.size() - at);
    // Clearing first keeps the tail of the previous frame out of a short last one. With a frame of
    // 4096 values and 5000 in pcm, the second pass copies 904 and leaves 3192 zeros.
    std::fill(buf.begin(), buf.end(), static_cast<int16_t>(0));
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(at + take),
              buf.begin());
    core->EncodeAudioFrame(buf.data());
    ++e.framesIn;
  }
  // Finishing can still deliver bytes, so the sink's vectors are moved out only after this call
  // and the release.
  core->FinishStream();
  core->Release();
  e.stream = std::move(sink.stream);
  e.deliveries = std::move(sink.deliveries);
  return e;
}

std::vector<uint8_t> WmaWav(const std::vector<uint8_t>& stream, const WmaSetup& s) {
  uint8_t format[kWmaFormatBytes];
  BuildWmaFormatBlock(s.rate, s.channels, s.kbps * 1000, format);
  std::vector<uint8_t> v;
  const char* riff = "RIFF";
  v.insert(v.end(), riff, riff + 4);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 and the format bytes for the
  // fmt chunk, 8 and the stream for the data chunk. A 28-byte format and a 1000-byte stream give
  // 1048.
  Put32(v, static_cast<uint32_t>(4 + 8 + kWmaFormatBytes + 8 + stream.size()));
  const char* wave = "WAVEfmt ";
  v.insert(v.end(), wave, wave + 8);
  Put32(v, kWmaFormatBytes);
  v.insert(v.end(), format, format + kWmaFormatBytes);
  const char* data = "data";
  v.insert(v.end(), data, data + 4);
  Put32(v, static_cast<uint32_t>(stream.size()));
  v.insert(v.end(), stream.begin(), stream.end());
  return v;
}

namespace {

// What ffmpeg says of the WAV container and its own guesses rather than of the stream: the
// duration estimated from the byte rate, the channel layout guessed from the count, and the
// packets of several frames that the demuxer cuts (at least 1024 bytes).
bool AboutTheContainer(const std::string& line) {
  // Matches anywhere in the line, because ffmpeg puts a component prefix before the message. Blank
  // lines are accepted as well.
  for (const char* known : {"Estimating duration from bitrate", "Guessed Channel Layout", "Multiple frames in a packet"})
    if (line.find(known) != std::string::npos) return true;
  return line.empty();
}

}  // namespace

bool DecodeWmaStrict(const std::vector<uint8_t>& wav, int channels, std::vector<int16_t>& pcm, std::string& log) {
  // Block align sits at byte 32: 12 bytes of RIFF and WAVE, 8 of fmt chunk header, then offset 12
  // in the format block. A file too short to hold it gives 0, and -max_size then falls back to
  // 1024.
  const int blockAlign = wav.size() >= 34 ? (wav[32] | (wav[33] << 8)) : 0;
  const std::string in = ffmpeg_peer::TempPath("wma.wav"), out = ffmpeg_peer::TempPath("wma.raw"),
                    err = ffmpeg_peer::TempPath("wma.log");
  ffmpeg_peer::WriteFile(in, wav.data(), wav.size());
  std::ostringstream cmd;
  // The options before -i act on the input. -max_size is raised to the block align where that is
  // above 1024, so that the demuxer's packets can hold a whole block. Messages go to a file
  // because they decide the result along with the exit status.
  cmd << "ffmpeg -hide_banner -nostdin -loglevel warning -err_detect crccheck+bitstream+explode -y -max_size "
      << std::max(1024, blockAlign) << " -i " << in
      << " -ac " << channels << " -f s16le -acodec pcm_s16le " << out << " 2>" << err;
  const bool ok = ffmpeg_peer::Run(cmd.str());
  const std::vector<uint8_t> text = ffmpeg_peer::ReadFile(err);
  log.assign(text.begin(), text.end());
  // One line that is not about the container makes this false for good. Samples and log are filled
  // in even then, so a failing test can show them.
  bool clean = true;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) clean &= AboutTheContainer(line);
  pcm = AsSamples(ffmpeg_peer::ReadFile(out));
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return ok && clean;
}

WmaProbe ProbeWma(const std::vector<uint8_t>& wav) {
  const std::string in = ffmpeg_peer::TempPath("probe.wav");
  ffmpeg_peer::WriteFile(in, wav.data(), wav.size());
  const std::string text = ffmpeg_peer::RunAndCapture(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate "
      "-of default=noprint_wrappers=1 " + in);
  std::remove(in.c_str());
  WmaProbe p;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Lines without "=" are skipped, and keys that do not appear leave the defaults of WmaProbe. A
    // value that is not a number reads as 0.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "sample_rate") p.sampleRate = std::atoi(value.c_str());
    if (key == "channels") p.channels = std::atoi(value.c_str());
    if (key == "bit_rate") p.bitRate = std::atoll(value.c_str());
  }
  return p;
}

std::vector<int16_t> PeerWmaRoundTrip(const std::vector<int16_t>& pcm, const WmaSetup& s) {
  const std::string raw = ffmpeg_peer::TempPath("peer.raw"), coded = ffmpeg_peer::TempPath("peer.asf"),
                    out = ffmpeg_peer::TempPath("peer.out");
  ffmpeg_peer::WriteFile(raw, pcm.data(), pcm.size() * 2);
  std::ostringstream enc;
  enc << "ffmpeg -hide_banner -nostdin -loglevel error -y -f s16le -ar " << s.rate << " -ac " << s.channels
      << " -i " << raw << " -threads 1 -c:a wmav2 -b:a " << s.kbps << "k " << coded;
  std::ostringstream dec;
  dec << "ffmpeg -hide_banner -nostdin -loglevel error -y -i " << coded << " -f s16le -acodec pcm_s16le " << out;
  std::vector<int16_t> result;
  // The decoder runs only if the encoder succeeded. If either fails the result stays empty, and
  // the three temporary files are removed in both cases.
  if (ffmpeg_peer::Run(enc.str()) && ffmpeg_peer::Run(dec.str())) result = AsSamples(ffmpeg_peer::ReadFile(out));
  std::remove(raw.c_str());
  std::remove(coded.c_str());
  std::remove(out.c_str());
  return result;
}

std::vector<int16_t> WmaPinkNoiseWithTones(int rate, double seconds) {
  const std::string out = ffmpeg_peer::TempPath("wmapink.raw");
  std::ostringstream cmd;
  // The fixed noise seed makes the input repeatable. The two expressions around "|" are the left
  // and right channels, and normalize=0 adds noise and tones without scaling them down.
  cmd << "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"anoisesrc=d=" << seconds << ":c=pink:r=" << rate
      << ":a=0.3:seed=11\" -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t)+"
         "0.1*sin(2*PI*7000*t):s="
      << rate << ":d=" << seconds << "\" -filter_complex \"[0][1]amix=inputs=2:normalize=0\" -ac 2 -f s16le "
      << "-acodec pcm_s16le " << out;
  std::vector<int16_t> pcm;
  if (ffmpeg_peer::Run(cmd.str())) pcm = AsSamples(ffmpeg_peer::ReadFile(out));
  std::remove(out.c_str());
  return pcm;
}

std::vector<int16_t> WmaRoundTrip(const std::vector<int16_t>& pcm, const WmaSetup& s, KernelLevel level) {
  const WmaEncoding e = EncodeWma(pcm, s, level);
  if (e.deliveries.empty()) return {};
  std::vector<int16_t> decoded;
  std::string log;
  // A decode that yielded samples but also a complaint is thrown away, so a non-empty result
  // implies a strict pass.
  if (!DecodeWmaStrict(WmaWav(e.stream, s), s.channels, decoded, log)) return {};
  return decoded;
}

double WmaBandwidthHz(const std::vector<int16_t>& pcm, int channels, int rate) {
  constexpr int kSize = 2048;
  const double pi = 3.14159265358979323846;
  std::vector<double> power(kSize / 2, 0.0), cosTable(kSize), sinTable(kSize), window(kSize);
  for (int i = 0; i < kSize; ++i) {
    // One period of cosine and sine is enough for all bins, since the angle for bin k and sample i
    // repeats every kSize steps; the lookup below uses k * i modulo kSize.
    cosTable[i] = std::cos(2.0 * pi * i / kSize);
    sinTable[i] = std::sin(2.0 * pi * i / kSize);
    window[i] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / kSize);
  }
  const size_t frames = pcm.size() / static_cast<size_t>(channels);
  int blocks = 0;
  // Takes up to four blocks, starting at frames 2048, 18432, 34816 and 51200, which leaves out the
  // codec's start-up. Input under 4096 frames gives no block, all powers stay zero and the result
  // is 0 Hz.
  for (size_t at = kSize; at + kSize <= frames && blocks < 4; at += 8 * kSize, ++blocks) {
    std::vector<double> x(kSize);
    for (int i = 0; i < kSize; ++i) x[i] = pcm[(at + i) * channels] * window[i];
    for (int k = 0; k < kSize / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < kSize; ++i) {
        const int idx = static_cast<int>((static_cast<int64_t>(k) * i) % kSize);
        re += x[i] * cosTable[idx];
        im -= x[i] * sinTable[idx];
      }
      power[k] += re * re + im * im;
    }
  }
  double peak = 0.0;
  for (double p : power) peak = std::max(peak, p);
  int top = 0;
  for (int k = 0; k < kSize / 2; ++k)
    if (power[k] > peak * 1e-6) top = k;
  // Bins are rate / 2048 apart. At 44100 Hz that is about 21.5 Hz, so a top bin of 743 means about
  // 15999 Hz.
  return static_cast<double>(top) * rate / kSize;
}
