// AAC-LC streams from the core read by ffmpeg's decoder with its strictest checks, probed by
// ffprobe, their ADTS headers parsed; raw frames framed from the output type's config.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/audio_encoder/codec/aac_bit_count.h"
#include "filters/audio_encoder/codec/aac_tables.h"
#include "filters/audio_encoder/codec/audio_output_format.h"
#include "tests/portable/audio_codec/aac_test_support.h"
#include "tests/portable/audio_codec/ffmpeg_peer.h"

namespace {

std::string Name(const AacSetup& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch " + std::to_string(s.kbps) +
         " kbit/s" + (s.adts ? " ADTS" : " raw");
}

// The frames of the input, the padded partial one and the frame of silence that carries the
// last overlap, each delivered with its length.
void ExpectWholeStream(const AacEncoding& e, const AacSetup& s) {
  ASSERT_EQ(static_cast<int>(e.deliveries.size()), e.framesIn + 1) << Name(s);
  for (int32_t d : e.deliveries) {
    ASSERT_GT(d, 0) << Name(s);
    ASSERT_LE(d, 768 * s.channels + (s.adts ? 7 : 0)) << Name(s);
  }
}

void ExpectAdtsHeaders(const AacEncoding& e, const AacSetup& s) {
  const std::vector<AdtsFrame> frames = ParseAdtsFrames(e.stream);
  ASSERT_EQ(frames.size(), e.deliveries.size()) << Name(s);
  for (size_t i = 0; i < frames.size(); ++i) {
    const AdtsFrame& f = frames[i];
    ASSERT_EQ(e.stream[f.offset], 0xFF);
    ASSERT_EQ(e.stream[f.offset + 1], 0xF9) << Name(s);  // MPEG-2 ID, no CRC
    ASSERT_EQ(f.length, e.deliveries[i]) << Name(s) << " frame " << i;
    ASSERT_EQ(f.profile, 1) << Name(s);
    ASSERT_EQ(f.samplingIndex, PickAacSamplingIndex(s.rate)) << Name(s);
    ASSERT_EQ(f.channels, s.channels) << Name(s);
    ASSERT_EQ(f.blocks, 0) << Name(s);
  }
}

void ExpectStrictDecode(const std::vector<uint8_t>& adts, const AacEncoding& e, const AacSetup& s, size_t inputSize,
                        bool probe) {
  std::vector<int16_t> decoded;
  std::string log;
  EXPECT_TRUE(ffmpeg_peer::DecodeAacStrict(adts, s.channels, decoded, log)) << Name(s) << "\n" << log;
  // The decoder's output lags by one frame: the frame of silence brings out the last input.
  EXPECT_GE(decoded.size(), inputSize + 1024u * s.channels) << Name(s);
  if (!probe) return;
  std::string profile;
  const ffmpeg_peer::ProbeInfo p = ffmpeg_peer::ProbeAac(adts, &profile);
  EXPECT_EQ(p.codec, "aac") << Name(s);
  EXPECT_EQ(profile, "LC") << Name(s);
  EXPECT_EQ(p.sampleRate, s.rate) << Name(s);
  EXPECT_EQ(p.channels, s.channels) << Name(s);
  EXPECT_EQ(p.packets, static_cast<int>(e.deliveries.size())) << Name(s);
}

void EncodeAndCheck(const std::vector<int16_t>& pcm, AacSetup s) {
  for (bool adts : {true, false}) {
    s.adts = adts;
    const AacEncoding e = EncodeAac(pcm, s, KernelLevel::Plain);
    ExpectWholeStream(e, s);
    if (adts) {
      ExpectAdtsHeaders(e, s);
      ExpectStrictDecode(e.stream, e, s, pcm.size(), true);
    } else {
      const uint16_t config = MakeAacOutputConfig(s.rate, s.channels);
      const uint8_t bytes[2] = {static_cast<uint8_t>(config >> 8), static_cast<uint8_t>(config)};
      ExpectStrictDecode(WrapInAdts(e.stream, e.deliveries, bytes), e, s, pcm.size(), false);
    }
  }
}

// A table of the bit rates the filter offers for AAC at a rate (its list, 32-192 kbit/s per
// channel): both ends and two between, to keep the run short.
std::vector<int> OfferedKbps(int rate, int channels) {
  if (rate < 32000) return channels == 1 ? std::vector<int>{32, 56, 112, 160} : std::vector<int>{64, 96, 128, 160};
  return channels == 1 ? std::vector<int>{32, 64, 128, 192} : std::vector<int>{64, 128, 256, 384};
}

TEST(AacStream, EveryOfferedConfigurationDecodesStrictly) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int rate : {22050, 24000, 32000, 44100, 48000})
    for (int channels : {1, 2}) {
      const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(rate, channels, 0.2);
      ASSERT_FALSE(pcm.empty());
      for (int kbps : OfferedKbps(rate, channels)) EncodeAndCheck(pcm, AacSetup{rate, channels, kbps, true, 0});
    }
}

