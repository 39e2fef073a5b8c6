// The accelerated MPEG-1/2 decoder against a model accelerator: its records byte for byte, and
// every picture the model rebuilds from the submitted buffers alone equal to the software
// decoder's picture, in both residual forms and at every kernel level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/mpeg2_dxva_picture_decoder.h"
#include "dxva_accelerator_model.h"
#include "exact_stream_writer.h"
#include "variant_stream.h"

namespace {

using Entries = MpegPictureDecoder::CoefficientEntries;

// Builds the residual writers' input in the order given, without sorting or checking. Callers list
// positions in ascending order, because the writers turn the gaps between neighbouring positions
// into runs.
Entries MakeEntries(std::initializer_list<std::pair<int, int>> positionsAndValues) {
  Entries e;
  for (const auto& [position, value] : positionsAndValues) {
    e.position[e.count] = static_cast<uint8_t>(position);
    e.value[e.count] = static_cast<int16_t>(value);
    ++e.count;
  }
  return e;
}

// An entry takes four bytes: a little-endian word holding the run times two plus the end flag,
// then the signed value. From position 4 to 63 the run is 63 - 4 - 1 = 58, so the last word is 58
// * 2 + 1 = 0x75.
TEST(DxvaResidualWriters, SingleEntriesCarryRunsValuesAndTheEndFlag) {
  const Entries e = MakeEntries({{0, -1024}, {1, 5}, {4, -3}, {63, 1}});
  uint8_t out[16] = {};
  ASSERT_EQ(WriteTCoefSingle(e, out), 16u);
  const uint8_t expected[16] = {0x00, 0x00, 0x00, 0xFC,   // run 0, -1024
                                0x00, 0x00, 0x05, 0x00,   // run 0, 5
                                0x04, 0x00, 0xFD, 0xFF,   // run 2 (positions 2, 3 skipped), -3
                                0x75, 0x00, 0x01, 0x00};  // run 58, last entry, 1
  EXPECT_EQ(0, std::memcmp(out, expected, 16));
}

// A group takes 12 bytes: four run bytes, then four 16-bit values, both in reverse order.
// Positions 0, 2, 3, 9 give the runs 0, 1, 0, 5, stored as 5, 0, 1, 0. The fifth entry opens a
// second group with run 12 - 9 - 1 = 2, and the three unused places get run 63 and repeat its
// value.
TEST(DxvaResidualWriters, FiveCoefficientsTakeTwoGroupsTheSecondPaddedWith63) {
  const Entries e = MakeEntries({{0, 10}, {2, -2}, {3, 7}, {9, 1}, {12, -5}});
  uint8_t out[24] = {};
  ASSERT_EQ(WriteTCoef4Group(e, out), 24u);
  const uint8_t expected[24] = {
      5, 0, 1, 0,                                            // runs, the first entry in element 3
      0x01, 0x00, 0x07, 0x00, 0xFE, 0xFF, 0x0A, 0x00,        // values 1, 7, -2, 10
      63, 63, 63, 2,                                         // the fifth entry, then padding
      0xFB, 0xFF, 0xFB, 0xFF, 0xFB, 0xFF, 0xFB, 0xFF};       // -5 repeated
  EXPECT_EQ(0, std::memcmp(out, expected, 24));
}

// The boundary case: a count divisible by four must not add a group consisting of padding.
TEST(DxvaResidualWriters, FourEntriesFillOneGroupWithoutPadding) {
  const Entries e = MakeEntries({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  uint8_t out[12] = {};
  ASSERT_EQ(WriteTCoef4Group(e, out), 12u);
  const uint8_t expected[12] = {0, 0, 0, 0, 4, 0, 3, 0, 2, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(out, expected, 12));
}

// Reads a little-endian 16-bit field. The offset is not checked, so callers first make sure that
// the record is there.
uint16_t U16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

// Decodes a stream twice: in software, and through the model accelerator.
void DecodeBoth(const std::vector<uint8_t>& stream, DxvaAcceleratorModel& model, uint32_t word,
                DecodeRun* software) {
  DecodeOptions options;
  options.featureWord = word;
  options.maxPiece = 20000;
  *software = DecodeStream(stream, options);
  // The options carry a pointer to this local, so it has to stay alive until the accelerated
  // decode has returned.
  const AcceleratorConfig config = model.Config();
  DecodeOptions accelerated = options;
  accelerated.accelerator = &config;
  // The returned run is dropped on purpose: the accelerated pictures are collected in the model.
  DecodeStream(stream, accelerated);
}

// Repeats the comparison for both residual forms and four feature words, with a fresh model each
// time so that pictures and counters do not carry over. A failing ASSERT leaves just this helper;
// the calling test goes on.
void ExpectRebuiltEqualsSoftware(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                                 const std::string& name) {
  for (const bool fourGroups : {false, true}) {
    for (const uint32_t word : {0u, 0x04u, 0x10u, 0x80u}) {
      DxvaAcceleratorModel model(width, height, fourGroups, word);
      DecodeRun software;
      DecodeBoth(stream, model, word, &software);
      EXPECT_TRUE(model.guardsIntact) << name;
      ASSERT_FALSE(software.pictures.empty()) << name;
      ASSERT_EQ(model.shown.size(), software.pictures.size()) << name << " word " << word;
      // Each shown picture's end block carries its display flags, as the software decode reports them.
      size_t shownEnds = 0;
      // Pictures that ended without showing anything are passed over, so the n-th remaining end
      // block pairs with the n-th software picture. The bound on shownEnds keeps that index inside
      // the software list.
      for (const ModelPicture& picture : model.pictures) {
        if (picture.end.shownIndex == kNoSurface || shownEnds >= software.pictures.size()) continue;
        const PictureOutputInfo& info = software.pictures[shownEnds++].info;
        EXPECT_EQ(picture.end.topFieldFirst, info.topFieldFirst) << name << " picture " << shownEnds - 1;
        EXPECT_EQ(picture.end.repeatFirstField, info.repeatFirstField) << name << " picture " << shownEnds - 1;
      }
      EXPECT_EQ(shownEnds, software.pictures.size()) << name;
      for (size_t i = 0; i < software.pictures.size(); ++i) {
        const std::vector<uint8_t>& s = software.pictures[i].i420;
        const std::vector<uint8_t>& r = model.shown[i];
        ASSERT_EQ(s.size(), r.size());
        // The size stands for "no difference". The search stops at the first differing byte, so a
        // broken picture yields one message rather than one per byte.
        size_t first = s.size();
        for (size_t k = 0; k < s.size() && first == s.size(); ++k)
          if (s[k] != r[k]) first = k;
        EXPECT_EQ(first, s.size()) << name << (fourGroups ? " four-group" : " single") << " word "
                                   << word << " picture " << i << " differs at byte " << first;
      }
    }
  }
}

struct RebuildCase {
  const char* name;
  const char* encode;
  const char* size;
  // The model needs whole macroblocks, so this can exceed the encoded size: 1080 lines take 68
  // rows of 16, hence 1088.
  int32_t width, height;  // coded
  int32_t frames;
};

class DxvaRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(DxvaRebuild, ModelPicturesEqualTheSoftwareDecodersByteForByte) {
  const RebuildCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeFfmpegStream(std::string("dxva_") + c.name, c.encode, c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  ExpectRebuiltEqualsSoftware(stream, c.width, c.height, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DxvaRebuild,
    ::testing::Values(
        RebuildCase{"progressive_ibbp", "-c:v mpeg2video -g 6 -bf 2 -b:v 2M", "176x144", 176, 144, 8},
        RebuildCase{"interlaced_alt_vlc_nonlinear",
                    "-c:v mpeg2video -g 6 -bf 2 -b:v 3M -flags +ildct+ilme -top 1 -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -dc 10",
                    "352x288", 352, 288, 8},
        RebuildCase{"custom_matrices",
                    "-c:v mpeg2video -g 6 -bf 2 -b:v 2M -dc 9 -intra_matrix 8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9,16,23,30,37,44,11,18,25,32,39,46,13,20,27,34,41,8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9 -inter_matrix 16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31",
                    "176x144", 176, 144, 8},
        RebuildCase{"mpeg1_ibbp", "-c:v mpeg1video -g 6 -bf 2 -b:v 1M", "176x144", 176, 144, 8},
        RebuildCase{"hd_1080i", "-c:v mpeg2video -g 2 -bf 0 -b:v 15M -flags +ildct+ilme -top 1", "1920x1080", 1920, 1088, 2}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

// Field pictures (ffmpeg writes none): every motion type of both structures, field selects, the
// second field of a P frame predicting from its first, skip runs.
std::vector<ExactPicture> FieldPairs(bool topFirst) {
  // Structure 1 is a top field and 2 a bottom field; the order decides which of them is coded
  // first in each pair.
  const int32_t first = topFirst ? 1 : 2, second = topFirst ? 2 : 1;
  return {{1, first, 0}, {2, second, 0}, {2, 3, 3}, {3, first, 1}, {3, second, 1},
          {2, first, 6}, {2, second, 6}, {3, 3, 4}, {3, first, 5}, {3, second, 5}};
}

TEST(DxvaRebuildExact, FieldAndFramePicturesEqualTheSoftwareDecoders) {
  for (const int32_t topFirst : {1, 0}) {
    ExactStreamOptions options;
    options.topFieldFirst = topFirst;
    // Gives seed 8 for top field first and 7 for bottom first, so the two orders also run through
    // different random macroblocks.
    options.seed = 7 + topFirst;
    const std::vector<uint8_t> stream = WriteExactStream(options, FieldPairs(topFirst != 0));
    ExpectRebuiltEqualsSoftware(stream, options.width, options.height,
                                topFirst ? "exact_top_first" : "exact_bottom_first");
  }
}

// The encoder is an optional tool, so its absence skips the test, while a failing run of it counts
// as an error.
TEST(DxvaRebuildMpeg2enc, DualPrimePicturesEqualTheSoftwareDecoders) {
  if (std::system("command -v mpeg2enc > /dev/null 2>&1") != 0) GTEST_SKIP() << "mpeg2enc missing";
  const std::string path = ::testing::TempDir() + "/dxva_dualprime.m2v";
  // -R 0 asks for no B pictures, which dual prime depends on: MPEG-2 allows it in P pictures with
  // no B pictures between them and their reference. The shell reports the status of the pipeline's
  // last command, mpeg2enc.
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=30000/1001 -frames:v 6 "
                           "-vf setfield=tff -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b 4000 "
                           "-I 1 --dualprime-mpeg2 -R 0 -o " + path + " 2> /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<uint8_t> stream = ReadFileBytes(path);
  ASSERT_FALSE(stream.empty());
  ExpectRebuiltEqualsSoftware(stream, 352, 288, "mpeg2enc_dualprime");
  // The stream really has dual-prime macroblocks, with the frame-picture select bits.
  DxvaAcceleratorModel model(352, 288, true, 0);
  const AcceleratorConfig config = model.Config();
  DecodeOptions options;
  options.accelerator = &config;
  DecodeStream(stream, options);
  int32_t dualPrime = 0;
  for (const ModelPicture& p : model.pictures) {
    // Byte 19 marks an intra picture. Its records are 16 bytes long and have no vectors, so the
    // 32-byte steps below would misread them.
    if (p.parameters.empty() || p.parameters[19]) continue;
    for (const ModelSubmission& s : p.submissions) {
      for (uint32_t m = 0; m < s.mbCount; ++m) {
        const uint16_t type = U16(s.control, 32 * m + 2);
        // Bits 8 and 9 of the type word hold the motion type, 3 being dual prime, and bit 0 marks
        // an intra macroblock.
        if (((type >> 8) & 3) != 3 || (type & 1)) continue;
        ++dualPrime;
        EXPECT_EQ(type & 0xF000, 0x6000) << "frame dual prime selects bits 13 and 14";
        // Vectors start at byte 16 and take four bytes each, so vector 2 lies at byte 24. This
        // compares the first component and the next line the second.
        EXPECT_EQ(U16(s.control, 32 * m + 16 + 8), U16(s.control, 32 * m + 16)) << "vector 2 repeats vector 0";
        EXPECT_EQ(U16(s.control, 32 * m + 16 + 10), U16(s.control, 32 * m + 18));
      }
    }
  }
  EXPECT_GT(dualPrime, 0);
}

TEST(DxvaRebuildVariant, OwnCodersVariantPicturesEqualTheSoftwareDecoders) {
  const struct {
    const char* name;
    int32_t anchorDistance;
    bool fieldDct;
    int32_t rateMode;
  } cases[] = {{"variant_ip", 1, false, 0}, {"variant_ibbp", 3, false, 0}, {"variant_ibbp_field_dct", 3, true, 0},
               {"variant_ip_fixed_q2", 1, false, -2}, {"variant_ibbp_fixed_q24", 3, false, -24},
               // An odd fixed quantiser: the non-linear scale, whose odd values leave inexact
               // negative inter products.
               {"variant_ibbp_nonlinear_q5", 3, false, -5}};
  // Totals over all the cases, because a single stream need not contain each kind of macroblock.
  int32_t skipped = 0, bidirectional = 0, intraInPredicted = 0, dcOnlyIntraBlocks = 0, fieldResidual = 0,
          alternateScan = 0;
  for (const auto& c : cases) {
    const std::vector<uint8_t> stream = MakeVariantStream(c.anchorDistance, c.fieldDct, c.rateMode);
    ASSERT_FALSE(stream.empty()) << c.name;
    ExpectRebuiltEqualsSoftware(stream, 352, 288, c.name);
    // What the records carried: every macroblock kind of the variant reached the accelerator.
    DxvaAcceleratorModel model(352, 288, false, 0);
    const AcceleratorConfig config = model.Config();
    DecodeOptions options;
    options.accelerator = &config;
    DecodeStream(stream, options);
    for (const ModelPicture& p : model.pictures) {
      if (p.parameters.empty()) continue;
      const bool intraPicture = p.parameters[19] != 0;
      alternateScan += p.parameters[25];
      // Intra pictures use the short record without vectors. An intra macroblock inside a
      // predicted picture still takes 32 bytes, so the size follows the picture and not the
      // macroblock.
      const uint32_t recordBytes = intraPicture ? 16 : 32;
      uint32_t count = 0;
      for (const ModelSubmission& sub : p.submissions) {
        count += sub.mbCount;
        for (uint32_t m = 0; m < sub.mbCount; ++m) {
          const uint16_t type = U16(sub.control, recordBytes * m + 2);
          const uint16_t pattern = U16(sub.control, recordBytes * m + 8);
          // Bit 5 of the type word says that the residual is coded by fields.
          fieldResidual += (type >> 5) & 1;
          if (type & 1) {
            intraInPredicted += !intraPicture;
            // A block without AC levels: its DC, and mismatch control's entry at 63 after an even one.
            uint32_t at = 4 * (sub.control[recordBytes * m + 4] | sub.control[recordBytes * m + 5] << 8);
            for (int32_t b = 0; b < 6; ++b) {
              // Bytes 10 to 15 of an intra record give the number of residual entries of each of
              // the six blocks.
              const uint8_t n = sub.control[recordBytes * m + 10 + b];
              // With the DC at position 0, an entry at 63 has run 63 - 0 - 1 = 62. The shift drops
              // the end flag before the comparison.
              if (n == 1 || (n == 2 && (U16(sub.residual, at + 4) >> 1) == 62)) {
                ++dcOnlyIntraBlocks;
                // The phantom coefficient the software path adds, with the DC's parity.
                const int16_t dc = static_cast<int16_t>(U16(sub.residual, at + 2));
                // A lone even DC makes the coefficient sum even, so mismatch control sets
                // coefficient 63 and the block has two entries; a lone odd DC stays at one. The
                // decoder's bias of 1024 on the DC is even and leaves this parity alone: -1024
                // expects 2, -1023 expects 1.
                EXPECT_EQ(n, (dc & 1) ? 1 : 2) << c.name << " DC " << dc;
              }
              // Advances past blocks with AC levels too; otherwise the following blocks would be
              // read from the wrong offset.
              at += 4u * n;
            }
          } else {
            // Counts predicted macroblocks with no coded block, whether or not the stream skipped
            // them.
            skipped += pattern == 0;
            // Both direction bits are set, so the prediction uses two references.
            bidirectional += (type & 6) == 6;
          }
        }
      }
      // 352x288 has 22 x 18 = 396 macroblocks. Skipped ones need records as well, since the
      // accelerator rebuilds the picture from the buffers alone.
      EXPECT_EQ(count, 22u * 18) << c.name << ": every macroblock submitted";
    }
  }
  // These totals keep the comparison meaningful: a stream lacking one of these kinds would match
  // without having tested it.
  EXPECT_GT(skipped, 0);
  EXPECT_GT(bidirectional, 0);
  EXPECT_GT(intraInPredicted, 0);
  EXPECT_GT(dcOnlyIntraBlocks, 0);
  EXPECT_GT(fieldResidual, 0);
  EXPECT_GT(alternateScan, 0);
}

// Checks the bytes directly, which a comparison of rebuilt pictures cannot replace: a writer and a
// model sharing the same wrong layout would still agree.
TEST(DxvaRecords, PictureParametersAndIntraRecordsFollowTheLayout) {
  const std::vector<uint8_t> stream =
      MakeFfmpegStream("dxva_records", "-c:v mpeg2video -g 6 -bf 1 -b:v 1M -alternate_scan 1", "64x64", 3);
  ASSERT_FALSE(stream.empty());
  DxvaAcceleratorModel model(64, 64, false, 0);
  const AcceleratorConfig config = model.Config();
  DecodeOptions options;
  options.accelerator = &config;
  DecodeStream(stream, options);
  ASSERT_GE(model.pictures.size(), 3u);
  // Decoding order I, P, B: the I picture into surface 0 without references.
  const std::vector<uint8_t>& i = model.pictures[0].parameters;
  ASSERT_EQ(i.size(), 44u);
  std::vector<uint8_t> expected(44, 0);
  // Both reference fields, at bytes 4 and 6, hold 0xFFFF, meaning no reference.
  expected[4] = expected[5] = expected[6] = expected[7] = 0xFF;
  expected[8] = 3;   // four macroblocks wide
  expected[10] = 3;  // four high
  // Sizes are stored less one: 15 for a 16-sample macroblock side, 7 for an 8-sample block side.
  expected[12] = expected[13] = 15;
  expected[14] = expected[15] = expected[16] = 7;
  expected[17] = 3;
  expected[19] = 1;
  expected[23] = expected[24] = 1;
  expected[25] = 1;  // alternate scan
  expected[38] = expected[39] = 0xFF;
  // The surface number is copied from the picture under test, so its low byte may vary while its
  // high byte must be 0.
  expected[0] = i[0];
  EXPECT_EQ(i, expected);
  // The P picture refers forward to the I picture only.
  const std::vector<uint8_t>& p = model.pictures[1].parameters;
  EXPECT_EQ(p[19], 0);
  EXPECT_EQ(p[20], 0);
  EXPECT_EQ(U16(p, 4), U16(i, 0));
  EXPECT_EQ(U16(p, 6), 0xFFFF);
  EXPECT_NE(U16(p, 0), U16(i, 0));
  // The B picture: forward the I, backward the P.
  const std::vector<uint8_t>& b = model.pictures[2].parameters;
  // Byte 20 announces backward prediction; it was 0 for the P picture.
  EXPECT_EQ(b[20], 1);
  EXPECT_EQ(U16(b, 4), U16(i, 0));
  EXPECT_EQ(U16(b, 6), U16(p, 0));
  // I records: 16 bytes, consecutive addresses, intra with alternate scan, all blocks coded, the
  // residual position of each the sum of the entries before it.
  ASSERT_FALSE(model.pictures[0].submissions.empty());
  const ModelSubmission& s = model.pictures[0].submissions[0];
  ASSERT_EQ(s.mbCount, 16u);
  ASSERT_EQ(s.control.size(), 16u * 16);
  uint32_t entries = 0;
  for (uint32_t m = 0; m < 16; ++m) {
    const uint8_t* r = s.control.data() + 16 * m;
    EXPECT_EQ(r[0] | r[1] << 8, int(m));
    // The field residual bit, 0x20, is masked out because the encoder may choose either form. Of
    // the rest, 0x01 is intra and 0x40 the alternate scan.
    EXPECT_EQ((r[2] | r[3] << 8) & ~0x20, 0x41);
    // The position counts entries, not bytes: a macroblock preceded by 10 entries has 10 here and
    // its data at byte 40.
    EXPECT_EQ(uint32_t(r[4] | r[5] << 8 | r[6] << 16 | r[7] << 24), entries);
    // One bit for each of the six blocks, in bits 6 to 11.
    EXPECT_EQ(r[8] | r[9] << 8, 0xFC0);
    for (int32_t k = 0; k < 6; ++k) {
      EXPECT_GE(r[10 + k], 1) << "an intra block has its DC entry";
      entries += r[10 + k];
    }
  }
  EXPECT_EQ(s.residual.size(), entries * 4u);
}

TEST(DxvaRecords, IntraAtQuantiserOneStaysInsideAnExactlySizedResidualBuffer) {
  // Noise at quantiser 1 in every second macroblock column, flat grey between: a dense macroblock
  // (more single-form bytes than the four-group worst case) starts behind a small one, in a
  // residual buffer that holds exactly one worst-case macroblock.
  const std::vector<uint8_t> stream = MakeFfmpegStream(
      "dxva_q1",
      "-vf noise=alls=100:allf=t,geq=lum='if(mod(floor(X/16)\\,2)\\,lum(X\\,Y)\\,128)':"
      "cb='if(mod(floor(X/8)\\,2)\\,cb(X\\,Y)\\,128)':cr='if(mod(floor(X/8)\\,2)\\,cr(X\\,Y)\\,128)' "
      "-c:v mpeg2video -g 1 -qmin 1 -qscale:v 1 -intra_vlc 1",
      "128x32", 2);
  ASSERT_FALSE(stream.empty());
  // The 4096 control bytes hold far more than the stream's 8 x 2 macroblocks, so the residual
  // buffer is the one that runs out and forces a new submission.
  DxvaAcceleratorModel model(128, 32, false, 0, 4096, kMaxMbResidualSingle);
  DecodeRun software;
  DecodeBoth(stream, model, 0, &software);
  EXPECT_TRUE(model.guardsIntact);
  // Proves that a dense macroblock really occurred. With all 6 x 64 coefficients present, the
  // single form takes 384 * 4 = 1536 bytes and groups of four 96 * 12 = 1152, so room reckoned by
  // the grouped form would be too small here.
  EXPECT_GT(model.LargestMbResidual(), kMaxMbResidual4Group);
  ASSERT_EQ(model.shown.size(), software.pictures.size());
  for (size_t i = 0; i < model.shown.size(); ++i) EXPECT_EQ(model.shown[i], software.pictures[i].i420);
}

struct ReferenceCase {
  int32_t codingType;
  uint8_t table[2];  // the parser's reference bytes (picture index x 2, 0xFF none)
  int32_t current;
  uint16_t forward, backward;  // in the parameters
};

class DxvaReferences : public ::testing::TestWithParam<ReferenceCase> {};

// Drives the picture decoder without a parser, so the test itself sets the fields that
// BeginPicture reads. The sequence has to be begun first, and the current picture, reference table
// and coding type must be in place before the picture starts.
TEST_P(DxvaReferences, FollowTheTableWithoutTheCurrentPicture) {
  const ReferenceCase& c = GetParam();
  DxvaAcceleratorModel model(64, 64, true, 0);
  const AcceleratorConfig config = model.Config();
  Mpeg2DxvaPictureDecoder decoder(0, 1, &config);
  decoder.Init();
  decoder.displayWidth = decoder.displayHeight = 64;
  decoder.BeginSequence();
  PictureBuffer picture{};
  picture.state = 1;
  picture.index = c.current;
  decoder.currentPicture = &picture;
  decoder.refIndexTable = c.table;
  decoder.codingType = c.codingType;
  ASSERT_TRUE(decoder.BeginPicture(true));
  ASSERT_EQ(model.pictures.size(), 1u);
  const std::vector<uint8_t>& p = model.pictures[0].parameters;
  EXPECT_EQ(U16(p, 0), c.current);
  EXPECT_EQ(U16(p, 4), c.forward);
  EXPECT_EQ(U16(p, 6), c.backward);
  decoder.EndPicture();
  // No macroblock was written in between, so this single submission comes from EndPicture alone.
  EXPECT_EQ(model.submits, 1) << "the buffers locked at the picture's start are given back";
}

// In the first case byte 2 means picture 1, the current one, so it is rejected and forward becomes
// (1 - 1) & 1 = 0. In the second, byte 6 means picture 3, again the current one, and backward
// takes the forward picture 0 instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, DxvaReferences,
    ::testing::Values(ReferenceCase{2, {2, 2}, 1, 0, 0xFFFF},        // a P picture naming itself twice
                      ReferenceCase{3, {0, 6}, 3, 0, 0},             // a B picture naming itself backward
                      ReferenceCase{3, {0, 4}, 3, 0, 2},             // B: forward 0, backward 2
                      ReferenceCase{3, {0xFF, 4}, 3, 2, 2},          // a missing forward takes the backward
                      ReferenceCase{2, {0xFF, 0xFF}, 2, 1, 0xFFFF},  // neither: (current - 1) & 1
                      ReferenceCase{1, {0, 2}, 2, 0xFFFF, 0xFFFF}));  // I: none

// Three refusals, each with a model of its own: the picture's start, the buffer locks after the
// first four, and a residual buffer too small to use.
TEST(DxvaFailures, ARefusedPictureIsNotDecodedAndRefusedBuffersEndTheSlices) {
  const std::vector<uint8_t> stream =
      MakeFfmpegStream("dxva_failures", "-c:v mpeg2video -g 6 -bf 2 -b:v 1M", "176x144", 4);
  ASSERT_FALSE(stream.empty());
  {
    DxvaAcceleratorModel model(176, 144, false, 0);
    model.refuseBeginPicture = true;
    const AcceleratorConfig config = model.Config();
    DecodeOptions options;
    options.accelerator = &config;
    DecodeStream(stream, options);
    EXPECT_EQ(model.locks, 0);
    EXPECT_EQ(model.submits, 0);
  }
  {
    // Small buffers: each picture needs several; from the fifth lock on every one is refused.
    DxvaAcceleratorModel model(176, 144, false, 0, 32 * 16, 4 * kMaxMbResidualSingle);
    // Locks count from 0, so numbers 0 to 3 succeed and the fifth is the first to be refused.
    model.refuseLocksFrom = 4;
    const AcceleratorConfig config = model.Config();
    DecodeOptions options;
    options.accelerator = &config;
    DecodeStream(stream, options);
    EXPECT_TRUE(model.guardsIntact);
    EXPECT_EQ(model.submits, 4) << "only locked buffers are submitted";
    // Refused attempts are counted too, so this shows that the decoder did meet a refusal.
    EXPECT_GT(model.locks, 4);
    uint32_t macroblocks = 0;
    for (const ModelPicture& p : model.pictures)
      for (const ModelSubmission& s : p.submissions) macroblocks += s.mbCount;
    EXPECT_GT(macroblocks, 0u);
    // A 176x144 picture has 11 x 9 = 99 macroblocks. Fewer than four pictures' worth shows that
    // the refusal cut the output short, and the check above that some still arrived before it.
    EXPECT_LT(macroblocks, 4u * 99);
  }
  {
    // A residual buffer smaller than one macroblock's worst case is never written.
    DxvaAcceleratorModel model(176, 144, false, 0, 4096, kMaxMbResidualSingle - 4);
    const AcceleratorConfig config = model.Config();
    DecodeOptions options;
    options.accelerator = &config;
    DecodeStream(stream, options);
    EXPECT_TRUE(model.guardsIntact);
    // Submissions may still appear here, but they must not contain any macroblocks.
    for (const ModelPicture& p : model.pictures)
      for (const ModelSubmission& s : p.submissions) EXPECT_EQ(s.mbCount, 0u);
  }
}

}  // namespace
