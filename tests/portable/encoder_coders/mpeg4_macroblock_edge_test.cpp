// Fixtures for the edge cases of the MPEG-4 macroblock layer: each stream is read back by the
// test's macroblock reader, which must meet the case and agree with the coder's records
// macroblock by macroblock (modes, skips, AC prediction, vectors), and ffmpeg decodes it to the
// coder's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/portable/encoder_coders/mpeg4_macroblock_reader.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

constexpr int32_t kRecordSkipped = 0x100;  // set by the coder's picture loop
constexpr int32_t kRecordDirect = 0x200;   // set by the coder's macroblock writer

struct Coded {
  std::vector<DriverPictureRecord> order;
  Mpeg4MacroblockCensus census;
  size_t decoded = 0;
  double worst = 0;  // dB, the worst plane of the worst picture against the reconstruction
};

Coded EncodeAndDecode(DriverConfig config, const std::vector<YuvPicture>& source, const std::string& name) {
  config.format = kFormatMpeg4;
  config.keepRecords = true;
  Coded c;
  EncoderTestDriver driver(config);
  if (!driver.Encode(source)) return c;
  c.order = driver.codingOrder();
  c.census = ReadMpeg4Macroblocks(driver.stream());
  std::vector<uint8_t> stream = driver.stream();
  stream.resize(stream.size() - 4);  // the end code, which ffmpeg takes for a damaged header
  const std::string path = TempPath(name + ".m4v");
  WriteFile(path, stream);
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodePictures(path, config.width, config.height, &errors, "-f m4v");
  std::remove(path.c_str());
  EXPECT_EQ(errors.find("rror"), std::string::npos) << errors;
  c.decoded = decoded.size();
  c.worst = 1000;
  const std::vector<YuvPicture>& recon = driver.reconstruction();
  for (size_t i = 0; i < decoded.size() && i < recon.size(); ++i) {
    c.worst = std::min({c.worst, Psnr(decoded[i].y, recon[i].y), Psnr(decoded[i].u, recon[i].u),
                        Psnr(decoded[i].v, recon[i].v)});
  }
  return c;
}

// The reader's macroblocks against the records the coder left, VOP by VOP.
void ExpectReaderAgreesWithRecords(const Coded& c) {
  ASSERT_TRUE(c.census.ok) << c.census.error;
  ASSERT_EQ(c.census.macroblocks.size(), c.order.size());
  for (size_t v = 0; v < c.order.size(); ++v) {
    const std::vector<MacroblockRecord>& records = c.order[v].records;
    const std::vector<Mpeg4MacroblockInfo>& read = c.census.macroblocks[v];
    ASSERT_EQ(records.size(), read.size());
    const int32_t type = c.order[v].type;
    for (size_t k = 0; k < read.size(); ++k) {
      const MacroblockRecord& r = records[k];
      const Mpeg4MacroblockInfo& m = read[k];
      const std::string where = "VOP " + std::to_string(v) + " macroblock " + std::to_string(k);
      ASSERT_EQ(m.type, type - 1) << where;
      EXPECT_EQ(!m.coded, (r.flags & kRecordSkipped) != 0) << where;
      if (!m.coded) continue;
      EXPECT_EQ(m.intra, (r.flags & kMbIntra) != 0) << where;
      if (m.intra) {
        EXPECT_EQ(m.acPrediction, (r.flags & kMbAcPrediction) != 0) << where;
        continue;
      }
      if (type == 3) EXPECT_EQ(m.direct, (r.flags & kRecordDirect) != 0) << where;
      if (m.direct) continue;
      if (r.flags & kMbForward) {
        EXPECT_EQ(m.forward[0], VectorX(r.forwardVector)) << where;
        EXPECT_EQ(m.forward[1], VectorY(r.forwardVector)) << where;
      }
      if (r.flags & kMbBackward) {
        EXPECT_EQ(m.backward[0], VectorX(r.backwardVector)) << where;
        EXPECT_EQ(m.backward[1], VectorY(r.backwardVector)) << where;
      }
    }
  }
}

