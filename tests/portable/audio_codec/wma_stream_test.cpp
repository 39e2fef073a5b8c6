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

}  // namespace
