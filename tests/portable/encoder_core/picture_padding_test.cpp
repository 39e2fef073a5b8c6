// The strip padding of padded source pictures: every luma row continues its edge samples into
// the side margins, and the rows above and below the picture repeat the padded first and last
// rows, at whatever kernel level the process runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoder/core/picture_padding.h"

namespace {

constexpr int32_t kWidth = 64, kPad = 32, kPadRows = 16, kMbRows = 3;
constexpr int32_t kPitch = kWidth + 2 * kPad;

uint8_t Sample(int32_t x, int32_t y) { return static_cast<uint8_t>(7 * x + 13 * y + 1); }

TEST(PicturePadding, StripsExtendTheEdgesAndRepeatTheFirstAndLastRows) {
  BlockKernels* k = nullptr;
  ASSERT_TRUE(CreateBlockKernels(&k));
  const int32_t rows = 16 * kMbRows + 2 * kPadRows;
  std::vector<uint8_t> memory(static_cast<size_t>(kPitch) * rows + 16, 0xEE);
  uint8_t* base = memory.data() + ((16 - (reinterpret_cast<uintptr_t>(memory.data()) & 15)) & 15);
  uint8_t* luma = base + kPadRows * kPitch + kPad;
  for (int32_t y = 0; y < 16 * kMbRows; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) luma[y * kPitch + x] = Sample(x, y);
  }
  for (int32_t r = 0; r < kMbRows; ++r) PadLumaStrip(k, luma, kPitch, kWidth, kPad, kPadRows, r, kMbRows);
  for (int32_t y = -kPadRows; y < 16 * kMbRows + kPadRows; ++y) {
    const int32_t sy = std::min(std::max(y, 0), 16 * kMbRows - 1);
    for (int32_t x = -kPad; x < kWidth + kPad; ++x) {
      const int32_t sx = std::min(std::max(x, 0), kWidth - 1);
      ASSERT_EQ(luma[y * kPitch + x], Sample(sx, sy)) << "x " << x << " y " << y;
    }
  }
  delete k;
}

}  // namespace
