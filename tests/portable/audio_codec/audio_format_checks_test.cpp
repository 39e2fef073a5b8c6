/*
 * Checks the three audio format functions with literal inputs: parsing a raw wave format block,
 * the input test for PCM, and the match of an output format with its subtype. The parser test
 * reads its fields back from hand-written bytes. The other two build their formats through a
 * helper and walk tables in which a row holds a format and the expected verdict, so covering a new
 * case means adding a row. The tests share no state and can run in any order.
 */
#include "filters/audio_encoder/codec/audio_format_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sets the four fields the tables vary; avgBytesPerSec and blockAlign keep whatever a default
// WaveFormatFields holds, so no row states an expectation about them.
WaveFormatFields Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormatFields f;
  f.formatTag = tag;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  return f;
}

}  // namespace

TEST(AudioFormatChecks, ReadsTheFirstSixteenBytes) {
  // Fields are little-endian: 0x80 0xBB 0x00 0x00 reads as 0x0000BB80 = 48000, and 0x00 0x77 0x01
  // 0x00 as 0x00017700 = 96000. The block has 18 bytes, two more than the parser is told about
  // below.
  const std::vector<uint8_t> block = {0x50, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x77,
                                      0x01, 0x00, 0x04, 0x00, 0x10, 0x00, 0x16, 0x00};
  WaveFormatFields f;
  ASSERT_TRUE(ReadWaveFormat(block.data(), 16, &f));
  EXPECT_EQ(f.formatTag, 0x50);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.samplesPerSec, 48000u);
  EXPECT_EQ(f.avgBytesPerSec, 96000u);
  EXPECT_EQ(f.blockAlign, 4);
  EXPECT_EQ(f.bitsPerSample, 16);
  // One byte short of the end of bitsPerSample, so the size alone must make the read fail.
  EXPECT_FALSE(ReadWaveFormat(block.data(), 15, &f));
  // The size is ample here, which leaves the null pointer as the only reason to fail.
  EXPECT_FALSE(ReadWaveFormat(nullptr, 18, &f));
}

TEST(AudioFormatChecks, PcmTest) {
  struct Row {
    WaveFormatFields format;
    bool passes;
  };
  // The rates sit on both sides of each limit: 16000 and 48000 pass, 15999 and 48001 fail. Most
  // failing rows change one property of a passing format, so a wrong verdict points at the check
  // for that property.
  const Row rows[] = {
      {Wave(1, 2, 48000, 16), true},  {Wave(1, 1, 16000, 8), true},   {Wave(1, 2, 48001, 16), false},
      {Wave(1, 2, 15999, 16), false}, {Wave(1, 3, 48000, 16), false}, {Wave(1, 0, 48000, 16), false},
      {Wave(1, 2, 44100, 24), false}, {Wave(3, 2, 44100, 16), false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(PassesPcmTest(r.format), r.passes) << r.format.channels << " " << r.format.samplesPerSec;
}

TEST(AudioFormatChecks, OutputFormatFitsItsSubtype) {
  using S = AudioOutputSubtype;
  struct Row {
    S subtype;
    WaveFormatFields format;
    bool fits;          // the connection's test
    bool settable;      // the output pin's test
  };
  // Rows for the compressed MPEG and AAC subtypes pass with bitsPerSample 0, so the depth must not
  // be required there, while DVD LPCM is refused at 24 bits. The two verdicts differ in one row
  // alone, the DVD LPCM one with tag 0x2000.
  const Row rows[] = {
      {S::kDvdLpcm, Wave(0, 2, 48000, 16), true, true},
      {S::kDvdLpcm, Wave(1, 1, 48000, 16), true, true},
      {S::kDvdLpcm, Wave(0x2000, 2, 48000, 16), false, true},  // the tag counts only when connecting
      {S::kDvdLpcm, Wave(0, 2, 44100, 16), false, false},
      {S::kDvdLpcm, Wave(0, 2, 48000, 24), false, false},
      // Three channels make a frame of 5760 bytes, more than one 4096-byte output buffer.
      {S::kDvdLpcm, Wave(0, 3, 48000, 16), false, false},
      {S::kDvdLpcm, Wave(1, 8, 48000, 16), false, false},
      {S::kMpeg2Audio, Wave(0, 2, 48000, 0), true, true},
      {S::kMpeg2Audio, Wave(0, 1, 32000, 0), true, true},
      {S::kMpeg2Audio, Wave(0, 2, 24000, 0), false, false},
      {S::kMpeg2Audio, Wave(0x50, 2, 48000, 0), false, false},
      {S::kMpeg1AudioPayload, Wave(0x50, 2, 44100, 0), true, true},
      {S::kMpeg1AudioPayload, Wave(0x50, 3, 44100, 0), false, false},
      {S::kMpeg1AudioPayload, Wave(0x55, 2, 44100, 0), false, false},
      {S::kOther, Wave(0x50, 2, 44100, 0), false, false},
      // WMA 2: tag 0x161, one or two channels, 22.05, 44.1 or 48 kHz.
      {S::kWma2, Wave(0x161, 2, 44100, 16), true, true},
      {S::kWma2, Wave(0x161, 1, 22050, 16), true, true},
      {S::kWma2, Wave(0x161, 2, 48000, 16), true, true},
      {S::kWma2, Wave(0x161, 2, 32000, 16), false, false},
      {S::kWma2, Wave(0x161, 3, 44100, 16), false, false},
      {S::kWma2, Wave(0x160, 2, 44100, 16), false, false},
      {S::kMpegLayer3, Wave(0x55, 2, 44100, 0), true, true},
      {S::kMpegLayer3, Wave(0x55, 1, 32000, 0), true, true},
      {S::kMpegLayer3, Wave(0x55, 2, 24000, 0), false, false},
      {S::kMpegLayer3, Wave(0x55, 3, 48000, 0), false, false},
      {S::kMpegLayer3, Wave(0x50, 2, 48000, 0), false, false},
      {S::kAac, Wave(0xA106, 2, 16000, 0), true, true},
      {S::kAac, Wave(0xA106, 1, 22050, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 24000, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 32000, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 44100, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 48000, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 64000, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 88200, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 96000, 0), true, true},
      {S::kAac, Wave(0xA106, 2, 12000, 0), false, false},
      {S::kAac, Wave(0xA106, 2, 11025, 0), false, false},
      {S::kAac, Wave(0xA106, 2, 8000, 0), false, false},
      {S::kAac, Wave(0xA106, 2, 40000, 0), false, false},
      {S::kAac, Wave(0xA106, 3, 48000, 0), false, false},
      {S::kAac, Wave(0x55, 2, 48000, 0), false, false},
  };
  // The last argument picks the test: false asks the connection's question, true the output pin's.
  // Both are asked for each row, so a change meant for one of them also shows if it moves the
  // other.
  for (const Row& r : rows) {
    EXPECT_EQ(OutputFormatFits(r.subtype, r.format, false), r.fits)
        << static_cast<int>(r.subtype) << " " << r.format.channels << " " << r.format.samplesPerSec;
    EXPECT_EQ(OutputFormatFits(r.subtype, r.format, true), r.settable)
        << static_cast<int>(r.subtype) << " " << r.format.channels << " " << r.format.samplesPerSec;
  }
  // Every DVD LPCM type that passes makes frames that fit one output buffer.
  EXPECT_LE(2u * 960 * 2, kAudioOutputBufferBytes);
}
