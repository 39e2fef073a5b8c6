// The Layer III kernels at every level against the plain members and the rules they follow,
// every level of the whole encoder against the plain level through ffmpeg, and the encoder's
// fidelity on a sweep and on pink noise with tones beside lame at the same bit rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/layer3_tables.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/layer3_test_support.h"

namespace {

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

TEST(Layer3Kernels, LevelsFollowTheirRules) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const float* table = GetLayer3MdctTable();
  for (KernelLevel level : kLevels) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    const bool sse = level == KernelLevel::Sse || level == KernelLevel::Sse2;
    for (int round = 0; round < 40; ++round) {
      alignas(16) float in[36];
      float out[18];
      for (float& v : in) v = value(rng);
      k.mdct36(in, table, out);
      for (int j = 0; j < 18; ++j) {
        double sum = 0.0;
        for (int n = 0; n < 36; ++n) sum += double{in[n]} * table[j * 36 + n];
        ASSERT_NEAR(out[j], sum, 2e-6);
      }
      float x[576], p[576];
      const float scale = std::pow(2.0f, static_cast<float>(round % 16 - 4));
      for (float& v : x) v = value(rng) * scale;
      k.powerThreeQuarters(p, x, 576);
      for (int i = 0; i < 576; ++i) ASSERT_NEAR(p[i], std::pow(std::fabs(double{x[i]}), 0.75), 1e-6 * (1 + p[i]));
      const float multiplier = std::pow(2.0f, static_cast<float>(round % 20));
      int32_t q[576];
      const uint32_t all = k.quantiseRounded(p, q, multiplier, 576);
      uint32_t expectedAll = 0;
      for (int i = 0; i < 576; ++i) {
        const double v = double{p[i]} * multiplier;
        // Plain: nearest of v + 0.4054 - 0.00125 floor(i / 2) - 0.5; SSE: truncation of the
        // single-precision v + 0.4054 - 0.0025 floor(i / 4).
        const double expected = sse ? std::trunc(static_cast<float>(static_cast<float>(v) +
                                                                    static_cast<float>(0.4054 - 0.0025 * (i / 4))))
                                    : std::nearbyint(v + 0.4054 - 0.00125 * (i / 2) - 0.5);
        ASSERT_NEAR(q[i], expected, sse ? 1 : 0) << i;
        expectedAll |= static_cast<uint32_t>(q[i]);
      }
      ASSERT_EQ(all, expectedAll);
    }
  }
  // The result says whether any output reached 8192.
  float p[4] = {8191.0f, 0.0f, 1.0f, 3.0f};
  int32_t q[4];
  for (KernelLevel level : kLevels) {
    EXPECT_LT(GetAudioCoreKernels(level).quantiseRounded(p, q, 1.0f, 4), 8192u);
    p[0] = 8193.0f;
    EXPECT_GE(GetAudioCoreKernels(level).quantiseRounded(p, q, 1.0f, 4), 8192u);
    p[0] = 8191.0f;
  }
}

TEST(Layer3Kernels, EachLevelInstallsItsMembers) {
  const AudioCoreKernels& plain = GetAudioCoreKernels(KernelLevel::Plain);
  const AudioCoreKernels& isse = GetAudioCoreKernels(KernelLevel::IntegerSse);
  const AudioCoreKernels& sse = GetAudioCoreKernels(KernelLevel::Sse);
  const AudioCoreKernels& sse2 = GetAudioCoreKernels(KernelLevel::Sse2);
  EXPECT_EQ(isse.mdct36, plain.mdct36);
  EXPECT_EQ(isse.quantiseRounded, plain.quantiseRounded);
  EXPECT_EQ(isse.powerThreeQuarters, plain.powerThreeQuarters);
  EXPECT_NE(sse.mdct36, plain.mdct36);
  EXPECT_NE(sse.quantiseRounded, plain.quantiseRounded);
  EXPECT_NE(sse.powerThreeQuarters, plain.powerThreeQuarters);
  EXPECT_EQ(sse2.mdct36, sse.mdct36);
  EXPECT_EQ(sse2.quantiseRounded, sse.quantiseRounded);
  EXPECT_EQ(sse2.powerThreeQuarters, sse.powerThreeQuarters);
}

struct Decoded {
  std::vector<int16_t> pcm;
  bool ok = false;
};

Decoded DecodeOurs(const std::vector<int16_t>& pcm, const Layer3Setup& s, KernelLevel level) {
  const Layer3Encoding e = EncodeLayer3(pcm, s, level);
  Decoded d;
  std::string log;
  d.ok = ffmpeg_peer::DecodeMp3Strict(e.stream, s.channels, d.pcm, log);
  if (!log.empty()) std::printf("%s", log.c_str());
  return d;
}

