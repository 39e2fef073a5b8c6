// The engine with its picture analysis (searched vectors, intra decisions in P pictures) coding
// VC-1: ffmpeg decodes every picture of panning clips, and each decoded picture has exactly the
// luma error against its source that the engine's reconstruction has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/codec_private_data.h"
#include "encoder/core/input_stage.h"
#include "module/portable/cpu_features.h"
#include "tests/portable/encoder_coders/vc1_stream_files.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

struct Vc1PanCase {
  // Serves as both the gtest case name and the stem of the temporary file, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  // The test takes frameRateIndex 3 as 15 frames per second and any other value as 25.
  int32_t width, height, frameRateIndex, bitRate, rateMode;
  int32_t dx, dy;  // pan per frame, samples
  int32_t profile;  // 0 Simple, 16 Main
  int32_t searchH = 0, searchV = 0;  // widened search ranges (full samples), 0 the defaults
  // With -1 the largest range found is only printed, while 0 or more must equal the largest range
  // over the P pictures.
  int32_t mvRange = -1;              // the MVRANGE the pictures must use, -1 any
  int32_t anchorDistance = 1;        // M
};

// The Advanced profile in the default mode (above Main's bit rate): an elementary stream of the
// codec private data's headers and a frame start code before each picture.
struct Vc1AdvancedPanCase {
  const char* name;
  // The pan step is per frame for progressive clips but per field for interlaced ones, where a
  // frame therefore moves twice as far.
  int32_t width, height, bitRate, rateMode, dx, dy;
  int32_t anchorDistance = 1;
  bool interlaced = false;  // interlaced input kept: interlaced-frame pictures
};

