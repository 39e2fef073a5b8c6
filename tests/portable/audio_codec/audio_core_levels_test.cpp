// Every level of the core kernels against the plain members on the same random input, and
// every level of the whole encoder against the plain level through ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/layer2_test_support.h"

namespace {

// Plain must stay first: the SNR test below takes its reference from the first pass.
const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

const char* LevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Plain: return "plain";
    case KernelLevel::IntegerSse: return "integer SSE";
    case KernelLevel::Sse: return "SSE";
    case KernelLevel::Sse2: return "SSE2";
    default: return "other";
  }
}

// Compares function pointers: equal means a level takes the member over from a lower one,
// different means it brings its own.
TEST(AudioCoreKernels, EachLevelAddsOnlyItsOwnMembers) {
  const AudioCoreKernels& plain = GetAudioCoreKernels(KernelLevel::Plain);
  const AudioCoreKernels& isse = GetAudioCoreKernels(KernelLevel::IntegerSse);
  const AudioCoreKernels& sse = GetAudioCoreKernels(KernelLevel::Sse);
  const AudioCoreKernels& sse2 = GetAudioCoreKernels(KernelLevel::Sse2);
  EXPECT_NE(isse.splitChannels, plain.splitChannels);
  EXPECT_EQ(isse.polyphaseMatrix, plain.polyphaseMatrix);
  EXPECT_NE(sse.polyphaseMatrix, plain.polyphaseMatrix);
  EXPECT_EQ(sse.splitChannels, isse.splitChannels);
  EXPECT_EQ(sse.polyphaseWindow, plain.polyphaseWindow);  // the window is the same code at every level
  EXPECT_EQ(sse2.layer2Quantise, sse.layer2Quantise);
  // A request for this level is answered with the plain table, so kLevels leaves it out.
  EXPECT_EQ(GetAudioCoreKernels(KernelLevel::ThreeDNow).level, KernelLevel::Plain);
}

// The fixed seed makes each run repeat the same input. Where one member feeds the next, both sides
// get the plain result (y0, i0), so a difference in one step can't spread into the check of
// another.
TEST(AudioCoreKernels, LevelsAgreeWithThePlainMembers) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_real_distribution<float> sub(-1.2f, 1.2f);
  const AudioCoreKernels& plain = GetAudioCoreKernels(KernelLevel::Plain);
  for (KernelLevel level : kLevels) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    for (int round = 0; round < 50; ++round) {
      int16_t x[512], window[512];
      for (int i = 0; i < 512; ++i) {
        x[i] = static_cast<int16_t>(sample(rng));
        // 524288 is 2^19, so a coefficient must stay below 1/16 in size to fit 16 bits.
        window[i] = static_cast<int16_t>(std::trunc(kAnalysisWindow[i] * 524288.0));
      }
      int32_t y0[64], y1[64];
      plain.polyphaseWindow(x, window, y0);
      k.polyphaseWindow(x, window, y1);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(y0[i], y1[i]);
      float s0[32], s1[32];
      plain.polyphaseMatrix(y0, s0);
      k.polyphaseMatrix(y0, s1);
      // The tolerance has a fixed and a relative part, because the outputs are floats of widely
      // varying size: at 100 it is about 0.001, near 0 it is 0.00001.
      for (int i = 0; i < 32; ++i) ASSERT_NEAR(s0[i], s1[i], 1e-5f + 1e-5f * std::fabs(s0[i]));

      float samples[kSlotsPerFrame * kSubbands];
      // The scale falls from 1 to 2^-19 over twenty rounds, so peaks run from about 1.2 down to
      // about 0.0000023 and reach many different scalefactors.
      for (float& v : samples) v = sub(rng) * std::pow(2.0f, -float(round % 20));
      // Runs from 8 to 32, so counts that are no multiple of four are covered too.
      const int subbands = 8 + round % 25;
      uint8_t i0[kSubbands][3], i1[kSubbands][3];
      plain.layer2Scalefactors(samples, subbands, i0);
      k.layer2Scalefactors(samples, subbands, i1);
      for (int sb = 0; sb < subbands; ++sb)
        for (int p = 0; p < 3; ++p) ASSERT_EQ(i0[sb][p], i1[sb][p]);
      Layer2QuantPlan plan;
      // Mixes classes 0 to 16 with unallocated subbands and shifts the pattern each round. In
      // round 0, subband 16 gets class 16, 17 gets none and 18 gets class 1.
      for (int sb = 0; sb < kSubbands; ++sb) plan.quantClass[sb] = static_cast<uint8_t>((sb + round) % 18 == 17 ? kNoAllocation : (sb + round) % 17);
      uint16_t c0[kSlotsPerFrame * kSubbands] = {}, c1[kSlotsPerFrame * kSubbands] = {};
      plain.layer2Quantise(i0, samples, plan, subbands, c0);
      k.layer2Quantise(i0, samples, plan, subbands, c1);
      // The SSE quantiser truncates where the plain one rounds v - 0.5: they differ by at most
      // one step, and only where the scaled value is (nearly) a whole number.
      for (int t = 0; t < kSlotsPerFrame; ++t)
        for (int sb = 0; sb < subbands; ++sb)
          if (plan.quantClass[sb] != kNoAllocation) {
            // The codes are promoted to int before the subtraction, so 3 - 4 gives -1 and not a
            // large unsigned value.
            ASSERT_LE(std::abs(c0[t * kSubbands + sb] - c1[t * kSubbands + sb]), 1);
          }

      // 37 is no multiple of 4 or 8, so a kernel that works in blocks must also handle the samples
      // left over.
      int16_t pcm[2 * 37], l0[37], r0[37], l1[37], r1[37];
      for (int16_t& v : pcm) v = static_cast<int16_t>(sample(rng));
      for (int channels : {1, 2}) {
        plain.splitChannels(pcm, l0, r0, 37, channels);
        k.splitChannels(pcm, l1, r1, 37, channels);
        // The right plane is compared for mono as well, so both levels must fill it alike.
        for (int i = 0; i < 37; ++i) ASSERT_TRUE(l0[i] == l1[i] && r0[i] == r1[i]);
      }
    }
  }
}

