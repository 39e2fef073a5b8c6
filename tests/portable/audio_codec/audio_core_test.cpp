// The core's configuration arithmetic, header, padding, frame layout and faults of Layer II.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "tests/portable/audio_codec/layer2_test_support.h"

namespace {

struct CoreDeleter {
  void operator()(AudioEncoderCore* c) const { c->Release(); }
};
using CorePtr = std::unique_ptr<AudioEncoderCore, CoreDeleter>;

CorePtr MakeCore(const Layer2Setup& s, AudioCoreConfig* out = nullptr, KernelLevel level = KernelLevel::Plain) {
  AudioCoreConfig c = MakeLayer2Config(s);
  CorePtr core(CreateAudioEncoderCoreForLevel(&c, level, KernelLevel::Plain));
  if (out) *out = c;
  return core;
}

TEST(AudioCore, RefusesWhatItDoesNotCode) {
  EXPECT_EQ(CreateAudioEncoderCore(nullptr), nullptr);
  AudioCoreConfig c = MakeLayer2Config({});
  c.layer = 1;
  EXPECT_EQ(CreateAudioEncoderCore(&c), nullptr);
  c.layer = 3;  // Layer III is coded at the MPEG-1 rates only
  c.sampleRate = 22050;
  EXPECT_EQ(CreateAudioEncoderCore(&c), nullptr);
  c.sampleRate = 48000;
  c.errorProtection = 1;
  AudioEncoderCore* layer3 = CreateAudioEncoderCore(&c);
  ASSERT_NE(layer3, nullptr);
  EXPECT_EQ(layer3->Header().errorProtection, 0u);  // no CRC in Layer III
  layer3->Release();
  c = MakeLayer2Config({});
  c.sampleRate = 11025;
  EXPECT_EQ(CreateAudioEncoderCore(&c), nullptr);
}

TEST(AudioCore, FrameLengthAndPaddingArithmetic) {
  Layer2Setup s;
  s.rate = 44100;
  s.bitrate = 128000;
  AudioCoreConfig c;
  CorePtr core = MakeCore(s, &c);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->BytesPerFrame(), 417);
  EXPECT_EQ(core->FrameRemainder(), 42300);
  EXPECT_EQ(c.samplesPerFrame, 2304u);
  EXPECT_EQ(c.maxFrameBytes, 420u);  // (417 + 1 + 4) rounded down to a multiple of 4
  const std::vector<ParsedFrame> frames =
      ParseFrames(EncodeLayer2(std::vector<int16_t>(2304 * 100), s, KernelLevel::Plain, KernelLevel::Plain));
  ASSERT_EQ(frames.size(), 100u);
  EXPECT_EQ(frames[0].padding, 1);  // twice the remainder reaches the rate
  int padded = 0;
  for (const ParsedFrame& f : frames) padded += f.padding;
  EXPECT_NEAR(padded, 96, 1);  // 42300 / 44100 of the frames

  s.rate = 48000;
  CorePtr core48 = MakeCore(s);
  EXPECT_EQ(core48->FrameRemainder(), 0);
  for (const ParsedFrame& f : ParseFrames(EncodeLayer2(std::vector<int16_t>(2304 * 20), s, KernelLevel::Plain, KernelLevel::Plain)))
    EXPECT_EQ(f.padding, 0);
}

TEST(AudioCore, NearestBitrateWithTiesToTheHigher) {
  struct Case {
    int rate, bitrate, index;
  };
  for (const Case& c : {Case{48000, 120000, 8}, Case{48000, 224000, 11}, Case{48000, 20000, 1},
                        Case{48000, 999000, 14}, Case{22050, 36000, 5}, Case{22050, 8000, 1}}) {
    Layer2Setup s;
    s.rate = c.rate;
    s.bitrate = c.bitrate;
    CorePtr core = MakeCore(s);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->Header().bitrateIndex, static_cast<uint32_t>(c.index)) << c.bitrate;
  }
}

