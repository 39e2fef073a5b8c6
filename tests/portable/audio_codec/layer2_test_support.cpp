/*
 * Turns PCM into a Layer II stream in memory, reads such a stream's headers back, and synthesises
 * a test signal. A setup becomes a core configuration, the core encodes frame by frame, and a
 * CollectingSink joins the delivered frames into the returned stream. The header walk works from
 * those bytes alone, so it can check the encoder's padding and lengths independently. The
 * functions share no mutable state.
 */
#include "tests/portable/audio_codec/layer2_test_support.h"

#include <algorithm>
#include <cmath>
#include <memory>

AudioCoreConfig MakeLayer2Config(const Layer2Setup& s) {
  AudioCoreConfig c{};
  // 0 and 3 are also the MPEG header's codes for stereo and single channel; any count but 2 is
  // taken as mono.
  c.mode = s.channels == 2 ? 0 : 3;
  c.sampleRate = static_cast<uint32_t>(s.rate);
  c.codecFamily = 1;
  c.layer = 2;
  c.psyMode = static_cast<uint32_t>(s.psyMode);
  c.bitRate = static_cast<uint32_t>(s.bitrate);
  c.errorProtection = s.crc ? 1 : 0;
  return c;
}

std::vector<uint8_t> EncodeLayer2(const std::vector<int16_t>& pcm, const Layer2Setup& s, KernelLevel level,
                                  KernelLevel modelLevel, int* frames) {
  AudioCoreConfig config = MakeLayer2Config(s);
  AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&config, level, modelLevel);
  // On this path *frames is left untouched, so callers set it beforehand.
  if (core == nullptr) return {};
  CollectingSink sink;
  core->Init(&sink);
  // MakeLayer2Config leaves this at zero and creating the core fills it in, so it must be read
  // afterwards; a zero step would never end the loop. It counts values over all channels.
  const size_t frameSamples = config.samplesPerFrame;
  std::vector<int16_t> frame(frameSamples);
  int count = 0;
  for (size_t pos = 0; pos < pcm.size(); pos += frameSamples) {
    const size_t n = std::min(frameSamples, pcm.size() - pos);
    std::fill(frame.begin(), frame.end(), int16_t{0});
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(pos), pcm.begin() + static_cast<std::ptrdiff_t>(pos + n),
              frame.begin());
    core->EncodeAudioFrame(frame.data());
    ++count;
  }
  core->FreeBuffers();
  core->Release();
  if (frames) *frames = count;
  return sink.stream;
}

std::vector<ParsedFrame> ParseFrames(const std::vector<uint8_t>& stream) {
  static const int kMpeg1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  std::vector<ParsedFrame> frames;
  size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    const uint8_t* h = &stream[pos];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
    const int id = (h[1] >> 3) & 1;
    const int bri = h[2] >> 4, sri = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    // Rate index 3 would read past the table row, and bit-rate indices 0 and 15 give no usable
    // length: without padding it would be 0 and the walk would never advance.
    if (sri == 3 || bri == 0 || bri == 15) break;
    const int kbps = id ? kMpeg1[bri] : kMpeg2[bri];
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding. The layer bits are not
    // examined, so the stream must be Layer II.
    const int length = 144000 * kbps / kRates[id][sri] + pad;
    frames.push_back({pad, length, bri, (h[1] & 1) == 0});
    pos += static_cast<size_t>(length);
  }
  return frames;
}

std::vector<int16_t> MakeChord(int rate, int channels, double seconds) {
  const double kPi = 3.14159265358979323846;
  const double notes[4] = {220.0, 277.18, 329.63, 440.0};  // A major
  const double strikePeriod = 0.37, stagger = 0.09, rise = 0.06;
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    double mix[2] = {0.0, 0.0};
    for (int k = 0; k < 4; ++k) {
      // Time since note k was last struck. Adding one period keeps the argument positive, since
      // the largest stagger is 0.27 s; at t = 0 note 1 is already 0.28 s old and decaying.
      const double since = std::fmod(t + strikePeriod - k * stagger, strikePeriod);
      // 20 dB of rise in dB-linear steps (about 2.7 dB per 8 ms part), then a decay.
      const double envelope = since < rise ? std::pow(10.0, (since / rise - 1.0)) : std::exp(-(since - rise) * 6.0);
      double note = 0.0;
      for (int h = 1; h <= 6; ++h) note += std::sin(2 * kPi * notes[k] * h * t + k) / (h * h);
      mix[0] += envelope * note * (k % 2 ? 0.6 : 1.0);
      mix[1] += envelope * note * (k % 2 ? 1.0 : 0.6);
    }
    // Mono takes the left mix, and mix has room for two channels only. The sum stays below about
    // 4.78, so 5000 times it is under 23900 and fits 16 bits.
    for (int c = 0; c < channels; ++c)
      pcm[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(5000.0 * mix[c]));
  }
  return pcm;
}
