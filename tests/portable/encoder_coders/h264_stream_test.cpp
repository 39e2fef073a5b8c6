// H.264 streams of the engine decoded by ffmpeg: every picture decodes without error and equals
// the engine's reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/encoder_coders/h264_intra_slice_reader.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// "x,y" of the first sample that differs, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      return std::to_string(i % width) + "," + std::to_string(i / width) + " (" + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]) + ")";
    }
  }
  return "none";
}

struct H264Case {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  int32_t rateMode;
  int32_t frames;
  int32_t width = 352;
  int32_t height = 288;
  int32_t progressive = 1;
  const char* source = "testsrc2";
};

class H264Stream : public ::testing::TestWithParam<H264Case> {};

// A vector kept inside the reference's padding (32 columns, 16 lines: 8 of each field) with the
// six-tap filter's reach, as the motion estimator keeps them.
int32_t KeepInsidePadding(int32_t v, int32_t mx, int32_t my, int32_t mbWidth, int32_t count, bool field) {
  const int32_t vx = std::clamp(VectorX(v), 4 * (-30 - 16 * mx), 4 * (16 * (mbWidth - mx) + 12 - 19));
  int32_t vy = VectorY(v);
  if (field) {
    const int32_t fieldRows = 8 * (count / mbWidth);
    const int32_t row = 16 * (my >> 1);
    vy = 2 * std::clamp(vy / 2, 4 * (-6 - row), 4 * (fieldRows + 8 - 19 - row));
  } else {
    vy = std::clamp(vy, 4 * (-14 - 16 * my), 4 * (16 * (count / mbWidth) + 16 - 19 - 16 * my));
  }
  return PackVector(vx, vy);
}

struct FieldBCounts {
  int32_t directOverField = 0, directOverFrame = 0, frameDirectOverField = 0;
  int32_t directOpposite = 0;  // direct field macroblocks whose neighbours chose the opposite field
  int32_t list0 = 0, list1 = 0, both = 0, opposite = 0;
};

// Counts the inter macroblocks of a coded B picture of an MBAFF stream by kind, against the
// pairs of its list 1 reference (records after coding: 0x200 direct, 0x20 field).
void CountFieldB(const std::vector<MacroblockRecord>& records, const MacroblockRecord* anchor, int32_t mbWidth,
                 FieldBCounts* n) {
  for (size_t i = 0; i < records.size(); ++i) {
    const MacroblockRecord& r = records[i];
    if (r.flags & kMbIntra) continue;
    const size_t top = (i / mbWidth) / 2 * 2 * mbWidth + i % mbWidth;
    const bool colField = anchor && (anchor[top].flags & 0x20);
    const bool field = (r.flags & 0x20) != 0;
    if (r.flags & 0x200) {
      if (field) ++(colField ? n->directOverField : n->directOverFrame);
      n->directOpposite += field && (r.flags & (0x1000 | 0x4000)) != 0;
      if (!field && colField) ++n->frameDirectOverField;
      continue;
    }
    if (!field) continue;
    const int32_t lists = r.flags & (kMbForward | kMbBackward);
    ++(lists == kMbForward ? n->list0 : lists == kMbBackward ? n->list1 : n->both);
    n->opposite += (r.flags & (0x1000 | 0x4000)) != 0;
  }
}