// Sums over the shorter of the two planes, so a size mismatch does not show here. The total is
// 64-bit because a 720x576 plane at the largest error, 255 squared per sample, passes 32 bits.
int64_t LumaSsd(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int64_t s = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// The chroma samples where two pictures differ, and the first of them.
std::string ChromaDifferences(const YuvPicture& a, const YuvPicture& b, int32_t width) {
  // Counts over both planes while keeping only the first position. The result can read "0 samples
  // differ" when two planes are unequal merely in size, since the loop stops at the shorter one.
  int32_t count = 0;
  std::string first;
  const std::vector<uint8_t>* pa[2] = {&a.u, &a.v};
  const std::vector<uint8_t>* pb[2] = {&b.u, &b.v};
  for (int32_t p = 0; p < 2; ++p) {
    for (size_t i = 0; i < pa[p]->size() && i < pb[p]->size(); ++i) {
      if ((*pa[p])[i] == (*pb[p])[i]) continue;
      if (count++ == 0) {
        // Turns the plane index into column and line with the chroma stride, half the luma width:
        // at width 352, index 400 gives 48,2. The two values after it are a's sample, then b's.
        first = (p ? "Cr " : "Cb ") + std::to_string(i % (width / 2)) + "," + std::to_string(i / (width / 2)) + " " +
                std::to_string((*pa[p])[i]) + "/" + std::to_string((*pb[p])[i]);
      }
    }
  }
  return std::to_string(count) + " samples differ, first " + first;
}

class Vc1Pan : public ::testing::TestWithParam<Vc1PanCase> {};

// Encodes a pan, wraps the samples as an RCV file and has ffmpeg decode it. Luma is compared
// through its squared error against the source, chroma sample by sample with the engine's
// reconstruction. Any drift between encoder and decoder fails even when the picture still looks
// right.
TEST_P(Vc1Pan, SearchedVectorsDecodeToTheReconstruction) {
  const Vc1PanCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 12;
  const double rate = c.frameRateIndex == 3 ? 15.0 : 25.0;
  const std::vector<YuvPicture> clip = MakeSyntheticPan(c.width, c.height, frames, c.dx, c.dy);
  DriverConfig config;
  config.format = kFormatVc1;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = c.frameRateIndex;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.rateMode = c.rateMode;
  // Only satisfies MakeDriverParams; the stream and the picture list used below come from the
  // AnalysedRun.
  RecordingSink unused;
  EncoderParams params = MakeDriverParams(config, &unused);
  SetMotionEffort(&params, kEffortDefault);
  // Applied after SetMotionEffort so that the case's own ranges have the last word; 0 leaves what
  // the effort setting gave.
  if (c.searchH) params.searchWidthH = c.searchH;
  if (c.searchV) params.searchWidthV = c.searchV;
  const AnalysedRun run = EncodeAnalysed(params, MakeRawFrames(clip, c.width, c.height, kFourCcI420, rate), kFourCcI420);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.samples.size(), clip.size());
  uint8_t structC[kCodecPrivateDataMaxBytes] = {};
  // MakeRcvFile copies exactly four bytes of this, so another length would make the file header
  // wrong.
  ASSERT_EQ(GetCodecPrivateData(&params, structC), 4);
  // The profile sits in the top two bits of the first byte: Simple 0 / 16 = 0, Main 16 / 16 = 1.
  EXPECT_EQ(structC[0] >> 6, c.profile / 16);
  int32_t nonZero = 0, intraInP = 0;
  for (const AnalysedPicture& p : run.pictures) {
    for (const MacroblockRecord& r : p.records) {
      // Type 2 is a P picture. Intra macroblocks are counted apart because their vector says
      // nothing about the search.
      if (p.type == 2 && (r.flags & kMbIntra)) ++intraInP;
      if (p.type == 2 && !(r.flags & kMbIntra) && r.forwardVector != 0) ++nonZero;
    }
  }
  const std::string path = TempPath(std::string(c.name) + ".rcv");
  WriteFile(path, MakeRcvFile(structC, c.width, c.height, static_cast<int32_t>(rate), run.stream, run.samples));
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeRcvFile(path, c.width, c.height, &errors);
  // Setting VYX_KEEP to anything, even an empty value, leaves the stream on disk for inspection.
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors, "");
  // These two counts are fatal on mismatch because the loop below indexes decoded and clip by
  // frame number.
  ASSERT_EQ(decoded.size(), clip.size());
  ASSERT_EQ(run.pictures.size(), clip.size());
  int32_t bVectors = 0;
  for (const AnalysedPicture& p : run.pictures) {
    // Pairs by frame number and not by position in run.pictures, since B pictures are coded after
    // the later anchor they refer to while the decoder outputs display order.
    const size_t i = static_cast<size_t>(p.frameNumber);
    ASSERT_LT(i, decoded.size());
    EXPECT_EQ(LumaSsd(decoded[i].y, clip[i].y), p.lumaSsd) << "picture " << i << " of type " << p.type;
    EXPECT_TRUE(decoded[i].u == p.reconstruction.u && decoded[i].v == p.reconstruction.v)
        << "chroma of picture " << i << " of type " << p.type << ": " << ChromaDifferences(decoded[i], p.reconstruction, c.width);
    // The decode checks above apply to every picture type; only the vector count is for B
    // pictures. A macroblock adds one if either of its vectors is non-zero.
    if (p.type != 3) continue;
    for (const MacroblockRecord& r : p.records) bVectors += !(r.flags & kMbIntra) && (r.forwardVector | r.backwardVector) != 0;
  }
  if (c.anchorDistance > 1) {
    // Without this floor, the case could pass with B pictures that carry hardly any motion.
    EXPECT_GT(bVectors, 1000);
  }
  // MVRANGE of each P picture from its header: FRMCNT, PTYPE 1, PQINDEX, HALFQP at PQINDEX 8
  // and below, then the range code (0, 10, 110, 111).
  int32_t largestRange = 0;
  for (size_t i = 0; i < run.samples.size(); ++i) {
    if (run.samples[i].type != 2) continue;
    const uint8_t* b = run.stream.data() + run.samples[i].firstByte;
    // Loads the first four bytes big-endian so that header bits leave from the top. The cast on
    // b[0] keeps a value of 128 or more from shifting into the sign bit of an int.
    uint32_t word = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    // FRMCNT takes two bits and PTYPE one, which leaves PQINDEX as the low five bits of the first
    // byte.
    const int32_t pq = static_cast<int32_t>((word >> 24) & 31);
    // Drops that byte, plus HALFQP when present. For bytes 0x28 0x60, PQINDEX is 8, so nine bits
    // go and 110 is next, which the loop below reads as range 2.
    word <<= 8 + (pq <= 8 ? 1 : 0);
    int32_t range = 0;
    // Counts leading ones and stops at three, because 111 has no closing zero and the next bit
    // belongs to another field.
    while (range < 3 && (word & 0x80000000u)) {
      ++range;
      word <<= 1;
    }
    largestRange = std::max(largestRange, range);
  }
  if (c.mvRange >= 0) {
    EXPECT_EQ(largestRange, c.mvRange);
  }
  // Quality is reported but has no threshold; the test judges exact agreement with the decoder.
  const PairedPsnr q = MeasurePairedPsnr(decoded, clip);
  std::printf("%s: %zu bytes, %d non-zero vectors, %d intra macroblocks in P pictures, largest MVRANGE %d, luma %.2f dB, worst %.2f dB\n",
              c.name, run.stream.size(), nonZero, intraInP, largestRange, q.luma, q.smallestLuma);
  // Makes sure the clip really exercised motion compensation, as all-zero vectors would leave the
  // vector coding untested.
  EXPECT_GT(nonZero, 1000);
}