// A steep diagonal ramp: a vector error of one sample changes every prediction.
std::vector<YuvPicture> Ramp(int32_t width, int32_t height, int32_t frames) {
  YuvPicture p;
  p.y.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(16 + x + y / 4);
  }
  p.u.assign(static_cast<size_t>(width) * height / 4, 128);
  p.v.assign(static_cast<size_t>(width) * height / 4, 128);
  return std::vector<YuvPicture>(frames, p);
}

TEST(Mpeg4MacroblockEdges, DirectModeWithAndWithoutDeltaAndTheVerticalDeltaBeyondItsRange) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 176, height = 144, m = 3;
  const int32_t colX = 6, colY = 2;  // every P macroblock's vector
  DriverConfig config;
  config.width = width;
  config.height = height;
  config.gopLength = 12;
  config.anchorDistance = m;
  config.rateMode = -31;  // the ramp's shifted residual quantises to nothing
  const int32_t mbWidth = width / 16;
  // Per B picture (display number) and macroblock: 0 direct without delta, 1 direct with the
  // delta (2, 0), 2 a vertical delta of -32, which direct mode cannot code.
  std::map<int32_t, std::vector<int32_t>> kinds;
  config.adjustRecords = [&](EncodeFrame* f, int32_t display, int32_t count) {
    if (f->pictureType == 2) {
      for (int32_t k = 0; k < count; ++k) {
        f->macroblocks[k].flags = kMbForward;
        f->macroblocks[k].forwardVector = PackVector(colX, colY);
      }
    } else if (f->pictureType == 3) {
      f->fCode[0][0] = f->fCode[0][1] = f->fCode[1][0] = f->fCode[1][1] = 3;
      const int32_t trb = display % m, trd = m;
      std::vector<int32_t>& kind = kinds[display];
      kind.assign(count, 0);
      for (int32_t k = 0; k < count; ++k) {
        // The vertical case only below the first row: its vectors reach 17 rows up, beyond
        // the reference's padding above the picture.
        kind[k] = k % mbWidth % 3 == 2 && k >= mbWidth ? 2 : k % mbWidth % 3 == 1 ? 1 : 0;
        const int32_t dx = kind[k] == 1 ? 2 : 0, dy = kind[k] == 2 ? -32 : 0;
        const int32_t fx = trb * colX / trd + dx, fy = trb * colY / trd + dy;
        const int32_t bx = dx == 0 ? (trb - trd) * colX / trd : fx - colX;
        const int32_t by = dy == 0 ? (trb - trd) * colY / trd : fy - colY;
        f->macroblocks[k].flags = kMbForward | kMbBackward;
        f->macroblocks[k].forwardVector = PackVector(fx, fy);
        f->macroblocks[k].backwardVector = PackVector(bx, by);
      }
    }
  };
  const int32_t frames = 7;
  const Coded c = EncodeAndDecode(config, Ramp(width, height, frames), "mpeg4_direct");
  ExpectReaderAgreesWithRecords(c);
  EXPECT_EQ(c.decoded, static_cast<size_t>(frames));
  // Measured 57.88 dB.
  EXPECT_GE(c.worst, 57.0);
  // Only an empty pattern is tested for direct mode; near the picture's edges the ramp leaves
  // a residual (at the plain kernel level more often: it codes every block).
  int64_t expected[3] = {}, intended[3] = {};
  for (size_t v = 0; v < c.census.macroblocks.size(); ++v) {
    if (c.order[v].type != 3) continue;
    const std::vector<int32_t>& kind = kinds[c.order[v].displayIndex];
    ASSERT_EQ(kind.size(), c.census.macroblocks[v].size());
    for (size_t k = 0; k < kind.size(); ++k) {
      const Mpeg4MacroblockInfo& info = c.census.macroblocks[v][k];
      ++intended[kind[k]];
      if (info.pattern != 0) {
        EXPECT_FALSE(info.direct) << v << " " << k;
        continue;
      }
      ++expected[kind[k]];
      EXPECT_EQ(info.direct, kind[k] != 2) << v << " " << k;
      EXPECT_EQ(info.directDelta[0], kind[k] == 1 ? 2 : 0) << v << " " << k;
      EXPECT_EQ(info.directDelta[1], 0) << v << " " << k;
    }
  }
  EXPECT_EQ(c.census.directWithoutDelta, expected[0]);
  EXPECT_EQ(c.census.directWithDelta, expected[1]);
  // Measured 100 % and 89.6 % (plain kernels) for direct with delta.
  EXPECT_GE(5 * expected[0], 4 * intended[0]);
  EXPECT_GE(5 * expected[1], 4 * intended[1]);
  EXPECT_GT(expected[2], 0);
  std::printf("direct fixture: worst picture %.2f dB against the reconstruction\n", c.worst);
}

