// The noise-reduction engine's input conversions and plane copy at both levels: the worked
// numbers, every width exactly (720, 722, 8) with guard bytes after every row and plane, and
// the SSE2 members on rows that start off a 16-byte boundary.
#include <gtest/gtest.h>

#include <random>

#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/video_transform/kernels/split_nv12_chroma.h"
#include "noise_models.h"

namespace {

// 720 divides by 16, 722 leaves two pixels over, and 8 is less than one 16-byte register of luma.
// All are even, since each chroma sample covers two pixels.
constexpr int32_t kWidths[] = {720, 722, 8};
constexpr uint8_t kGuard = 0xA5;

// One entry per converter, so both instruction levels and both byte orders go through the same
// checks. The mode picks the expected chroma: with two source rows, 0 weights them equally, 1
// favours the upper row by 3 to 1 and 2 the lower row by 3 to 1.
struct Converter {
  const char* name;
  PackedToPlanarFn fn;
  bool yuy2;
  int mode;
};

const Converter kConverters[] = {
    {"UyvyToPlanarIsse", UyvyToPlanarIsse, false, 0},
    {"UyvyToPlanarField1Isse", UyvyToPlanarField1Isse, false, 1},
    {"UyvyToPlanarField2Isse", UyvyToPlanarField2Isse, false, 2},
    {"Yuy2ToPlanarIsse", Yuy2ToPlanarIsse, true, 0},
    {"Yuy2ToPlanarField1Isse", Yuy2ToPlanarField1Isse, true, 1},
    {"Yuy2ToPlanarField2Isse", Yuy2ToPlanarField2Isse, true, 2},
    {"UyvyToPlanarSse2", UyvyToPlanarSse2, false, 0},
    {"UyvyToPlanarField1Sse2", UyvyToPlanarField1Sse2, false, 1},
    {"UyvyToPlanarField2Sse2", UyvyToPlanarField2Sse2, false, 2},
    {"Yuy2ToPlanarSse2", Yuy2ToPlanarSse2, true, 0},
    {"Yuy2ToPlanarField1Sse2", Yuy2ToPlanarField1Sse2, true, 1},
    {"Yuy2ToPlanarField2Sse2", Yuy2ToPlanarField2Sse2, true, 2},
};

// The standard fixes this generator's output for a given seed, so a failing case repeats with the
// same bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(PackedToPlanar, WorkedUyvyRows) {
  // UYVY (10, 100, 20, 101) above (30, 102, 40, 103).
  const uint8_t source[] = {10, 100, 20, 101, 30, 102, 40, 103};
  for (const Converter& c : kConverters) {
    if (c.yuy2) continue;
    uint8_t luma[4] = {}, u = 0, v = 0;
    // The three zeros are skips, the bytes between the end of one row and the start of the next,
    // not full pitches.
    c.fn(2, 2, 0, 0, 0, source, luma, &u, &v);
    EXPECT_EQ(luma[0], 100) << c.name;
    EXPECT_EQ(luma[1], 101) << c.name;
    EXPECT_EQ(luma[2], 102) << c.name;
    EXPECT_EQ(luma[3], 103) << c.name;
    // Indexed by mode. U is 10 above 30: (10 + 30) / 2 = 20, (3 x 10 + 30) / 4 = 15, (10 + 3 x 30)
    // / 4 = 25. V does the same with 20 above 40.
    const int expectedU[] = {20, 15, 25}, expectedV[] = {30, 25, 35};
    EXPECT_EQ(u, expectedU[c.mode]) << c.name;
    EXPECT_EQ(v, expectedV[c.mode]) << c.name;
  }
}

// Each converter against the model, with skips on every pitch so guard bytes sit after every
// row: a member that writes past width (or short of it) is caught.
TEST(PackedToPlanar, EveryWidthExactlyWithGuards) {
  // The row count is even because two source rows make one chroma row. The skips are no multiples
  // of 16, so alignment changes from row to row: at width 720 luma rows start 725 bytes apart, 5
  // past a multiple of 16.
  constexpr int32_t rows = 6, sourceSkip = 6, lumaSkip = 5, chromaSkip = 3;
  for (const Converter& c : kConverters)
    for (int32_t width : kWidths)
      for (int32_t offset : {0, 1}) {
        const int32_t sourcePitch = 2 * width + sourceSkip, lumaPitch = width + lumaSkip;
        const int32_t chromaPitch = width / 2 + chromaSkip;
        // The seed leaves out the instruction level, so the Isse and SSE2 members of one format
        // and mode convert the same bytes.
        std::vector<uint8_t> source = RandomBytes(size_t(sourcePitch) * rows + offset, width + c.mode);
        // The model is given rows without gaps, so the skips are stripped for it, while the
        // converter reads the padded source.
        std::vector<uint8_t> tight(size_t(2 * width) * rows);
        for (int32_t r = 0; r < rows; ++r)
          std::copy_n(&source[offset + size_t(r) * sourcePitch], 2 * width, &tight[size_t(r) * 2 * width]);
        const nr_models::Planar expected = nr_models::PackedToPlanar(tight, width, rows, c.yuy2, c.mode);
        std::vector<uint8_t> luma(size_t(lumaPitch) * rows + offset, kGuard);
        std::vector<uint8_t> u(size_t(chromaPitch) * rows / 2 + offset, kGuard), v = u;
        c.fn(rows, width, sourceSkip, lumaSkip, chromaSkip, source.data() + offset,
             luma.data() + offset, u.data() + offset, v.data() + offset);
        for (int32_t r = 0; r < rows; ++r) {
          // Runs to the pitch, not the width, so the guard bytes after the last row are checked
          // too.
          for (int32_t x = 0; x < lumaPitch; ++x) {
            const uint8_t want = x < width ? expected.y[size_t(r) * width + x] : kGuard;
            ASSERT_EQ(luma[offset + size_t(r) * lumaPitch + x], want)
                << c.name << " width " << width << " row " << r << " x " << x;
          }
        }
        for (int32_t r = 0; r < rows / 2; ++r)
          for (int32_t x = 0; x < chromaPitch; ++x) {
            const bool inside = x < width / 2;
            const size_t at = offset + size_t(r) * chromaPitch + x;
            ASSERT_EQ(u[at], inside ? expected.u[size_t(r) * (width / 2) + x] : kGuard)
                << c.name << " U width " << width << " row " << r << " x " << x;
            ASSERT_EQ(v[at], inside ? expected.v[size_t(r) * (width / 2) + x] : kGuard)
                << c.name << " V width " << width << " row " << r << " x " << x;
          }
        // With offset 1 this byte lies before the first row and must still be the guard. With
        // offset 0 it is the first pixel, compared only with itself.
        EXPECT_EQ(luma[0], offset ? kGuard : luma[0]) << c.name;
      }
}