TEST(AudioCoreKernels, SseLevelsSetFlushToZeroForTheFrameOnly) {
  for (KernelLevel level : {KernelLevel::Sse, KernelLevel::Sse2}) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    // beginFrame returns the control word it found, so the second call shows what the first one
    // set. The words are handed back in reverse order, as for nested frames.
    const uint32_t before = k.beginFrame();
    const uint32_t inside = k.beginFrame();
    k.endFrame(inside);
    k.endFrame(before);
    // 0x8000 is flush-to-zero and 0x1F80 masks the six floating-point exceptions in the SSE
    // control word.
    EXPECT_EQ(inside & 0x9F80u, 0x9F80u);
    // Another beginFrame serves as the reader of the restored word, and the endFrame after it
    // undoes that call.
    EXPECT_EQ(k.beginFrame(), before);
    k.endFrame(before);
  }
}

TEST(AudioCoreLevels, CreationFollowsTheFeatureWord) {
  AudioCoreConfig c = MakeLayer2Config({});
  AudioEncoderCore* core = CreateAudioEncoderCore(&c);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->Kernels().level, SelectAudioCoreLevel(GetCpuFeatureFlags()));
  core->Release();
  EXPECT_EQ(SelectAudioCoreLevel(0x3F), KernelLevel::Sse2);
  EXPECT_EQ(SelectAudioCoreLevel(0x1F), KernelLevel::Sse);  // SSE2 counts only through bit 0x20
  // Without 0x08 and 0x10 the choice falls to integer SSE; without 0x04 as well it falls to plain.
  EXPECT_EQ(SelectAudioCoreLevel(0x07), KernelLevel::IntegerSse);
  EXPECT_EQ(SelectAudioCoreLevel(0x03), KernelLevel::Plain);
}

// Each level decodes with an SNR within a small margin of the plain level.
TEST(AudioCoreLevels, EveryLevelDecodesWithinAMarginOfThePlainLevel) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(48000, 2, 1.5);
  Layer2Setup s;
  double plainSnr = 0.0;
  for (KernelLevel level : kLevels)
    for (KernelLevel modelLevel : {KernelLevel::Plain, KernelLevel::Sse}) {
      // The core level and the model level are crossed, so a drop in SNR can be traced to one of
      // them from the printed lines.
      const std::vector<uint8_t> stream = EncodeLayer2(pcm, s, level, modelLevel);
      std::vector<int16_t> decoded;
      std::string log;
      ASSERT_TRUE(ffmpeg_peer::DecodeStrict(stream, 2, decoded, log)) << log;
      // pcm holds two interleaved channels, so half its size is the sample count of one channel.
      const double snr = SnrDb(pcm, decoded, 2, 481, 1024, pcm.size() / 2 - 4096);
      std::printf("core %s, model %s: SNR %.2f dB\n", LevelName(level), LevelName(modelLevel), snr);
      // Set in the very first pass, which then compares with itself; the later passes need this
      // value.
      if (level == KernelLevel::Plain && modelLevel == KernelLevel::Plain) plainSnr = snr;
      // The margin holds both ways: a level that decodes more than 0.5 dB better fails too.
      EXPECT_NEAR(snr, plainSnr, 0.5);
    }
}

}  // namespace