// A pan caught twice per frame: each frame's top field (even lines, luma and chroma) from one
// instant, its bottom field from the next, as a camera that scans fields.
std::vector<YuvPicture> MakeFieldPan(int32_t width, int32_t height, int32_t frames, int32_t dx, int32_t dy) {
  // Two instants are made per frame: frame 3 takes its even lines from instant 6 and its odd lines
  // from instant 7.
  const std::vector<YuvPicture> instants = MakeSyntheticPan(width, height, 2 * frames, dx, dy);
  std::vector<YuvPicture> out(static_cast<size_t>(frames));
  for (int32_t n = 0; n < frames; ++n) {
    const YuvPicture& top = instants[static_cast<size_t>(2 * n)];
    const YuvPicture& bottom = instants[static_cast<size_t>(2 * n + 1)];
    YuvPicture& p = out[static_cast<size_t>(n)];
    // Copies the whole earlier instant first, so the loops below need to replace only the odd
    // lines.
    p = top;
    for (int32_t y = 1; y < height; y += 2) {
      std::copy_n(bottom.y.begin() + static_cast<ptrdiff_t>(y) * width, width, p.y.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    // 4:2:0 chroma has half the lines and half the width, and its fields alternate by chroma line,
    // so the odd chroma lines are replaced separately.
    for (int32_t y = 1; y < height / 2; y += 2) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(y) * (width / 2);
      std::copy_n(bottom.u.begin() + o, width / 2, p.u.begin() + o);
      std::copy_n(bottom.v.begin() + o, width / 2, p.v.begin() + o);
    }
  }
  return out;
}

class Vc1AdvancedPan : public ::testing::TestWithParam<Vc1AdvancedPanCase> {};

// Follows the same scheme as the Simple and Main test, but feeds ffmpeg a raw elementary stream
// and checks that quarter-sample vectors and, for interlaced input, field transforms were really
// used.
TEST_P(Vc1AdvancedPan, QuarterSampleVectorsDecodeToTheReconstruction) {
  const Vc1AdvancedPanCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t frames = 10;
  const std::vector<YuvPicture> clip = c.interlaced ? MakeFieldPan(c.width, c.height, frames, c.dx, c.dy)
                                                    : MakeSyntheticPan(c.width, c.height, frames, c.dx, c.dy);
  DriverConfig config;
  config.format = kFormatVc1;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = 6;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.bitRate;
  config.rateMode = c.rateMode;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  RecordingSink unused;
  EncoderParams params = MakeDriverParams(config, &unused);
  SetMotionEffort(&params, kEffortDefault);
  std::vector<RawFrame> input = MakeRawFrames(clip, c.width, c.height, kFourCcI420, 25.0);
  if (c.interlaced) {
    params.fieldMode = 0;  // the fields kept together in interlaced frames
    // Matches MakeFieldPan, which puts the earlier instant in the top field.
    for (RawFrame& f : input) f.flags = kInputTopFieldFirst;
  }
  const AnalysedRun run = EncodeAnalysed(params, input, kFourCcI420);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.samples.size(), clip.size());
  int32_t fieldTransform = 0;
  for (const AnalysedPicture& p : run.pictures)
    for (const MacroblockRecord& r : p.records) fieldTransform += (r.flags & kMbFieldDct) != 0;
  if (c.interlaced) {
    // Interlaced input must bring out the field transform at least once, and progressive input
    // must never use it.
    EXPECT_GT(fieldTransform, 0);
  } else {
    EXPECT_EQ(fieldTransform, 0);
  }
  uint8_t data[kCodecPrivateDataMaxBytes] = {};
  ASSERT_EQ(GetCodecPrivateData(&params, data), kCodecPrivateDataMaxBytes);
  // Skips the first byte of the private data so that the stream opens with the headers themselves.
  std::vector<uint8_t> es(data + 1, data + kCodecPrivateDataMaxBytes);
  for (const RecordingSink::Picture& p : run.samples) {
    // The bytes recorded for a picture are appended after this frame start code, in the order of
    // run.samples, which is the order the decoder needs.
    es.insert(es.end(), {0, 0, 1, 0x0D});
    es.insert(es.end(), run.stream.begin() + p.firstByte, run.stream.begin() + p.firstByte + p.bytes);
  }
  // Counts inter macroblocks with at least one odd vector component. OR-ing the four components
  // and testing bit 0 finds any of them: 8 and -3 give an odd result, 8 and -6 do not.
  int32_t oddQuarter = 0;
  for (const AnalysedPicture& p : run.pictures)
    for (const MacroblockRecord& r : p.records)
      oddQuarter += p.type != 1 && !(r.flags & kMbIntra) &&
                    ((VectorX(r.forwardVector) | VectorY(r.forwardVector) | VectorX(r.backwardVector) |
                      VectorY(r.backwardVector)) & 1);
  const std::string path = TempPath(std::string(c.name) + ".vc1");
  WriteFile(path, es);
  std::string errors;
  // Names the raw VC-1 demuxer explicitly, as the file has no container around it.
  const std::vector<YuvPicture> decoded = DecodePictures(path, c.width, c.height, &errors, "-threads 1 -f vc1");
  if (!std::getenv("VYX_KEEP")) std::remove(path.c_str());
  EXPECT_EQ(errors, "");
  ASSERT_EQ(decoded.size(), clip.size());
  ASSERT_EQ(run.pictures.size(), clip.size());
  for (const AnalysedPicture& p : run.pictures) {
    const size_t i = static_cast<size_t>(p.frameNumber);
    ASSERT_LT(i, decoded.size());
    EXPECT_EQ(LumaSsd(decoded[i].y, clip[i].y), p.lumaSsd) << "picture " << i << " of type " << p.type;
    EXPECT_TRUE(decoded[i].u == p.reconstruction.u && decoded[i].v == p.reconstruction.v)
        << "chroma of picture " << i << " of type " << p.type << ": " << ChromaDifferences(decoded[i], p.reconstruction, c.width);
  }
  const PairedPsnr q = MeasurePairedPsnr(decoded, clip);
  std::printf("%s: %zu bytes, %d vectors at odd quarter samples, %d field-transform macroblocks, luma %.2f dB\n", c.name,
              run.stream.size(), oddQuarter, fieldTransform, q.luma);
  if (c.interlaced && c.anchorDistance > 1) {
    // The B pictures are interlaced frames with searched vectors (the analysis of this pan
    // chooses one direction per macroblock; the stream tests cover the other modes).
    int32_t direct = 0, interpolated = 0, oneDirection = 0, fieldB = 0;
    for (const AnalysedPicture& p : run.pictures) {
      if (p.type != 3) continue;
      for (const MacroblockRecord& r : p.records) {
        if (r.flags & kMbIntra) continue;
        const bool both = (r.flags & kMbForward) && (r.flags & kMbBackward);
        // Bit 0x200 marks the macroblocks counted as direct. It is tested again in the next count
        // so that a direct macroblock with both direction flags is not also taken as interpolated.
        direct += (r.flags & 0x200) != 0;
        interpolated += both && !(r.flags & 0x200);
        oneDirection += !both;
        fieldB += (r.flags & kMbFieldDct) != 0;
      }
    }
    std::printf("%s: B macroblocks %d direct, %d interpolated, %d one-direction, %d field-transform\n", c.name, direct,
                interpolated, oneDirection, fieldB);
    // Both must occur, or the interlaced B pictures would have decoded without testing searched
    // vectors or the field transform.
    EXPECT_GT(oneDirection, 0);
    EXPECT_GT(fieldB, 0);
  }
  // Below SSE2 the engine searches no quarter-sample vectors.
  if (GetCpuFeatureFlags() & kCpuSse2) {
    EXPECT_GT(oddQuarter, 100);
  }
}

