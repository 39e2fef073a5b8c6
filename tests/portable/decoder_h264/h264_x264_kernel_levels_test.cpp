// The decoder at kernel levels other than the process's own (plain, and SSE2 without SSE3)
// against ffmpeg: x264 streams whose residuals and intra predictions take each level's own
// reconstruction code: intra-only pictures of every prediction size, scaling matrices, and
// MBAFF frames with B pictures and the 8x8 transform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"

namespace {

struct LevelCase {
  const char* name;
  const char* profile;
  const char* args;
  const char* filter;
  int32_t frames;
};

// Feature words: no extension (plain), and MMX, integer SSE and SSE2 without SSE3.
struct Level {
  const char* name;
  uint32_t featureWord;
};
constexpr Level kLevels[] = {{"plain", 0}, {"sse2", 0x01 | 0x04 | 0x10}};

class H264X264KernelLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(H264X264KernelLevels, PicturesEqualFfmpegAtEveryLevel) {
  const LevelCase& c = GetParam();
  const std::string name = std::string(c.name) + "_" + std::to_string(getpid());
  const std::vector<uint8_t> stream = MakeX264(name, c.profile, c.args, "352x288", c.frames, c.filter);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  const std::vector<uint8_t> oracle = FfmpegDecode(name, stream, "");
  const size_t pictureBytes = size_t(352) * 288 * 3 / 2;
  ASSERT_EQ(oracle.size(), pictureBytes * c.frames);
  for (const Level& level : kLevels) {
    DecodeOptions options;
    options.codecKind = 4;
    options.maxPiece = 4096;
    options.featureWord = level.featureWord;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.pictures.size(), size_t(c.frames)) << level.name;
    for (int32_t i = 0; i < c.frames; ++i) {
      const PictureDifference d =
          CompareVisible(run.pictures[i].i420, run.width, run.height, oracle.data() + i * pictureBytes, 352, 288);
      ASSERT_EQ(d.bytes, 0) << level.name << " picture " << i << ": first luma difference at (" << d.firstLumaX
                            << ", " << d.firstLumaY << ")";
    }
  }
}

const LevelCase kCases[] = {
    {"levels_intra_cavlc", "--profile high --no-cabac", "--keyint 1 --8x8dct --qp 20", "", 3},
    {"levels_intra_cabac_no_8x8", "--profile main", "--keyint 1 --qp 30", "", 3},
    {"levels_cqm_jvt", "--profile high", "--cqm jvt --ref 2", "", 5},
    {"levels_mbaff_b_8x8", "--profile high", "--interlaced --tff --bframes 2 --ref 2 --8x8dct", "setpts=PTS/2,interlace", 6},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264X264KernelLevels, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