TEST_P(H264Stream, FfmpegDecodesEveryPictureToTheReconstruction) {
  const H264Case& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<YuvPicture> source;
  if (std::string(c.source) == "cut") {
    // Smooth pictures, then grain over the upper third from picture 3 on, at a low rate: intra
    // macroblocks in P pictures and quantiser steps inside the picture.
    source = MakeSmoothPictures(c.width, c.height, c.frames);
    uint32_t seed = 12345;
    for (size_t i = 3; i < source.size(); ++i) {
      for (size_t k = 0; k < source[i].y.size() / 3; ++k)
        source[i].y[k] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    }
  } else if (std::string(c.source).find("woven_") == 0) {
    source = MakeInterlacedPictures(std::string(c.source).substr(6), c.width, c.height, c.frames, 25);
  } else {
    source = MakeTestPictures(c.source, c.width, c.height, c.frames, 25);
  }
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.width > 352 ? 6000000 : (std::string(c.source) == "cut" ? 300000 : 1500000);
  // Woven clips at a lower rate, where still areas skip.
  if (std::string(c.source).find("woven_") == 0) config.bitRate = 800000;
  config.rateMode = c.rateMode;
  config.progressiveSequence = c.progressive;
  config.keepRecords = true;
  if (std::string(c.source).find("woven_") == 0) {
    // Field pairs scattered so that every kind of left and upper neighbour pair meets every kind
    // of current pair.
    config.adjustRecords = [mbWidth = c.width / 16](EncodeFrame* f, int32_t, int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t px = static_cast<uint32_t>(i % mbWidth), pr = static_cast<uint32_t>(i / mbWidth / 2);
        // B pictures scatter their own field pairs, so that frame and field pairs meet co-located
        // pairs of both kinds.
        const uint32_t salt = f->pictureType == 3 ? 7u : 0u;
        // Below rows of intra pairs, B field pairs whose only list 0 neighbour is a left one of the
        // opposite field (intra pairs on its left): direct prediction from the opposite field.
        const bool band = f->pictureType == 3 && pr % 4 == 0 && pr > 0;
        const bool field = band || ((((px + salt) * 2654435761u + pr * 40503u) >> 9) & 1);
        MacroblockRecord& r = f->macroblocks[i];
        r.flags = (r.flags & ~kMbFieldDct) | (field ? kMbFieldDct : 0);
        if (f->pictureType == 3 && (pr % 4 == 3 || (band && px % 3 == 2))) {
          r.flags = (r.flags & ~(kMbForward | kMbBackward | 0x1000 | 0x4000)) | kMbIntra;
          continue;
        }
        if (band && px % 3 == 0) {
          r.flags = (r.flags & ~(kMbIntra | kMbForward | kMbBackward | 0x4000)) | kMbForward | 0x1000;
          r.forwardVector = KeepInsidePadding(PackVector(12, 8), i % mbWidth, i / mbWidth, mbWidth, count, true);
          continue;
        }
        if (f->pictureType == 3 && !(r.flags & kMbIntra)) {
          // Each list alone and both, and in field macroblocks either field of each reference.
          const uint32_t h = static_cast<uint32_t>(i) * 2654435761u + 97u;
          const int32_t lists = (h >> 12) % 4 == 0 ? (r.flags & (kMbForward | kMbBackward))
                                                   : (h >> 12) % 4 == 1 ? kMbForward
                                                   : (h >> 12) % 4 == 2 ? kMbBackward : kMbForward | kMbBackward;
          r.flags = (r.flags & ~(kMbForward | kMbBackward | 0x1000 | 0x4000)) | lists;
          if (field && ((h >> 20) & 7) != 0) r.flags |= 0x1000;
          if (field && ((h >> 23) & 7) != 0) r.flags |= 0x4000;
          const int32_t mx = i % mbWidth, my = i / mbWidth;
          r.forwardVector = KeepInsidePadding(r.forwardVector, mx, my, mbWidth, count, field);
          r.backwardVector = KeepInsidePadding(r.backwardVector, mx, my, mbWidth, count, field);
          continue;
        }
        if (f->pictureType != 2 || (r.flags & kMbIntra)) continue;
        // P vectors: zero ones (skips where the picture stands still), small ones, and long ones
        // that reach into the padding at the picture's edges; field macroblocks take either field.
        const uint32_t h = static_cast<uint32_t>(i) * 2246822519u + 374761393u;
        // Zero vectors over whole bands of pairs, so that their predictors are zero too.
        const int32_t kind = (px / 4 + pr) % 3 == 0 ? 0 : 1 + static_cast<int32_t>((h >> 30) % 3);
        const int32_t range = kind == 3 ? 96 : 9;
        int32_t vx = kind == 0 ? 0 : static_cast<int32_t>((h >> 8) % (2 * range + 1)) - range;
        int32_t vy = kind == 0 ? 0 : static_cast<int32_t>((h >> 16) % (2 * range + 1)) - range;
        if (field && kind != 0 && ((h >> 5) & 1)) r.flags |= 0x1000;
        r.forwardVector = KeepInsidePadding(PackVector(vx, vy), i % mbWidth, i / mbWidth, mbWidth, count, field);
      }
    };
  }
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  // Interlaced material must bring field and frame pairs into the stream.
  int32_t fieldPairs = 0, framePairs = 0, fieldSkips = 0, oppositeParity = 0;
  for (const DriverPictureRecord& picture : driver.codingOrder()) {
    for (const MacroblockRecord& r : picture.records) {
      fieldSkips += (r.flags & 0x20) && (r.flags & 0x100);
      oppositeParity += (r.flags & 0x20) && (r.flags & 0x1000);
    }
    for (size_t i = 0; i < picture.records.size() / 2; ++i) {
      const size_t top = (i / (c.width / 16)) * 2 * (c.width / 16) + i % (c.width / 16);
      ((picture.records[top].flags & 0x20) ? fieldPairs : framePairs) += !c.progressive;
    }
  }
  // Field macroblocks of B pictures: direct ones beside each kind of co-located pair (the
  // list 1 reference is the anchor coded last), and searched ones of each list and of both.
  FieldBCounts fieldB;
  const MacroblockRecord* anchor = nullptr;
  for (const DriverPictureRecord& picture : driver.codingOrder()) {
    if (picture.type != 3) {
      anchor = picture.records.data();
      continue;
    }
    CountFieldB(picture.records, anchor, c.width / 16, &fieldB);
  }
  if (std::string(c.source).find("woven_") == 0 && c.anchorDistance > 1) {
    std::printf("%s: B field macroblocks: %d direct over field pairs, %d over frame pairs, %d frame ones direct over "
                "field pairs, %d direct from an opposite field; searched %d list 0, %d list 1, %d both, %d from an opposite field\n",
                c.name, fieldB.directOverField, fieldB.directOverFrame, fieldB.frameDirectOverField, fieldB.directOpposite, fieldB.list0,
                fieldB.list1, fieldB.both, fieldB.opposite);
    EXPECT_GT(fieldB.directOverField, 0);
    EXPECT_GT(fieldB.directOverFrame, 0);
    EXPECT_GT(fieldB.frameDirectOverField, 0);
    EXPECT_GT(fieldB.directOpposite, 0);
    EXPECT_GT(fieldB.list0, 0);
    EXPECT_GT(fieldB.list1, 0);
    EXPECT_GT(fieldB.both, 0);
    EXPECT_GT(fieldB.opposite, 0);
  }
  if (std::string(c.source).find("woven_") == 0) {
    EXPECT_GT(fieldPairs, 0);
    EXPECT_GT(framePairs, 0);
    if (c.gopLength > 1) {
      EXPECT_GT(fieldSkips, 0);
      EXPECT_GT(oppositeParity, 0);
    }
    std::printf("%s: %d skipped field macroblocks, %d from the opposite field\n", c.name, fieldSkips, oppositeParity);
  }
  ASSERT_FALSE(driver.stream().empty());
  const std::string path = TempPath(std::string(c.name) + ".264");
  WriteFile(path, driver.stream());
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, c.width, c.height, &errors, "-threads 1 -f h264");
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  ASSERT_EQ(recon.size(), source.size());
  int32_t identical = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const bool same = decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v;
    identical += same;
    EXPECT_TRUE(same) << "picture " << i << ": luma " << Psnr(decoded[i].y, recon[i].y) << " dB, chroma "
                      << Psnr(decoded[i].u, recon[i].u) << "/" << Psnr(decoded[i].v, recon[i].v)
                      << " dB, first luma difference at " << FirstDifference(decoded[i].y, recon[i].y, c.width)
                      << ", chroma " << FirstDifference(decoded[i].u, recon[i].u, c.width / 2);
  }
  if (std::getenv("VYX_H264_DEBUG")) {
    for (size_t i = 0; i < decoded.size(); ++i) {
      for (int32_t my = 0; my < c.height / 16; ++my)
        for (int32_t mx = 0; mx < c.width / 16; ++mx) {
          int32_t n = 0;
          for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
              const size_t o = static_cast<size_t>(16 * my + y) * c.width + 16 * mx + x;
              n += decoded[i].y[o] != recon[i].y[o];
            }
          if (n) std::printf("picture %zu mb %d,%d: %d samples\n", i, mx, my, n);
          if (n && std::getenv("VYX_H264_ROWS")) {
            for (int32_t y = 0; y < 16; ++y) {
              std::printf("  ");
              for (int32_t x = 0; x < 16; ++x) {
                const size_t o = static_cast<size_t>(16 * my + y) * c.width + 16 * mx + x;
                std::printf("%4d", decoded[i].y[o] - recon[i].y[o]);
              }
              std::printf("\n");
            }
          }
        }
    }
  }
  const PairedPsnr quality = MeasurePairedPsnr(decoded, source);
  std::printf("%s: %zu bytes, %d of %zu pictures identical, luma %.2f dB against the source, %d field and %d frame pairs\n",
              c.name, driver.stream().size(), identical, decoded.size(), quality.luma, fieldPairs, framePairs);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Stream,
                         ::testing::Values(H264Case{"h264_i", 1, 1, 0, 3}, H264Case{"h264_i_fixed", 1, 1, -4, 2},
                                           H264Case{"h264_ip", 1, 12, 0, 14}, H264Case{"h264_ibbp", 3, 12, 0, 14},
                                           H264Case{"h264_ip_mbaff_576", 1, 12, 0, 5, 720, 576, 0},
                                           H264Case{"h264_i_mbaff_fields_576", 1, 1, 0, 3, 720, 576, 0, "woven_testsrc2"},
                                           H264Case{"h264_ip_mbaff_fields_576", 1, 12, 0, 4, 720, 576, 0, "woven_testsrc2"},
                                           H264Case{"h264_ibbp_mbaff_fields_576", 3, 12, 0, 7, 720, 576, 0, "woven_testsrc2"},
                                           H264Case{"h264_1080_cropped_ibbp", 3, 12, 0, 4, 1440, 1080},
                                           H264Case{"h264_scene_cut_low_rate", 1, 12, 0, 6, 352, 288, 1, "cut"}),
                         [](const ::testing::TestParamInfo<H264Case>& info) { return std::string(info.param.name); });

