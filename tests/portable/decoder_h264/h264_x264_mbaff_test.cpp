// MBAFF frames (x264 --interlaced, without B pictures) against ffmpeg's decode: every picture
// byte-identical, the same count. A failure names the first differing luma macroblock pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"
#include "tests/portable/decoder_h264/h264_slice_rewriter.h"

namespace {

// Encodes an interlaced clip for a case, decodes it with ffmpeg as the oracle and with the decoder
// under test fed in pieces, then compares picture count and visible samples. A case row drives the
// whole path: it gives the encoder its options and both sides the expected size and frame count.
// The parameterised test takes the encoder's stream as it comes, while the chroma test rewrites it
// first and then joins the same comparison.
struct MbaffCase {
  const char* name;
  const char* profile;
  const char* args;
  const char* size;
  int32_t width, height, frames;
};

// The files of a case carry the process id: other checkouts may run the same cases at once.
std::string FileName(const MbaffCase& c) { return std::string(c.name) + "_" + std::to_string(getpid()); }

// An interlaced source: the moving test picture at 50 Hz woven into 25 Hz frames.
std::vector<uint8_t> MakeInterlaced(const MbaffCase& c) {
  // Halving the timestamps and weaving two pictures into one frame gives its two fields different
  // moments, so moving areas differ between the fields.
  return MakeX264(FileName(c), c.profile, std::string("--interlaced --bframes 0 ") + c.args, c.size,
                  c.frames, "setpts=PTS/2,interlace");
}

// A failed ASSERT leaves this helper but not its caller, so both tests call it as their last step.
void ExpectMbaffEqualsFfmpeg(const MbaffCase& c, const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> oracle = FfmpegDecode(FileName(c), stream, "");
  // One byte per luma sample and half as many again for 4:2:0 chroma: 352x288 gives 152064 bytes.
  // The size check that follows keeps the offsets i * pictureBytes inside the oracle.
  const size_t pictureBytes = size_t(c.width) * c.height * 3 / 2;
  ASSERT_EQ(oracle.size(), pictureBytes * c.frames) << c.name;
  const DecodeRun run = DecodeH264InPieces(stream);
  ASSERT_EQ(run.pictures.size(), size_t(c.frames)) << c.name;
  // The decoder's own picture size goes to the comparison beside the case's size, because the
  // coded height is a multiple of the 32 lines of a pair: 1080 lines are coded as 1088.
  const int32_t w = run.width, h = run.height;
  for (int32_t i = 0; i < c.frames; ++i) {
    const PictureDifference d =
        CompareVisible(run.pictures[i].i420, w, h, oracle.data() + i * pictureBytes, c.width, c.height);
    ASSERT_EQ(d.bytes, 0) << c.name << " picture " << i << ": first luma difference in pair ("
                          << d.firstLumaX / 16 << ", " << d.firstLumaY / 32 << "), line " << d.firstLumaY % 32;
  }
}

class H264X264Mbaff : public ::testing::TestWithParam<MbaffCase> {};

TEST_P(H264X264Mbaff, PicturesEqualFfmpeg) {
  const MbaffCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeInterlaced(c);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  ExpectMbaffEqualsFfmpeg(c, stream);
}

// The size string and the numbers after it must agree. Neighbouring rows differ in few options, so
// a failure of mbaff_intra without one of mbaff_intra_nodeblock points to deblocking.
const MbaffCase kCases[] = {
    {"mbaff_intra_nodeblock", "--profile main --no-cabac", "--keyint 1 --no-deblock", "352x288", 352, 288, 3},
    {"mbaff_intra", "--profile main --no-cabac", "--keyint 1", "352x288", 352, 288, 3},
    {"mbaff_intra_8x8", "--profile high --no-cabac", "--keyint 1 --8x8dct", "352x288", 352, 288, 3},
    {"mbaff_p_nodeblock", "--profile main --no-cabac", "--ref 1 --no-deblock", "352x288", 352, 288, 4},
    {"mbaff_p", "--profile main --no-cabac", "--ref 3", "352x288", 352, 288, 6},
    {"mbaff_cabac_intra", "--profile main", "--keyint 1", "352x288", 352, 288, 3},
    {"mbaff_cabac_p_nodeblock", "--profile main", "--ref 1 --no-deblock", "352x288", 352, 288, 4},
    {"mbaff_cabac_p", "--profile main", "--ref 3", "352x288", 352, 288, 6},
    {"mbaff_cabac_8x8", "--profile high", "--ref 2 --8x8dct", "352x288", 352, 288, 6},
    {"mbaff_cavlc_tff_slices4", "--profile main --no-cabac", "--tff --ref 3 --slices 4", "720x576", 720, 576, 5},
    {"mbaff_cavlc_bff_8x8", "--profile high --no-cabac", "--bff --ref 2 --8x8dct", "720x576", 720, 576, 5},
    {"mbaff_cabac_tff_slices4", "--profile main", "--tff --ref 3 --slices 4", "720x576", 720, 576, 5},
    {"mbaff_cabac_bff_8x8", "--profile high", "--bff --ref 4 --8x8dct", "720x576", 720, 576, 5},
    {"mbaff_cabac_weightp", "--profile main", "--tff --ref 3 --weightp 2", "720x576", 720, 576, 5},
    {"mbaff_cabac_1080", "--profile high", "--tff --ref 2 --8x8dct", "1920x1080", 1920, 1080, 3},
    {"mbaff_cavlc_constrained_intra", "--profile main --no-cabac", "--ref 2 --constrained-intra", "352x288", 352, 288, 6},
    {"mbaff_cabac_constrained_intra", "--profile high", "--ref 2 --8x8dct --constrained-intra", "352x288", 352, 288, 6},
};

// Cb and Cr with their own QP offsets (second_chroma_qp_index_offset set in the picture
// parameter sets): every chroma edge of frame, field and mixed pairs takes two passes.
TEST(H264X264MbaffChroma, SecondChromaOffsetEqualsFfmpeg) {
  const MbaffCase c{"mbaff_cabac_second_chroma_offset", "--profile main", "--tff --ref 2 --chroma-qp-offset 2",
                    "352x288", 352, 288, 5};
  const std::vector<uint8_t> stream = MakeInterlaced(c);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  // The residuals stay as encoded for the old offset, so the pictures drift from the source; that
  // does not matter, as both decoders read the same rewritten stream.
  const std::vector<uint8_t> rewritten = RewriteSecondChromaOffset(stream, -6);
  ASSERT_FALSE(rewritten.empty());
  // If ffmpeg decoded both streams alike, the new offset would have had no effect and the
  // comparison below would prove nothing about it.
  EXPECT_NE(FfmpegDecode(FileName(c) + "_original", stream, ""),
            FfmpegDecode(FileName(c) + "_rewritten", rewritten, ""));
  ExpectMbaffEqualsFfmpeg(c, rewritten);
}

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, H264X264Mbaff, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MbaffCase>& info) { return std::string(info.param.name); });

}  // namespace
