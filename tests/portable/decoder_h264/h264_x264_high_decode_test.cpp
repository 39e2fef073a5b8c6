// The H.264 decoder against ffmpeg's on CAVLC High streams: the 8x8 transform with Intra8x8,
// scaling matrices (x264's own, a file written here, and picture-level lists whose Cb and Cr
// differ), large levels, and lossless streams, which are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"
#include "tests/portable/decoder_h264/h264_slice_rewriter.h"

namespace {

// Weighted P prediction (x264's default) is tested with the weighted paths.
const std::string kHigh = "--profile high --no-cabac --bframes 0 --weightp 0";

struct HighCase {
  X264Case c;
  const char* filter;
};

class H264X264High : public ::testing::TestWithParam<HighCase> {};

TEST_P(H264X264High, PicturesEqualFfmpeg) {
  const X264Case& c = GetParam().c;
  const std::vector<uint8_t> stream = MakeX264(c.name, kHigh, c.args, c.size, c.frames, GetParam().filter);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  ExpectEqualsFfmpeg(c, stream);
}

// A scaling-matrix file in x264's format with chroma lists unlike the luma ones.
std::string WriteCqmFile() {
  const std::string path = ::testing::TempDir() + "/high_test.cqm";
  std::ofstream f(path);
  auto list = [&](const char* name, int32_t base, int32_t step, int32_t n) {
    f << name << " =\n";
    for (int32_t i = 0; i < n; ++i) f << base + step * ((i % 8) + (i / 8)) << (i + 1 < n ? "," : "\n");
  };
  list("INTRA4X4_LUMA", 8, 3, 16);
  list("INTRA4X4_CHROMA", 20, 1, 16);
  list("INTER4X4_LUMA", 12, 2, 16);
  list("INTER4X4_CHROMA", 16, 4, 16);
  list("INTRA8X8_LUMA", 6, 2, 64);
  list("INTER8X8_LUMA", 14, 1, 64);
  return path;
}

const HighCase kHighCases[] = {
    {{"high_8x8dct", "--ref 2", "352x288", 352, 288, 8}, ""},
    {{"high_no_8x8dct", "--no-8x8dct", "352x288", 352, 288, 6}, ""},
    {{"high_8x8_constrained_intra", "--constrained-intra --keyint 4", "352x288", 352, 288, 6}, ""},
    {{"high_8x8_slices", "--slices 3 --chroma-qp-offset 2", "352x288", 352, 288, 6}, ""},
    // Sub-8x8 partitions: no transform_size_8x8_flag in their macroblocks.
    {{"high_partitions_all", "--partitions all --ref 3", "352x288", 352, 288, 6}, ""},
    // Temporal direct reads the colocated vectors of 8x4, 4x8 and 4x4 partitions.
    {{"high_partitions_all_temporal", "--partitions all --ref 3 --bframes 2 --direct temporal", "352x288", 352, 288, 8}, ""},
    {{"high_cqm_jvt", "--cqm jvt", "352x288", 352, 288, 6}, ""},
    {{"high_cqm_jvt_no_8x8", "--cqm jvt --no-8x8dct", "352x288", 352, 288, 5}, ""},
    // qp 1 on noise: levels beyond level_prefix 15.
    {{"high_qp1_noise", "--qp 1", "176x144", 176, 144, 3}, "noise=alls=100:allf=t"},
    {{"high_hd720", "", "1280x720", 1280, 720, 4}, ""},
    {{"high_hd1080", "", "1920x1080", 1920, 1080, 3}, ""},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264X264High, ::testing::ValuesIn(kHighCases),
                         [](const ::testing::TestParamInfo<HighCase>& info) { return std::string(info.param.c.name); });

TEST(H264X264High, CqmFileEqualsFfmpeg) {
  const X264Case c{"high_cqmfile", "", "352x288", 352, 288, 6};
  const std::vector<uint8_t> stream = MakeX264(c.name, kHigh, "--cqmfile " + WriteCqmFile(), c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  ExpectEqualsFfmpeg(c, stream);
  // The same lists under x264's defaults (CABAC, B-pyramid, weighted P), and its own lists.
  const X264Case cabac[] = {{"high_cabac_cqmfile", "", "352x288", 352, 288, 10},
                            {"high_cabac_cqm_jvt", "--cqm jvt", "352x288", 352, 288, 10}};
  for (const X264Case& k : cabac) {
    const std::string args = k.args[0] ? std::string(k.args) : "--cqmfile " + WriteCqmFile();
    const std::vector<uint8_t> s = MakeX264(k.name, "--profile high", args, k.size, k.frames);
    ASSERT_FALSE(s.empty());
    ExpectEqualsFfmpeg(k, s);
  }
}

// x264's High defaults in CAVLC: B-pyramid with direct macroblocks (8x8 inference) and
// weighted P prediction beside the 8x8 transform; and with x264's lists.
TEST(H264X264High, CavlcDefaultsEqualFfmpeg) {
  const X264Case cases[] = {{"high_cavlc_defaults", "", "352x288", 352, 288, 12},
                            {"high_cavlc_defaults_jvt", "--cqm jvt --direct temporal", "352x288", 352, 288, 9}};
  for (const X264Case& c : cases) {
    const std::vector<uint8_t> stream = MakeX264(c.name, "--profile high --no-cabac", c.args, c.size, c.frames);
    ASSERT_FALSE(stream.empty());
    ExpectEqualsFfmpeg(c, stream);
  }
}

// A new sequence parameter set with other lists within one coded size: the scale factors
// follow the new lists (a stream of flat pictures, then one with x264's lists).
TEST(H264X264High, ListsChangingWithinTheSequenceEqualFfmpeg) {
  const X264Case c{"high_lists_change", "", "352x288", 352, 288, 8};
  std::vector<uint8_t> stream = MakeX264("high_flat_part", kHigh, "", c.size, 4);
  const std::vector<uint8_t> second = MakeX264("high_cqm_part", kHigh, "--cqmfile " + WriteCqmFile(), c.size, 4);
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(second.empty());
  stream.insert(stream.end(), second.begin(), second.end());
  ExpectEqualsFfmpeg(c, stream);
}

// Lossless coding (qpprime_y_zero_transform_bypass_flag) is refused: no picture is decoded
// from its sequence, and nothing breaks.
TEST(H264X264High, LosslessStreamIsRefused) {
  const std::vector<uint8_t> stream = MakeX264("high_lossless", "--profile high444", "--qp 0 --no-cabac --bframes 0", "176x144", 3);
  ASSERT_FALSE(stream.empty());
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  EXPECT_EQ(run.pictures.size(), 0u);
}

// The x264 streams were quantised with flat lists: weights well above 16 would scale their
// levels beyond the 16 bits a conforming stream keeps (where decoders part ways), so the
// rewritten lists stay near or below 16.
std::vector<uint8_t> Ramp(int32_t base, int32_t step) {
  std::vector<uint8_t> list(16);
  for (int32_t i = 0; i < 16; ++i) list[i] = static_cast<uint8_t>(base + step * ((i & 3) + (i >> 2)));
  return list;
}

// Picture-level lists whose Cb and Cr differ, with lists left to the fall-back rules (Inter Y
// from the default, Inter Cr from Inter Cb) and one sent as "use the default".
TEST(H264ScalingLists, CbAndCrListsThatDifferEqualFfmpeg) {
  const X264Case c{"pps_cb_cr_lists", "--chroma-qp-offset 1 --keyint 4", "352x288", 352, 288, 6};
  const std::vector<uint8_t> stream = MakeX264Baseline(c.name, c.args, c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  const std::vector<std::vector<uint8_t>> lists = {Ramp(8, 2), Ramp(6, 1), Ramp(12, 1), {}, {0}, {}};
  const std::vector<uint8_t> rewritten = RewritePpsScalingLists(stream, -2, lists);
  ASSERT_FALSE(rewritten.empty());
  EXPECT_NE(FfmpegDecode(std::string(c.name) + "_original", stream, ""),
            FfmpegDecode(std::string(c.name) + "_rewritten", rewritten, ""));
  ExpectEqualsFfmpeg(c, rewritten);
  // Inter Cb and Cr lists of their own.
  const std::vector<std::vector<uint8_t>> inter = {{}, {}, {}, Ramp(12, 1), Ramp(5, 2), Ramp(14, 1)};
  ExpectEqualsFfmpeg(c, RewritePpsScalingLists(stream, 3, inter));
}

// The same picture parameter set id sent again with other lists: later pictures use them.
TEST(H264ScalingLists, ResentPictureSetWithOtherListsEqualsFfmpeg) {
  const X264Case c{"pps_lists_resent", "", "352x288", 352, 288, 8};
  const std::vector<uint8_t> first = MakeX264Baseline("pps_lists_first", "--keyint 4", c.size, 4);
  ASSERT_FALSE(first.empty());
  std::vector<uint8_t> stream = RewriteSecondChromaOffset(first, 0);
  const std::vector<uint8_t> second = RewritePpsScalingLists(first, 0, {Ramp(4, 2), Ramp(9, 1), {}, Ramp(9, 2), {}, {}});
  ASSERT_FALSE(stream.empty());
  stream.insert(stream.end(), second.begin(), second.end());
  ExpectEqualsFfmpeg(c, stream);
}

}  // namespace
