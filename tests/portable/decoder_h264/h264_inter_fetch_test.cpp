// The block fetch of field and frame references against the interpolation written out from its
// definition (8.4.2.2.1, 8.4.2.2.2) on a reference whose lines outside the picture or field
// repeat its edge lines. The planes are allocated with exactly the decoder's padding (32 luma and
// 16 chroma lines, 16 bytes at each side), so under ASan a read beyond it fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/h264/h264_inter_fetch.h"

namespace {

constexpr int32_t kWidth = 48, kHeight = 64;  // a frame of 3 x 4 macroblocks
constexpr int32_t kStride = kWidth + 32;

// A frame in the decoder's layout, padded in frame form as the picture end leaves it.
struct Frame {
  std::vector<uint8_t> luma, chroma;
  uint8_t* Luma() { return luma.data() + 32 * kStride + 16; }
  uint8_t* Chroma() { return chroma.data() + 16 * kStride + 16; }
  explicit Frame(uint32_t seed) : luma(size_t(kStride) * (kHeight + 64)), chroma(size_t(kStride) * (kHeight / 2 + 32)) {
    std::mt19937 random(seed);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) Luma()[y * kStride + x] = uint8_t(random());
    for (int32_t y = 0; y < kHeight / 2; ++y)
      for (int32_t x = 0; x < kWidth; ++x) Chroma()[y * kStride + x] = uint8_t(random());
    Pad(Luma(), kHeight, 32, 1);
    Pad(Chroma(), kHeight / 2, 16, 2);
  }
  static void Pad(uint8_t* plane, int32_t lines, int32_t depth, int32_t bytesPerSample) {
    for (int32_t y = 0; y < lines; ++y) {
      uint8_t* row = plane + y * kStride;
      for (int32_t i = 0; i < 16; ++i) {
        row[-16 + i] = row[i % bytesPerSample];
        row[kWidth + i] = row[kWidth - bytesPerSample + i % bytesPerSample];
      }
    }
    for (int32_t y = 1; y <= depth; ++y) {
      std::memcpy(plane - y * kStride - 16, plane - 16, kStride);
      std::memcpy(plane + (lines - 1 + y) * kStride - 16, plane + (lines - 1) * kStride - 16, kStride);
    }
  }
};

// The sample of a frame or field at any position: the nearest sample inside it (8-228, 8-229).
struct View {
  const uint8_t* origin;
  int32_t lineStep, lines, width, bytesPerSample, component;
  int32_t At(int32_t x, int32_t y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, lines - 1);
    return origin[y * lineStep + x * bytesPerSample + component];
  }
};

int32_t Clip(int32_t v) { return std::clamp(v, 0, 255); }
int32_t Tap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Luma at quarter-sample position (4x + fx, 4y + fy), the full, half and quarter positions of
// 8.4.2.2.1.
int32_t LumaSample(const View& v, int32_t x, int32_t y, int32_t fx, int32_t fy) {
  auto G = [&](int32_t dx, int32_t dy) { return v.At(x + dx, y + dy); };
  auto b1 = [&](int32_t dy) { return Tap(G(-2, dy), G(-1, dy), G(0, dy), G(1, dy), G(2, dy), G(3, dy)); };
  auto h1 = [&](int32_t dx) { return Tap(G(dx, -2), G(dx, -1), G(dx, 0), G(dx, 1), G(dx, 2), G(dx, 3)); };
  auto b = [&](int32_t dy) { return Clip((b1(dy) + 16) >> 5); };
  auto h = [&](int32_t dx) { return Clip((h1(dx) + 16) >> 5); };
  const int32_t j = Clip((Tap(b1(-2), b1(-1), b1(0), b1(1), b1(2), b1(3)) + 512) >> 10);
  const int32_t s = b(1), m = h(1);
  switch (fy * 4 + fx) {
    case 0: return G(0, 0);
    case 1: return (G(0, 0) + b(0) + 1) >> 1;
    case 2: return b(0);
    case 3: return (b(0) + G(1, 0) + 1) >> 1;
    case 4: return (G(0, 0) + h(0) + 1) >> 1;
    case 5: return (b(0) + h(0) + 1) >> 1;
    case 6: return (b(0) + j + 1) >> 1;
    case 7: return (b(0) + m + 1) >> 1;
    case 8: return h(0);
    case 9: return (h(0) + j + 1) >> 1;
    case 10: return j;
    case 11: return (j + m + 1) >> 1;
    case 12: return (h(0) + G(0, 1) + 1) >> 1;
    case 13: return (h(0) + s + 1) >> 1;
    case 14: return (j + s + 1) >> 1;
    default: return (s + m + 1) >> 1;
  }
}

struct FetchCase {
  const char* what;
  int32_t parity;  // 0 frame, 1 top field, 2 bottom field
  int32_t x, y;    // block position in the frame's or field's own lines
  int32_t w, h;    // luma block size (chroma w / 2 x h / 2)
  int32_t mvx, mvy;  // luma quarter samples; chroma takes the same as eighth samples
};

