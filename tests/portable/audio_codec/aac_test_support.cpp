/*
 * Turns PCM into AAC frames through the encoder core and handles those frames for the tests. One
 * path builds a config from the setup, drives the core over the PCM and returns the stream with
 * its delivery lengths. The other two work on the ADTS framing: one reads the headers back into
 * fields, the other puts headers before raw blocks, using the delivery lengths as the only record
 * of where each block ends.
 */
#include "tests/portable/audio_codec/aac_test_support.h"

#include <algorithm>

#include "tests/portable/audio_codec/layer2_test_support.h"

AudioCoreConfig MakeAacConfig(const AacSetup& s) {
  AudioCoreConfig c{};
  c.mode = s.channels == 2 ? 0 : 3;
  c.sampleRate = static_cast<uint32_t>(s.rate);
  c.codecFamily = 3;
  c.layer = 2;
  c.psyMode = 1;
  c.bitRate = static_cast<uint32_t>(s.kbps * 1000);
  c.inputRate = static_cast<uint32_t>(s.inputRate);
  c.streamOutput = s.adts ? 1 : 0;
  return c;
}

AacEncoding EncodeAac(const std::vector<int16_t>& pcm, const AacSetup& s, KernelLevel level) {
  AacEncoding e;
  // Creation writes into config: samplesPerFrame is unset here and is read back below as the frame
  // size.
  AudioCoreConfig config = MakeAacConfig(s);
  AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&config, level, KernelLevel::Plain);
  if (core == nullptr) return e;
  e.bandwidthHz = core->BandwidthHz();
  CollectingSink sink;
  core->Init(&sink);
  const size_t per = config.samplesPerFrame;
  std::vector<int16_t> frame(per);
  for (size_t pos = 0; pos < pcm.size(); pos += per) {
    const size_t n = std::min(per, pcm.size() - pos);
    std::fill(frame.begin(), frame.end(), int16_t{0});
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(pos), pcm.begin() + static_cast<std::ptrdiff_t>(pos + n),
              frame.begin());
    // A short last piece is followed by zeros, since the buffer is cleared before each copy.
    core->EncodeAudioFrame(frame.data());
    ++e.framesIn;
  }
  // Must come before the stream is copied, because finishing can still deliver frames to the sink.
  core->FinishStream();
  e.levelDb = core->GetLevelDb();
  core->FreeBuffers();
  core->Release();
  e.stream = sink.stream;
  e.deliveries = sink.deliveries;
  return e;
}

namespace {

// Reads n bits, most significant first; the caller must ensure the bytes exist.
uint32_t Bits(const uint8_t* p, size_t bit, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
  return v;
}

}  // namespace

std::vector<AdtsFrame> ParseAdtsFrames(const std::vector<uint8_t>& stream) {
  std::vector<AdtsFrame> frames;
  size_t pos = 0;
  while (pos + 7 <= stream.size()) {
    const uint8_t* p = stream.data() + pos;
    if (Bits(p, 0, 12) != 0xFFF) break;
    AdtsFrame f{};
    f.id = static_cast<int>(Bits(p, 12, 1));
    f.layer = static_cast<int>(Bits(p, 13, 2));
    f.protectionAbsent = static_cast<int>(Bits(p, 15, 1));
    f.profile = static_cast<int>(Bits(p, 16, 2));
    f.samplingIndex = static_cast<int>(Bits(p, 18, 4));
    f.channels = static_cast<int>(Bits(p, 23, 3));
    f.length = static_cast<int>(Bits(p, 30, 13));
    f.fullness = static_cast<int>(Bits(p, 43, 11));
    f.blocks = static_cast<int>(Bits(p, 54, 2));
    f.offset = pos;
    // The length includes the 7 header bytes; a smaller one, above all 0, could keep the walk from
    // moving on.
    if (f.length < 7) break;
    frames.push_back(f);
    pos += static_cast<size_t>(f.length);
  }
  return frames;
}

std::vector<uint8_t> WrapInAdts(const std::vector<uint8_t>& raw, const std::vector<int32_t>& deliveries,
                                const uint8_t config[2]) {
  const int objectType = config[0] >> 3;
  // The index straddles both bytes: 0x12 0x10 gives object type 2, index 4, 2 channels.
  const int index = ((config[0] & 7) << 1) | (config[1] >> 7);
  const int channels = (config[1] >> 3) & 15;
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (int32_t d : deliveries) {
    // An empty delivery has no bytes in raw, so pos stays put.
    if (d <= 0) continue;
    const int length = d + 7;
    const uint8_t h[7] = {0xFF,
                          0xF1,
                          static_cast<uint8_t>(((objectType - 1) << 6) | (index << 2) | (channels >> 2)),
                          static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                          static_cast<uint8_t>(length >> 3),
                          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                          0xFC};
    out.insert(out.end(), h, h + 7);
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + d));
    pos += static_cast<size_t>(d);
  }
  return out;
}
