// VC-1 streams of the engine decoded by ffmpeg: every picture decodes without error, the count
// equals the input's, and each decoded picture equals the engine's reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/core/codec_private_data.h"
#include "tests/portable/encoder_coders/vc1_stream_files.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

struct Vc1Case {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  int32_t rateMode;  // 0 CBR, -q fixed quantiser
  int32_t frames;
  int32_t width = 352;
  int32_t height = 288;
  int32_t bitRate = 1000000;
  int32_t expectedProfile = 0;  // 0 Simple, 16 Main
  int32_t frameRateIndex = 3;   // 15 Hz: CIF fits the Simple profile's Medium level
  bool extreme = false;         // swapping pixel checkerboards: the largest residuals
  int32_t bVector = 0;          // B pictures: forward, backward and bidirectional macroblocks by turns
};

// Long B-picture vectors: every inter macroblock forward (v, v / 2) in one B picture, backward
// (-v, -v / 2) in the next, so that the predictors of the edge macroblocks are pulled back.
void SetBVectors(EncodeFrame* f, int32_t v, int32_t count) {
  if (f->pictureType != 3) return;
  const bool backward = (f->frameNumber & 1) != 0;
  for (int32_t i = 0; i < count; ++i) {
    MacroblockRecord& r = f->macroblocks[i];
    if (r.flags & kMbIntra) continue;
    r.flags = backward ? kMbBackward : kMbForward;
    r.forwardVector = PackVector(v, v / 2);
    r.backwardVector = PackVector(-v, -v / 2);
  }
}

// P pictures whose inter macroblocks take vectors of every size class: neighbouring vectors
// differ by up to 2 * 255 quarter samples, so that the differentials reach every class of
// the interlaced MV table and its escape.
void SetSpreadPVectors(EncodeFrame* f, int32_t count) {
  if (f->pictureType != 2) return;
  static constexpr int32_t kSizes[] = {0, 1, 2, 3, 5, 9, 17, 33, 65, 129, 255, 300};
  for (int32_t i = 0; i < count; ++i) {
    MacroblockRecord& r = f->macroblocks[i];
    if (r.flags & kMbIntra) continue;
    const int32_t k = (i * 7 + f->frameNumber) % 12, j = (i * 5 + 3) % 12;
    const int32_t vx = (i & 1 ? -1 : 1) * kSizes[k], vy = (i & 2 ? -1 : 1) * kSizes[j] / 2;
    r.flags = kMbForward | (r.flags & kMbFieldDct);
    r.forwardVector = PackVector(vx, vy);
  }
}

// Interlaced B pictures with every macroblock mode. P pictures take vectors of a few sizes,
// pointing into the same and into the opposite field; in B pictures the inter macroblocks take
// by turns the direct vectors of their co-located macroblock, two vectors of their own, a
// forward and a backward vector, drawn from a small set so that neighbours often agree (zero
// differentials, skipped macroblocks of each mode).
void SetInterlacedBModes(EncodeFrame* f, int32_t count, int32_t anchorDistance) {
  static constexpr int32_t kX[] = {0, 4, -6, 13, 0, -20, 8};
  static constexpr int32_t kY[] = {0, 4, -4, 6, 12, 0, -8, 3};
  if (f->pictureType == 2) {
    for (int32_t i = 0; i < count; ++i) {
      MacroblockRecord& r = f->macroblocks[i];
      if (r.flags & kMbIntra) continue;
      r.flags = kMbForward | (r.flags & kMbFieldDct);
      r.forwardVector = PackVector(kX[(i / 2) % 7], kY[(i / 3) % 8]);
    }
    return;
  }
  if (f->pictureType != 3) return;
  int32_t length = 0, scale = 0;
  Vc1PictureCoder::BFractionCode(f->frameNumber - f->forwardRef->frameNumber, anchorDistance, &length, &scale);
  for (int32_t i = 0; i < count; ++i) {
    MacroblockRecord& r = f->macroblocks[i];
    if (r.flags & kMbIntra) continue;
    const int32_t v = PackVector(kX[(i / 3) % 7], kY[(i / 2) % 8]);
    const int32_t w = PackVector(-kX[(i / 4) % 7], kY[(i / 5) % 8]);
    r.flags &= kMbFieldDct;
    switch ((i / 2) % 4) {
      case 0: {
        const MacroblockRecord& col = f->backwardRef->macroblocks[i];
        const int32_t c = (col.flags & kMbIntra) ? 0 : col.forwardVector;
        auto scaled = [&](bool backward) {
          return PackVector(Vc1PictureCoder::ScaleDirectComponent(VectorX(c), scale, backward, true),
                            Vc1PictureCoder::ScaleDirectComponent(VectorY(c), scale, backward, true));
        };
        r.flags |= kMbForward | kMbBackward;
        r.forwardVector = scaled(false);
        r.backwardVector = scaled(true);
        break;
      }
      case 1:
        r.flags |= kMbForward | kMbBackward;
        r.forwardVector = v;
        r.backwardVector = w;
        break;
      case 2:
        r.flags |= kMbForward;
        r.forwardVector = v;
        break;
      default:
        r.flags |= kMbBackward;
        r.backwardVector = w;
        break;
    }
  }
}