// Values are positional: after the bit rate come rateMode, dx, dy, M and the interlaced flag. In
// the first case -12 is therefore the rate mode and 3, 1 the pan.
INSTANTIATE_TEST_SUITE_P(Pans, Vc1AdvancedPan,
                         ::testing::Values(Vc1AdvancedPanCase{"vc1_advanced_pan", 720, 576, 24000000, -12, 3, 1},
                                           Vc1AdvancedPanCase{"vc1_advanced_pan_pquant_10", 720, 576, 24000000, -20, -5, 2},
                                           Vc1AdvancedPanCase{"vc1_advanced_pan_m3", 720, 576, 24000000, -12, 3, 1, 3},
                                           // B fraction 1/2: an odd quarter-sample vector scales to a half.
                                           Vc1AdvancedPanCase{"vc1_advanced_pan_m2", 720, 576, 24000000, -12, 3, 1, 2},
                                           // Interlaced-frame I and P pictures with searched vectors.
                                           Vc1AdvancedPanCase{"vc1_interlaced_pan", 720, 576, 6000000, 0, 3, 1, 1, true},
                                           Vc1AdvancedPanCase{"vc1_interlaced_pan_pquant_10", 720, 576, 6000000, -20, -5, 2, 1, true},
                                           Vc1AdvancedPanCase{"vc1_interlaced_pan_m3", 720, 576, 6000000, 0, 3, 1, 3, true}),
                         [](const ::testing::TestParamInfo<Vc1AdvancedPanCase>& info) { return std::string(info.param.name); });