TEST(AudioCore, AllocationTableFollowsRateAndBitratePerChannel) {
  struct Case {
    int rate, channels, kbps, sblimit;
    uint32_t id;
  };
  for (const Case& c : {Case{48000, 1, 48, 8, 1}, Case{32000, 2, 128, 27, 1}, Case{22050, 2, 64, 30, 0},
                        Case{44100, 2, 192, 30, 1}, Case{44100, 2, 128, 27, 1}, Case{44100, 2, 64, 8, 1}, Case{44100, 1, 96, 30, 1}, Case{48000, 2, 224, 27, 1},
                        Case{32000, 1, 64, 27, 1}, Case{32000, 2, 64, 12, 1}, Case{16000, 1, 8, 30, 0}}) {
    Layer2Setup s;
    s.rate = c.rate;
    s.channels = c.channels;
    s.bitrate = c.kbps * 1000;
    CorePtr core = MakeCore(s);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->Subbands(), c.sblimit) << c.rate << " " << c.kbps;
    EXPECT_EQ(core->Header().id, c.id);
  }
}

TEST(AudioCore, BandwidthCapAndUsedSubbands) {
  Layer2Setup s;
  s.rate = 48000;
  s.bitrate = 64000;  // 192 bytes per frame, 96 per channel: cap 13760 Hz
  CorePtr core = MakeCore(s);
  EXPECT_EQ(core->BandwidthHz(), 13760);
  EXPECT_EQ(core->UsedSubbands(), 8);  // 18 by the bandwidth, at most sblimit (table c)
  s.bitrate = 224000;
  AudioCoreConfig c = MakeLayer2Config(s);
  c.inputRate = 32000;  // 16 kHz worth coding
  CorePtr limited(CreateAudioEncoderCoreForLevel(&c, KernelLevel::Plain, KernelLevel::Plain));
  EXPECT_EQ(limited->BandwidthHz(), 16000);
  EXPECT_EQ(limited->UsedSubbands(), 21);  // (16000 x 64 + 24000) / 48000
}

// A stream's frames: header fields as configured, CRC present exactly when asked for; the
// copyright and original/copy bits each in their own place.
TEST(AudioCore, HeaderCarriesTheConfiguration) {
  struct Case {
    uint32_t copyright, original;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{1, 1}, Case{0, 0}}) {
    Layer2Setup s;
    s.rate = 32000;
    s.channels = 1;
    s.bitrate = 96000;
    s.crc = true;
    AudioCoreConfig config = MakeLayer2Config(s);
    config.copyright = static_cast<uint8_t>(c.copyright);
    config.original = static_cast<uint8_t>(c.original);
    CorePtr core(CreateAudioEncoderCoreForLevel(&config, KernelLevel::Plain, KernelLevel::Plain));
    CollectingSink sink;
    core->Init(&sink);
    std::vector<int16_t> frame(1152, 1000);
    core->EncodeAudioFrame(frame.data());
    ASSERT_EQ(sink.stream.size(), 432u);  // 96 kbit/s at 32 kHz: 432 bytes, never padded
    const uint8_t* h = sink.stream.data();
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[1], 0xFC);                // sync, MPEG-1, layer II, protection bit 0 (CRC follows)
    EXPECT_EQ(h[2], (6 << 4) | (2 << 2));  // 96 kbit/s, 32 kHz, no padding
    EXPECT_EQ(h[3] >> 6, 3);              // single channel
    EXPECT_EQ((h[3] >> 3) & 1, c.copyright) << c.copyright << c.original;
    EXPECT_EQ((h[3] >> 2) & 1, c.original) << c.copyright << c.original;
    EXPECT_EQ(h[3] & 0x33, 0);            // mode extension and emphasis 0
  }
}

// With the peak equal to a scalefactor the code would equal the number of steps; the chosen
// scalefactor lies strictly above every peak and the codes stay below the steps.
TEST(AudioCore, CodesStayBelowTheNumberOfSteps) {
  for (KernelLevel level : {KernelLevel::Plain, KernelLevel::Sse}) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    float samples[kSlotsPerFrame][kSubbands];
    for (int t = 0; t < kSlotsPerFrame; ++t)
      for (int sb = 0; sb < kSubbands; ++sb) {
        // Peaks exactly at scalefactors, at both signs, and silence in one subband.
        const int index = 1 + (sb * 7) % 62;  // below index 0 (2.0) a scalefactor above exists
        const double v = kLayer2Scalefactor[index] * ((t % 12) == 5 ? 1.0 : (t % 12) == 6 ? -1.0 : 0.3);
        samples[t][sb] = sb == 31 ? 0.0f : static_cast<float>(v);
      }
    uint8_t indices[kSubbands][3];
    k.layer2Scalefactors(&samples[0][0], kSubbands, indices);
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int part = 0; part < 3; ++part) {
        double peak = 0;
        for (int t = part * 12; t < part * 12 + 12; ++t) peak = std::fmax(peak, std::fabs(samples[t][sb]));
        EXPECT_LT(peak, kLayer2Scalefactor[indices[sb][part]]) << sb;
        if (indices[sb][part] < 63) {
          EXPECT_GE(peak, kLayer2Scalefactor[indices[sb][part] + 1] * (1.0 - 1e-6)) << sb;  // float peaks
        }
      }
    EXPECT_EQ(indices[31][0], 63);  // a silent part gets index 63
    for (int c = 0; c < kQuantClassCount; ++c) {
      Layer2QuantPlan plan;
      for (auto& q : plan.quantClass) q = static_cast<uint8_t>(c);
      uint16_t codes[kSlotsPerFrame][kSubbands];
      k.layer2Quantise(indices, &samples[0][0], plan, kSubbands, &codes[0][0]);
      for (int t = 0; t < kSlotsPerFrame; ++t)
        for (int sb = 0; sb < kSubbands; ++sb) ASSERT_LT(codes[t][sb], kQuantClass[c].steps) << c;
    }
  }
}