// lame at the same rate, constant bit rate, plain stereo, from a WAV file ffmpeg writes; ffmpeg
// decodes it (and removes the delay lame's header announces). The decode is returned behind
// kLamePad frames of silence, so that the best lag may also lie before the source.
constexpr int kLamePad = 1200;
std::vector<int16_t> DecodeLame(const std::vector<int16_t>& pcm, const Layer3Setup& s) {
  const std::string raw = ffmpeg_peer::TempPath("lame_in.raw"), in = ffmpeg_peer::TempPath("lame_in.wav"),
                    mp3 = ffmpeg_peer::TempPath("lame.mp3"), out = ffmpeg_peer::TempPath("lame_out.raw");
  ffmpeg_peer::WriteFile(raw, pcm.data(), pcm.size() * 2);
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -loglevel error -y -f s16le -ar " << s.rate << " -ac " << s.channels << " -i " << raw
      << " " << in << " && lame --quiet -m " << (s.channels == 2 ? "s" : "m") << " --cbr -b " << s.kbps << " " << in
      << " " << mp3;
  std::vector<int16_t> result(static_cast<size_t>(kLamePad) * s.channels, 0);
  if (ffmpeg_peer::Run(cmd.str()) &&
      ffmpeg_peer::Run("ffmpeg -hide_banner -loglevel error -y -i " + mp3 + " -ac " + std::to_string(s.channels) +
                       " -f s16le -acodec pcm_s16le " + out)) {
    const std::vector<uint8_t> bytes = ffmpeg_peer::ReadFile(out);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      result.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  std::remove(raw.c_str());
  std::remove(in.c_str());
  std::remove(mp3.c_str());
  std::remove(out.c_str());
  return result;
}

constexpr int kMaxLag = 2400;

double BestSnr(const std::vector<int16_t>& pcm, const std::vector<int16_t>& decoded, int channels, int* lag) {
  const size_t frames = pcm.size() / channels;
  return BestSnrDb(pcm, decoded, channels, kMaxLag, 2048, frames - 2048 - kMaxLag - 1152, lag);
}

// Each level of the encoder decodes, with an SNR within a small margin of the plain level; the
// level the feature word selects (VYX_CPU_FEATURES in the forced-word run) among them.
TEST(Layer3Levels, EveryLevelDecodesWithinAMarginOfThePlainLevel) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(44100, 2, 1.0);
  const Layer3Setup s{44100, 2, 128};
  double plainSnr = 0.0;
  for (KernelLevel level : kLevels) {
    const Decoded d = DecodeOurs(pcm, s, level);
    ASSERT_TRUE(d.ok);
    int lag = 0;
    const double snr = BestSnr(pcm, d.pcm, 2, &lag);
    std::printf("Layer III level %d: SNR %.2f dB at lag %d\n", static_cast<int>(level), snr, lag);
    if (level == KernelLevel::Plain) plainSnr = snr;
    EXPECT_NEAR(snr, plainSnr, 0.3);
  }
  AudioCoreConfig c = MakeLayer3Config(s);
  AudioEncoderCore* core = CreateAudioEncoderCore(&c);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->Kernels().level, SelectAudioCoreLevel(GetCpuFeatureFlags()));
  core->Release();
}

struct QualityCase {
  const char* name;
  double aboveLame;  // dB our SNR must lie above lame's (lame shapes its noise by the masking)
  double floor;      // dB, close to the measured figure
};

// SNR at the best lag on the same PCM at the same rate, beside lame.
TEST(Layer3Quality, SweepAndPinkNoiseBesideLame) {
  if (!ffmpeg_peer::Available() || !ffmpeg_peer::Run("lame --version >/dev/null 2>&1"))
    GTEST_SKIP() << "ffmpeg or lame missing";
  const Layer3Setup s{44100, 2, 128};
  const std::vector<int16_t> inputs[2] = {ffmpeg_peer::MakeSweep(44100, 2, 3.0), ffmpeg_peer::MakePinkNoiseWithTones(44100, 3.0)};
  // Measured: sweep 72.03 dB against lame's 26.02, pink noise with tones 22.30 against 19.71.
  const QualityCase cases[2] = {{"sweep", 45.0, 71.5}, {"pink noise with tones", 2.0, 22.0}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(inputs[i].empty());
    const Decoded ours = DecodeOurs(inputs[i], s, KernelLevel::Plain);
    ASSERT_TRUE(ours.ok);
    const std::vector<int16_t> lame = DecodeLame(inputs[i], s);
    ASSERT_GT(lame.size(), inputs[i].size());
    int lagOurs = 0, lagLame = 0;
    const double snrOurs = BestSnr(inputs[i], ours.pcm, 2, &lagOurs);
    const double snrLame = BestSnr(inputs[i], lame, 2, &lagLame);
    lagLame -= kLamePad;
    std::printf("%s at 128 kbit/s: ours %.2f dB (lag %d), lame %.2f dB (lag %d)\n", cases[i].name, snrOurs, lagOurs,
                snrLame, lagLame);
    EXPECT_GE(snrOurs, snrLame + cases[i].aboveLame) << cases[i].name;
    EXPECT_GE(snrOurs, cases[i].floor) << cases[i].name;
  }
}

}  // namespace
