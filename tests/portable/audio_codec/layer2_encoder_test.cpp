// The Layer II encoder's decisions frame by frame against models written from their rules:
// the scalefactor transmission patterns of Table C.4 and the greedy allocation by the lowest
// mask-to-noise ratio. Both read what the frame left in the core's work area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "tests/portable/audio_codec/layer2_test_support.h"

namespace {

struct CoreDeleter {
  void operator()(AudioEncoderCore* c) const { c->Release(); }
};
using CorePtr = std::unique_ptr<AudioEncoderCore, CoreDeleter>;

struct Config {
  int rate, channels, kbps, psyMode;
  bool crc;
};
const Config kConfigs[] = {{48000, 2, 224, 1, false}, {44100, 2, 128, 1, true}, {32000, 1, 64, 3, false},
                           {48000, 1, 48, 0, true},   {22050, 2, 64, 1, false}};

std::string Name(const Config& c) {
  return std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(c.kbps) +
         " kbit/s psy " + std::to_string(c.psyMode);
}

// Feeds the chord frame by frame and calls check(core, frameBits) after every frame.
template <typename Check>
void ForEachChordFrame(const Config& c, int frames, Check check) {
  Layer2Setup s;
  s.rate = c.rate;
  s.channels = c.channels;
  s.bitrate = c.kbps * 1000;
  s.psyMode = c.psyMode;
  s.crc = c.crc;
  AudioCoreConfig config = MakeLayer2Config(s);
  CorePtr core(CreateAudioEncoderCoreForLevel(&config, KernelLevel::Plain, KernelLevel::Plain));
  ASSERT_TRUE(core);
  CollectingSink sink;
  core->Init(&sink);
  const std::vector<int16_t> pcm = MakeChord(c.rate, c.channels, frames * 1152.0 / c.rate + 0.01);
  for (int f = 0; f < frames; ++f) {
    core->EncodeAudioFrame(pcm.data() + static_cast<size_t>(f) * config.samplesPerFrame);
    check(*core, core->BytesPerFrame() * 8 + 8 * static_cast<int>(core->Header().padding));
  }
}

// The index a pattern digit stands for: 1, 2, 3 that part's index, 4 the smallest of the three (the
// largest scalefactor).
int PatternIndex(int digit, const uint8_t original[3]) {
  if (digit < 4) return original[digit - 1];
  return std::min({original[0], original[1], original[2]});
}

int DifferenceClass(int d) { return d <= -3 ? 1 : d <= -1 ? 2 : d == 0 ? 3 : d <= 2 ? 4 : 5; }

// The scalefactors sent stand for each part by the pattern its two differences select, and
// none is ever smaller than the part's own peak needs.
TEST(Layer2Encoder, ScalefactorsFollowTheirTransmissionPattern) {
  for (const Config& c : kConfigs) {
    int patterns[8] = {};
    ForEachChordFrame(c, 40, [&](const AudioEncoderCore& core, int) {
      const Layer2Work& w = core.Work();
      for (int ch = 0; ch < core.Channels(); ++ch) {
        uint8_t original[kSubbands][3];
        core.Kernels().layer2Scalefactors(&w.subbandSamples[ch][0][0], core.Subbands(), original);
        for (int sb = 0; sb < core.Subbands(); ++sb) {
          const uint8_t* o = original[sb];
          const int pattern = kScfsiPattern[DifferenceClass(o[0] - o[1]) - 1][DifferenceClass(o[1] - o[2]) - 1];
          const int digits[3] = {pattern >> 8, (pattern >> 4) & 15, pattern & 15};
          const int scfsi = pattern == 0x123 ? 0 : pattern == 0x113 ? 1 : pattern == 0x122 || pattern == 0x133 ? 3 : 2;
          ASSERT_EQ(w.scfsi[sb][ch], scfsi) << Name(c) << " sb " << sb << " pattern " << std::hex << pattern;
          for (int part = 0; part < 3; ++part) {
            ASSERT_EQ(w.scalefactor[ch][sb][part], PatternIndex(digits[part], o))
                << Name(c) << " sb " << sb << " part " << part << " pattern " << std::hex << pattern;
            ASSERT_LE(w.scalefactor[ch][sb][part], o[part]) << Name(c) << " sb " << sb;
          }
          const int slot = pattern == 0x123 ? 0 : pattern == 0x122 ? 1 : pattern == 0x133 ? 2 : pattern == 0x113 ? 3
                         : pattern == 0x111 ? 4 : pattern == 0x222 ? 5 : pattern == 0x333 ? 6 : 7;
          ++patterns[slot];
        }
      }
    });
    std::printf("%s: patterns 123 %d, 122 %d, 133 %d, 113 %d, 111 %d, 222 %d, 333 %d, 444 %d\n", Name(c).c_str(),
                patterns[0], patterns[1], patterns[2], patterns[3], patterns[4], patterns[5], patterns[6], patterns[7]);
    if (c.psyMode == 1) {
      EXPECT_GT(patterns[7], 0) << Name(c) << ": the chord's attacks give pattern 444";
    }
  }
}

// The greedy allocation restated: repeatedly the record with the lowest key (mask-to-noise
// ratio, dB) takes its next allocation if the bits allow it; a record that cannot grow or has
// reached its table's last entry drops out; the search ends when no bits are left.
struct ModelRecord {
  int channel, subband, allocation = 0;
  float key;
  bool active = true;
};

std::vector<int> ModelAllocation(const AudioEncoderCore& core, int frameBits) {
  const Layer2Work& w = core.Work();
  const AllocationTable& table = core.Allocation();
  static const int kSent[4] = {3, 2, 1, 2};
  int nbal = 0;
  for (int sb = 0; sb < core.Subbands(); ++sb) nbal += table.entry[sb][0].bits;
  const int crcBits = core.Header().errorProtection ? 16 : 0;
  const int avail = frameBits - 32 - crcBits - nbal * core.Channels();
  int used = 0;
  std::vector<ModelRecord> records;
  for (int ch = 0; ch < core.Channels(); ++ch)
    for (int sb = 0; sb < core.Subbands(); ++sb) records.push_back({ch, sb, 0, -w.smr[ch][sb], true});
  for (;;) {
    ModelRecord* lowest = nullptr;
    for (ModelRecord& r : records)
      if (r.active && (lowest == nullptr || r.key < lowest->key)) lowest = &r;
    if (lowest == nullptr) break;
    const AllocationEntry* row = table.entry[lowest->subband];
    const int next = lowest->allocation + 1;
    const int sampleBits = 12 * row[next].codewords * row[next].bits;
    const int cost = lowest->allocation == 0
                         ? sampleBits + 2 + 6 * kSent[w.scfsi[lowest->subband][lowest->channel]]
                         : sampleBits - 12 * row[next - 1].codewords * row[next - 1].bits;
    if (used + cost > avail) {
      if (used >= avail) break;
      lowest->active = false;
      continue;
    }
    used += cost;
    lowest->allocation = next;
    // Table C.5 by the number of steps the allocation gives, less the signal-to-mask ratio.
    lowest->key = static_cast<float>(kLayer2ClassSnrDb[row[next].quantClass + 1] -
                                     w.smr[lowest->channel][lowest->subband]);
    if (next == (1 << row[0].bits) - 1) lowest->active = false;
  }
  std::vector<int> allocation;
  for (const ModelRecord& r : records) allocation.push_back(r.allocation);
  return allocation;
}

// The full model's ratios, which do not tie (the fixed tables do, and the heap's order among
// equal keys is its own).
TEST(Layer2Encoder, AllocationGoesToTheLowestMaskToNoiseRatio) {
  for (const Config& c : kConfigs) {
    if (c.psyMode != 1) continue;
    int frame = 0, allocated = 0;
    ForEachChordFrame(c, 30, [&](const AudioEncoderCore& core, int frameBits) {
      const std::vector<int> expected = ModelAllocation(core, frameBits);
      size_t i = 0;
      for (int ch = 0; ch < core.Channels(); ++ch)
        for (int sb = 0; sb < core.Subbands(); ++sb, ++i) {
          ASSERT_EQ(core.Work().allocation[sb][ch], expected[i]) << Name(c) << " frame " << frame << " ch " << ch
                                                                 << " sb " << sb;
          allocated += expected[i] != 0;
        }
      ++frame;
    });
    EXPECT_GT(allocated, 0) << Name(c);
  }
}

}  // namespace
