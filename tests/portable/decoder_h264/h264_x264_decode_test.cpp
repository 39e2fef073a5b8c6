// The H.264 decoder against ffmpeg's on x264 Baseline streams made at test time: every picture
// byte-identical (cropped to the visible size), the same count and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"

#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"
#include "tests/portable/decoder_h264/h264_slice_rewriter.h"

namespace {

class H264X264Decode : public ::testing::TestWithParam<X264Case> {};

TEST_P(H264X264Decode, PicturesEqualFfmpeg) {
  const X264Case& c = GetParam();
  const std::vector<uint8_t> stream = MakeX264Baseline(c.name, c.args, c.size, c.frames);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  ExpectEqualsFfmpeg(c, stream);
}

// Each slice filters with its own idc and offsets: idc 2 on every other slice keeps its
// boundary unfiltered, and the offsets of the q macroblock's slice decide each edge.
TEST(H264SliceFilters, PerSliceIdcAndOffsetsEqualFfmpeg) {
  const X264Case cases[] = {{"rewrite_slices4", "--slices 4", "352x288", 352, 288, 5},
                            {"rewrite_slice_max_mbs", "--slice-max-mbs 50", "352x288", 352, 288, 5}};
  for (const X264Case& c : cases) {
    const std::vector<uint8_t> stream = MakeX264Baseline(c.name, c.args, c.size, c.frames);
    ASSERT_FALSE(stream.empty());
    const std::vector<uint8_t> rewritten = RewriteSliceFilters(stream, [](int32_t k) {
      return SliceFilterFields{k % 2 ? 2 : (k % 5 == 4 ? 1 : 0), (k % 5) - 2, 3 - (k % 7)};
    });
    ASSERT_FALSE(rewritten.empty());
    // The new settings change the pictures (the rewrite took effect).
    EXPECT_NE(FfmpegDecode(std::string(c.name) + "_original", stream, ""),
              FfmpegDecode(std::string(c.name) + "_rewritten", rewritten, ""));
    ExpectEqualsFfmpeg(c, rewritten);
  }
}

const X264Case kCases[] = {
    {"cif_ref1", "--ref 1 --keyint 5", "352x288", 352, 288, 8},
    {"cif_ref4", "--ref 4", "352x288", 352, 288, 10},
    {"cif_ref16", "--ref 16", "352x288", 352, 288, 20},
    {"cif_keyint1", "--keyint 1", "352x288", 352, 288, 4},
    {"cif_slices4", "--slices 4", "352x288", 352, 288, 6},
    {"cif_slice_max_mbs", "--slice-max-mbs 50", "352x288", 352, 288, 6},
    {"cif_deblock", "--deblock -3:2", "352x288", 352, 288, 6},
    {"cif_no_deblock", "--no-deblock", "352x288", 352, 288, 6},
    {"cif_constrained_intra", "--constrained-intra", "352x288", 352, 288, 6},
    {"cif_chroma_qp", "--chroma-qp-offset 3", "352x288", 352, 288, 6},
    {"cif_hrd_cbr", "--nal-hrd cbr --vbv-bufsize 400 --vbv-maxrate 400 --bitrate 400", "352x288", 352, 288, 8},
    {"hd720_ref4", "--ref 4", "1280x720", 1280, 720, 6},
    {"hd1080_ref4", "--ref 4", "1920x1080", 1920, 1080, 7},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264X264Decode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<X264Case>& info) { return std::string(info.param.name); });

// Slices of later kinds (CABAC, B, 8x8 transform, weighted prediction, interlaced) are not
// decoded: the pictures still come out concealed and nothing breaks. (With B pictures the
// output order of non-reference pictures is part 2's; only the decoding is checked here.)
TEST(H264LaterFeatures, SlicesAreDroppedCleanly) {
  struct Kind {
    const char* name;
    const char* args;
    size_t atLeast;
  } kinds[] = {{"later_cabac", "--profile main --bframes 0", 6},
               {"later_b", "--profile main --no-cabac --bframes 2 --b-adapt 0", 4},
               {"later_8x8", "--profile high --no-cabac --bframes 0 --8x8dct", 6},
               {"later_weighted", "--profile main --no-cabac --bframes 0 --weightp 2", 6},
               {"later_interlaced", "--profile main --no-cabac --bframes 0 --interlaced", 6}};
  for (const Kind& k : kinds) {
    const std::string dir = ::testing::TempDir();
    const std::string y4m = dir + "/" + k.name + ".y4m", out = dir + "/" + k.name + ".264";
    const std::string source = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 6 -pix_fmt yuv420p " + y4m;
    ASSERT_EQ(std::system(source.c_str()), 0);
    const std::string encode = std::string("x264 --quiet --threads 1 ") + k.args + " -o " + out + " " + y4m + " 2>/dev/null";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    DecodeOptions options;
    options.codecKind = 4;
    const DecodeRun run = DecodeStream(ReadFileBytes(out), options);
    EXPECT_GE(run.pictures.size(), k.atLeast) << k.name;
    EXPECT_LE(run.pictures.size(), 6u) << k.name;
  }
}

// Cb and Cr with their own QP offsets, in dequantisation and in the filter.
TEST(H264SliceFilters, SecondChromaOffsetEqualsFfmpeg) {
  const X264Case c{"second_chroma_offset", "--chroma-qp-offset 2 --slices 2", "352x288", 352, 288, 5};
  const std::vector<uint8_t> stream = MakeX264Baseline(c.name, c.args, c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> rewritten = RewriteSecondChromaOffset(stream, -5);
  ASSERT_FALSE(rewritten.empty());
  EXPECT_NE(FfmpegDecode(std::string(c.name) + "_original", stream, ""),
            FfmpegDecode(std::string(c.name) + "_rewritten", rewritten, ""));
  ExpectEqualsFfmpeg(c, rewritten);
}

}  // namespace
