// The bitmap conversion against a double-precision model of ISO/IEC 13818-2 Table 6-9's
// limited-range equations, and its fixed points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "decoder/portable/still_image.h"

namespace {
// Clamps before rounding, so the result is always within 0 to 255.
int ModelChannel(double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); }
}  // namespace

TEST(StillImage, BlackAndWhiteAreExact) {
  const uint8_t black[4] = {16, 128, 16, 128}, white[4] = {235, 128, 235, 128};
  uint8_t out[6];
  // Chroma 128 is neutral, so black and white must come out the same with every matrix row.
  for (int m = 0; m < 8; ++m) {
    ConvertToRgb24(out, black, 2, 1, ColourMatrixRow(m), 4);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    ConvertToRgb24(out, white, 2, 1, ColourMatrixRow(m), 4);
    for (uint8_t b : out) EXPECT_EQ(b, 255);
  }
}

TEST(StillImage, RgbWithinOneOfTheModelAndBottomUp) {
  std::mt19937 random(3);
  const int w = 16, h = 4;
  std::vector<uint8_t> yuy2(w * 2 * h), rgb(w * 3 * h);
  // Bytes from 16 to 240, for luma and chroma alike.
  for (uint8_t& b : yuy2) b = static_cast<uint8_t>(16 + random() % 225);
  for (int m : {1, 5, 4, 7}) {
    const int32_t* c = ColourMatrixRow(m);
    ConvertToRgb24(rgb.data(), yuy2.data(), w, h, c, w * 2);
    for (int r = 0; r < h; ++r) {
      // Output row r comes from input row h - 1 - r, so the first output row is the picture's
      // last.
      const uint8_t* in = &yuy2[(h - 1 - r) * w * 2];
      for (int x = 0; x < w; ++x) {
        const double y = (in[2 * x] - 16) * 76309 / 65536.0;
        // Two pixels share one U and V: for x = 5 they are bytes 9 and 11 of the row.
        const double u = in[(x & ~1) * 2 + 1] - 128, v = in[(x & ~1) * 2 + 3] - 128;
        const uint8_t* px = &rgb[(r * w + x) * 3];
        // The output order is blue, green, red: U alone drives the first byte, V alone the third.
        EXPECT_NEAR(px[0], ModelChannel(y + c[1] * u / 65536.0), 1);
        EXPECT_NEAR(px[1], ModelChannel(y - (c[3] * v + c[2] * u) / 65536.0), 1);
        EXPECT_NEAR(px[2], ModelChannel(y + c[0] * v / 65536.0), 1);
      }
    }
  }
}
