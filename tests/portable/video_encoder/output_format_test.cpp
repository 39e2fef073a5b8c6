/*
 * Checks the format description that BuildOutputVideoFormat fills in from encoder parameters and a
 * position number. The tests start from Params, adjust the fields they are about, and compare
 * header kind, byte sizes, frame time, level and aspect for the MPEG, H.264 and VC-1 formats. For
 * VC-1 the private bytes are first produced by GetCodecPrivateData and then handed to the builder,
 * which must carry them in the result.
 */
#include "filters/video_encoder/portable/output_format.h"

#include <gtest/gtest.h>

#include "encoder/core/codec_private_data.h"
#include "filters/video_encoder/portable/input_format.h"

namespace {

// The aspect fields keep their EncoderParams defaults, so a test about a given ratio has to set
// them itself. The sequence starts out progressive; the VC-1 test overrides that to reach its
// second profile.
EncoderParams Params(int32_t format, int32_t w, int32_t h, int32_t index, int32_t rate) {
  EncoderParams p;
  p.format = format;
  p.width = w;
  p.height = h;
  p.frameRateIndex = index;
  p.bitRate = rate;
  p.anchorDistance = 3;
  p.progressiveSequence = 1;
  return p;
}

}  // namespace

TEST(OutputFormat, MpegFormatsUseMpeg2VideoInfo) {
  EncoderParams p = Params(kFormatMpeg2, 720, 576, 6, 8000000);
  p.aspectX = 16;
  p.aspectY = 9;
  OutputVideoFormat f;
  ASSERT_TRUE(BuildOutputVideoFormat(p, 0, nullptr, 0, &f));
  EXPECT_EQ(f.subtype, OutputSubtype::kPrivateStream);
  EXPECT_EQ(f.kind, OutputFormatKind::kMpeg2VideoInfo);
  EXPECT_EQ(f.formatBytes, 136u);
  EXPECT_EQ(f.rectRight, 720);
  EXPECT_EQ(f.rectBottom, 576);
  EXPECT_EQ(f.bitRate, 8000000u);
  // Frame time is in units of 100 ns: 10,000,000 / 25 fps = 400,000.
  EXPECT_EQ(f.avgTimePerFrame, 400000);
  EXPECT_EQ(f.pictAspectX, 16u);
  EXPECT_EQ(f.pictAspectY, 9u);
  EXPECT_EQ(f.biSize, 40u);
  EXPECT_EQ(f.biWidth, 720);
  EXPECT_EQ(f.biHeight, 576);
  EXPECT_EQ(f.biPlanes, 1);
  EXPECT_EQ(f.biBitCount, 12);
  EXPECT_EQ(f.biCompression, 0u);
  // Twelve bits per pixel make 1.5 bytes: 720 * 576 * 3 / 2 = 622,080.
  EXPECT_EQ(f.biSizeImage, 720u * 576u * 3u / 2u);
  EXPECT_EQ(f.profile, 2u);
  EXPECT_EQ(f.level, 2u);
  EXPECT_EQ(f.codecPrivateBytes, 0);
  EXPECT_EQ(f.sampleSize, 1u);
  ASSERT_TRUE(BuildOutputVideoFormat(p, 1, nullptr, 0, &f));
  EXPECT_EQ(f.subtype, OutputSubtype::kMpeg2Video);
  // Only positions 0 and 1 exist, so the neighbours on both sides must be refused.
  EXPECT_FALSE(BuildOutputVideoFormat(p, 2, nullptr, 0, &f));
  EXPECT_FALSE(BuildOutputVideoFormat(p, -1, nullptr, 0, &f));

  // High level above 15 Mbit/s; without a ratio the picture's own shape; 29.97 fps.
  p = Params(kFormatMpeg4, 352, 240, 7, 15000001);
  ASSERT_TRUE(BuildOutputVideoFormat(p, 0, nullptr, 0, &f));
  EXPECT_EQ(f.level, 4u);
  EXPECT_EQ(f.pictAspectX, 352u);
  EXPECT_EQ(f.pictAspectY, 240u);
  // 10,000,000 * 1001 / 30000 = 333,666.67, which has to round up here rather than truncate.
  EXPECT_EQ(f.avgTimePerFrame, 333667);
  // Exactly 15,000,000 still gets the lower level; the rate above was one bit per second over the
  // limit.
  p.bitRate = 15000000;
  p.format = kFormatMpeg1;
  ASSERT_TRUE(BuildOutputVideoFormat(p, 0, nullptr, 0, &f));
  EXPECT_EQ(f.level, 2u);
}

