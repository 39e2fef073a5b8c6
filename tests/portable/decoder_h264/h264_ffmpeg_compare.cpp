/*
 * Builds H.264 streams by running ffmpeg and x264 as shell commands, decodes them with the decoder
 * under test and checks the result against ffmpeg's decode of the same bytes. The two sides lay
 * out pictures differently, ours in planes of the coded size and ffmpeg's packed at the visible
 * size, so the comparison addresses each with its own stride and plane offsets.
 */
#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/portable/decoder_engine/decode_driver.h"

// Returns an empty vector when either command fails. Both files are named after `name` in the test
// temp directory, so a repeated name overwrites the earlier ones.
std::vector<uint8_t> MakeX264(const std::string& name, const std::string& profileArgs,
                              const std::string& args, const std::string& size, int32_t frames,
                              const std::string& filter) {
  const std::string dir = ::testing::TempDir();
  const std::string y4m = dir + "/" + name + ".y4m", out = dir + "/" + name + ".264";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=25" + (filter.empty() ? "" : "," + filter) + " -frames:v " +
                           std::to_string(frames) +
                           " -pix_fmt yuv420p " + y4m;
  if (std::system(make.c_str()) != 0) return {};
  const std::string encode = "x264 --quiet " + profileArgs + " --threads 1 " + args + " -o " +
                             out + " " + y4m + " 2>/dev/null";
  if (std::system(encode.c_str()) != 0) return {};
  return ReadFileBytes(out);
}

DecodeRun DecodeH264InPieces(const std::vector<uint8_t>& stream) {
  DecodeOptions options;
  options.codecKind = 4;
  options.maxPiece = 4096;
  return DecodeStream(stream, options);
}

PictureDifference CompareVisible(const std::vector<uint8_t>& ours, int32_t codedWidth, int32_t codedHeight,
                                 const uint8_t* theirs, int32_t width, int32_t height) {
  PictureDifference d;
  // `d.bytes++` runs only on a mismatch and yields the old count, so the position is stored just
  // for the first one.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (ours[size_t(y) * codedWidth + x] != theirs[size_t(y) * width + x] && !d.bytes++) {
        d.firstLumaX = x;
        d.firstLumaY = y;
      }
  const size_t ourChroma = size_t(codedWidth / 2) * (codedHeight / 2);
  const size_t theirChroma = size_t(width / 2) * (height / 2);
  for (int32_t p = 0; p < 2; ++p)
    for (int32_t y = 0; y < height / 2; ++y)
      for (int32_t x = 0; x < width / 2; ++x) {
        // With 1920x1088 coded and 1920x1080 visible, Cb starts at 2088960 here but at 2073600 in
        // the reference, and Cr follows 522240 or 518400 bytes later.
        const size_t at = size_t(codedWidth) * codedHeight + p * ourChroma + size_t(y) * (codedWidth / 2) + x;
        const size_t ref = size_t(width) * height + p * theirChroma + size_t(y) * (width / 2) + x;
        d.bytes += ours[at] != theirs[ref];
      }
  return d;
}

void ExpectEqualsFfmpeg(const X264Case& c, const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> oracle = FfmpegDecode(c.name, stream, "");
  const size_t pictureBytes = size_t(c.width) * c.height * 3 / 2;
  // Stops before the loop below could index past the end of a short reference.
  ASSERT_EQ(oracle.size(), pictureBytes * c.frames);

  const DecodeRun run = DecodeH264InPieces(stream);
  EXPECT_EQ(run.pictures.size(), size_t(c.frames));
  const int32_t w = run.width, h = run.height;
  // A wrong picture count is already reported, so only the pictures present are compared.
  const int32_t shown = std::min<int32_t>(c.frames, static_cast<int32_t>(run.pictures.size()));
  for (int32_t i = 0; i < shown; ++i) {
    const int32_t differing =
        CompareVisible(run.pictures[i].i420, w, h, oracle.data() + i * pictureBytes, c.width, c.height).bytes;
    EXPECT_EQ(differing, 0) << c.name << " picture " << i;
    // Later pictures may predict from this one and would repeat the same error.
    if (differing) break;
  }
}
