/*
 * Checks the caption user data block in its two byte layouts, chosen by format and sub-mode. Build
 * runs the portable builder, while CoreUserData sends the same kPairs through the engine's header
 * writer and collects the bytes from a sink. Fixed byte lists pin each layout, and the last test
 * requires both routes to agree for zero to four pairs.
 */
#include "filters/video_encoder/portable/caption_user_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoder/core/bit_writer.h"
#include "encoder/core/encode_frame.h"
#include "encoder/core/mpeg_headers.h"

namespace {

// Four entries are the most a block carries. Tests pass counts of 5 and 9 with this array, so the
// builder must limit the count before it reads.
const CaptionPair kPairs[4] = {{{0xA0, 0xA1}}, {{0xB0, 0xB1}}, {{0x94, 0x2C}}, {{0x80, 0x80}}};

std::vector<uint8_t> Build(int32_t format, int32_t subMode, int32_t count) {
  uint8_t out[kCaptionUserDataMaxBytes];
  // The result is used as a length, so a count of zero or below has to give 0 and not a negative
  // number.
  const int32_t n = BuildCaptionUserData(format, subMode, kPairs, count, out);
  return std::vector<uint8_t>(out, out + n);
}

class CollectingSink final : public EncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer_; }
  void SetSampleTime(int64_t, int64_t, int32_t, int32_t) override {}
  // Copies the bytes out at once, because GetBuffer hands out the same buffer each time.
  void Deliver(uint8_t* buffer, int32_t length) override { bytes.insert(bytes.end(), buffer, buffer + length); }
  void PictureDone() override {}
  void DeleteThis() override {}
  std::vector<uint8_t> bytes;

 private:
  uint8_t buffer_[kSinkBufferBytes];
};

// What the engine's picture header writer puts into the stream for the same pairs.
std::vector<uint8_t> CoreUserData(int32_t format, int32_t subMode, int32_t count) {
  static uint32_t words[kBitWriterBufferWords];
  CollectingSink sink;
  BitWriter writer;
  writer.Attach(words);
  writer.Reset(&sink);
  EncoderParams params;
  params.format = format;
  params.subMode = subMode;
  EncodeFrame frame;
  frame.captionCount = count;
  // Unlike Build, nothing limits the count here, so callers must stay within the four entries of
  // kPairs.
  for (int32_t i = 0; i < count; ++i) {
    frame.captions[i][0] = kPairs[i].bytes[0];
    frame.captions[i][1] = kPairs[i].bytes[1];
  }
  WritePictureUserData(&writer, params, frame);
  // Must come before the bytes are read, as they reach the sink only through Deliver.
  writer.Flush(true);
  return sink.bytes;
}

}  // namespace

TEST(CaptionUserData, Ga94FormForMpeg2AndDvd) {
  // The tenth byte is 0xC0 plus the count, and each pair follows a 0xFC. The length is 12 + 3 *
  // count: 18 bytes for two pairs, 15 for one.
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xB2, 0x47, 0x41, 0x39, 0x34, 0x03, 0xC2,
                                         0xFF, 0xFC, 0xA0, 0xA1, 0xFC, 0xB0, 0xB1, 0xFF};
  EXPECT_EQ(Build(kFormatMpeg2, kSubModeDvd, 2), expected);
  EXPECT_EQ(Build(kFormatMpeg2, kSubModeNone, 2), expected);
  const std::vector<uint8_t> one = {0x00, 0x00, 0x01, 0xB2, 0x47, 0x41, 0x39, 0x34,
                                    0x03, 0xC1, 0xFF, 0xFC, 0xA0, 0xA1, 0xFF};
  EXPECT_EQ(Build(kFormatMpeg2, kSubModeNone, 1), one);
}

TEST(CaptionUserData, ShortFormForMpeg1VideoCdSvcdAndTheVariant) {
  // The byte after 0x11 is 2 + 2 * count, so 6 for two pairs and 4 for one; no closing byte
  // follows.
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xB2, 0x11, 0x06, 0xA0, 0xA1, 0xB0, 0xB1};
  EXPECT_EQ(Build(kFormatMpeg2, kSubModeSvcd, 2), expected);
  EXPECT_EQ(Build(kFormatMpeg2, kSubModeVideoCd, 2), expected);
  EXPECT_EQ(Build(kFormatMpeg1, kSubModeVideoCd, 2), expected);
  EXPECT_EQ(Build(kFormatMpeg1, kSubModeNone, 2), expected);
  EXPECT_EQ(Build(kFormatMpeg2Variant, kSubModeNone, 2), expected);
  const std::vector<uint8_t> one = {0x00, 0x00, 0x01, 0xB2, 0x11, 0x04, 0xA0, 0xA1};
  EXPECT_EQ(Build(kFormatMpeg1, kSubModeVideoCd, 1), one);
}

TEST(CaptionUserData, NoPairsNoBlockAndAtMostFourPairs) {
  EXPECT_TRUE(Build(kFormatMpeg2, kSubModeDvd, 0).empty());
  EXPECT_TRUE(Build(kFormatMpeg1, kSubModeNone, -1).empty());
  // Nine is cut to four: 12 + 3 * 4 = 24 bytes. Pairs start at index 11, so index 21 is the first
  // data byte of the fourth.
  const std::vector<uint8_t> four = Build(kFormatMpeg2, kSubModeNone, 9);
  ASSERT_EQ(four.size(), static_cast<size_t>(kCaptionUserDataMaxBytes));
  EXPECT_EQ(four[9], 0xC4);
  EXPECT_EQ(four[21], 0x80);
  EXPECT_EQ(four.back(), 0xFF);
  EXPECT_EQ(Build(kFormatMpeg1, kSubModeNone, 5)[5], 10);
}

TEST(CaptionUserData, SameBytesAsTheEnginesPictureHeaderWriter) {
  struct Row {
    int32_t format, subMode;
  };
  const Row rows[] = {{kFormatMpeg1, kSubModeNone}, {kFormatMpeg1, kSubModeVideoCd}, {kFormatMpeg2, kSubModeNone},
                      {kFormatMpeg2, kSubModeSvcd}, {kFormatMpeg2, kSubModeDvd},     {kFormatMpeg2Variant, 0}};
  for (const Row& r : rows)
    for (int32_t count = 0; count <= 4; ++count)
      EXPECT_EQ(Build(r.format, r.subMode, count), CoreUserData(r.format, r.subMode, count))
          << "format " << r.format << " sub-mode " << r.subMode << " pairs " << count;
}
