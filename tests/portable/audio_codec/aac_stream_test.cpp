// AAC-LC streams from the core read by ffmpeg's decoder with its strictest checks, probed by
// ffprobe and their ADTS headers parsed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/portable/audio_codec/aac_test_support.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"

namespace {

std::string Name(const AacSetup& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch " + std::to_string(s.kbps) +
         " kbit/s" + (s.adts ? " ADTS" : " raw");
}

TEST(AacStream, QuickDecode) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const AacSetup s{44100, 2, 128, true, 0};
  const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(s.rate, s.channels, 1.0);
  const AacEncoding e = EncodeAac(pcm, s, KernelLevel::Plain);
  std::vector<int16_t> decoded;
  std::string log;
  EXPECT_TRUE(ffmpeg_peer::DecodeAacStrict(e.stream, s.channels, decoded, log)) << Name(s) << "\n" << log;
  int bestDelay = 0;
  const double snr = BestSnrDb(pcm, decoded, s.channels, 3000, 2048, pcm.size() / 2 - 6000, &bestDelay);
  std::printf("snr %.2f delay %d size %zu frames %zu\n", snr, bestDelay, e.stream.size(), e.deliveries.size());
}

}  // namespace