// Neighbouring macroblocks whose quantisers lie more than 25 apart: a high rate (fine row
// quantiser) and a strong activity weight, with every eighth macroblock (and so its two
// neighbours) made very busy, push those to the coarsest QP and back. Every step is written
// wrapped into -26..+25 (ffmpeg would take an unwrapped one as well, so the stream is read
// back here), and ffmpeg decodes the reconstruction exactly.
TEST(H264QpDelta, StepsBeyond25AreWrittenWrappedAndDecodeToTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 352, height = 288, frames = 3;
  const int32_t mbWidth = width / 16, mbHeight = height / 16;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", width, height, frames, 25);
  ASSERT_EQ(static_cast<int32_t>(source.size()), frames);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = width;
  config.height = height;
  config.gopLength = 1;  // intra pictures only, which the reader here takes
  config.bitRate = 8000000;
  config.rateFactor = 6;
  config.keepRecords = true;
  config.adjustRecords = [](EncodeFrame* f, int32_t, int32_t count) {
    for (int32_t i = 0; i < count; ++i) f->macroblocks[i].activity = i % 8 == 4 ? 60000 : 0;
  };
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  std::string error;
  const std::vector<IntraSliceQps> slices = ReadIntraSliceQps(driver.stream(), mbWidth, mbHeight, &error);
  ASSERT_EQ(slices.size(), static_cast<size_t>(frames)) << error;
  // The QP each macroblock leaves in force is in bits 24-31 of its flags (index, QP - 12).
  int32_t beyond = 0, written = 0, largest = 0;
  for (size_t p = 0; p < slices.size(); ++p) {
    const std::vector<MacroblockRecord>& records = driver.codingOrder()[p].records;
    ASSERT_EQ(records.size(), slices[p].qp.size());
    int32_t previous = slices[p].sliceQp;
    for (size_t i = 0; i < records.size(); ++i) {
      const int32_t qp = (records[i].flags >> 24 & 0xFF) + 12;
      EXPECT_EQ(slices[p].qp[i], qp) << "picture " << p << " macroblock " << i;
      const int32_t delta = slices[p].qpDelta[i];
      if (delta != IntraSliceQps::kNone) {
        ++written;
        EXPECT_GE(delta, -26) << "picture " << p << " macroblock " << i;
        EXPECT_LE(delta, 25) << "picture " << p << " macroblock " << i;
        beyond += qp - previous > 25 || qp - previous < -26;
        largest = std::max(largest, std::abs(qp - previous));
      }
      previous = qp;
    }
  }
  std::printf("%d mb_qp_delta written, %d of them wrapped, the largest step %d\n", written, beyond, largest);
  EXPECT_GT(beyond, 10);
  const std::string path = TempPath("h264_qp_delta_wrap.264");
  WriteFile(path, driver.stream());
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-threads 1 -f h264");
  std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_TRUE(decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v)
        << "picture " << i << ": luma " << Psnr(decoded[i].y, recon[i].y) << " dB, first difference at "
        << FirstDifference(decoded[i].y, recon[i].y, width);
  }
}