class H264FieldFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(H264FieldFetch, EqualsTheInterpolationOfTheFieldsOwnLines) {
  const FetchCase& c = GetParam();
  Frame frame(7 + c.parity);
  const bool field = c.parity != 0;
  const int32_t offset = c.parity == 2 ? kStride : 0;
  const int32_t step = field ? 2 * kStride : kStride;
  const int32_t lumaLines = field ? kHeight / 2 : kHeight;
  const H264FetchPlane lumaPlane{frame.Luma() + offset, step, lumaLines, kWidth, field};
  const H264FetchPlane chromaPlane{frame.Chroma() + offset, step, lumaLines / 2, kWidth / 2, field};
  for (uint32_t word : {0x00u, 0x7Du}) {
    std::unique_ptr<DecoderKernels> k(CreateDecoderKernels(word));
    ASSERT_TRUE(k);
    // Every phase of the vector's fraction at the case's whole-sample displacement.
    for (int32_t phase = 0; phase < 16; ++phase) {
      const int32_t mvx = c.mvx + (phase & 3), mvy = c.mvy + (phase >> 2);
      alignas(16) uint8_t got[16 * 16] = {};
      H264FetchLuma(k.get(), lumaPlane, c.x, c.y, mvx, mvy, c.w, c.h, got, 16);
      const View luma{lumaPlane.origin, step, lumaLines, kWidth, 1, 0};
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          ASSERT_EQ(got[16 * y + x], LumaSample(luma, c.x + x + (mvx >> 2), c.y + y + (mvy >> 2), mvx & 3, mvy & 3))
              << c.what << " level " << word << " luma phase " << phase << " at " << x << "," << y;
      const int32_t cw = c.w / 2, ch = c.h / 2;
      alignas(16) uint8_t cgot[16 * 8] = {};
      const int32_t cmvx = c.mvx + 3 * (phase & 3), cmvy = c.mvy + 2 * (phase >> 2) - (phase == 5);
      H264FetchChroma(k.get(), chromaPlane, c.x / 2, c.y / 2, cmvx, cmvy, cw, ch, cgot, 16);
      const int32_t dx = cmvx & 7, dy = cmvy & 7;
      for (int32_t comp = 0; comp < 2; ++comp) {
        const View v{chromaPlane.origin, step, lumaLines / 2, kWidth / 2, 2, comp};
        for (int32_t y = 0; y < ch; ++y)
          for (int32_t x = 0; x < cw; ++x) {
            const int32_t xi = c.x / 2 + x + (cmvx >> 3), yi = c.y / 2 + y + (cmvy >> 3);
            const int32_t expected = ((8 - dx) * (8 - dy) * v.At(xi, yi) + dx * (8 - dy) * v.At(xi + 1, yi) +
                                      (8 - dx) * dy * v.At(xi, yi + 1) + dx * dy * v.At(xi + 1, yi + 1) + 32) >> 6;
            ASSERT_EQ(cgot[16 * y + 2 * x + comp], expected)
                << c.what << " level " << word << " chroma phase " << phase << " at " << x << "," << y;
          }
      }
    }
  }
}

// Field lines: 32 luma and 16 chroma. Vectors in the plane's own lines; far ones clamp.
const FetchCase kFetchCases[] = {
    {"frame_inside", 0, 16, 24, 8, 8, 4, -8},
    {"frame_far_below", 0, 32, 56, 8, 8, 40, 4000},
    {"top_field_inside", 1, 16, 8, 8, 8, -4, 8},
    {"top_field_last_row_down", 1, 16, 24, 8, 8, 0, 24},
    {"top_field_far_below", 1, 40, 24, 8, 8, 800, 4000},
    {"bottom_field_far_below", 2, 0, 24, 8, 8, -800, 4000},
    {"bottom_field_far_above", 2, 32, 0, 8, 8, 12, -4000},
    {"top_field_just_above", 1, 8, 0, 8, 8, -3, -9},
    {"bottom_field_4x4_below", 2, 44, 28, 4, 4, 20, 60},
    {"top_field_4x4_above", 1, 4, 0, 4, 4, -20, -44},
    // Whole partitions: 16 wide reads two columns left and three right of its 16, which the
    // padding holds only so far; beyond that each half is limited on its own.
    {"frame_16x16_inside", 0, 16, 16, 16, 16, -6, 10},
    {"frame_16x16_left_edge_in", 0, 0, 16, 16, 16, -56, 4},
    {"frame_16x16_left_edge_split", 0, 0, 16, 16, 16, -60, 4},
    {"frame_16x16_left_straddle", 0, 0, 32, 16, 16, -72, -12},
    {"frame_16x16_far_left", 0, 0, 0, 16, 16, -4000, -4000},
    {"frame_16x16_right_edge_in", 0, 32, 0, 16, 16, 52, 0},
    {"frame_16x16_right_edge_split", 0, 32, 0, 16, 16, 56, 0},
    {"frame_16x16_far_right_below", 0, 32, 48, 16, 16, 4000, 4000},
    {"frame_16x8_right_straddle", 0, 32, 24, 16, 8, 40, 8},
    {"frame_8x16_far_above", 0, 8, 0, 8, 16, 0, -4000},
    {"top_field_16x16_below", 1, 16, 16, 16, 16, 8, 24},
    {"bottom_field_16x16_above_left", 2, 0, 0, 16, 16, -60, -30},
    {"bottom_field_16x8_far_below", 2, 32, 24, 16, 8, 4000, 4000},
    {"top_field_8x16_above", 1, 40, 0, 8, 16, 30, -50},
};

INSTANTIATE_TEST_SUITE_P(Table, H264FieldFetch, ::testing::ValuesIn(kFetchCases),
                         [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.what); });

}  // namespace
