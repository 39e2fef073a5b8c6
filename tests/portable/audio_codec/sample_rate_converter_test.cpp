// The windowed-sinc converter: its filter and step, pass-through at equal rates, continuity
// across buffers, the silent history, saturation, and its output against ffmpeg's aresample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "filters/audio_encoder/codec/lpcm_frame.h"
#include "filters/audio_encoder/codec/sample_rate_converter.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"

namespace {

struct ConverterDeleter {
  void operator()(SampleRateConverter* c) const { c->Release(); }
};
using ConverterPtr = std::unique_ptr<SampleRateConverter, ConverterDeleter>;

ConverterPtr MakeConverter(int channels, int bits, int in, int out) {
  ConverterPtr c(CreateSampleRateConverter());
  EXPECT_TRUE(c->Init(channels, bits));
  c->SetRates(in, out);
  return c;
}

// Feeds input in buffers of the given sizes, asking for at most maxOutput frames per call.
std::vector<int16_t> Convert(SampleRateConverter& c, const std::vector<int16_t>& input, int channels,
                             const std::vector<int>& sizes, int maxOutput) {
  std::vector<int16_t> out;
  std::vector<int16_t> buf(static_cast<size_t>(maxOutput) * channels);
  size_t pos = 0;
  size_t next = 0;
  const size_t frames = input.size() / channels;
  while (pos < frames) {
    int n = static_cast<int>(std::min<size_t>(sizes[next++ % sizes.size()], frames - pos));
    const int16_t* src = input.data() + pos * channels;
    while (n > 0) {
      int consumed = n;
      const int produced = c.Process(buf.data(), src, &consumed, maxOutput);
      out.insert(out.end(), buf.begin(), buf.begin() + produced * channels);
      src += consumed * channels;
      pos += static_cast<size_t>(consumed);
      n -= consumed;
      if (consumed == 0 && produced == 0) break;
    }
  }
  return out;
}

TEST(SampleRateConverter, RejectsOtherFormats) {
  ConverterPtr c(CreateSampleRateConverter());
  EXPECT_FALSE(c->Init(3, 16));
  EXPECT_FALSE(c->Init(2, 24));
  EXPECT_TRUE(c->Init(1, 8));
}

TEST(SampleRateConverter, StepAndFilterFollowTheRates) {
  ConverterPtr up = MakeConverter(2, 16, 44100, 48000);
  EXPECT_EQ(up->Step(), 60211u);
  EXPECT_EQ(up->StepRemainder(), 9600u);
  EXPECT_EQ(up->Beta(), 5.7);
  EXPECT_EQ(up->Cutoff(), 1.0);
  // At a whole position with cut-off 1 the filter is the identity (tap 3 = 16384).
  const int16_t* h = up->Coefficients();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(h[t], t == 3 ? 16384 : 0);
  // Each phase sums to about unity gain.
  for (int p = 0; p < 4096; p += 257) {
    int sum = 0;
    for (int t = 0; t < 8; ++t) sum += h[p * 8 + t];
    EXPECT_NEAR(sum, 16384, 600) << p;
  }
  ConverterPtr down = MakeConverter(2, 16, 48000, 44100);
  EXPECT_EQ(down->Beta(), 8.5);
  EXPECT_DOUBLE_EQ(down->Cutoff(), 0.91875);
  EXPECT_EQ(down->Coefficients()[3], static_cast<int16_t>(std::lround(16384 * 0.91875)));
}

TEST(SampleRateConverter, EqualRatesPassSamplesThrough) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-32768, 32767);
  std::vector<int16_t> in(2 * 5000);
  for (int16_t& s : in) s = static_cast<int16_t>(v(rng));
  ConverterPtr c = MakeConverter(2, 16, 48000, 48000);
  EXPECT_EQ(Convert(*c, in, 2, {1, 7, 960, 333, 4096}, 500), in);

  ConverterPtr c8 = MakeConverter(1, 8, 48000, 48000);
  const uint8_t bytes[4] = {0x80, 0xFF, 0x00, 0x81};
  int16_t out[4];
  int frames = 4;
  ASSERT_EQ(c8->Process(out, bytes, &frames, 4), 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127 * 256);
  EXPECT_EQ(out[2], -32768);
  EXPECT_EQ(out[3], 256);
}

TEST(SampleRateConverter, BufferBoundariesLeaveNoTrace) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> v(-20000, 20000);
  std::vector<int16_t> in(2 * 50000);
  for (int16_t& s : in) s = static_cast<int16_t>(v(rng));
  for (auto rates : {std::pair<int, int>{44100, 48000}, {48000, 44100}, {32000, 48000}, {48000, 16000}}) {
    ConverterPtr whole = MakeConverter(2, 16, rates.first, rates.second);
    ConverterPtr split = MakeConverter(2, 16, rates.first, rates.second);
    const std::vector<int16_t> a = Convert(*whole, in, 2, {50000}, 1 << 20);
    const std::vector<int16_t> b = Convert(*split, in, 2, {1, 2, 3, 441, 1000, 17}, 1152);
    ASSERT_GT(a.size(), 0u);
    // The split run may hold back the frames whose look-ahead has not arrived yet.
    ASSERT_LE(a.size() - b.size(), 16u);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin())) << rates.first << " -> " << rates.second;
    // Over a second of output the input advances by exactly the input rate.
    EXPECT_NEAR(double(a.size()) / 2, 50000.0 * rates.second / rates.first, 8.0);
  }
}

