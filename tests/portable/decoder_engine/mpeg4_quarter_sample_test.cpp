// Quarter-sample luma prediction: what only the standard's block-local filter gives (worked
// values, the mirrored taps at the block's edges); the whole decoder against ffmpeg's decode of
// quarter-sample streams is in mpeg4_ffmpeg_decode_test.
#include "decoder/portable/mpeg4_quarter_sample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kW = 48, kH = 48;

std::vector<uint8_t> Ramp() {
  std::vector<uint8_t> plane(kW * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) plane[y * kW + x] = uint8_t((x * 7 + y * 3 + (x * y) % 11) & 255);
  return plane;
}

// The prediction reads only the block and one more row and column: samples beyond them never
// change it, for every fraction, both sizes and both roundings.
TEST(QuarterSampleLuma, ReadsOnlyTheBlockAndOneMoreRowAndColumn) {
  const std::vector<uint8_t> plane = Ramp();
  for (int32_t size : {8, 16}) {
    for (int32_t mv = 0; mv < 16; ++mv) {
      for (int32_t rounding = 0; rounding < 2; ++rounding) {
        const int32_t mvx = 4 * 3 + (mv & 3), mvy = 4 * 2 + (mv >> 2);  // integer part (3, 2)
        const int32_t x = 16, y = 16;
        uint8_t a[16 * 16] = {}, b[16 * 16] = {};
        PredictQuarterSampleLuma(a, 16, plane.data(), kW, kW, kH, x, y, size, mvx, mvy, rounding);
        std::vector<uint8_t> changed = plane;
        const int32_t left = x + 3, top = y + 2;
        for (int32_t yy = 0; yy < kH; ++yy)
          for (int32_t xx = 0; xx < kW; ++xx)
            if (xx < left || xx > left + size || yy < top || yy > top + size) changed[yy * kW + xx] ^= 0x5A;
        PredictQuarterSampleLuma(b, 16, changed.data(), kW, kW, kH, x, y, size, mvx, mvy, rounding);
        for (int32_t r = 0; r < size; ++r)
          for (int32_t c = 0; c < size; ++c)
            ASSERT_EQ(a[r * 16 + c], b[r * 16 + c]) << size << ' ' << mv << ' ' << rounding << ' ' << r << ' ' << c;
      }
    }
  }
}

// Worked values on one row of an 8x8 block whose rows are all 0 0 0 0 255 255 255 255 255: the
// half sample between positions 3 and 4 is (20 x 255 - 6 x 255 + 3 x 255 - 255 + 16) >> 5 =
// 128 (taps -1, 3, -6, 20, 20, -6, 3, -1 over 0 0 0 0 | 255 255 255 255; 127 with rounding 1,
// which adds 15); the quarter sample before it averages it with sample 3 (0), the one after
// with sample 4 (255).
TEST(QuarterSampleLuma, WorkedValuesAtAnEdge) {
  std::vector<uint8_t> plane(kW * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) plane[y * kW + x] = x >= 4 ? 255 : 0;
  struct Case {
    int32_t mvx, rounding, value;
  };
  const Case cases[] = {{2, 0, 128}, {2, 1, 127}, {1, 0, 64}, {1, 1, 63}, {3, 0, 192}, {3, 1, 191}};
  for (const Case& c : cases) {
    uint8_t out[16 * 16] = {};
    PredictQuarterSampleLuma(out, 16, plane.data(), kW, kW, kH, 0, 8, 8, c.mvx, 0, c.rounding);
    EXPECT_EQ(out[3], c.value) << c.mvx << ' ' << c.rounding;
    EXPECT_EQ(out[8 * 16 + 3], 0) << "rows below the block are not written";
  }
}

}  // namespace