// Pixel checkerboards of black and white that swap every picture: every inter block of a P
// picture carries a residual of +-255 at the highest frequencies.
std::vector<YuvPicture> MakeExtremePictures(int32_t width, int32_t height, int32_t frames) {
  std::vector<YuvPicture> out(static_cast<size_t>(frames));
  for (int32_t n = 0; n < frames; ++n) {
    YuvPicture& p = out[static_cast<size_t>(n)];
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.assign(static_cast<size_t>(width / 2) * (height / 2), 0);
    p.v.assign(static_cast<size_t>(width / 2) * (height / 2), 0);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) p.y[static_cast<size_t>(y) * width + x] = ((x ^ y ^ n) & 1) ? 255 : 0;
    for (int32_t y = 0; y < height / 2; ++y)
      for (int32_t x = 0; x < width / 2; ++x) {
        const uint8_t v = ((x ^ y ^ n) & 1) ? 255 : 0;
        p.u[static_cast<size_t>(y) * (width / 2) + x] = v;
        p.v[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>(255 - v);
      }
  }
  return out;
}

class Vc1Stream : public ::testing::TestWithParam<Vc1Case> {};

// The first sample where two planes differ, as "plane x,y a/b".
std::string FirstDifference(const YuvPicture& a, const YuvPicture& b, int32_t width) {
  const std::vector<uint8_t>* pa[3] = {&a.y, &a.u, &a.v};
  const std::vector<uint8_t>* pb[3] = {&b.y, &b.u, &b.v};
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t w = p ? width / 2 : width;
    for (size_t i = 0; i < pa[p]->size() && i < pb[p]->size(); ++i) {
      if ((*pa[p])[i] != (*pb[p])[i]) {
        return "plane " + std::to_string(p) + " at " + std::to_string(i % w) + "," + std::to_string(i / w) + ": " +
               std::to_string((*pa[p])[i]) + " against " + std::to_string((*pb[p])[i]);
      }
    }
  }
  return "none";
}

