/*
 * Checks that the encoder settings keep one fixed 128-byte layout in memory and when stored, and
 * that format codes map to the right presets. The settings tests copy the struct into 32 words to
 * pin each field's position, then serialise and parse it to pin the stored bytes. The preset tests
 * walk the table in order and look up each code in it. The lookup reports an unknown code as null,
 * while the build path falls back to MPEG-2.
 */
#include "filters/video_encoder/portable/video_encoder_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(VideoEncoderSettings, ConstructorDefaults) {
  const VideoEncoderSettings s = DefaultVideoEncoderSettings();
  const int32_t expected[10] = {16, 1, 0, 2, 4000000, 6000000, 75, 0, 0, 0};
  int32_t words[32];
  // Copies 128 bytes out of the struct, so the struct must be at least that large.
  std::memcpy(words, &s, sizeof words);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
  for (int i = 10; i < 32; ++i) EXPECT_EQ(words[i], 0) << "word " << i;
}

TEST(VideoEncoderSettings, FieldsSitAtTheirWords) {
  VideoEncoderSettings s;
  s.formatCode = 1;
  s.variableBitRate = 2;
  s.gopLength = 3;
  s.bPictures = 4;
  s.averageBitRate = 5;
  s.peakBitRate = 6;
  s.quality = 7;
  s.deinterlace = 8;
  s.aspect = 9;
  s.options = 10;
  // Ten named words and 22 reserved ones make 32, so the last reserved element lands in word 31.
  s.reserved[21] = 32;
  int32_t words[32];
  std::memcpy(words, &s, sizeof words);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], i + 1);
  EXPECT_EQ(words[31], 32);
}

TEST(VideoEncoderSettings, PersistedBytesOfTheDefaults) {
  uint8_t bytes[128];
  SerialiseSettings(DefaultVideoEncoderSettings(), bytes);
  // Words are stored low byte first: 4000000 is 0x003D0900, giving 00 09 3D 00 at bytes 16 to 19.
  const uint8_t head[28] = {0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                            0x00, 0x09, 0x3D, 0x00, 0x80, 0x8D, 0x5B, 0x00, 75, 0, 0, 0};
  for (int i = 0; i < 28; ++i) EXPECT_EQ(bytes[i], head[i]) << "byte " << i;
  for (int i = 28; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(VideoEncoderSettings, RoundTripKeepsEveryWordExactly) {
  VideoEncoderSettings s;
  s.formatCode = kCodeH264Psp;
  s.variableBitRate = 0;
  s.gopLength = -5;
  s.bPictures = 1;
  s.averageBitRate = 123456789;
  s.peakBitRate = -1;
  s.quality = 101;
  s.deinterlace = kDeinterlaceWeave;
  s.aspect = kAspectSquare;
  s.options = 0x80001113u;
  // Each reserved word repeats its own byte value, 1 to 22, so a swapped or dropped word changes
  // the comparison.
  for (int i = 0; i < 22; ++i) s.reserved[i] = 0x01010101 * (i + 1);
  uint8_t bytes[128];
  SerialiseSettings(s, bytes);
  // Options is word 9, at bytes 36 to 39: 0x80001113 puts 0x13 first and 0x80 last.
  EXPECT_EQ(bytes[36], 0x13);
  EXPECT_EQ(bytes[39], 0x80);
  VideoEncoderSettings back;
  ASSERT_TRUE(ParseSettings(bytes, sizeof bytes, &back));
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  uint8_t again[128];
  SerialiseSettings(back, again);
  EXPECT_EQ(std::memcmp(again, bytes, sizeof bytes), 0);
}

TEST(VideoEncoderSettings, ShortStreamIsRefusedAndChangesNothing) {
  uint8_t bytes[129];
  std::memset(bytes, 0x5A, sizeof bytes);
  VideoEncoderSettings s = DefaultVideoEncoderSettings();
  EXPECT_FALSE(ParseSettings(bytes, 127, &s));
  EXPECT_FALSE(ParseSettings(nullptr, 128, &s));
  // A partial write from the refused calls would have left 0x5A bytes here.
  EXPECT_EQ(s.formatCode, kCodeMpeg2);
  EXPECT_TRUE(ParseSettings(bytes, 129, &s));  // only the record's 128 bytes are read
  EXPECT_EQ(s.formatCode, 0x5A5A5A5A);
  EXPECT_EQ(s.reserved[21], 0x5A5A5A5A);
}

TEST(FormatPresets, TableOfFormats) {
  struct Row {
    int32_t code, format, subMode;
    bool single;
    const char* name;
  };
  const Row rows[] = {
      {0, 0, 0, false, "MPEG-1"},          {1, 0, 1, false, "MPEG-1 VideoCD"},
      {16, 1, 0, false, "MPEG-2"},         {17, 1, 2, false, "MPEG-2 SVCD"},
      {18, 1, 3, false, "MPEG-2 DVD"},     {33, 3, 0, true, "MPEG-4 (DivX)"},
      {32, 3, 0, false, "MPEG-4 (Generic)"}, {34, 3, 6, true, "MPEG-4 (Sony PSP)"},
      {48, 4, 0, true, "WMV9"},            {65, 5, 0, true, "H.264 (AVI)"},
      {64, 5, 0, false, "H.264 (Generic)"}, {66, 5, 6, true, "H.264 (Sony PSP)"},
  };
  // Stops the test before the loop can index past a shorter table.
  ASSERT_EQ(kFormatPresetCount, 12);
  for (int i = 0; i < 12; ++i) {
    const FormatPreset& p = kFormatPresets[i];  // in the order the page lists them
    EXPECT_EQ(p.code, rows[i].code);
    EXPECT_EQ(p.encoderFormat, rows[i].format) << p.name;
    EXPECT_EQ(p.subMode, rows[i].subMode) << p.name;
    EXPECT_EQ(p.forceSingleAnchor, rows[i].single) << p.name;
    EXPECT_EQ(std::string(p.name), rows[i].name);
    // Compares addresses, so the lookup must return the table's own entry, and two entries sharing
    // a code would fail.
    EXPECT_EQ(FindFormatPreset(p.code), &p);
  }
}

TEST(FormatPresets, UnknownCodeBuildsAsMpeg2) {
  // These codes lie below, between and above the table's codes, so a range check alone would not
  // reject them.
  for (int32_t code : {-1, 2, 19, 35, 49, 67, 99}) {
    EXPECT_EQ(FindFormatPreset(code), nullptr) << code;
    EXPECT_EQ(BuildPresetFor(code).code, kCodeMpeg2) << code;
  }
}
