// WMA 2 streams from the core read by ffmpeg's wmav2 decoder with its strictest checks, probed
// by ffprobe, and the fixtures whose coded form is known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/wma_test_support.h"

namespace {

using ffmpeg_peer::Available;

// The bit rates the filter offers: 32-192 kbit/s per channel from the rate's list.
std::vector<int> OfferedKbps(int rate, int channels) {
  std::vector<int> list;
  const std::vector<int> high = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  const std::vector<int> low = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  for (int kbps : rate >= 32000 ? high : low)
    if (kbps >= 32 * channels && kbps <= 192 * channels && kbps <= 384) list.push_back(kbps);
  return list;
}

// Every frame reaches the sink with exactly block-align bytes: the frames of the input, the
// padded partial one and the frame of silence that carries the last N samples.
void ExpectWholeStream(const WmaEncoding& e, const WmaSetup& s) {
  ASSERT_EQ(static_cast<int>(e.deliveries.size()), e.framesIn + 1) << WmaName(s);
  for (int32_t d : e.deliveries) ASSERT_EQ(d, e.blockAlign) << WmaName(s);
}

TEST(WmaStream, EveryConfigurationDecodesStrictly) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int rate : {22050, 44100, 48000})
    for (int channels : {1, 2}) {
      const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(rate, channels, 0.6);
      ASSERT_FALSE(pcm.empty());
      for (int kbps : OfferedKbps(rate, channels)) {
        const WmaSetup s{rate, channels, kbps};
        const WmaEncoding e = EncodeWma(pcm, s, KernelLevel::Plain);
        ASSERT_FALSE(e.deliveries.empty()) << WmaName(s) << ": refused";
        ExpectWholeStream(e, s);
        const std::vector<uint8_t> wav = WmaWav(e.stream, s);
        std::vector<int16_t> decoded;
        std::string log;
        EXPECT_TRUE(DecodeWmaStrict(wav, channels, decoded, log)) << WmaName(s) << "\n" << log;
        // One frame of N samples per block-align bytes, less the 2N samples the decoder drops as
        // priming plus the N it returns at the end: ffmpeg cut the stream at our block align
        // (ffprobe 5.1 does not print it).
        EXPECT_EQ(decoded.size(), (e.deliveries.size() - 1) * e.n * channels) << WmaName(s);
        const WmaProbe p = ProbeWma(wav);
        EXPECT_EQ(p.codec, "wmav2") << WmaName(s);
        EXPECT_EQ(p.sampleRate, rate) << WmaName(s);
        EXPECT_EQ(p.channels, channels) << WmaName(s);
        EXPECT_EQ(p.bitRate, kbps * 1000) << WmaName(s);
      }
    }
}

// Silence: frames of 1 (mono: not coded) or 3 (stereo: mid/side, neither coded) coded bits,
// then zeros, decoding to silence.
TEST(WmaStream, SilenceCodesNoChannel) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int channels : {1, 2}) {
    const WmaSetup s{44100, channels, 64 * channels};
    const std::vector<int16_t> pcm(44100 / 2 * channels, 0);
    const WmaEncoding e = EncodeWma(pcm, s, KernelLevel::Plain);
    ExpectWholeStream(e, s);
    for (size_t i = 0; i < e.stream.size(); ++i)
      ASSERT_EQ(e.stream[i], (i % e.blockAlign == 0 && channels == 2) ? 0x80 : 0x00) << i;
    std::vector<int16_t> decoded;
    std::string log;
    ASSERT_TRUE(DecodeWmaStrict(WmaWav(e.stream, s), channels, decoded, log)) << log;
    for (int16_t v : decoded) ASSERT_EQ(v, 0);
  }
}

// Identical left and right: mid/side with the side not coded, and ffmpeg's two channels come
// out bit-identical.
TEST(WmaStream, IdenticalChannelsCodeMidOnly) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  const WmaSetup s{44100, 2, 128};
  const std::vector<int16_t> mono = ffmpeg_peer::MakeSweep(44100, 1, 0.5);
  std::vector<int16_t> pcm;
  for (int16_t v : mono) pcm.push_back(v), pcm.push_back(v);
  const WmaEncoding e = EncodeWma(pcm, s, KernelLevel::Plain);
  ExpectWholeStream(e, s);
  for (size_t f = 0; f < e.deliveries.size(); ++f) {
    const uint8_t first = e.stream[f * e.blockAlign];
    ASSERT_EQ(first & 0x80, 0x80) << "frame " << f << ": mid/side";
    ASSERT_EQ(first & 0x20, 0) << "frame " << f << ": side not coded";
  }
  std::vector<int16_t> decoded;
  std::string log;
  ASSERT_TRUE(DecodeWmaStrict(WmaWav(e.stream, s), 2, decoded, log)) << log;
  size_t nonZero = 0;
  for (size_t i = 0; i + 1 < decoded.size(); i += 2) {
    ASSERT_EQ(decoded[i], decoded[i + 1]) << i;
    nonZero += decoded[i] != 0;
  }
  EXPECT_GT(nonZero, decoded.size() / 4);
}

// A full-scale square wave needs escape codes: it decodes without an RLE overflow message.
TEST(WmaStream, FullScaleSquareWaveDecodes) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  for (const WmaSetup s : {WmaSetup{44100, 2, 128}, WmaSetup{22050, 1, 32}, WmaSetup{48000, 2, 384}}) {
    const std::vector<int16_t> pcm = ffmpeg_peer::MakePcm("sgn(sin(2*PI*441*t))", s.rate, s.channels, 0.5);
    ASSERT_FALSE(pcm.empty());
    const WmaEncoding e = EncodeWma(pcm, s, KernelLevel::Plain);
    ExpectWholeStream(e, s);
    std::vector<int16_t> decoded;
    std::string log;
    EXPECT_TRUE(DecodeWmaStrict(WmaWav(e.stream, s), s.channels, decoded, log)) << WmaName(s) << "\n" << log;
  }
}

// At 24 kHz an exponent band edge reaches N at 12 kHz: the bands stop there, so a decoder
// reads exactly the exponents written (an empty last band would add one it never reads).
TEST(WmaStream, RateWhoseBandsEndEarlyDecodes) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  const WmaSetup s{24000, 1, 48};
  const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(24000, 1, 0.5);
  const WmaEncoding e = EncodeWma(pcm, s, KernelLevel::Plain);
  ASSERT_FALSE(e.deliveries.empty());
  ExpectWholeStream(e, s);
  std::vector<int16_t> decoded;
  std::string log;
  EXPECT_TRUE(DecodeWmaStrict(WmaWav(e.stream, s), 1, decoded, log)) << log;
  EXPECT_EQ(decoded.size(), (e.deliveries.size() - 1) * e.n);
}

}  // namespace
