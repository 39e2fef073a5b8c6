// The WMA 2 encoder's fidelity through ffmpeg's decoder: level and sign of a tone, SNR on a
// sweep and on pink noise with tones beside ffmpeg's own wmav2 encoder, the decoded bandwidth,
// and every kernel level against the plain level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "module/portable/cpu_features.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/wma_test_support.h"

namespace {

// ffmpeg's wmav2 decoder drops 2N samples at the start as priming, one frame more than the
// transform delays (N): its decode of ffmpeg's own encoder leads the input by N samples as ours
// does. The best lag is searched around -N and around 0.
constexpr int kSearch = 32;

double BestSnr(const std::vector<int16_t>& pcm, const std::vector<int16_t>& decoded, int channels, int n, int* lag) {
  const size_t frames = pcm.size() / channels;
  const size_t skip = 2 * n, count = frames - skip - kSearch;
  double best = -1000.0;
  for (int centre : {-n, 0})
    for (int d = centre - kSearch; d <= centre + kSearch; ++d) {
      const double snr = SnrDb(pcm, decoded, channels, d, skip, count);
      if (snr > best) {
        best = snr;
        *lag = d;
      }
    }
  return best;
}

double RmsDb(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double{pcm[i]} * pcm[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// A -12 dBFS 1 kHz tone comes back at its level and in phase (the transform's gain and sign).
TEST(WmaQuality, ToneKeepsItsLevelAndSign) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  for (const WmaSetup s : {WmaSetup{44100, 2, 128}, WmaSetup{48000, 1, 64}, WmaSetup{22050, 1, 48}}) {
    const std::vector<int16_t> pcm = ffmpeg_peer::MakePcm("0.2511886*sin(2*PI*1000*t)", s.rate, s.channels, 1.0);
    ASSERT_FALSE(pcm.empty());
    const std::vector<int16_t> decoded = WmaRoundTrip(pcm, s, KernelLevel::Plain);
    const int n = s.rate > 22050 ? 2048 : 1024;
    ASSERT_GE(decoded.size() + static_cast<size_t>(n * s.channels), pcm.size()) << WmaName(s);
    const size_t from = pcm.size() / 4, to = pcm.size() * 3 / 4;
    const double in = RmsDb(pcm, from, to), out = RmsDb(decoded, from, to);
    // At the decoder's lag of -N exactly (see BestSnr).
    const double snr = SnrDb(pcm, decoded, s.channels, -n, from / s.channels, (to - from) / s.channels);
    std::printf("%s tone: level %.3f dB against %.3f dB, SNR at lag -N %.2f dB\n", WmaName(s).c_str(), out, in, snr);
    EXPECT_NEAR(out, in, 0.5) << WmaName(s);
    // In phase at lag -N: an inverted or shifted tone would give an SNR at or below 0 dB.
    EXPECT_GT(snr, 20.0) << WmaName(s);
  }
}

struct QualityCase {
  const char* name;
  double belowPeer;  // dB our SNR may lie below ffmpeg's wmav2 encoder
  double floor;      // dB, close to the measured figure
};

// SNR at the best lag on the same PCM at the same bit rate, beside ffmpeg's wmav2 encoder.
TEST(WmaQuality, SweepAndPinkNoiseBesidePeer) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const WmaSetup s{44100, 2, 128};
  const std::vector<int16_t> inputs[2] = {ffmpeg_peer::MakeSweep(44100, 2, 3.0), WmaPinkNoiseWithTones(44100, 3.0)};
  // Measured: sweep 48.98 dB against ffmpeg's 27.95, pink noise with tones 25.60 against 24.22,
  // both at lag -2048.
  const QualityCase cases[2] = {{"sweep", 1.0, 48.5}, {"pink noise with tones", 1.0, 25.2}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(inputs[i].empty());
    const std::vector<int16_t> ours = WmaRoundTrip(inputs[i], s, KernelLevel::Plain);
    // The whole input comes back, its last N samples through the frame of silence.
    ASSERT_GE(ours.size() + 2 * 2048, inputs[i].size()) << cases[i].name;
    ASSERT_GT(SnrDb(inputs[i], ours, 2, -2048, inputs[i].size() / 2 - 2048, 2048), 5.0) << cases[i].name << ": tail";
    const std::vector<int16_t> peer = PeerWmaRoundTrip(inputs[i], s);
    ASSERT_FALSE(peer.empty());
    int lagOurs = 0, lagPeer = 0;
    const double snrOurs = BestSnr(inputs[i], ours, 2, 2048, &lagOurs);
    const double snrPeer = BestSnr(inputs[i], peer, 2, 2048, &lagPeer);
    std::printf("%s at 128 kbit/s: ours %.2f dB (lag %d), ffmpeg wmav2 %.2f dB (lag %d)\n", cases[i].name, snrOurs,
                lagOurs, snrPeer, lagPeer);
    EXPECT_GE(snrOurs, snrPeer - cases[i].belowPeer) << cases[i].name;
    EXPECT_GE(snrOurs, cases[i].floor) << cases[i].name;
  }
}

// At 44.1 kHz, 32 kbit/s mono the coefficients above 0.625 N are cleared: the decoded spectrum
// ends near 0.625 x 22050 Hz.
TEST(WmaQuality, BandwidthFollowsTheLimitingTable) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const WmaSetup s{44100, 1, 32};
  const std::vector<int16_t> pcm = ffmpeg_peer::MakePcm("0.3*random(0)-0.15", 44100, 1, 2.0);
  ASSERT_FALSE(pcm.empty());
  const std::vector<int16_t> ours = WmaRoundTrip(pcm, s, KernelLevel::Plain);
  ASSERT_FALSE(ours.empty());
  const std::vector<int16_t> peer = PeerWmaRoundTrip(pcm, s);
  const double bandwidth = WmaBandwidthHz(ours, 1, 44100);
  std::printf("decoded bandwidth at 44.1 kHz, 32 kbit/s mono: ours %.0f Hz, ffmpeg wmav2 %.0f Hz, input %.0f Hz\n",
              bandwidth, peer.empty() ? 0.0 : WmaBandwidthHz(peer, 1, 44100), WmaBandwidthHz(pcm, 1, 44100));
  EXPECT_LE(bandwidth, 0.625 * 22050 + 100);
  EXPECT_GE(bandwidth, 0.625 * 22050 - 1500);
}

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

// Each level of the encoder decodes, with an SNR within a small margin of the plain level; the
// level the feature word selects (VYX_CPU_FEATURES in the forced-word run) among them.
TEST(WmaLevels, EveryLevelDecodesWithinAMarginOfThePlainLevel) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> pcm = WmaPinkNoiseWithTones(44100, 1.5);
  const WmaSetup s{44100, 2, 128};
  double plainSnr = 0.0;
  for (KernelLevel level : kLevels) {
    const std::vector<int16_t> decoded = WmaRoundTrip(pcm, s, level);
    ASSERT_GE(decoded.size() + 2 * 2048, pcm.size()) << static_cast<int>(level);
    int lag = 0;
    const double snr = BestSnr(pcm, decoded, 2, 2048, &lag);
    std::printf("WMA 2 level %d: SNR %.2f dB at lag %d\n", static_cast<int>(level), snr, lag);
    if (level == KernelLevel::Plain) plainSnr = snr;
    EXPECT_NEAR(snr, plainSnr, 0.2);
  }
  AudioCoreConfig c = MakeWmaConfig(s);
  AudioEncoderCore* core = CreateAudioEncoderCore(&c);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->Kernels().level, SelectAudioCoreLevel(GetCpuFeatureFlags()));
  core->Release();
}

}  // namespace
