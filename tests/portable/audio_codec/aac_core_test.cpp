// The AAC-LC encoder inside the core: construction arithmetic, the budget and reservoir, fill
// elements, dropped frames and the level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/portable/audio_codec/aac_test_support.h"
#include "tests/portable/audio_codec/layer2_test_support.h"

namespace {

struct CoreDeleter {
  void operator()(AudioEncoderCore* c) const { c->Release(); }
};
using CorePtr = std::unique_ptr<AudioEncoderCore, CoreDeleter>;

CorePtr MakeAacCore(const AacSetup& s, AudioCoreConfig* config) {
  *config = MakeAacConfig(s);
  return CorePtr(CreateAudioEncoderCoreForLevel(config, KernelLevel::Plain, KernelLevel::Plain));
}

TEST(AacCore, ConstructionArithmetic) {
  AudioCoreConfig c;
  CorePtr core = MakeAacCore({44100, 2, 128, true, 0}, &c);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->Header().id, 3u);
  EXPECT_EQ(core->Header().samplingIndex, 4u);
  EXPECT_EQ(core->Header().bitrateIndex, 64000u);  // per channel
  EXPECT_EQ(core->BytesPerFrame(), 371);           // 128000 x 128 / 44100
  EXPECT_EQ(core->FrameRemainder(), 22900);
  EXPECT_EQ(core->Subbands(), 49);
  EXPECT_EQ(core->SamplesPerFrame(), 1024);
  EXPECT_EQ(c.samplesPerFrame, 2048u);
  EXPECT_EQ(c.maxFrameBytes, 1540u);  // (768 x 2 + 4) rounded down to a multiple of 4
  EXPECT_EQ(core->Aac().reservoirMax, 2 * 768 - 371 - 1);
  EXPECT_EQ(core->BandwidthHz(), 19100);  // (185 x 0.0075 + 1) x 8000
  EXPECT_FLOAT_EQ(core->Aac().stepMean, 100.0f);
  EXPECT_EQ(core->Aac().bandOffsets[49], 1024);
  EXPECT_EQ(core->Aac().bandOffsets[51], 1024);
  EXPECT_EQ(core->GetLevelDb(), 0.0);
  // 48 kHz: no remainder, the full reservoir; above 6144 bits per channel the frame is capped.
  core = MakeAacCore({48000, 1, 96, true, 0}, &c);
  EXPECT_EQ(core->BytesPerFrame(), 256);
  EXPECT_EQ(core->FrameRemainder(), 0);
  EXPECT_EQ(core->Aac().reservoirMax, 768 - 256);
  core = MakeAacCore({8000, 1, 384, true, 0}, &c);
  EXPECT_EQ(core->BytesPerFrame(), 768);
  EXPECT_EQ(core->FrameRemainder(), 0);
  EXPECT_EQ(core->Aac().reservoirMax, 0);
  EXPECT_EQ(core->Subbands(), 40);
  // The work area starts on a 128-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&core->AacWorkArea()) % 128, 0u);
}

// The reservoir never leaves 0..max, and the delivered bytes follow the budget: over the whole
// stream the sum of the frames is the sum of the budgets less what the reservoir still holds.
TEST(AacCore, DeliveriesFollowTheBudgetAndTheReservoir) {
  for (const AacSetup s : {AacSetup{44100, 2, 128, true, 0}, AacSetup{32000, 1, 48, false, 0}}) {
    AudioCoreConfig c;
    CorePtr core = MakeAacCore(s, &c);
    CollectingSink sink;
    core->Init(&sink);
    std::vector<int16_t> frame(c.samplesPerFrame);
    uint32_t seed = 1;
    int64_t budget = 0;
    int accumulator = -core->FrameRemainder();
    for (int f = 0; f < 60; ++f) {
      // Loud noise in the first half (the reservoir drains), silence after (it fills).
      for (int16_t& v : frame) {
        seed = seed * 1103515245u + 12345u;
        v = f < 30 ? static_cast<int16_t>(seed >> 16) : 0;
      }
      core->EncodeAudioFrame(frame.data());
      int bytes = core->BytesPerFrame();
      if (core->FrameRemainder() != 0) {
        if (accumulator <= core->FrameRemainder() - core->SampleRate()) {
          ++bytes;
          accumulator += core->SampleRate() - core->FrameRemainder();
        } else {
          accumulator -= core->FrameRemainder();
        }
      }
      budget += bytes;
      ASSERT_GE(core->Aac().reservoir, 0) << f;
      ASSERT_LE(core->Aac().reservoir, core->Aac().reservoirMax) << f;
    }
    int64_t delivered = 0;
    for (int32_t d : sink.deliveries) delivered += d;
    EXPECT_EQ(delivered + core->Aac().reservoir, budget);
    EXPECT_GT(core->GetLevelDb(), -200.0);
  }
}

// A frame without an output buffer is reported with length 0 and leaves the reservoir alone.
TEST(AacCore, AFrameWithoutBufferIsDroppedWithoutReservoirChange) {
  AudioCoreConfig c;
  CorePtr core = MakeAacCore({44100, 2, 128, true, 0}, &c);
  CollectingSink sink;
  sink.refuseFrame = 2;
  core->Init(&sink);
  std::vector<int16_t> frame(c.samplesPerFrame, 0);
  core->EncodeAudioFrame(frame.data());
  core->EncodeAudioFrame(frame.data());
  const int32_t before = core->Aac().reservoir;
  core->EncodeAudioFrame(frame.data());
  EXPECT_EQ(core->Aac().reservoir, before);
  ASSERT_EQ(sink.deliveries.size(), 3u);
  EXPECT_EQ(sink.deliveries[2], 0);
  EXPECT_GT(sink.deliveries[1], 0);
}

// Each channel of a channel pair carries its own step.
TEST(AacCore, StereoChannelsHaveTheirOwnSteps) {
  AudioCoreConfig c;
  CorePtr core = MakeAacCore({48000, 2, 128, true, 0}, &c);
  CollectingSink sink;
  core->Init(&sink);
  std::vector<int16_t> frame(c.samplesPerFrame);
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 1024; ++i) {
      frame[2 * i] = static_cast<int16_t>(20000 * std::sin(0.05 * (i + 1024 * f)));
      frame[2 * i + 1] = static_cast<int16_t>(200 * std::sin(0.3 * (i + 1024 * f)));
    }
    core->EncodeAudioFrame(frame.data());
  }
  EXPECT_GT(core->Aac().globalGain[0], core->Aac().globalGain[1]);
  // CPE, element tag 0 and common_window 0 after the 7-byte header.
  EXPECT_EQ(sink.stream[7] >> 5, 1);
  EXPECT_EQ((sink.stream[7] >> 1) & 0xF, 0);
  EXPECT_EQ(sink.stream[7] & 1, 0);
}

}  // namespace
