// The AAC-LC encoder's fidelity through ffmpeg's decoder: every level against the plain level,
// a sweep and pink noise with tones beside ffmpeg's own AAC encoder at the same bit rate, and
// the decoded bandwidth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "module/portable/cpu_features.h"
#include "tests/portable/audio_codec/aac_test_support.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"

namespace {

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

struct Decoded {
  std::vector<int16_t> pcm;
  bool ok = false;
};

Decoded DecodeOurs(const std::vector<int16_t>& pcm, const AacSetup& s, KernelLevel level) {
  const AacEncoding e = EncodeAac(pcm, s, level);
  Decoded d;
  std::string log;
  d.ok = ffmpeg_peer::DecodeAacStrict(e.stream, s.channels, d.pcm, log);
  if (!log.empty()) std::printf("%s", log.c_str());
  return d;
}

// ffmpeg's AAC encoder at the same rate, one thread, decoded by ffmpeg (which drops the priming
// its stream announces); the decode is returned behind kPeerPad frames of silence, so that the
// best lag may also lie before the source.
constexpr int kPeerPad = 1200;
std::vector<int16_t> DecodePeer(const std::vector<int16_t>& pcm, const AacSetup& s) {
  const std::string raw = ffmpeg_peer::TempPath("peer_in.raw"), aac = ffmpeg_peer::TempPath("peer.m4a"),
                    out = ffmpeg_peer::TempPath("peer_out.raw");
  ffmpeg_peer::WriteFile(raw, pcm.data(), pcm.size() * 2);
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -loglevel error -y -f s16le -ar " << s.rate << " -ac " << s.channels << " -i " << raw
      << " -threads 1 -c:a aac -b:a " << s.kbps << "k " << aac;
  std::vector<int16_t> result(static_cast<size_t>(kPeerPad) * s.channels, 0);
  if (ffmpeg_peer::Run(cmd.str()) &&
      ffmpeg_peer::Run("ffmpeg -hide_banner -loglevel error -y -i " + aac + " -ac " + std::to_string(s.channels) +
                       " -f s16le -acodec pcm_s16le " + out)) {
    const std::vector<uint8_t> bytes = ffmpeg_peer::ReadFile(out);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      result.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  std::remove(raw.c_str());
  std::remove(aac.c_str());
  std::remove(out.c_str());
  return result;
}

constexpr int kMaxLag = 2400;

double BestSnr(const std::vector<int16_t>& pcm, const std::vector<int16_t>& decoded, int channels, int* lag) {
  const size_t frames = pcm.size() / channels;
  return BestSnrDb(pcm, decoded, channels, kMaxLag, 2048, frames - 2048 - kMaxLag - 1024, lag);
}

TEST(AacLevels, EveryLevelDecodesWithinAMarginOfThePlainLevel) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> pcm = ffmpeg_peer::MakePinkNoiseWithTones(44100, 1.0);
  const AacSetup s{44100, 2, 128, true, 0};
  double plainSnr = 0.0;
  for (KernelLevel level : kLevels) {
    const Decoded d = DecodeOurs(pcm, s, level);
    ASSERT_TRUE(d.ok);
    int lag = 0;
    const double snr = BestSnr(pcm, d.pcm, 2, &lag);
    std::printf("AAC level %d: SNR %.2f dB at lag %d\n", static_cast<int>(level), snr, lag);
    if (level == KernelLevel::Plain) plainSnr = snr;
    EXPECT_EQ(lag, 1024);
    EXPECT_NEAR(snr, plainSnr, 0.3);
  }
  AudioCoreConfig c = MakeAacConfig(s);
  AudioEncoderCore* core = CreateAudioEncoderCore(&c);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->Kernels().level, SelectAudioCoreLevel(GetCpuFeatureFlags()));
  core->Release();
}

struct QualityCase {
  const char* name;
  double belowPeer;  // dB our SNR may lie below ffmpeg's AAC encoder (negative: must lie above)
  double floor;      // dB, close to the measured figure
};

TEST(AacQuality, SweepAndPinkNoiseBesideFfmpegsEncoder) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const AacSetup s{44100, 2, 128, true, 0};
  const std::vector<int16_t> inputs[2] = {ffmpeg_peer::MakeSweep(44100, 2, 3.0),
                                          ffmpeg_peer::MakePinkNoiseWithTones(44100, 3.0)};
  // Measured: sweep 71.65 dB (lag 1024) against ffmpeg's 35.50 (lag 0), pink noise with tones
  // 21.93 against 23.61: ffmpeg's encoder shapes its noise by the masking.
  const QualityCase cases[2] = {{"sweep", -35.0, 71.0}, {"pink noise with tones", 2.0, 21.5}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(inputs[i].empty());
    const Decoded ours = DecodeOurs(inputs[i], s, KernelLevel::Plain);
    ASSERT_TRUE(ours.ok);
    const std::vector<int16_t> peer = DecodePeer(inputs[i], s);
    ASSERT_GT(peer.size(), inputs[i].size());
    int lagOurs = 0, lagPeer = 0;
    const double snrOurs = BestSnr(inputs[i], ours.pcm, 2, &lagOurs);
    const double snrPeer = BestSnr(inputs[i], peer, 2, &lagPeer);
    lagPeer -= kPeerPad;
    std::printf("%s at 128 kbit/s: ours %.2f dB (lag %d), ffmpeg aac %.2f dB (lag %d)\n", cases[i].name, snrOurs,
                lagOurs, snrPeer, lagPeer);
    EXPECT_GE(snrOurs, snrPeer - cases[i].belowPeer) << cases[i].name;
    EXPECT_GE(snrOurs, cases[i].floor) << cases[i].name;
  }
}

// Power of a decoded channel at one frequency (Goertzel over the whole clip).
double PowerAt(const std::vector<int16_t>& pcm, int channels, int rate, double hz) {
  const double w = 2.0 * 3.14159265358979323846 * hz / rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(channels)) {
    const double s0 = pcm[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Lines from the bandwidth up are zero: white noise decodes with nothing a band above it, and
// with its level a band below.
TEST(AacQuality, DecodedBandwidthIsTheCoresBandLimit) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const int rate = 44100;
  const std::vector<int16_t> pcm = ffmpeg_peer::MakePcm("0.3*(2*random(0)-1)", rate, 1, 1.0);
  // One channel at 32, 48 and 64 kbit/s: bandwidths of 13520, 16340 and 19100 Hz.
  for (int kbps : {32, 48, 64}) {
    const AacSetup s{rate, 1, kbps, true, 0};
    const AacEncoding e = EncodeAac(pcm, s, KernelLevel::Plain);
    std::vector<int16_t> decoded;
    std::string log;
    ASSERT_TRUE(ffmpeg_peer::DecodeAacStrict(e.stream, 1, decoded, log)) << log;
    // One band of the 44.1 kHz table is at most 96 lines (2067 Hz) wide.
    const double below = PowerAt(decoded, 1, rate, e.bandwidthHz - 2100.0);
    const double above = PowerAt(decoded, 1, rate, e.bandwidthHz + 2100.0);
    std::printf("%d kbit/s: bandwidth %d Hz, power ratio %.1f dB\n", kbps, e.bandwidthHz, 10 * std::log10(below / above));
    EXPECT_GT(below, 1000.0 * above) << kbps;
  }
}

}  // namespace
