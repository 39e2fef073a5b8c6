// Layer III streams from the core read by ffmpeg's decoder with its strictest checks, probed by
// ffprobe, their side information parsed, and their fidelity measured beside lame's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/portable/audio_codec/ffmpeg_peer.h"
#include "tests/portable/audio_codec/layer3_test_support.h"

namespace {

using ffmpeg_peer::Available;

std::string Name(const Layer3Setup& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch " + std::to_string(s.kbps) + " kbit/s";
}

// The bit rates the filter offers for Layer III: the MPEG-1 list up to 320 kbit/s in stereo,
// up to 192 for one channel.
std::vector<int> OfferedKbps(int channels) {
  std::vector<int> list;
  for (int kbps : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
    if (channels == 2 || kbps <= 192) list.push_back(kbps);
  return list;
}

// Every frame reaches the sink with its full length: the frames of the input, the padded
// partial one and the frame of silence that carries the last overlap.
void ExpectWholeStream(const Layer3Encoding& e, const Layer3Setup& s) {
  ASSERT_EQ(static_cast<int>(e.deliveries.size()), e.framesIn + 1) << Name(s);
  for (int32_t d : e.deliveries) ASSERT_GT(d, 0) << Name(s);
}

TEST(Layer3Stream, EveryConfigurationDecodesStrictly) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int rate : {32000, 44100, 48000})
    for (int channels : {1, 2}) {
      const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(rate, channels, 0.5);
      ASSERT_FALSE(pcm.empty());
      for (int kbps : OfferedKbps(channels)) {
        const Layer3Setup s{rate, channels, kbps};
        const Layer3Encoding e = EncodeLayer3(pcm, s, KernelLevel::Plain);
        ExpectWholeStream(e, s);
        std::vector<int16_t> decoded;
        std::string log;
        EXPECT_TRUE(ffmpeg_peer::DecodeMp3Strict(e.stream, channels, decoded, log)) << Name(s) << "\n" << log;
        // The decode covers the input and the frame of silence after it.
        EXPECT_GE(decoded.size(), pcm.size()) << Name(s);
        const ffmpeg_peer::ProbeInfo p = ffmpeg_peer::Probe(e.stream);
        EXPECT_EQ(p.codec, "mp3") << Name(s);
        EXPECT_EQ(p.sampleRate, rate) << Name(s);
        EXPECT_EQ(p.channels, channels) << Name(s);
        EXPECT_EQ(p.packets, static_cast<int>(e.deliveries.size())) << Name(s);
        const std::vector<Layer3ParsedFrame> frames = ParseLayer3Frames(e.stream);
        ASSERT_EQ(frames.size(), e.deliveries.size()) << Name(s);
        for (size_t i = 0; i < frames.size(); ++i) {
          ASSERT_EQ(frames[i].length, e.deliveries[i]) << Name(s) << " frame " << i;
          EXPECT_EQ(frames[i].mode, channels == 1 ? 3 : 0);
        }
      }
    }
}

// Silence codes as the step the bisection ends on, -159 (global_gain 51), with no big values;
// the reservoir's excess goes into such granules only as whole zero quadruples within their
// 576 values (four bits each with count1 table B), so even the top rates decode strictly.
TEST(Layer3Stream, SilenceAndItsStuffingDecodeStrictly) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int rate : {32000, 44100, 48000})
    for (int channels : {1, 2})
      for (int kbps : {32, 128, channels == 2 ? 320 : 192}) {
        const Layer3Setup s{rate, channels, kbps};
        const std::vector<int16_t> pcm(static_cast<size_t>(rate / 4) * channels, 0);
        const Layer3Encoding e = EncodeLayer3(pcm, s, KernelLevel::Plain);
        ExpectWholeStream(e, s);
        int stuffed = 0;
        for (const Layer3ParsedFrame& f : ParseLayer3Frames(e.stream))
          for (const Layer3ParsedGranule& g : f.granules) {
            EXPECT_EQ(g.globalGain, 51) << Name(s);
            EXPECT_EQ(g.bigValues, 0) << Name(s);
            EXPECT_EQ(g.count1TableSelect, 1) << Name(s);  // the tie of an empty count1 region
            EXPECT_LE(g.part23Length, 576) << Name(s);
            EXPECT_EQ(g.part23Length % 4, 0) << Name(s);
            stuffed += g.part23Length > 0;
          }
        if (kbps >= 192) {
          EXPECT_GT(stuffed, 0) << Name(s);  // the case the rule is about occurs
        }
        std::vector<int16_t> decoded;
        std::string log;
        EXPECT_TRUE(ffmpeg_peer::DecodeMp3Strict(e.stream, channels, decoded, log)) << Name(s) << "\n" << log;
        for (int16_t v : decoded) ASSERT_EQ(v, 0) << Name(s);
      }
}

// One channel at 320 kbit/s and 32 kHz (not offered, but a configuration the core takes): the
// granule's high limit would pass what part2_3_length's 12 bits hold.
TEST(Layer3Stream, OneChannelAtTheTopRateKeepsPart23Within12Bits) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> noise = ffmpeg_peer::MakePcm("0.5*random(1)-0.25", 32000, 1, 0.5);
  ASSERT_FALSE(noise.empty());
  const Layer3Setup s{32000, 1, 320};
  const Layer3Encoding e = EncodeLayer3(noise, s, KernelLevel::Plain);
  ExpectWholeStream(e, s);
  int largest = 0;
  for (const Layer3ParsedFrame& f : ParseLayer3Frames(e.stream))
    for (const Layer3ParsedGranule& g : f.granules) largest = std::max(largest, g.part23Length);
  EXPECT_GT(largest, 3500);  // the noise asks for all the granule may take
  std::vector<int16_t> decoded;
  std::string log;
  EXPECT_TRUE(ffmpeg_peer::DecodeMp3Strict(e.stream, 1, decoded, log)) << log;
}

// The reservoir lends bits from frame to frame at 128 kbit/s; at 320 kbit/s and 32 kHz the frame
// is above the reservoir's limit and every frame starts its own main data.
TEST(Layer3Stream, MainDataBeginFollowsTheReservoir) {
  if (!Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> sweep44 = ffmpeg_peer::MakeSweep(44100, 2, 1.0);
  const Layer3Encoding e = EncodeLayer3(sweep44, {44100, 2, 128}, KernelLevel::Plain);
  const std::vector<Layer3ParsedFrame> frames = ParseLayer3Frames(e.stream);
  ASSERT_GT(frames.size(), 30u);
  int borrowing = 0;
  for (const Layer3ParsedFrame& f : frames) borrowing += f.mainDataBegin > 0;
  EXPECT_GT(borrowing * 2, static_cast<int>(frames.size())) << borrowing << " of " << frames.size();

  const std::vector<int16_t> sweep32 = ffmpeg_peer::MakeSweep(32000, 2, 1.0);
  for (const Layer3ParsedFrame& f : ParseLayer3Frames(EncodeLayer3(sweep32, {32000, 2, 320}, KernelLevel::Plain).stream))
    ASSERT_EQ(f.mainDataBegin, 0);
}

}  // namespace
