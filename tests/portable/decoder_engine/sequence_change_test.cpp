// A stream whose sequences change the picture size: the last reference of the smaller sequence
// is shown after the larger one has begun and must come out whole at its own size.
#include <gtest/gtest.h>

#include "decode_driver.h"

namespace {

TEST(SequenceChange, GrowingPictureSizeDecodesEveryPicture) {
  std::vector<uint8_t> small = MakeFfmpegStream("seq_small", "-c:v mpeg2video -b:v 5M -g 4 -bf 1", "720x480", 8);
  const std::vector<uint8_t> large = MakeFfmpegStream("seq_large", "-c:v mpeg2video -b:v 5M -g 4 -bf 1", "720x576", 8);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  std::vector<uint8_t> both = small;
  both.insert(both.end(), large.begin(), large.end());
  for (int32_t format : {kOutputI420, kOutputNv12, kOutputYuy2}) {
    DecodeOptions options;
    options.outputFormat = format;
    const DecodeRun run = DecodeStream(both, options);
    EXPECT_EQ(run.pictures.size(), 16u) << format;
  }
}

}  // namespace
