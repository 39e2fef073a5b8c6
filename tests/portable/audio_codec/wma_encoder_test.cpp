// The WMA 2 encoder without a decoder: the configurations the core takes and refuses, the work
// buffer, the quantiser and window members, and the band envelope model's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/wma_encoder.h"
#include "tests/portable/audio_codec/wma_test_support.h"

namespace {

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

TEST(WmaCore, TakesTheOfferedConfigurationsAndRefusesNoiseCodedOnes) {
  struct Case {
    int rate, channels, kbps;
    bool taken;
  };
  const Case cases[] = {
      {44100, 2, 128, true}, {48000, 1, 32, true},  {22050, 1, 32, true},  {22050, 2, 64, true},
      {24000, 1, 48, true},  {48000, 2, 384, true}, {44100, 2, 32, false},  // bps1 0.58: noise coding
      {22050, 1, 24, false},  {16000, 1, 64, false}, {11025, 1, 64, false}, {96000, 2, 192, false},
  };
  for (const Case& c : cases) {
    AudioCoreConfig config = MakeWmaConfig({c.rate, c.channels, c.kbps});
    AudioEncoderCore* core = CreateAudioEncoderCoreForLevel(&config, KernelLevel::Plain, KernelLevel::Plain);
    EXPECT_EQ(core != nullptr, c.taken) << c.rate << " " << c.channels << " " << c.kbps;
    if (core == nullptr) continue;
    int blockAlign = 0;
    const int n = WmaFrameSize(c.rate, c.kbps * 1000, &blockAlign);
    EXPECT_EQ(core->SamplesPerFrame(), n);
    EXPECT_EQ(core->BytesPerFrame(), blockAlign);
    EXPECT_EQ(config.samplesPerFrame, static_cast<uint32_t>(n * c.channels));
    EXPECT_EQ(config.maxFrameBytes, static_cast<uint32_t>((blockAlign + 5) & ~3));
    core->Release();
  }
}

// The work buffer is allocated on the 128-byte boundary its areas are laid out from, and every
// area lies inside it.
TEST(WmaCore, WorkBufferIsAlignedAndHoldsEveryArea) {
  for (int rate : {22050, 44100}) {
    std::unique_ptr<WmaEncoder> e = WmaEncoder::Create(GetAudioCoreKernels(KernelLevel::Plain), 2, rate, 128000,
                                                       WmaFrameSize(rate, 128000, nullptr));
    ASSERT_NE(e, nullptr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(e->WorkBuffer());
    EXPECT_EQ(base % 128, 0u);
    const uintptr_t end = base + e->WorkBufferBytes();
    const int n = e->N();
    for (int c = 0; c < 2; ++c) {
      const WmaChannel& ch = e->Channel(c);
      const std::pair<const void*, size_t> areas[] = {
          {ch.current, n * 2u}, {ch.previous, n * 2u}, {ch.windowed, 8u * n}, {ch.coefs, 4u * n},
          {ch.transform, 4u * n}, {ch.runLevel - 2, 2 * (2u * n + 8)}};
      for (const auto& a : areas) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(a.first);
        EXPECT_GE(p, base);
        EXPECT_LE(p + a.second, end);
        EXPECT_EQ(p % 16, 0u);
      }
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->Transform().work) % 16, 0u);
  }
}

std::vector<uint16_t> Quantise(const AudioCoreKernels& k, const std::vector<float>& coefs, float step, int limit,
                               int* overflow, int* coded) {
  std::vector<uint16_t> buffer(2 * coefs.size() + 4);
  WmaQuantiser q{step, limit, 0};
  WmaRunLevelBlock block{coefs.data(), static_cast<int>(coefs.size()), buffer.data() + 1, 0};
  k.quantiseRunLevel(&q, &block);
  *overflow = q.overflow;
  *coded = block.coded;
  return std::vector<uint16_t>(buffer.begin() + 1, buffer.begin() + 1 + buffer[0]);
}

