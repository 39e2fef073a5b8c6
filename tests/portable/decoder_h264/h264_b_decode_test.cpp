// The H.264 decoder against ffmpeg on x264 Main-profile CAVLC streams with B pictures made at
// test time: every picture byte-identical (cropped to the visible size), the same count and
// order; direct modes, B-pyramid, weighted prediction, many references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"

namespace {

// One x264 setup. The size text and width and height must agree, because the first shapes the
// source and the others slice the decoded bytes. The name serves as file name and test name.
struct BCase {
  const char* name;
  const char* args;
  const char* size;
  int32_t width, height, frames;
  // testsrc2 moves in both directions; the noise keeps the vectors varied; a fade makes x264
  // weight its references.
  const char* filter = "noise=alls=6:allf=t";
};

std::vector<uint8_t> MakeX264(const BCase& c) {
  const std::string dir = ::testing::TempDir();
  const std::string y4m = dir + "/" + c.name + ".y4m", out = dir + "/" + c.name + ".264";
  const std::string source = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") + c.size +
                             ":rate=25 -vf " + c.filter + " -frames:v " + std::to_string(c.frames) +
                             " -pix_fmt yuv420p " + y4m;
  // Either tool failing gives an empty vector, which the test reports before it decodes anything.
  if (std::system(source.c_str()) != 0) return {};
  // No size or rate is passed, since x264 takes both from the y4m header.
  const std::string encode = std::string("x264 --quiet --threads 1 --profile main --no-cabac ") + c.args +
                             " -o " + out + " " + y4m + " 2>/dev/null";
  if (std::system(encode.c_str()) != 0) return {};
  return ReadFileBytes(out);
}

// Pictures that differ from ffmpeg's decode; -1 when the counts differ.
int32_t FirstDifferingPicture(const BCase& c, const std::vector<uint8_t>& stream, int32_t* count) {
  const std::vector<uint8_t> oracle = FfmpegDecode(c.name, stream, "");
  const size_t pictureBytes = size_t(c.width) * c.height * 3 / 2;
  DecodeOptions options;
  options.codecKind = 4;
  options.maxPiece = 4096;
  const DecodeRun run = DecodeStream(stream, options);
  *count = static_cast<int32_t>(run.pictures.size());
  // Returns -2 for a wrong count or size, apart from the -1 that means all pictures are equal.
  // Past this check each offset into ffmpeg's output is in range. The count is already stored, so
  // the caller can still report it.
  if (oracle.size() != pictureBytes * c.frames || run.pictures.size() != size_t(c.frames)) return -2;
  const int32_t w = run.width, h = run.height;
  for (int32_t i = 0; i < c.frames; ++i) {
    const std::vector<uint8_t>& ours = run.pictures[i].i420;
    const uint8_t* theirs = oracle.data() + i * pictureBytes;
    // Rows are compared one at a time because the engine's picture may be larger than the visible
    // one: its rows are w bytes apart, ffmpeg's c.width.
    for (int32_t y = 0; y < c.height; ++y)
      if (!std::equal(theirs + y * c.width, theirs + (y + 1) * c.width, ours.data() + size_t(y) * w)) return i;
    for (int32_t p = 0; p < 2; ++p)
      for (int32_t y = 0; y < c.height / 2; ++y) {
        // Plane 0 is Cb and plane 1 is Cr. At 352x288 ffmpeg's Cr begins at 101376 + 25344 =
        // 126720. In the engine's picture the planes start after h rows, so with a coded height of
        // 1088 they lie further on than ffmpeg's 1080 rows would put them.
        const uint8_t* a = theirs + size_t(c.width) * c.height + size_t(p) * (c.width / 2) * (c.height / 2) +
                           size_t(y) * (c.width / 2);
        const uint8_t* b = ours.data() + size_t(w) * h + size_t(p) * (w / 2) * (h / 2) + size_t(y) * (w / 2);
        if (!std::equal(a, a + c.width / 2, b)) return i;
      }
  }
  return -1;
}

class H264BDecode : public ::testing::TestWithParam<BCase> {};

TEST_P(H264BDecode, PicturesEqualFfmpeg) {
  const BCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeX264(c);
  ASSERT_FALSE(stream.empty()) << "x264 failed";
  int32_t count = 0;
  const int32_t differing = FirstDifferingPicture(c, stream, &count);
  // Checked apart from the pictures, so that a wrong number of pictures is told from wrong
  // content.
  EXPECT_EQ(count, c.frames);
  EXPECT_EQ(differing, -1) << c.name << ": first differing picture in output order";
}

// The fade lasts 12 frames, the whole length of the rows that use it, so brightness keeps changing
// between a picture and its references.
constexpr const char* kFade = "fade=in:0:12,noise=alls=6:allf=t";

// Rows without a filter take the default noise. The row with 16 B pictures runs for 40 frames, so
// that a full run of 16 between two anchors fits more than once.
const BCase kCases[] = {
    {"b3_pyramid_none", "--bframes 3 --b-pyramid none --b-adapt 0", "352x288", 352, 288, 13},
    {"b3_pyramid_strict", "--bframes 3 --b-pyramid strict --b-adapt 0", "352x288", 352, 288, 13},
    {"b3_pyramid_normal", "--bframes 3 --b-pyramid normal", "352x288", 352, 288, 13},
    {"direct_spatial", "--bframes 3 --direct spatial", "352x288", 352, 288, 12},
    {"direct_temporal", "--bframes 3 --direct temporal", "352x288", 352, 288, 12},
    {"direct_auto", "--bframes 3 --direct auto", "352x288", 352, 288, 12},
    {"weightb", "--bframes 3 --weightb", "352x288", 352, 288, 12},
    {"weightp1_slices4", "--bframes 2 --weightp 1 --slices 4", "352x288", 352, 288, 12, kFade},
    {"weightp2_slices4", "--bframes 2 --weightp 2 --slices 4", "352x288", 352, 288, 12, kFade},
    {"weightp2_fade_out", "--bframes 3 --weightp 2 --ref 3", "352x288", 352, 288, 16,
     "fade=out:4:10,noise=alls=4:allf=t"},
    {"b16_ref16", "--bframes 16 --ref 16 --b-adapt 0", "352x288", 352, 288, 40},
    {"open_gop", "--bframes 3 --open-gop --keyint 8", "352x288", 352, 288, 20},
    {"hd720_b3", "--bframes 3", "1280x720", 1280, 720, 6},
    {"hd1080_b3", "--bframes 3 --direct temporal", "1920x1080", 1920, 1080, 5},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264BDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BCase>& info) { return std::string(info.param.name); });

}  // namespace