// B_Direct_16x16 and B_Skip with the co-located vectors chosen: a still picture whose P
// macroblocks take vectors of 0, 1 and 2 quarter samples and intra coding in turn, and B
// macroblocks that all search (8, 4). The direct vector is zero where the co-located vector
// is at most one quarter sample (colZeroFlag) and (8, 4), the searched one, elsewhere; both
// are taken, so any disagreement with the decoder's derivation shows in the pictures.
TEST(H264Direct, CoLocatedVectorsDecideTheDirectVector) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 352, height = 288, frames = 7;
  std::vector<YuvPicture> source = MakeTestPictures("testsrc2", width, height, 1, 25);
  ASSERT_EQ(source.size(), 1u);
  source.resize(frames, source[0]);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = width;
  config.height = height;
  config.gopLength = 12;
  config.anchorDistance = 3;
  config.bitRate = 3000000;
  config.keepRecords = true;
  config.adjustRecords = [](EncodeFrame* f, int32_t, int32_t count) {
    static const int32_t kColocated[6][2] = {{0, 0}, {1, -1}, {2, 0}, {0, -2}, {99, 0}, {-1, 1}};
    for (int32_t i = 0; i < count; ++i) {
      MacroblockRecord& r = f->macroblocks[i];
      if (f->pictureType == 2) {
        const int32_t* v = kColocated[i % 6];
        r.flags = v[0] == 99 ? kMbIntra : 0;
        r.forwardVector = v[0] == 99 ? 0 : PackVector(v[0], v[1]);
      } else if (f->pictureType == 3) {
        r.flags = kMbForward;
        r.forwardVector = PackVector(8, 4);
      }
    }
  };
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  int32_t bSkipped = 0, zeroed = 0;
  for (const DriverPictureRecord& picture : driver.codingOrder()) {
    if (picture.type != 3) continue;
    for (const MacroblockRecord& r : picture.records) {
      bSkipped += (r.flags & 0x100) != 0;
      zeroed += !(r.flags & kMbIntra) && r.forwardVector == 0 && r.backwardVector == 0;
    }
  }
  std::printf("%d B_Skip, %d B macroblocks with zero vectors\n", bSkipped, zeroed);
  EXPECT_GT(bSkipped, 0);
  EXPECT_GT(zeroed, 0);
  const std::string path = TempPath("h264_direct_colocated.264");
  WriteFile(path, driver.stream());
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-threads 1 -f h264");
  std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_TRUE(decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v)
        << "picture " << i << ": luma " << Psnr(decoded[i].y, recon[i].y) << " dB, first difference at "
        << FirstDifference(decoded[i].y, recon[i].y, width);
  }
}

