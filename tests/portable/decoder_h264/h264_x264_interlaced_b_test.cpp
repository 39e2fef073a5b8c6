// MBAFF frames with B pictures (x264 --interlaced from a woven moving source) against ffmpeg's
// decode: every picture byte-identical, in order, the same count. The cases cover field and
// frame colocated pairs in spatial and temporal direct prediction, implicit and explicit
// weights per parity, the B-pyramid, both field orders and both entropy coders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"

namespace {

struct InterlacedBCase {
  const char* name;
  const char* profile;
  const char* args;
  const char* size;
  int32_t width, height, frames;
};

class H264X264InterlacedB : public ::testing::TestWithParam<InterlacedBCase> {};

TEST_P(H264X264InterlacedB, PicturesEqualFfmpeg) {
  const InterlacedBCase& c = GetParam();
  // The moving test picture at 50 Hz woven into 25 Hz frames.
  const std::vector<uint8_t> stream =
      MakeX264(c.name, c.profile, std::string("--interlaced ") + c.args, c.size, c.frames, "setpts=PTS/2,interlace");
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  ExpectEqualsFfmpeg(X264Case{c.name, c.args, c.size, c.width, c.height, c.frames}, stream);
}

const InterlacedBCase kCases[] = {
    {"mbaff_b_cavlc_tff", "--profile main --no-cabac", "--tff --bframes 3 --ref 3", "720x576", 720, 576, 9},
    {"mbaff_b_cabac_bff", "--profile main", "--bff --bframes 3 --ref 3", "720x576", 720, 576, 9},
    {"mbaff_b_temporal_tff", "--profile main", "--tff --bframes 2 --direct temporal --ref 2", "720x576", 720, 576, 8},
    {"mbaff_b_temporal_bff_cavlc", "--profile main --no-cabac", "--bff --bframes 2 --direct temporal --ref 2", "720x576", 720, 576, 8},
    {"mbaff_b_weightb_tff", "--profile main", "--tff --bframes 3 --weightb --ref 3", "720x576", 720, 576, 9},
    {"mbaff_b_weightp_bff", "--profile main", "--bff --bframes 2 --weightp 2 --weightb --ref 3", "720x576", 720, 576, 8},
    {"mbaff_b_8x8_slices4", "--profile high", "--tff --bframes 3 --8x8dct --slices 4 --ref 2", "720x576", 720, 576, 8},
    {"mbaff_b_cavlc_8x8_slices4", "--profile high --no-cabac", "--bff --bframes 2 --8x8dct --slices 4 --direct temporal", "720x576", 720, 576, 8},
    {"mbaff_b_1080_cabac", "--profile high", "--tff --bframes 3 --8x8dct --weightb --ref 2", "1920x1080", 1920, 1080, 5},
    {"mbaff_b_1080_bff_temporal", "--profile high", "--bff --bframes 2 --direct temporal --ref 2", "1920x1080", 1920, 1080, 4},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264X264InterlacedB, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InterlacedBCase>& info) { return std::string(info.param.name); });

}  // namespace