// The same scalefactor in all three parts is sent once.
TEST(AudioCore, ConstantScalefactorsSendOne) {
  Layer2Setup s;
  s.channels = 1;
  s.bitrate = 192000;
  s.psyMode = 0;
  CorePtr core = MakeCore(s);
  CollectingSink sink;
  core->Init(&sink);
  std::vector<int16_t> tone(1152);
  for (int i = 0; i < 1152; ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 1500 * i / 48000.0));
  for (int f = 0; f < 3; ++f) core->EncodeAudioFrame(tone.data());
  const Layer2Work& w = core->Work();
  int withScfsi2 = 0, allocated = 0;
  for (int sb = 0; sb < core->Subbands(); ++sb)
    if (w.allocation[sb][0]) {
      ++allocated;
      withScfsi2 += w.scfsi[sb][0] == 2;
    }
  EXPECT_GT(allocated, 0);
  EXPECT_GT(withScfsi2, 0);
}

// The frame is exactly frameBits long and the CRC costs its 16 bits in the budget.
TEST(AudioCore, FramesFillTheirBudgetExactly) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-20000, 20000);
  for (bool crc : {false, true}) {
    Layer2Setup s;
    s.rate = 44100;
    s.bitrate = 192000;
    s.crc = crc;
    std::vector<int16_t> pcm(2304 * 10);
    for (int16_t& v : pcm) v = static_cast<int16_t>(noise(rng));
    AudioCoreConfig c = MakeLayer2Config(s);
    CorePtr core(CreateAudioEncoderCoreForLevel(&c, KernelLevel::Plain, KernelLevel::Plain));
    CollectingSink sink;
    core->Init(&sink);
    for (int f = 0; f < 10; ++f) {
      core->EncodeAudioFrame(pcm.data() + 2304 * f);
      EXPECT_EQ(sink.deliveries.back(), 626 + static_cast<int>(core->Header().padding));
    }
  }
}

// No buffer: nothing written, and still exactly one Deliver (of 0) for the frame.
TEST(AudioCore, AFrameWithoutBufferIsReportedAsDropped) {
  Layer2Setup s;
  CorePtr core = MakeCore(s);
  CollectingSink sink;
  sink.refuseFrame = 1;
  core->Init(&sink);
  std::vector<int16_t> frame(2304);
  for (int f = 0; f < 3; ++f) core->EncodeAudioFrame(frame.data());
  ASSERT_EQ(sink.deliveries.size(), 3u);
  EXPECT_EQ(sink.deliveries[0], 672);
  EXPECT_EQ(sink.deliveries[1], 0);
  EXPECT_EQ(sink.deliveries[2], 672);
  EXPECT_EQ(core->GetLevelDb(), 0.0);
}

TEST(AudioCore, MonoSplitZeroesTheSecondPlane) {
  for (KernelLevel level : {KernelLevel::Plain, KernelLevel::IntegerSse}) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    int16_t src[13], left[13], right[13];
    for (int i = 0; i < 13; ++i) {
      src[i] = static_cast<int16_t>(i * 3 - 7);
      right[i] = 99;
    }
    k.splitChannels(src, left, right, 13, 1);
    for (int i = 0; i < 13; ++i) {
      EXPECT_EQ(left[i], src[i]);
      EXPECT_EQ(right[i], 0);
    }
  }
}

}  // namespace