// The first character of each macroblock's cell in ffmpeg's "-debug mb_type" map ('d' direct
// skipped, 'D' direct with residual, '>' list 0 ...), per picture of the given type in output
// order; empty when ffmpeg fails.
std::vector<std::string> MacroblockTypeMaps(const std::string& path, char type, int32_t mbWidth, int32_t mbHeight) {
  std::string log;
  std::vector<std::string> maps;
  if (RunCommand("ffmpeg -v debug -threads 1 -debug mb_type -f h264 -i " + path + " -f null -", &log) != 0) return maps;
  // ffmpeg decodes the stream twice (probing, then decoding): keep the last decoder's maps.
  const std::string marker = std::string("New frame, type: ") + type;
  std::string decoder;
  size_t at = 0;
  while ((at = log.find(marker, at)) != std::string::npos) {
    const size_t tag = log.rfind('[', at);
    const std::string name = log.substr(tag, at - tag);
    if (name != decoder) maps.clear();
    decoder = name;
    std::string map;
    size_t line = log.find('\n', at) + 1;
    for (int32_t row = 0; row < mbHeight && line != 0; ++row) {
      const size_t cells = log.find("] ", line) + 2;
      for (int32_t x = 0; x < mbWidth; ++x) map += log[cells + 3 * x];
      line = log.find('\n', line) + 1;
    }
    maps.push_back(map);
    at = line;
  }
  return maps;
}