TEST(SampleRateConverter, OneFrameWaitsForItsLookAhead) {
  ConverterPtr c = MakeConverter(1, 16, 44100, 48000);
  int16_t out[16];
  const int16_t one = 1000;
  int frames = 1;
  EXPECT_EQ(c->Process(out, &one, &frames, 16), 0);
  EXPECT_EQ(frames, 1);  // consumed, staged
  const int16_t more[4] = {0, 0, 0, 0};
  frames = 4;
  const int produced = c->Process(out, more, &frames, 16);
  ASSERT_GE(produced, 1);
  // The first output sits on input frame 0 with three silent frames of history before it.
  EXPECT_EQ(out[0], 1000);
}

// Against a direct evaluation of the filter: taps over frames n-3..n+4, 32-bit sums shifted by
// 14 and saturated; output k sits at k x Step + floor(k x StepRemainder / output rate).
TEST(SampleRateConverter, MatchesTheFilterFormulaAndSaturates) {
  std::mt19937 rng(9);
  std::vector<int16_t> in(4000);
  for (int16_t& s : in) s = (rng() & 1) ? 32767 : -32768;
  ConverterPtr c = MakeConverter(1, 16, 44100, 48000);
  const std::vector<int16_t> out = Convert(*c, in, 1, {4000}, 1 << 20);
  const int16_t* h = c->Coefficients();
  int saturated = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const uint64_t pos = uint64_t(k) * c->Step() + uint64_t(k) * c->StepRemainder() / 48000;
    const int64_t n = static_cast<int64_t>(pos >> 16);
    const int phase = static_cast<int>((pos & 0xFFF0) >> 4);
    int64_t sum = 0;
    for (int t = 0; t < 8; ++t) {
      const int64_t idx = n - 3 + t;
      sum += int64_t{h[phase * 8 + t]} * (idx >= 0 && idx < int64_t(in.size()) ? in[static_cast<size_t>(idx)] : 0);
    }
    int64_t v = sum >> 14;
    if (v > 32767 || v < -32768) ++saturated;
    v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    ASSERT_EQ(out[k], v) << k;
  }
  EXPECT_GT(saturated, 0);
}

TEST(SampleRateConverter, ChannelOperations) {
  int16_t buf[8] = {100, 300, -5, -6, 32767, 32767, 0, 0};
  SampleRateConverter::StereoToMono(buf, 3);
  EXPECT_EQ(buf[0], 200);
  EXPECT_EQ(buf[1], -6);  // arithmetic shift rounds down
  EXPECT_EQ(buf[2], 32767);
  int16_t mono[6] = {1, 2, 3};
  SampleRateConverter::MonoToStereo(mono, 3);
  EXPECT_EQ(std::vector<int16_t>(mono, mono + 6), (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
}

// DVD LPCM: 48 kHz stereo goes through the converter unchanged and leaves byte-swapped.
TEST(DvdLpcm, FortyEightKilohertzStereoIsTheByteSwappedInput) {
  std::mt19937 rng(13);
  std::vector<int16_t> in(2 * 960 * 7);
  for (int16_t& s : in) s = static_cast<int16_t>(rng());
  ConverterPtr c = MakeConverter(2, 16, 48000, 48000);
  std::vector<int16_t> frame(2 * kLpcmSamplesPerChannel);
  std::vector<uint8_t> out;
  int fill = 0;
  size_t pos = 0;
  const size_t frames = in.size() / 2;
  for (size_t chunk : {100u, 2000u, 1u, 4619u}) {  // buffers of any size
    int n = static_cast<int>(std::min(chunk, frames - pos));
    while (n > 0) {
      int consumed = n;
      fill += c->Process(frame.data() + 2 * fill, in.data() + 2 * pos, &consumed, kLpcmSamplesPerChannel - fill);
      pos += static_cast<size_t>(consumed);
      n -= consumed;
      if (fill == kLpcmSamplesPerChannel) {
        uint8_t bytes[4 * kLpcmSamplesPerChannel];
        EXPECT_EQ(WriteLpcmFrame(frame.data(), 2 * kLpcmSamplesPerChannel, bytes), 4 * kLpcmSamplesPerChannel);
        out.insert(out.end(), bytes, bytes + sizeof bytes);
        fill = 0;
      }
    }
  }
  ASSERT_EQ(out.size(), in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out[2 * i], static_cast<uint8_t>(static_cast<uint16_t>(in[i]) >> 8));
    ASSERT_EQ(out[2 * i + 1], static_cast<uint8_t>(in[i]));
  }
}

// 44.1 kHz input resampled for DVD LPCM, against ffmpeg's aresample of the same input.
TEST(DvdLpcm, ResampledInputAgreesWithFfmpegAresample) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  const std::vector<int16_t> in = ffmpeg_peer::MakeSweep(44100, 2, 2.0);
  ASSERT_FALSE(in.empty());
  const std::vector<int16_t> peer = ffmpeg_peer::Resample(in, 2, 44100, 48000);
  ConverterPtr c = MakeConverter(2, 16, 44100, 48000);
  const std::vector<int16_t> ours = Convert(*c, in, 2, {1024, 441, 4096}, 960);
  int delay = 0;
  const size_t frames = std::min(ours.size(), peer.size()) / 2 - 2000;
  const double snr = BestSnrDb(peer, ours, 2, 4, 1000, frames, &delay);
  std::printf("44.1 -> 48 kHz against aresample: SNR %.2f dB (delay %d)\n", snr, delay);
  EXPECT_EQ(delay, 0);
  EXPECT_GE(snr, 55.0);  // measured 63.1 dB
}

}  // namespace
