// CABAC slices against ffmpeg's decode on x264 streams made at test time: every picture
// byte-identical (cropped to the visible size), the same count and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"
#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {

struct CabacCase {
  const char* name;
  const char* args;
  const char* size;
  int32_t width, height, frames;
};

// Pictures differing from ffmpeg's, -1 when the counts differ; the first differing picture
// is reported.
void ExpectPicturesEqualFfmpeg(const CabacCase& c, const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> oracle = FfmpegDecode(c.name, stream, "");
  const size_t pictureBytes = size_t(c.width) * c.height * 3 / 2;
  ASSERT_EQ(oracle.size(), pictureBytes * c.frames) << c.name;
  const DecodeRun run = DecodeH264InPieces(stream);
  ASSERT_EQ(run.pictures.size(), size_t(c.frames)) << c.name;
  const int32_t w = run.width, h = run.height;
  for (int32_t i = 0; i < c.frames; ++i) {
    const int32_t differing =
        CompareVisible(run.pictures[i].i420, w, h, oracle.data() + i * pictureBytes, c.width, c.height).bytes;
    ASSERT_EQ(differing, 0) << c.name << " picture " << i;
  }
}

class H264X264Cabac : public ::testing::TestWithParam<CabacCase> {};

TEST_P(H264X264Cabac, PicturesEqualFfmpeg) {
  const CabacCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeX264Stream(c.name, c.args, c.size, c.frames);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  ExpectPicturesEqualFfmpeg(c, stream);
}

// Main profile without B pictures, 8x8 transform or weighted prediction: I and P slices.
#define MAIN_IP "--profile main --bframes 0 --no-8x8dct --weightp 0 "
const CabacCase kCases[] = {
    {"cabac_cif", MAIN_IP, "352x288", 352, 288, 10},
    {"cabac_cif_ref4", MAIN_IP "--ref 4", "352x288", 352, 288, 10},
    {"cabac_cif_slices4", MAIN_IP "--slices 4", "352x288", 352, 288, 6},
    {"cabac_cif_keyint1_qp10", MAIN_IP "--keyint 1 --qp 10", "352x288", 352, 288, 3},
    {"cabac_cif_qp45", MAIN_IP "--qp 45", "352x288", 352, 288, 6},
    {"cabac_cif_high_rate", MAIN_IP "--bitrate 6000 --ref 2", "352x288", 352, 288, 6},
    {"cabac_hd720_ref4", MAIN_IP "--ref 4", "1280x720", 1280, 720, 5},
    // B slices: B_Skip, direct, bi-prediction, B_8x8 sub-types and both lists' ref_idx/mvd.
    {"cabac_b_cif", "--profile main --no-8x8dct --bframes 3 --ref 3", "352x288", 352, 288, 12},
    {"cabac_b_pyramid_strict", "--profile main --no-8x8dct --bframes 3 --b-pyramid strict --weightb --slices 4", "352x288", 352, 288, 10},
    {"cabac_b_temporal", "--profile main --no-8x8dct --bframes 2 --direct temporal --b-adapt 0 --weightp 1", "352x288", 352, 288, 10},
    {"cabac_b_hd720", "--profile main --no-8x8dct --bframes 3 --ref 4 --weightp 2", "1280x720", 1280, 720, 6},
    // High: the 8x8 transform (Intra8x8, 8x8 residual blocks of 64 coefficients), then x264's
    // default settings (High, CABAC, B-pyramid, weighted P, 8x8).
    {"cabac_high_ip", "--profile high --bframes 0 --weightp 0", "352x288", 352, 288, 8},
    {"cabac_high_keyint1_qp12", "--profile high --keyint 1 --qp 12", "352x288", 352, 288, 3},
    {"cabac_default_cif", "", "352x288", 352, 288, 12},
    {"cabac_default_hd720", "", "1280x720", 1280, 720, 8},
    {"cabac_default_hd1080", "", "1920x1080", 1920, 1080, 5},
};
#undef MAIN_IP

INSTANTIATE_TEST_SUITE_P(Streams, H264X264Cabac, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CabacCase>& info) { return std::string(info.param.name); });

}  // namespace
