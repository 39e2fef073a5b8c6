/*
 * Checks the lookup tables and frame-size formulas for MPEG audio, AC-3 and ADTS headers against
 * known values. Where a rule ties the entries together, the test states the rule and loops over
 * the table: rates that rise or fall, or sizes computed again from the nominal rate. Single values
 * then pin the ends and a few common entries. Index values outside a table are expected to give 0,
 * not a neighbouring entry.
 */
#include "filters/multiplexer/engine/audio_tables.h"

#include <gtest/gtest.h>

namespace {

// Indexes 0 and 15 are free format and forbidden in an MPEG audio header, so neither has a rate.
// Pinning entries 1 and 14 and requiring a strict rise between them catches swapped or repeated
// entries.
TEST(MpegAudioTables, BitRatesRiseStrictlyAndEndWithTheStandardMaxima) {
  struct Row {
    bool mpeg1;
    uint32_t layer;
    uint32_t first, last;
  };
  const Row rows[] = {{true, 1, 32, 448}, {true, 2, 32, 384}, {true, 3, 32, 320},
                      {false, 1, 32, 256}, {false, 2, 8, 160}, {false, 3, 8, 160}};
  for (const Row& r : rows) {
    EXPECT_EQ(MpegAudioBitRateKbps(r.mpeg1, r.layer, 0), 0u);
    EXPECT_EQ(MpegAudioBitRateKbps(r.mpeg1, r.layer, 15), 0u);
    EXPECT_EQ(MpegAudioBitRateKbps(r.mpeg1, r.layer, 1), r.first);
    EXPECT_EQ(MpegAudioBitRateKbps(r.mpeg1, r.layer, 14), r.last);
    for (uint32_t i = 2; i <= 14; ++i)
      EXPECT_GT(MpegAudioBitRateKbps(r.mpeg1, r.layer, i),
                MpegAudioBitRateKbps(r.mpeg1, r.layer, i - 1));
  }
  // MPEG-1 Layer I steps by 32 kbit/s; the Layer II rates are those of the free-format-free
  // set 32..384 with the well-known 192 and 224 entries.
  for (uint32_t i = 1; i <= 14; ++i) EXPECT_EQ(MpegAudioBitRateKbps(true, 1, i), 32 * i);
  EXPECT_EQ(MpegAudioBitRateKbps(true, 2, 10), 192u);
  EXPECT_EQ(MpegAudioBitRateKbps(true, 2, 11), 224u);
  EXPECT_EQ(MpegAudioBitRateKbps(true, 3, 9), 128u);
  EXPECT_EQ(MpegAudioBitRateKbps(false, 2, 8), 64u);
}

TEST(MpegAudioTables, SampleRatesAndSamplesPerFrame) {
  EXPECT_EQ(MpegAudioSampleRate(true, 0), 44100u);
  EXPECT_EQ(MpegAudioSampleRate(true, 1), 48000u);
  EXPECT_EQ(MpegAudioSampleRate(true, 2), 32000u);
  EXPECT_EQ(MpegAudioSampleRate(false, 0), 22050u);
  EXPECT_EQ(MpegAudioSampleRate(false, 1), 24000u);
  EXPECT_EQ(MpegAudioSampleRate(false, 2), 16000u);
  EXPECT_EQ(MpegAudioSampleRate(true, 3), 0u);
  EXPECT_EQ(MpegAudioSamplesPerFrame(true, 1), 384u);
  EXPECT_EQ(MpegAudioSamplesPerFrame(false, 1), 384u);
  EXPECT_EQ(MpegAudioSamplesPerFrame(true, 2), 1152u);
  EXPECT_EQ(MpegAudioSamplesPerFrame(false, 2), 1152u);
  EXPECT_EQ(MpegAudioSamplesPerFrame(true, 3), 1152u);
  // Layer III is the only layer whose frame is halved at the low sampling rates, from 1152 samples
  // to 576.
  EXPECT_EQ(MpegAudioSamplesPerFrame(false, 3), 576u);
}

TEST(MpegAudioTables, FrameLengthsCountLayerOneInFourByteSlots) {
  struct Case {
    bool mpeg1;
    uint32_t layer, kbps, rate;
    bool padding;
    uint32_t length;
  };
  const Case cases[] = {
      {true, 2, 192, 48000, false, 576},  {true, 2, 128, 44100, false, 417},
      {true, 2, 128, 44100, true, 418},   {true, 3, 128, 44100, false, 417},
      {true, 1, 32, 44100, false, 32},    {true, 1, 32, 44100, true, 36},
      {true, 1, 448, 32000, false, 672},  {true, 2, 384, 32000, false, 1728},
      {false, 3, 64, 22050, false, 208},  {false, 3, 160, 16000, true, 721},
      {false, 2, 160, 24000, false, 960}, {false, 1, 256, 16000, false, 768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MpegAudioFrameLength(c.mpeg1, c.layer, c.kbps, c.rate, c.padding), c.length)
        << c.layer << " " << c.kbps << " " << c.rate;
  // A rate of zero has no frame length. A zero sampling rate would otherwise be a divisor.
  EXPECT_EQ(MpegAudioFrameLength(true, 2, 0, 48000, false), 0u);
  EXPECT_EQ(MpegAudioFrameLength(true, 2, 192, 0, false), 0u);
}

// The expected sizes are computed from Ac3NominalKbps, so the rate and size tables are checked
// against each other. The fixed values after the loop anchor both.
TEST(Ac3Tables, FrameSizesFollowFromTheNominalRate) {
  for (uint32_t code = 0; code < 38; ++code) {
    const uint32_t kbps = Ac3NominalKbps(code);
    // 1536 samples a frame: 32 ms at 48 kHz and 48 ms at 32 kHz, in 16-bit words.
    EXPECT_EQ(Ac3FrameBytes(0, code), kbps * 2 * 2) << code;
    EXPECT_EQ(Ac3FrameBytes(2, code), kbps * 3 * 2) << code;
    // At 44.1 kHz the words are rounded down, and odd codes carry one more word.
    const uint32_t words44 = kbps * 1536 * 1000 / 44100 / 16 + (code & 1);
    // For code 0 at 32 kbit/s, 49152000 / 44100 / 16 rounds down to 69 words, or 138 bytes. Code 1
    // has the same rate and one more word, so 140 bytes.
    EXPECT_EQ(Ac3FrameBytes(1, code), words44 * 2) << code;
    if (code > 0) {
      // Neighbouring codes share a rate in pairs, so the rates may stay level but may not fall.
      EXPECT_GE(kbps, Ac3NominalKbps(code - 1));
    }
  }
  EXPECT_EQ(Ac3NominalKbps(0), 32u);
  EXPECT_EQ(Ac3NominalKbps(37), 640u);
  EXPECT_EQ(Ac3FrameBytes(0, 20), 768u);  // 192 kbit/s at 48 kHz
  EXPECT_EQ(Ac3FrameBytes(1, 37), 2788u);
  // Sampling code 3 and size code 38 are the first values past their tables.
  EXPECT_EQ(Ac3FrameBytes(3, 0), 0u);
  EXPECT_EQ(Ac3FrameBytes(0, 38), 0u);
  EXPECT_EQ(Ac3SampleRate(1), 44100u);
  EXPECT_EQ(Ac3SampleRate(3), 0u);
}

TEST(AdtsTables, TwelveFallingFrequencies) {
  EXPECT_EQ(AdtsSampleRate(0), 96000u);
  EXPECT_EQ(AdtsSampleRate(3), 48000u);
  EXPECT_EQ(AdtsSampleRate(11), 8000u);
  EXPECT_EQ(AdtsSampleRate(12), 0u);
  for (uint32_t i = 1; i < 12; ++i) EXPECT_LT(AdtsSampleRate(i), AdtsSampleRate(i - 1));
}

}  // namespace