TEST(CopyPlane, Width720CopiesEveryByte) {
  const std::vector<uint8_t> source = RandomBytes(720 * 3, 7);
  std::vector<uint8_t> destination(720 * 3, kGuard);
  // Width comes before rows here, the reverse of the converters, and the pitches are full
  // distances between row starts, not skips.
  CopyPlaneIsse(720, 3, 720, 720, source.data(), destination.data());
  EXPECT_EQ(destination, source);
}

// Widths that are no multiple of 8 copy exactly, without skew from one row to the next.
TEST(CopyPlane, EveryWidthExactlyWithGuards) {
  for (int32_t width : {720, 722, 8, 13, 3}) {
    // The two pitches differ, so stepping either plane by the other's pitch would skew the second
    // row onwards.
    const int32_t rows = 5, sourcePitch = width + 9, destinationPitch = width + 4;
    const std::vector<uint8_t> source = RandomBytes(size_t(sourcePitch) * rows, width);
    std::vector<uint8_t> destination(size_t(destinationPitch) * rows, kGuard);
    CopyPlaneIsse(width, rows, sourcePitch, destinationPitch, source.data(), destination.data());
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t x = 0; x < destinationPitch; ++x)
        ASSERT_EQ(destination[size_t(r) * destinationPitch + x],
                  x < width ? source[size_t(r) * sourcePitch + x] : kGuard)
            << "width " << width << " row " << r << " x " << x;
  }
}

// The shared split leaves the bytes past its last 16 (a 40-byte row: 16 U and 16 V); the
// engine's exact split finishes them (20 and 20).
TEST(SplitNv12, FortyByteRow) {
  std::vector<uint8_t> source(40);
  for (int i = 0; i < 40; ++i) source[i] = uint8_t(i + 1);
  // Four bytes more than the 20 per plane that 40 source bytes yield, so a write past the exact
  // split's end shows.
  std::vector<uint8_t> u(24, kGuard), v(24, kGuard);
  SplitNv12Chroma(u.data(), v.data(), source.data(), 40, 24, 40, 1);
  // Source byte i holds i + 1, so u[15] is 31 and v[15] is 32. The last 8 source bytes, four
  // pairs, stay unsplit.
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(u[i], i < 16 ? source[2 * i] : kGuard) << i;
    EXPECT_EQ(v[i], i < 16 ? source[2 * i + 1] : kGuard) << i;
  }
  // Without this refill, the 16 values left by the first call could pass for output of the second.
  std::fill(u.begin(), u.end(), kGuard);
  std::fill(v.begin(), v.end(), kGuard);
  SplitNv12ChromaExact(u.data(), v.data(), source.data(), 40, 24, 40, 1);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(u[i], i < 20 ? source[2 * i] : kGuard) << i;
    EXPECT_EQ(v[i], i < 20 ? source[2 * i + 1] : kGuard) << i;
  }
}

TEST(SplitNv12, ExactRowsWithGuards) {
  // The width counts source bytes, so 722 gives 361 U and 361 V. None of the three is a multiple
  // of the 32 bytes that make 16 U and 16 V, so each one exercises the end of the row.
  for (int32_t width : {720, 722, 8}) {
    const int32_t rows = 3, sourcePitch = width + 6, destinationPitch = width / 2 + 5;
    const std::vector<uint8_t> source = RandomBytes(size_t(sourcePitch) * rows, width);
    std::vector<uint8_t> u(size_t(destinationPitch) * rows, kGuard), v = u;
    SplitNv12ChromaExact(u.data(), v.data(), source.data(), width, destinationPitch, sourcePitch, rows);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t x = 0; x < destinationPitch; ++x) {
        const bool inside = x < width / 2;
        ASSERT_EQ(u[size_t(r) * destinationPitch + x],
                  inside ? source[size_t(r) * sourcePitch + 2 * x] : kGuard) << width << " " << r << " " << x;
        ASSERT_EQ(v[size_t(r) * destinationPitch + x],
                  inside ? source[size_t(r) * sourcePitch + 2 * x + 1] : kGuard) << width << " " << r << " " << x;
      }
  }
}

}  // namespace