TEST(WmaKernels, RunLevelQuantiserAtEveryLevel) {
  for (KernelLevel level : kLevels) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    int overflow = 0, coded = 0;
    // Step 2: |c| < 1 is zero, below 3 is level 1, else the rounded quotient; the sign in bit 15.
    const std::vector<float> c = {0.0f, 0.99f, -1.0f, 2.99f, 0.0f, 0.0f, -7.0f, 9.1f, 0.5f, 0.0f};
    EXPECT_EQ(Quantise(k, c, 2.0f, 511, &overflow, &coded),
              (std::vector<uint16_t>{2, 1, 0, 0x8001, 2, 4, 0, 0x8005, 2, 0}));
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(coded, 1);
    // A block ending on a value has no closing pair; an all-zero block only the run.
    EXPECT_EQ(Quantise(k, {0.0f, 4.0f}, 1.0f, 511, &overflow, &coded), (std::vector<uint16_t>{1, 0x8004}));
    EXPECT_EQ(Quantise(k, {0.1f, -0.2f, 0.3f}, 1.0f, 511, &overflow, &coded), (std::vector<uint16_t>{3, 0}));
    EXPECT_EQ(coded, 0);
    // A level above the limit sets overflow and stops.
    Quantise(k, {1.0f, 600.0f, 1.0f}, 1.0f, 511, &overflow, &coded);
    EXPECT_EQ(overflow, 1);
    Quantise(k, {1.0f, 511.0f, 1.0f}, 1.0f, 511, &overflow, &coded);
    EXPECT_EQ(overflow, 0);
  }
}

TEST(WmaKernels, WindowHalvesAtEveryLevel) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  for (KernelLevel level : kLevels) {
    const int n = 1024;
    std::vector<int16_t> current(n), previous(n);
    std::vector<float> window(2 * n), out(2 * n);
    for (int i = 0; i < n; ++i) current[i] = static_cast<int16_t>(sample(rng)), previous[i] = static_cast<int16_t>(sample(rng));
    for (float& w : window) w = weight(rng);
    GetAudioCoreKernels(level).windowHalves(out.data(), window.data(), current.data(), previous.data(), n);
    for (int i = 0; i < n; ++i) {
      // x87 code may keep the product in extended precision until it is stored.
      ASSERT_FLOAT_EQ(out[i], static_cast<float>(previous[i]) * window[i]) << i;
      ASSERT_FLOAT_EQ(out[n + i], static_cast<float>(current[i]) * window[n + i]) << i;
    }
  }
}

TEST(WmaCore, SineWindowAndTables) {
  std::unique_ptr<WmaEncoder> e =
      WmaEncoder::Create(GetAudioCoreKernels(KernelLevel::Plain), 2, 44100, 128000, 2048);
  ASSERT_NE(e, nullptr);
  const double pi = 3.14159265358979323846;
  // A float rotation recurrence: the error grows with k, and the halves still add to 1 in power.
  for (int k = 0; k < 4096; ++k) ASSERT_NEAR(e->Window()[k], std::sin((k + 0.5) * pi / 4096), 4e-5) << k;
  for (int k = 0; k < 2048; ++k)
    ASSERT_NEAR(e->Window()[k] * e->Window()[k] + e->Window()[k + 2048] * e->Window()[k + 2048], 1.0, 1e-4) << k;
  EXPECT_EQ(e->BandCount(), 25);
  EXPECT_EQ(e->TableSet(), 3);  // bps1 2.32
  EXPECT_EQ(e->TotalGain(), 64);
  EXPECT_EQ(e->Channel(0).coefsEnd, 2048 - 184);
}

// A silent channel has E_b = A_b in every band: small positive envelope values, never 0; a loud
// envelope decays by alpha_b per frame instead of dropping at once.
TEST(WmaModel, SilenceAndDecay) {
  std::unique_ptr<WmaEncoder> e = WmaEncoder::Create(GetAudioCoreKernels(KernelLevel::Plain), 1, 44100, 96000, 2048);
  ASSERT_NE(e, nullptr);
  std::vector<float> zeros(2048, 0.0f), previous(25, 0.0f), envelope(25), levels(25);
  e->ComputeWmaEnvelope(previous.data(), envelope.data(), zeros.data());
  for (int b = 0; b < 25; ++b) {
    EXPECT_GT(envelope[b], 4.0f) << b;
    EXPECT_LT(envelope[b], 1e4f) << b;
  }
  e->ComputeWmaBandLevels(envelope.data(), levels.data());
  for (float l : levels) EXPECT_GT(l, 0.0f);
  std::vector<float> loud(25, 1e9f), held(25);
  e->ComputeWmaEnvelope(loud.data(), held.data(), zeros.data());
  for (int b = 0; b < 25; ++b) {
    EXPECT_GT(held[b], 10.0f * envelope[b]) << b;  // held, not dropped to the floor
    EXPECT_LT(held[b], 1e9f) << b;   // but lower than before
  }
  // x^0.4 from the mantissa and exponent tables.
  for (float x : {1.0f, 4.1f, 123.0f, 6.5e7f, 3e-3f}) EXPECT_NEAR(e->PowerPoint4(x), std::pow(x, 0.4f), std::pow(x, 0.4f) * 2e-4);
}

}  // namespace