TEST(Mpeg4MacroblockEdges, EscapesDcSizesSkipsAndAcPredictionAtQuantiserOne) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  DriverConfig config;
  config.width = 352;
  config.height = 288;
  config.gopLength = 12;
  config.anchorDistance = 3;
  config.rateMode = -1;
  const int32_t frames = 7;
  const Coded c = EncodeAndDecode(config, MakeTestPictures("testsrc2", 352, 288, frames, 25), "mpeg4_escapes");
  ExpectReaderAgreesWithRecords(c);
  EXPECT_EQ(c.decoded, static_cast<size_t>(frames));
  EXPECT_GE(c.worst, 64.0);  // measured 64.97 dB
  const Mpeg4MacroblockCensus& s = c.census;
  for (int32_t size = 0; size <= 8; ++size) EXPECT_GT(s.luminanceDcSizes[size], 0) << "luma DC size " << size;
  for (int32_t size = 0; size <= 6; ++size) EXPECT_GT(s.chrominanceDcSizes[size], 0) << "chroma DC size " << size;
  EXPECT_GT(s.escapes[1], 0);
  EXPECT_GT(s.escapes[2], 0);
  EXPECT_GT(s.escapes[3], 0);
  EXPECT_GT(s.escapeTies, 0);
  EXPECT_GT(s.notCoded, 0);
  EXPECT_GT(s.colocatedSkipped, 0);
  EXPECT_GT(s.acPredicted, 0);
  EXPECT_LT(s.acPredicted, s.intra);
  std::printf("quantiser 1 fixture: escapes %lld %lld %lld (%lld ties), worst picture %.2f dB\n",
              static_cast<long long>(s.escapes[1]), static_cast<long long>(s.escapes[2]),
              static_cast<long long>(s.escapes[3]), static_cast<long long>(s.escapeTies), c.worst);
}

TEST(Mpeg4MacroblockEdges, QuantiserChangesInPAndBVops) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  DriverConfig config;
  config.width = 352;
  config.height = 288;
  config.gopLength = 12;
  config.anchorDistance = 3;
  config.bitRate = 2000000;
  // Bands of busy and quiet macroblocks, which the rate control's activity weight quantises
  // apart (the Video Encoder's weight).
  config.rateFactor = 1;
  config.adjustRecords = [](EncodeFrame* f, int32_t, int32_t count) {
    const int32_t mbWidth = 22;
    for (int32_t k = 0; k < count; ++k) f->macroblocks[k].activity = (k % mbWidth) % 8 < 4 ? 6000 : 100;
  };
  const int32_t frames = 10;
  const Coded c = EncodeAndDecode(config, MakeTestPictures("testsrc2", 352, 288, frames, 25), "mpeg4_dquant");
  ExpectReaderAgreesWithRecords(c);
  EXPECT_EQ(c.decoded, static_cast<size_t>(frames));
  EXPECT_GE(c.worst, 63.0);  // measured 63.83 dB
  EXPECT_GT(c.census.dquant, 0);
  EXPECT_GT(c.census.dbquant, 0);
  std::printf("quantiser fixture: dquant %lld, dbquant %lld, worst picture %.2f dB\n",
              static_cast<long long>(c.census.dquant), static_cast<long long>(c.census.dbquant), c.worst);
}

}  // namespace