// The core codes the other rates of its table too; the filter may offer them after resampling.
TEST(AacStream, CoreRatesOutsideTheFiltersListDecode) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  for (int rate : {16000, 64000, 88200, 96000})
    for (int channels : {1, 2}) {
      const std::vector<int16_t> pcm = ffmpeg_peer::MakeSweep(rate, channels, 0.2);
      for (int perChannel : {32, 192}) EncodeAndCheck(pcm, AacSetup{rate, channels, perChannel * channels, true, 0});
    }
}

// A hand-made frame whose first section holds exactly 31 bands (written as 31 and 0) followed
// by another section: ffmpeg reads it with the strictest checks, and the count is the writer's.
TEST(AacStream, SectionOfThirtyOneBandsDecodes) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const int index = PickAacSamplingIndex(44100), bands = AacLongBandCount(index);
  const uint16_t* offsets = GetAacLongBands(index);
  std::vector<uint8_t> books(bands, 0);
  for (int b = 0; b < 31; ++b) books[b] = 1;  // bands 0-30 on book 1, 31 on (zero) book 0
  std::vector<int32_t> values(1024, 0);
  for (int k = 0; k < offsets[31]; k += 5) values[k] = (k / 5) % 2 ? 1 : -1;
  std::vector<uint8_t> block(2048, 0);
  AudioBitWriter w;
  w.Start(block.data());
  w.PutBits(0, 3 + 4);  // SCE 0
  w.PutBits(150, 8);    // global_gain: unit values become audible
  w.PutBits(0, 4);
  w.PutBits(static_cast<uint32_t>(bands), 6);
  w.PutBits(0, 1);
  const int64_t sectionStart = w.BitsWritten();
  WriteAacSectionData(w, books.data(), bands);
  EXPECT_EQ(w.BitsWritten() - sectionStart, CountAacSectionBits(books.data(), bands));
  for (int b = 0; b < bands; ++b)
    if (books[b]) w.PutBits(0, 1);
  w.PutBits(0, 3);
  WriteAacSpectralData(w, values.data(), offsets, books.data(), bands);
  w.PutBits(7, 3);
  const int32_t length = w.BytesWritten();
  std::vector<uint8_t> raw;
  std::vector<int32_t> deliveries;
  for (int frame = 0; frame < 4; ++frame) {
    raw.insert(raw.end(), block.begin(), block.begin() + length);
    deliveries.push_back(length);
  }
  const uint16_t config = MakeAacOutputConfig(44100, 1);
  const uint8_t bytes[2] = {static_cast<uint8_t>(config >> 8), static_cast<uint8_t>(config)};
  std::vector<int16_t> decoded;
  std::string log;
  EXPECT_TRUE(ffmpeg_peer::DecodeAacStrict(WrapInAdts(raw, deliveries, bytes), 1, decoded, log)) << log;
  EXPECT_EQ(decoded.size(), 4u * 1024);
  int nonzero = 0;
  for (size_t i = 1024; i < decoded.size(); ++i) nonzero += decoded[i] != 0;
  EXPECT_GT(nonzero, 1000);
}

// Silence: every band on book 0 in every channel, frames padded up to the budget; the decode
// is silent.
TEST(AacStream, SilenceCodesOnlyZeroBands) {
  if (!ffmpeg_peer::Available()) GTEST_SKIP() << "ffmpeg missing";
  const std::vector<int16_t> pcm(2 * 1024 * 8, 0);
  const AacSetup s{48000, 2, 128, true, 0};
  const AacEncoding e = EncodeAac(pcm, s, KernelLevel::Plain);
  ExpectAdtsHeaders(e, s);
  std::vector<int16_t> decoded;
  std::string log;
  ASSERT_TRUE(ffmpeg_peer::DecodeAacStrict(e.stream, 2, decoded, log)) << log;
  for (int16_t v : decoded) ASSERT_EQ(v, 0);
  // 128 kbit/s at 48 kHz: 341.33 bytes per frame; the empty frames fill the reservoir (at most
  // 768 x 2 - 341 - 1 bytes), then every frame is padded to its budget.
  EXPECT_EQ(e.deliveries.back(), 341 + (e.framesIn % 3 == 0 ? 1 : 0)) << e.framesIn;
}

}  // namespace