TEST(OutputFormat, H264HasNoTrailingBytes) {
  EncoderParams p = Params(kFormatH264, 720, 576, 6, 4000000);
  p.aspectX = 4;
  p.aspectY = 3;
  const uint8_t junk[4] = {1, 2, 3, 4};
  OutputVideoFormat f;
  // The junk bytes are passed in on purpose: the private byte count must stay 0 and formatBytes
  // must not grow by 4.
  ASSERT_TRUE(BuildOutputVideoFormat(p, 0, junk, 4, &f));
  EXPECT_EQ(f.subtype, OutputSubtype::kH264);
  EXPECT_EQ(f.kind, OutputFormatKind::kVideoInfo2);
  EXPECT_EQ(f.formatBytes, 112u);
  EXPECT_EQ(f.biSize, 40u);
  EXPECT_EQ(f.codecPrivateBytes, 0);
  EXPECT_EQ(f.biCompression, MakeFourcc('H', '2', '6', '4'));
  EXPECT_EQ(f.biBitCount, 24);
  EXPECT_EQ(f.biSizeImage, 0u);
  // The two densities express the pixel shape, each rounded to a sixteenth: 2168 >> 4 = 135 and
  // 2312 >> 4 = 144. Their ratio 135:144 is 15:16, the density ratio of 720x576 pixels shown at
  // 4:3.
  EXPECT_EQ(f.biXPelsPerMeter, (3 * 720 + 8) >> 4);
  EXPECT_EQ(f.biYPelsPerMeter, (576 * 4 + 8) >> 4);
  EXPECT_EQ(f.pictAspectX, 4u);
  ASSERT_TRUE(BuildOutputVideoFormat(p, 1, nullptr, 0, &f));
  EXPECT_EQ(f.kind, OutputFormatKind::kVideoInfo);
  EXPECT_EQ(f.formatBytes, 88u);
  EXPECT_EQ(f.pictAspectX, 0u);  // VIDEOINFOHEADER has no picture aspect
  // Without a ratio both densities fall back to the same value, which means square pixels.
  p.aspectX = 0;
  ASSERT_TRUE(BuildOutputVideoFormat(p, 1, nullptr, 0, &f));
  EXPECT_EQ(f.biXPelsPerMeter, 1000);
  EXPECT_EQ(f.biYPelsPerMeter, 1000);
}

TEST(OutputFormat, Vc1CarriesItsCodecPrivateData) {
  // Main profile: the 4-byte STRUCT_C from the core; Advanced (interlaced): 19 bytes.
  struct Row {
    bool progressive;
    int32_t bytes;
    uint32_t compression;
  };
  const Row rows[] = {{true, 4, MakeFourcc('W', 'M', 'V', '3')}, {false, 19, MakeFourcc('W', 'M', 'V', 'A')}};
  for (const Row& r : rows) {
    EncoderParams p = Params(kFormatVc1, 720, 480, 7, 4000000);
    p.progressiveSequence = r.progressive ? 1 : 0;
    uint8_t data[kCodecPrivateBufferBytes];
    const int32_t n = GetCodecPrivateData(&p, data);
    // Stops the test on a wrong length, since n sizes all the checks below.
    ASSERT_EQ(n, r.bytes);
    for (int32_t position = 0; position < 2; ++position) {
      OutputVideoFormat f;
      ASSERT_TRUE(BuildOutputVideoFormat(p, position, data, n, &f));
      EXPECT_EQ(f.subtype, OutputSubtype::kWmv3);
      EXPECT_EQ(f.biCompression, r.compression);
      // The private bytes count in both sizes: with 19 bytes biSize is 59 and formatBytes is 131
      // at position 0 or 107 at position 1.
      EXPECT_EQ(f.biSize, 40u + n);
      EXPECT_EQ(f.formatBytes, static_cast<uint32_t>((position == 0 ? 112 : 88) + n));
      // Must be an ASSERT, because n bounds the byte comparison that follows.
      ASSERT_EQ(f.codecPrivateBytes, n);
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(f.codecPrivate[i], data[i]);
    }
  }
}