TEST_P(Vc1Stream, FfmpegDecodesEveryPictureToTheReconstruction) {
  const Vc1Case& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source =
      c.extreme ? MakeExtremePictures(c.width, c.height, c.frames)
                : MakeTestPictures("testsrc2", c.width, c.height, c.frames, c.frameRateIndex == 3 ? 15 : 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatVc1;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = c.frameRateIndex;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.rateMode = c.rateMode;
  if (c.bVector) config.adjustRecords = [&c](EncodeFrame* f, int32_t, int32_t n) { SetBVectors(f, c.bVector, n); };
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  ASSERT_FALSE(driver.stream().empty());
  EXPECT_EQ(driver.params().derived.profileLevel & ~15, c.expectedProfile);
  uint8_t structC[kCodecPrivateDataMaxBytes] = {};
  ASSERT_EQ(GetCodecPrivateData(&driver.params(), structC), 4);
  const std::string path = TempPath(std::string(c.name) + ".rcv");
  WriteFile(path, MakeRcvFile(structC, c.width, c.height, c.frameRateIndex == 3 ? 15 : 25, driver.stream(), driver.sink().pictures));
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeRcvFile(path, c.width, c.height, &errors);
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(recon.size(), source.size());
  int32_t identical = 0;
  double worst = 1000;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const bool same = decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v;
    identical += same;
    worst = std::min(worst, Psnr(decoded[i].y, recon[i].y));
    EXPECT_TRUE(same) << "picture " << i << ": " << Psnr(decoded[i].y, recon[i].y) << " dB, first difference "
                      << FirstDifference(decoded[i], recon[i], c.width);
  }
  int32_t acPredicted = 0, intraMacroblocks = 0;
  for (const DriverPictureRecord& p : driver.codingOrder()) {
    acPredicted += p.acPredicted;
    intraMacroblocks += p.intraMacroblocks;
  }
  const PairedPsnr quality = MeasurePairedPsnr(decoded, source);
  std::printf("%s: %zu bytes, LOOPFILTER %d, %d of %zu pictures identical (worst luma %.2f dB), %.2f dB luma against the source, "
              "%d of %d intra macroblocks AC-predicted\n",
              c.name, driver.stream().size(), driver.params().derived.loopFilter, identical, decoded.size(), worst,
              quality.luma, acPredicted, intraMacroblocks);
  // AC prediction pays in the test pattern's intra macroblocks (not in the checkerboards).
  if (!c.extreme) {
    EXPECT_GT(acPredicted, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Vc1Stream,
                         ::testing::Values(
                             // rateMode -s: quantiser scale s on the doubled scale, PQUANT s / 2.
                             Vc1Case{"vc1_simple_i_pquant_1", 1, 1, -2, 2, 352, 288, 300000},
                             Vc1Case{"vc1_simple_i_pquant_2", 1, 1, -4, 2, 352, 288, 300000},
                             Vc1Case{"vc1_simple_i_pquant_8", 1, 1, -16, 2, 352, 288, 300000},
                             Vc1Case{"vc1_simple_i_pquant_9", 1, 1, -18, 2, 352, 288, 300000},
                             Vc1Case{"vc1_simple_i_pquant_31", 1, 1, -62, 2, 352, 288, 300000},
                             Vc1Case{"vc1_simple_ip_pquant_1", 1, 12, -2, 4, 352, 288, 300000},
                             Vc1Case{"vc1_simple_ip_pquant_3", 1, 12, -6, 6, 352, 288, 300000},
                             Vc1Case{"vc1_simple_ip_pquant_9", 1, 12, -18, 6, 352, 288, 300000},
                             Vc1Case{"vc1_simple_ip_pquant_20", 1, 12, -40, 6, 352, 288, 300000},
                             Vc1Case{"vc1_simple_ip", 1, 12, 0, 12, 352, 288, 300000},
                             Vc1Case{"vc1_main_i_pquant_8", 1, 1, -16, 2, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_i_pquant_9", 1, 1, -18, 2, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ip_pquant_5", 1, 12, -10, 6, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ip_pquant_14", 1, 12, -28, 6, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ip", 1, 12, 0, 12, 720, 576, 3000000, 16, 6},
                             // B pictures (the driver's zero vectors: direct macroblocks and
                             // intra ones), B fractions 1/2 and 1/3, 2/3, rounding 0 and 1.
                             Vc1Case{"vc1_main_ipb_m2_pquant_5", 2, 12, -10, 7, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ipb_m3_pquant_9", 3, 12, -18, 10, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ipb_m3", 3, 6, 0, 13, 720, 576, 3000000, 16, 6},
                             Vc1Case{"vc1_main_ipb_long_vectors", 3, 12, -10, 5, 720, 576, 3000000, 16, 6, false, 40},
                             // B fraction 1/2: BMVTYPE 10 forward and 0 backward.
                             Vc1Case{"vc1_main_ipb_m2_long_vectors", 2, 12, -10, 5, 720, 576, 3000000, 16, 6, false, 40},
                             // Escape-mode-3 levels at their fixed sizes (10 bits at PQUANT 1, 8 at
                             // 4, 7 at 8): the largest inter residuals.
                             Vc1Case{"vc1_simple_extreme_pquant_1", 1, 12, -2, 3, 352, 288, 300000, 0, 3, true},
                             Vc1Case{"vc1_simple_extreme_pquant_4", 1, 12, -8, 3, 352, 288, 300000, 0, 3, true},
                             Vc1Case{"vc1_simple_extreme_pquant_8", 1, 12, -16, 3, 352, 288, 300000, 0, 3, true},
                             // At the plain kernel level its fourth P picture ends on a byte boundary.
                             Vc1Case{"vc1_simple_ip_pquant_8", 1, 12, -16, 6, 352, 288, 300000}),
                         [](const ::testing::TestParamInfo<Vc1Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct Vc1AdvancedCase {
  const char* name;
  bool startCodes;  // sub-mode 5: the stream carries its own headers and start codes
  int32_t gopLength;
  int32_t rateMode;
  int32_t frames;
  int32_t width;
  int32_t height;
  int32_t bitRate;
  int32_t anchorDistance = 1;
  int32_t bVector = 0;
  // Interlaced-frame pictures with field transform in every other macroblock.
  bool interlaced = false;
  bool spreadVectors = false;  // SetSpreadPVectors
  bool bModes = false;         // SetInterlacedBModes
};

// The modes of the B pictures' macroblocks as the coder left them.
struct BModeCounts {
  int32_t direct = 0, interpolated = 0, forward = 0, backward = 0, skipped = 0, fieldTransform = 0;
};

BModeCounts CountBModes(const std::vector<DriverPictureRecord>& order) {
  BModeCounts n;
  for (const DriverPictureRecord& p : order) {
    if (p.type != 3) continue;
    for (const MacroblockRecord& r : p.records) {
      if (r.flags & kMbIntra) continue;
      const bool f = (r.flags & kMbForward) != 0, b = (r.flags & kMbBackward) != 0;
      n.direct += (r.flags & 0x200) != 0;
      n.interpolated += f && b && !(r.flags & 0x200);
      n.forward += f && !b;
      n.backward += b && !f;
      n.skipped += (r.flags & 0x100) != 0;
      n.fieldTransform += (r.flags & kMbFieldDct) != 0;
    }
  }
  return n;
}

class Vc1AdvancedStream : public ::testing::TestWithParam<Vc1AdvancedCase> {};

int32_t CountStartCodes(const std::vector<uint8_t>& s, uint8_t code) {
  int32_t n = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i) n += s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code;
  return n;
}

TEST_P(Vc1AdvancedStream, FfmpegDecodesTheElementaryStreamToTheReconstruction) {
  const Vc1AdvancedCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", c.width, c.height, c.frames, 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatVc1;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.rateMode = c.rateMode;
  config.subMode = c.startCodes ? kSubModeVc1StartCodes : 0;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  config.fieldDct = c.interlaced;
  if (c.bVector) config.adjustRecords = [&c](EncodeFrame* f, int32_t, int32_t n) { SetBVectors(f, c.bVector, n); };
  if (c.spreadVectors) config.adjustRecords = [](EncodeFrame* f, int32_t, int32_t n) { SetSpreadPVectors(f, n); };
  if (c.bModes) {
    config.adjustRecords = [&c](EncodeFrame* f, int32_t, int32_t n) { SetInterlacedBModes(f, n, c.anchorDistance); };
  }
  config.keepRecords = c.interlaced && c.anchorDistance > 1;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  EXPECT_EQ(driver.params().derived.profileLevel & ~7, 48);
  if (c.interlaced && !c.startCodes) {
    // Every picture is an interlaced frame: FCM 10 opens its data.
    for (const RecordingSink::Picture& p : driver.sink().pictures) {
      EXPECT_EQ(driver.stream()[p.firstByte] >> 6, 2) << "picture at byte " << p.firstByte;
    }
  }
  if (config.keepRecords) {
    const BModeCounts n = CountBModes(driver.codingOrder());
    std::printf("%s: B macroblocks %d direct, %d interpolated, %d forward, %d backward, %d skipped, %d field-transform\n",
                c.name, n.direct, n.interpolated, n.forward, n.backward, n.skipped, n.fieldTransform);
    EXPECT_GT(n.direct, 0);
    EXPECT_GT(n.fieldTransform, 0);
    if (c.bModes) {
      EXPECT_GT(n.interpolated, 0);
      EXPECT_GT(n.forward, 0);
      EXPECT_GT(n.backward, 0);
      EXPECT_GT(n.skipped, 0);
    }
  }
  const std::vector<uint8_t>& stream = driver.stream();
  std::vector<uint8_t> es;
  if (c.startCodes) {
    es = stream;
    // A sequence header opens every GOP, and an entry point too with M = 1 (with B pictures
    // the open GOPs after the first have none); a frame start code before each picture.
    const int32_t gops = (c.frames + c.gopLength - 1) / c.gopLength;
    EXPECT_EQ(CountStartCodes(stream, 0x0F), gops);
    EXPECT_EQ(CountStartCodes(stream, 0x0E), c.anchorDistance > 1 ? 1 : gops) << "entry points";
    EXPECT_EQ(CountStartCodes(stream, 0x0D), c.frames);
  } else {
    // The default mode has no start code at all; the codec private data's sequence header and
    // entry point go first, a frame start code before each picture.
    EXPECT_EQ(CountStartCodes(stream, 0x0F) + CountStartCodes(stream, 0x0E) + CountStartCodes(stream, 0x0D), 0);
    uint8_t data[kCodecPrivateDataMaxBytes] = {};
    const int32_t n = GetCodecPrivateData(&driver.params(), data);
    ASSERT_EQ(n, kCodecPrivateDataMaxBytes);
    // Without the codec private data's leading zero byte, which ffmpeg's raw VC-1 reader takes
    // for the start of a picture and then fails every picture of the stream.
    ASSERT_EQ(data[0], 0);
    es.assign(data + 1, data + n);
    for (const RecordingSink::Picture& p : driver.sink().pictures) {
      es.insert(es.end(), {0, 0, 1, 0x0D});
      es.insert(es.end(), stream.begin() + p.firstByte, stream.begin() + p.firstByte + p.bytes);
    }
  }
  // Emulation prevention: 00 00 is never followed by 00, 01 or 02 but in the start codes.
  int32_t escapes = 0, unescaped = 0;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0) continue;
    escapes += stream[i + 2] == 3;
    const bool startCode = stream[i + 2] == 1 && stream[i + 3] >= 0x0D && stream[i + 3] <= 0x0F;
    const bool leadingZero = stream[i + 2] == 0 && stream[i + 3] == 1;  // before a start code
    unescaped += stream[i + 2] <= 2 && !startCode && !leadingZero;
  }
  EXPECT_EQ(unescaped, 0);
  const std::string path = TempPath(std::string(c.name) + ".vc1");
  WriteFile(path, es);
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, c.width, c.height, &errors, "-threads 1 -f vc1");
  std::string probe;
  RunCommand("ffprobe -v error -select_streams v -show_entries stream=profile,level,width,height -of csv=p=0 " + path +
                 " > " + path + ".txt",
             &probe);
  const std::vector<uint8_t> probed = ReadFile(path + ".txt");
  if (!std::getenv("VYX_KEEP")) {
    std::remove(path.c_str());
    std::remove((path + ".txt").c_str());
  }
  EXPECT_EQ(std::string(probed.begin(), probed.end()),
            "Advanced," + std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                std::to_string(driver.params().derived.profileLevel & 7) + "\n");
  EXPECT_EQ(errors, "");
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(recon.size(), source.size());
  int32_t identical = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const bool same = decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v;
    identical += same;
    EXPECT_TRUE(same) << "picture " << i << ": " << Psnr(decoded[i].y, recon[i].y) << " dB, first difference "
                      << FirstDifference(decoded[i], recon[i], c.width);
  }
  int32_t acPredicted = 0;
  for (const DriverPictureRecord& p : driver.codingOrder()) acPredicted += p.acPredicted;
  std::printf("%s: %zu bytes, %d emulation-prevention bytes, %d of %zu pictures identical, %.2f dB luma against the source, "
              "%d macroblocks AC-predicted\n",
              c.name, stream.size(), escapes, identical, decoded.size(), MeasurePairedPsnr(decoded, source).luma, acPredicted);
  EXPECT_GT(acPredicted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Vc1AdvancedStream,
    ::testing::Values(Vc1AdvancedCase{"vc1_advanced_start_codes_ip", true, 6, -12, 8, 352, 288, 2000000},
                      Vc1AdvancedCase{"vc1_advanced_start_codes_ip_cbr", true, 12, 0, 8, 720, 576, 6000000},
                      // Above Main's 20 Mbit/s: the Advanced profile in the default mode.
                      Vc1AdvancedCase{"vc1_advanced_ip_pquant_9", false, 12, -18, 6, 720, 576, 24000000},
                      Vc1AdvancedCase{"vc1_advanced_ip_pquant_2", false, 12, -4, 4, 720, 576, 24000000},
                      // B pictures with quarter-sample vectors.
                      Vc1AdvancedCase{"vc1_advanced_start_codes_ipb", true, 6, -12, 10, 352, 288, 2000000, 3},
                      Vc1AdvancedCase{"vc1_advanced_ipb_pquant_9", false, 12, -18, 8, 720, 576, 24000000, 2},
                      Vc1AdvancedCase{"vc1_advanced_ipb_long_vectors", false, 12, -12, 5, 720, 576, 24000000, 3, 40},
                      // Interlaced-frame pictures: without and with overlap smoothing, with the
                      // special DC forms of PQUANT 1 and 2, at the rate control's quantisers.
                      Vc1AdvancedCase{"vc1_interlaced_i_pquant_8", false, 1, -16, 2, 720, 576, 24000000, 1, 0, true},
                      Vc1AdvancedCase{"vc1_interlaced_i_pquant_9", false, 1, -18, 2, 720, 576, 24000000, 1, 0, true},
                      Vc1AdvancedCase{"vc1_interlaced_ip_pquant_2", false, 12, -4, 4, 720, 576, 24000000, 1, 0, true},
                      Vc1AdvancedCase{"vc1_interlaced_ip_pquant_9", false, 12, -18, 4, 720, 576, 24000000, 1, 0, true},
                      Vc1AdvancedCase{"vc1_interlaced_start_codes_ip_cbr", true, 12, 0, 5, 720, 576, 6000000, 1, 0, true},
                      // Interlaced-frame B pictures: zero vectors (direct macroblocks), then every
                      // macroblock mode with vectors into both fields.
                      Vc1AdvancedCase{"vc1_interlaced_ipb_m3", false, 12, -12, 7, 720, 576, 24000000, 3, 0, true},
                      Vc1AdvancedCase{"vc1_interlaced_ipb_m3_modes", false, 12, -12, 7, 720, 576, 24000000, 3, 0, true,
                                      false, true},
                      Vc1AdvancedCase{"vc1_interlaced_ipb_m2_modes_pquant_9", false, 12, -18, 5, 720, 576, 24000000, 2, 0,
                                      true, false, true},
                      Vc1AdvancedCase{"vc1_interlaced_p_spread_vectors", false, 12, -12, 4, 720, 576, 24000000, 1, 0, true, true},
                      // Quarter-sample vectors reaching 16 lines above and below the picture.
                      Vc1AdvancedCase{"vc1_advanced_p_spread_vectors", false, 12, -12, 4, 720, 576, 24000000, 1, 0, false, true}),
    [](const ::testing::TestParamInfo<Vc1AdvancedCase>& info) { return std::string(info.param.name); });

}  // namespace