// Here frameRateIndex precedes the bit rate, and the profile follows the pan. Cases that set M
// must spell out the defaults before it, hence 0, 0, -1. The fast pan widens the search to 96 by
// 48 and requires that no P picture uses an MVRANGE above 0.
INSTANTIATE_TEST_SUITE_P(Pans, Vc1Pan,
                         ::testing::Values(Vc1PanCase{"vc1_simple_pan", 352, 288, 3, 384000, 0, 3, 1, 0},
                                           Vc1PanCase{"vc1_main_pan", 720, 576, 6, 3000000, 0, 5, -2, 16},
                                           Vc1PanCase{"vc1_main_pan_pquant_10", 720, 576, 6, 3000000, -20, -7, 3, 16},
                                           // B pictures: searched forward, backward and bidirectional vectors.
                                           Vc1PanCase{"vc1_main_pan_m3", 720, 576, 6, 3000000, 0, 5, -2, 16, 0, 0, -1, 3},
                                           Vc1PanCase{"vc1_main_pan_m2_pquant_10", 720, 576, 6, 3000000, -20, -7, 3, 16, 0, 0, -1, 2},
                                           // The analysis finds few vectors this long: mostly intra P pictures.
                                           Vc1PanCase{"vc1_main_fast_pan_70", 720, 576, 6, 3000000, 0, 70, 10, 16, 96, 48, 0}),
                         [](const ::testing::TestParamInfo<Vc1PanCase>& info) { return std::string(info.param.name); });

}  // namespace