// Direct prediction against the co-located vectors of the list 1 reference: a pan of exactly
// (4, 2) samples per picture whose B macroblocks all search the pan's vector, and a P picture
// whose macroblocks take co-located vectors of several sizes and intra coding in turn. The
// spatial direct vector equals the searched one wherever the co-located macroblock moves by
// more than one quarter sample or is intra, so direct prediction must be taken there; where it
// moves by at most one quarter sample the direct vectors are zero and the pan's texture makes
// direct prediction far worse than the searched one. ffmpeg's macroblock types show which one
// each B macroblock took.
TEST(H264Direct, OnlyNearStillCoLocatedMacroblocksZeroTheDirectVector) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 352, height = 288, frames = 4, mbWidth = width / 16, mbHeight = height / 16;
  // Grain over the whole picture: no prediction but the pan's is near the source anywhere.
  const int32_t baseWidth = width + 16, baseHeight = height + 8;
  std::vector<uint8_t> grain(static_cast<size_t>(baseWidth) * baseHeight);
  uint32_t seed = 2024;
  for (uint8_t& g : grain) g = static_cast<uint8_t>(64 + ((seed = seed * 1103515245u + 12345u) >> 25));
  std::vector<YuvPicture> source(frames);
  for (int32_t t = 0; t < frames; ++t) {
    YuvPicture& p = source[t];
    p.y.resize(static_cast<size_t>(width) * height);
    p.u.assign(p.y.size() / 4, 128);
    p.v.assign(p.y.size() / 4, 128);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) p.y[y * width + x] = grain[(y + 2 * t) * baseWidth + x + 4 * t];
  }
  // Co-located vectors in quarter samples; 99 marks an intra macroblock.
  static const int32_t kColocated[8][2] = {{0, 0}, {2, 0}, {1, -1}, {0, -2}, {-1, 1}, {99, 0}, {0, 1}, {48, 24}};
  auto colocatedStill = [](int32_t i) {
    const int32_t* v = kColocated[i % 8];
    return v[0] != 99 && v[0] >= -1 && v[0] <= 1 && v[1] >= -1 && v[1] <= 1;
  };
  DriverConfig config;
  config.format = kFormatH264;
  config.width = width;
  config.height = height;
  config.gopLength = 12;
  config.anchorDistance = 3;
  config.bitRate = 3000000;
  config.keepRecords = true;
  config.adjustRecords = [](EncodeFrame* f, int32_t display, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      MacroblockRecord& r = f->macroblocks[i];
      if (f->pictureType == 2) {
        const int32_t* v = kColocated[i % 8];
        r.flags = v[0] == 99 ? kMbIntra : kMbForward;
        r.forwardVector = v[0] == 99 ? 0 : PackVector(v[0], v[1]);
      } else if (f->pictureType == 3) {
        const int32_t distance = display % 3;
        r.flags = kMbForward;
        r.forwardVector = PackVector(16 * distance, 8 * distance);
      }
    }
  };
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const std::string path = TempPath("h264_direct_colocated_pan.264");
  WriteFile(path, driver.stream());
  const std::vector<std::string> maps = MacroblockTypeMaps(path, 'B', mbWidth, mbHeight);
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, width, height, &errors, "-threads 1 -f h264");
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  ASSERT_EQ(decoded.size(), source.size()) << errors;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_TRUE(decoded[i].y == recon[i].y && decoded[i].u == recon[i].u && decoded[i].v == recon[i].v)
        << "picture " << i << ": first difference at " << FirstDifference(decoded[i].y, recon[i].y, width);
  }
  ASSERT_EQ(maps.size(), 2u);
  // Inner macroblocks only: at the picture's edges the spatial predictor lacks neighbours.
  int32_t moving = 0, movingDirect = 0, still = 0, stillDirect = 0;
  for (const std::string& map : maps) {
    for (int32_t my = 1; my < mbHeight; ++my) {
      for (int32_t mx = 1; mx + 1 < mbWidth; ++mx) {
        const int32_t i = my * mbWidth + mx;
        const bool direct = map[i] == 'd' || map[i] == 'D';
        if (colocatedStill(i)) {
          ++still;
          stillDirect += direct;
        } else {
          ++moving;
          movingDirect += direct;
          EXPECT_TRUE(direct) << "macroblock " << mx << "," << my << " (co-located " << kColocated[i % 8][0] << ","
                              << kColocated[i % 8][1] << ") coded as '" << map[i] << "'";
        }
      }
    }
  }
  std::printf("direct: %d of %d beside moving co-located macroblocks, %d of %d beside still ones\n", movingDirect,
              moving, stillDirect, still);
  EXPECT_EQ(stillDirect, 0);
}

}  // namespace
