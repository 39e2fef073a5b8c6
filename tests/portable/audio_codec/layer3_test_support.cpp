/*
 * Encodes PCM as Layer III through the encoder core and reads the resulting frames back from their
 * header and side information bits. EncodeLayer3 builds a core from MakeLayer3Config, feeds it
 * full frames and copies what the sink collected once the stream is finished. ParseLayer3Frames
 * needs only the bytes: each header gives the length that leads to the next, and the walk ends at
 * the first one it cannot use.
 */
#include "tests/portable/audio_codec/layer3_test_support.h"

#include <memory>

#include "filters/audio_encoder/codec/mpeg_audio_tables.h"
#include "tests/portable/audio_codec/layer2_test_support.h"

AudioCoreConfig MakeLayer3Config(const Layer3Setup& s) {
  AudioCoreConfig c{};
  c.mode = s.channels == 2 ? 0 : 3;
  c.sampleRate = static_cast<uint32_t>(s.rate);
  c.codecFamily = 1;
  c.layer = 3;
  c.psyMode = 1;
  c.bitRate = static_cast<uint32_t>(s.kbps * 1000);
  return c;
}

Layer3Encoding EncodeLayer3(const std::vector<int16_t>& pcm, const Layer3Setup& s, KernelLevel level) {
  Layer3Encoding e;
  AudioCoreConfig config = MakeLayer3Config(s);
  AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&config, level, KernelLevel::Plain);
  if (core == nullptr) return e;
  CollectingSink sink;
  core->Init(&sink);
  // MakeLayer3Config leaves samplesPerFrame at zero, so it is read only after the core's creation
  // has had the config by pointer; a zero here would keep the loop from advancing.
  const size_t per = config.samplesPerFrame;
  std::vector<int16_t> frame(per);
  for (size_t pos = 0; pos < pcm.size(); pos += per) {
    const size_t n = std::min(per, pcm.size() - pos);
    std::fill(frame.begin(), frame.end(), int16_t{0});
    std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(pos), pcm.begin() + static_cast<std::ptrdiff_t>(pos + n),
              frame.begin());
    core->EncodeAudioFrame(frame.data());
    ++e.framesIn;
  }
  core->FinishStream();
  e.levelDb = core->GetLevelDb();
  core->FreeBuffers();
  core->Release();
  e.stream = sink.stream;
  e.deliveries = sink.deliveries;
  return e;
}

namespace {

struct BitReader {
  const uint8_t* p;
  size_t bit = 0;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
  }
};

}  // namespace

std::vector<Layer3ParsedFrame> ParseLayer3Frames(const std::vector<uint8_t>& stream) {
  std::vector<Layer3ParsedFrame> frames;
  size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    const uint8_t* h = &stream[pos];
    // Sync, MPEG-1, Layer III, no CRC.
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) break;
    Layer3ParsedFrame f;
    f.bitrateIndex = h[2] >> 4;
    f.samplingIndex = (h[2] >> 2) & 3;
    f.padding = (h[2] >> 1) & 1;
    f.mode = h[3] >> 6;
    if (f.samplingIndex == 3 || f.bitrateIndex == 0 || f.bitrateIndex == 15) break;
    // A frame covers 1152 samples, 144 bytes per bit of each sample: 128 kbit/s at 44100 Hz gives
    // 417 after truncation, 418 with padding.
    f.length = 144000 * kLayer3BitrateKbps[1][f.bitrateIndex] / kMpegSampleRate[1][f.samplingIndex] + f.padding;
    if (pos + static_cast<size_t>(f.length) > stream.size()) break;
    const int channels = f.mode == 3 ? 1 : 2;
    BitReader r{h + 4};
    f.mainDataBegin = static_cast<int>(r.Get(9));
    // Skips the private bits and four scfsi bits per channel: 5 + 4 for one channel, 3 + 8 for
    // two.
    r.Get(channels == 1 ? 9 : 11);
    for (int g = 0; g < 2 * channels; ++g) {
      Layer3ParsedGranule gr{};
      gr.part23Length = static_cast<int>(r.Get(12));
      gr.bigValues = static_cast<int>(r.Get(9));
      gr.globalGain = static_cast<int>(r.Get(8));
      // These 29 bits are skipped together because the 22 after the window switching flag have the
      // same total for normal and switched blocks; a granule takes 59 bits per channel.
      r.Get(4 + 1 + 15 + 4 + 3 + 2);
      gr.count1TableSelect = static_cast<int>(r.Get(1));
      f.granules.push_back(gr);
    }
    frames.push_back(f);
    pos += static_cast<size_t>(f.length);
  }
  return frames;
}
