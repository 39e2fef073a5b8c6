#include "tests/portable/decoder_h264/h264_ffmpeg_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/portable/decoder_engine/decode_driver.h"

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

void ExpectEqualsFfmpeg(const X264Case& c, const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> oracle = FfmpegDecode(c.name, stream, "");
  const size_t pictureBytes = size_t(c.width) * c.height * 3 / 2;
  ASSERT_EQ(oracle.size(), pictureBytes * c.frames);

  DecodeOptions options;
  options.codecKind = 4;
  options.maxPiece = 4096;
  const DecodeRun run = DecodeStream(stream, options);
  EXPECT_EQ(run.pictures.size(), size_t(c.frames));
  const int32_t w = run.width, h = run.height;
  const int32_t shown = std::min<int32_t>(c.frames, static_cast<int32_t>(run.pictures.size()));
  for (int32_t i = 0; i < shown; ++i) {
    const std::vector<uint8_t>& ours = run.pictures[i].i420;
    const uint8_t* theirs = oracle.data() + i * pictureBytes;
    int32_t differing = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) differing += ours[size_t(y) * w + x] != theirs[y * c.width + x];
    for (int32_t p = 0; p < 2; ++p)
      for (int32_t y = 0; y < c.height / 2; ++y)
        for (int32_t x = 0; x < c.width / 2; ++x) {
          const size_t at = size_t(w) * h + size_t(p) * (w / 2) * (h / 2) + size_t(y) * (w / 2) + x;
          const size_t ref = size_t(c.width) * c.height + size_t(p) * (c.width / 2) * (c.height / 2) +
                             size_t(y) * (c.width / 2) + x;
          differing += ours[at] != oracle[i * pictureBytes + ref];
        }
    EXPECT_EQ(differing, 0) << c.name << " picture " << i;
    if (differing) break;
  }
}
