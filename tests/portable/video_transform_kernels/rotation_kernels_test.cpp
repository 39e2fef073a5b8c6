// The rotations, mirrorings and RotateFrame of VideoProcKernels at every level against the model
// of their output table, with exactly sized sources (read overruns show under ASan) and guarded
// destinations, at the widths the filters meet (720, 722, 704, 8) and heights that are not whole
// blocks.
#include <gtest/gtest.h>

#include "video_proc_models.h"

using namespace vp_models;

namespace {

struct Size {
  int32_t w, h;
};
// Quarter turns of 724x496 and 36x32 and mirrors of 48x6 have 16-byte output rows (the SSE2
// block paths) with rows or pairs left over.
constexpr Size kSizes[] = {{720, 480}, {722, 482}, {704, 18}, {8, 8}, {24, 14}, {722, 10},
                           {724, 496}, {36, 32}, {48, 6}};

// Output size of a mode: exchanged for the quarter turns, optionally rounded as the filter does.
Size OutputSize(Size in, int mode, bool rounded) {
  // Mirrors, the half turn and the other modes keep the input size, so the rounded flag affects
  // modes 3 and 5 only.
  if (mode != 3 && mode != 5) return in;
  // 722x482 becomes 482x722 unrounded and 480x720 rounded. The masks apply to the exchanged sides:
  // the new width is a multiple of 16, the new height a multiple of 4.
  return rounded ? Size{in.h & ~15, in.w & ~3} : Size{in.h, in.w};
}

// The output rows are destinationStride apart (0: packed at the output width).
Nv12 Rotated(const VideoProcKernels& k, const Nv12& in, int mode, Size out, int32_t destinationStride = 0) {
  const int32_t d = destinationStride ? destinationStride : out.w;
  // Exact source: a copy with nothing after the last chroma byte.
  std::vector<uint8_t> source(in.bytes);
  // Chroma starts after in.h rows of the stride, not of the width, so padded sources work as well.
  const uint8_t* planes[2] = {source.data(), source.data() + static_cast<size_t>(in.s) * in.h};
  const size_t outBytes = static_cast<size_t>(d) * (out.h + out.h / 2);
  Guarded destination(outBytes);
  // Zero is the marker for untouched padding: the loop below expects each byte between out.w and d
  // to be still 0.
  std::memset(destination.data(), 0, outBytes);
  uint8_t* luma = destination.data();
  uint8_t* chroma = luma + static_cast<size_t>(d) * out.h;
  const VideoProcKernelsTable& t = *k.table;
  // The index is the mode number, so the order is fixed and mode 0 must not be passed.
  const RotateFn fn[] = {nullptr, t.FlipHorizontal, t.FlipVertical, t.Rotate90, t.Rotate180,
                         t.Rotate90Counter};
  fn[mode](&k, planes, luma, chroma, in.h, in.w, in.s, out.h, out.w, d);
  // The guard catches writes before or after the whole buffer; writes into row padding lie inside
  // it and need the separate check below.
  EXPECT_TRUE(destination.Intact()) << "mode " << mode << " wrote outside the picture";
  // The result is packed at the output width whatever d was, so it can be compared directly with
  // the model's bytes.
  Nv12 result(out.w, out.h, out.w);
  // One loop covers both planes, since chroma follows luma directly at the same stride: rows from
  // out.h on are chroma rows.
  for (int32_t r = 0; r < out.h + out.h / 2; ++r) {
    for (int32_t x = 0; x < d; ++x) {
      if (x < out.w) {
        result.bytes[r * out.w + x] = luma[r * d + x];
      } else {
        EXPECT_EQ(luma[r * d + x], 0) << "mode " << mode << " wrote past row " << r;
      }
    }
  }
  return result;
}

TEST(Rotations, EveryModeMatchesItsTableAtEveryLevelAndSize) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (Size size : kSizes) {
      // The seed depends on the size alone, so the levels are run on identical pictures.
      const Nv12 in = RandomNv12(size.w, size.h, size.w, 7 + size.w + size.h);
      for (int mode = 1; mode <= 5; ++mode) {
        for (bool rounded : {false, true}) {
          const Size out = OutputSize(size, mode, rounded);
          const Nv12 got = Rotated(k, in, mode, out);
          // The rounded flag leaves the mirrors and the half turn at the same size, so for them
          // the second pass repeats the first.
          ASSERT_EQ(got.bytes, ModelRotation(in, mode, out.w, out.h).bytes)
              << LevelName(level) << " mode " << mode << " " << size.w << "x" << size.h
              << (rounded ? " rounded" : "");
        }
      }
    }
  }
}

TEST(Rotations, StridedSourceGivesTheSameOutput) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // Rows of 722 bytes lie 736 apart. A kernel that advanced by the width would slip by 14 bytes
    // with each row and disagree with the model at once.
    const Nv12 in = RandomNv12(722, 30, 736, 3);
    for (int mode = 1; mode <= 5; ++mode) {
      const Size out = OutputSize({722, 30}, mode, false);
      EXPECT_EQ(Rotated(k, in, mode, out).bytes, ModelRotation(in, mode, out.w, out.h).bytes)
          << LevelName(level) << " mode " << mode;
    }
  }
}

// Aligned destination rows wider than the picture: the 16-byte paths with bytes left over.
TEST(Rotations, AlignedPaddedDestinationRowsWithTails) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (Size size : {Size{722, 30}, Size{724, 40}, Size{40, 26}}) {
      const Nv12 in = RandomNv12(size.w, size.h, size.w, size.w * 3 + size.h);
      for (int mode = 1; mode <= 5; ++mode) {
        const Size out = OutputSize(size, mode, false);
        // The next multiple of 16 strictly above the width: 722 gives 736, 40 gives 48 and 16
        // would give 32. There is thus always some padding for Rotated to check.
        const int32_t stride = (out.w + 16) & ~15;
        EXPECT_EQ(Rotated(k, in, mode, out, stride).bytes, ModelRotation(in, mode, out.w, out.h).bytes)
            << LevelName(level) << " mode " << mode << " " << size.w << "x" << size.h;
      }
    }
  }
}

TEST(Rotations, RoundTripsRestoreThePicture) {
  // Modes 3 and 5 undo each other, while 1, 2 and 4 are their own inverses.
  const std::pair<int, int> kTrips[] = {{3, 5}, {5, 3}, {4, 4}, {1, 1}, {2, 2}};
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const Nv12 in = RandomNv12(722, 482, 722, 11);
    for (auto [first, second] : kTrips) {
      // The sizes stay unrounded because rounding drops rows and columns that the second operation
      // could not bring back.
      const Nv12 mid = Rotated(k, in, first, OutputSize({722, 482}, first, false));
      const Nv12 back = Rotated(k, mid, second, OutputSize({mid.w, mid.h}, second, false));
      EXPECT_EQ(back.bytes, in.bytes) << LevelName(level) << " " << first << " then " << second;
    }
  }
}

TEST(Rotations, TwoByTwoBlockAndPairOrder) {
  // Luma P Q / R S; chroma one pair (Cb 1, Cr 2) per chroma row... the 2x2 picture has one.
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    Nv12 in(2, 2, 2);
    in.bytes = {'P', 'Q', 'R', 'S', 1, 2};
    // Clockwise, the left column read from the bottom up becomes the top row: R P, then S Q.
    // Counterclockwise, the right column read from the top becomes the top row: Q S, then P R. The
    // single chroma pair stays as it is.
    EXPECT_EQ(Rotated(k, in, 3, {2, 2}).bytes, (std::vector<uint8_t>{'R', 'P', 'S', 'Q', 1, 2}));
    EXPECT_EQ(Rotated(k, in, 5, {2, 2}).bytes, (std::vector<uint8_t>{'Q', 'S', 'P', 'R', 1, 2}));
    // A wider picture: every pair keeps Cb before Cr under each operation.
    Nv12 wide(16, 16, 16);
    for (int i = 0; i < 16 * 16; ++i) wide.bytes[i] = 50;
    // Chroma begins at byte 256, after 16 * 16 luma bytes. Flat but different Cb and Cr values
    // make an exchange within a pair visible wherever the pair ends up.
    for (int i = 0; i < 16 * 8; ++i) wide.bytes[256 + i] = (i & 1) ? 200 : 10;
    for (int mode = 1; mode <= 5; ++mode) {
      const Nv12 out = Rotated(k, wide, mode, {16, 16});
      for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(out.bytes[256 + i], (i & 1) ? 200 : 10) << LevelName(level) << " mode " << mode;
    }
  }
}

TEST(Rotations, Rotate180OfRowsTenAndTwoHundred) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    Nv12 in(32, 4, 32);
    std::fill(in.bytes.begin(), in.bytes.end(), 128);
    // Luma row 0 holds 10 and row 3 (bytes 96 to 127) holds 200. After the half turn they have
    // changed places, so byte 0 reads 200 and byte 96 reads 10.
    std::fill(in.bytes.begin(), in.bytes.begin() + 32, 10);
    std::fill(in.bytes.begin() + 96, in.bytes.begin() + 128, 200);
    const Nv12 out = Rotated(k, in, 4, {32, 4});
    EXPECT_EQ(out.bytes[0], 200);
    EXPECT_EQ(out.bytes[31], 200);
    EXPECT_EQ(out.bytes[96], 10);
  }
}

// A picture whose even rows are all a and odd rows all b, with field A row i + 1 at a2.
struct FieldCase {
  // The last two fields are the values expected in the row between a and a2. They are separate
  // because the levels round differently.
  uint8_t a, a2, b, plain, simd;
};

TEST(Deinterlace, WorkedNumbersAtEveryLevel) {
  // With a = 100, a' = 121 and b = 60 the sum of the neighbours is 221, and the plain level gives
  // 110 where the SIMD levels give 111. The cases with a' = 120 have an even sum and the same
  // result everywhere.
  const FieldCase kCases[] = {
      {100, 120, 110, 110, 110}, {100, 120, 95, 105, 105}, {100, 120, 60, 110, 110},
      {100, 121, 60, 110, 111},  {100, 121, 130, 112, 112}, {100, 121, 200, 111, 111},
  };
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (const FieldCase& c : kCases) {
      // 16 and 32 are whole 16-byte groups; 722 is 45 groups and 2 bytes, so the tail has to
      // follow the same rule.
      for (int32_t width : {16, 32, 722}) {
        // Two field rows: row 0 a, row 1 b, row 2 a2, row 3 b; destination row 1 is inner.
        std::vector<uint8_t> picture(static_cast<size_t>(width) * 4);
        std::fill(picture.begin(), picture.begin() + width, c.a);
        std::fill(picture.begin() + width, picture.begin() + 2 * width, c.b);
        std::fill(picture.begin() + 2 * width, picture.begin() + 3 * width, c.a2);
        std::fill(picture.begin() + 3 * width, picture.end(), c.b);
        Guarded out(static_cast<size_t>(width) * 4);
        // The two fields are passed as separate pointers one row apart, each with a stride of two
        // rows. Two field rows therefore produce four output rows at the single-row stride.
        k.table->DeinterlaceFields(&k, picture.data(), picture.data() + width, out.data(), width,
                                   2, 2 * width, width);
        const uint8_t expected = level == KernelLevel::Plain ? c.plain : c.simd;
        for (int32_t x = 0; x < width; ++x) {
          ASSERT_EQ(out.data()[x], c.a);
          ASSERT_EQ(out.data()[width + x], expected)
              << LevelName(level) << " a " << int(c.a) << " a' " << int(c.a2) << " b " << int(c.b)
              << " width " << width << " x " << x;
          // Rows 0 and 2 belong to field A and must pass through unchanged. Row 3 has no A row
          // below it and falls under the last-row rule, which the next test covers.
          ASSERT_EQ(out.data()[2 * width + x], c.a2);
        }
        EXPECT_TRUE(out.Intact());
      }
    }
  }
}

TEST(Deinterlace, LastRowKeepsNearBytesOnly) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // Around a = 50, b is kept at a distance of 2 (52) or 3 (47) and replaced by a at a distance
    // of 4 (54 and 46).
    for (auto [b, expected] : {std::pair<int, int>{52, 52}, {54, 50}, {47, 47}, {46, 50}}) {
      std::vector<uint8_t> picture(2 * 24);
      std::fill(picture.begin(), picture.begin() + 24, 50);
      std::fill(picture.begin() + 24, picture.end(), static_cast<uint8_t>(b));
      std::vector<uint8_t> out(2 * 24);
      // One field row means the only B row is also the last row, so there is no A row below to
      // interpolate with.
      k.table->DeinterlaceFields(&k, picture.data(), picture.data() + 24, out.data(), 24, 1, 48,
                                 24);
      for (int x = 0; x < 24; ++x) ASSERT_EQ(out[24 + x], expected) << LevelName(level) << " b " << b;
    }
  }
}

TEST(Deinterlace, RandomFieldsMatchTheModelAlignedAndNot) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const bool simd = level != KernelLevel::Plain;
    for (auto [width, stride] : {std::pair<int, int>{720, 720}, {722, 722}, {704, 704}, {8, 8}, {40, 48}}) {
      const int32_t rows = 10;
      const Nv12 in = RandomNv12(width, rows, stride, width + 1);
      // Only the luma rows are copied, so a read below the last row leaves the vector instead of
      // landing in chroma bytes.
      std::vector<uint8_t> source(in.bytes.begin(), in.bytes.begin() + static_cast<size_t>(stride) * rows);
      Guarded out(static_cast<size_t>(stride) * rows);
      k.table->DeinterlaceFields(&k, source.data(), source.data() + stride, out.data(), width,
                                 rows / 2, 2 * stride, stride);
      for (int32_t i = 0; i < rows / 2; ++i)
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t a = in.Y(2 * i, x), b = in.Y(2 * i + 1, x);
          // With five field rows, i = 0 to 3 interpolate towards row 2 * i + 2. For i = 4 that
          // would be row 10, outside the plane, so the last-row rule applies.
          const uint8_t expected = i + 1 < rows / 2 ? ModelDeinterlace(a, in.Y(2 * i + 2, x), b, simd)
                                                    : ModelDeinterlaceLast(a, b);
          ASSERT_EQ(out.data()[2 * i * stride + x], a);
          ASSERT_EQ(out.data()[(2 * i + 1) * stride + x], expected)
              << LevelName(level) << " width " << width << " row " << i << " x " << x;
        }
      EXPECT_TRUE(out.Intact());
    }
  }
}

// Fields not set here stay zero, among them fieldMode, so a test of interlaced input must set it
// itself. The descriptor points into the picture and the destination, and both have to outlive it.
PictureDesc Descriptor(const Nv12& in, int mode, Size out, uint8_t* destination) {
  PictureDesc d{};
  d.sourceWidth = in.w;
  d.sourceHeight = in.h;
  d.sourceStride = in.s;
  d.sourceBufferHeight = in.h;
  d.destinationWidth = out.w;
  d.destinationHeight = out.h;
  d.destinationStride = out.w;
  d.rotationMode = mode;
  d.destination = destination;
  d.sourcePlanes[0] = in.luma();
  d.sourcePlanes[1] = in.chroma();
  return d;
}

TEST(RotateFrame, ModesAboveFiveWriteNothingAndSucceed) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const Nv12 in = RandomNv12(32, 16, 32, 1);
    for (int mode : {6, 7, 100}) {
      // 32 * 24 is the size of a 32x16 NV12 picture. The 0xEE fill makes a write visible even
      // though the call reports success.
      std::vector<uint8_t> out(32 * 24, 0xEE);
      const PictureDesc d = Descriptor(in, mode, {32, 16}, out.data());
      EXPECT_EQ(RotateFrame(&k, &d), 1);
      EXPECT_EQ(out, std::vector<uint8_t>(32 * 24, 0xEE));
    }
  }
}

TEST(RotateFrame, CopyModeAndQuarterTurnWithRoundedSize) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const Nv12 in = RandomNv12(722, 482, 722, 5);
    std::vector<uint8_t> copy(in.bytes.size());
    PictureDesc d = Descriptor(in, 0, {722, 482}, copy.data());
    ASSERT_EQ(RotateFrame(&k, &d), 1);
    EXPECT_EQ(copy, in.bytes) << LevelName(level);
    std::vector<uint8_t> turned(480 * 720 * 3 / 2);
    // The destination is the rounded size, 480x720 rather than 482x722, so RotateFrame has to cope
    // with a turned picture that is slightly larger than its output.
    d = Descriptor(in, 5, {480, 720}, turned.data());
    ASSERT_EQ(RotateFrame(&k, &d), 1);
    EXPECT_EQ(turned, ModelRotation(in, 5, 480, 720).bytes) << LevelName(level);
  }
}

// An interlaced picture (field mode 1) is rebuilt from its fields before modes 2, 3 and 5, not
// before the others.
TEST(RotateFrame, InterlacedPictureIsDeinterlacedOnlyForModesTwoThreeFive) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const bool simd = level != KernelLevel::Plain;
    const Nv12 in = RandomNv12(64, 32, 64, 9);
    // The model's de-interlaced frame.
    Nv12 frame = in;
    // Luma (32 rows) and chroma (16 rows) are rebuilt by the same byte rule. Even rows keep their
    // copied values and only odd rows are replaced; the last odd row of each plane takes the
    // last-row rule.
    for (int plane = 0; plane < 2; ++plane) {
      const int32_t rows = plane == 0 ? 32 : 16;
      const uint8_t* p = plane == 0 ? in.luma() : in.chroma();
      uint8_t* q = plane == 0 ? frame.luma() : frame.chroma();
      for (int32_t i = 0; i < rows / 2; ++i)
        for (int32_t x = 0; x < 64; ++x) {
          const uint8_t a = p[2 * i * 64 + x], b = p[(2 * i + 1) * 64 + x];
          q[(2 * i + 1) * 64 + x] = i + 1 < rows / 2 ? ModelDeinterlace(a, p[(2 * i + 2) * 64 + x], b, simd)
                                                     : ModelDeinterlaceLast(a, b);
        }
    }
    // If rebuilding changed nothing, the comparison below could not tell whether RotateFrame had
    // de-interlaced.
    ASSERT_NE(frame.bytes, in.bytes);
    for (int mode = 1; mode <= 5; ++mode) {
      // Rounding has no effect at this size: the quarter turns give 32x64, already multiples of 16
      // and 4.
      const Size out = OutputSize({64, 32}, mode, true);
      std::vector<uint8_t> result(static_cast<size_t>(out.w) * out.h * 3 / 2);
      PictureDesc d = Descriptor(in, mode, out, result.data());
      d.fieldMode = 1;
      ASSERT_EQ(RotateFrame(&k, &d), 1);
      const bool rebuilt = mode == 2 || mode == 3 || mode == 5;
      EXPECT_EQ(result, ModelRotation(rebuilt ? frame : in, mode, out.w, out.h).bytes)
          << LevelName(level) << " mode " << mode;
    }
  }
}

TEST(RotateFrame, WithoutWorkPlanesReportsFailureAndWritesNothing) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  // The allocator is replaced before the first RotateFrame call, so the request for work planes is
  // bound to fail.
  k.allocateWork = [](size_t) -> void* { return nullptr; };
  const Nv12 in = RandomNv12(32, 16, 32, 2);
  std::vector<uint8_t> out(32 * 24, 0xEE);
  PictureDesc d = Descriptor(in, 2, {32, 16}, out.data());
  d.fieldMode = 1;
  EXPECT_EQ(RotateFrame(&k, &d), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(32 * 24, 0xEE));
  // The same descriptor succeeds without field mode although the allocator still returns null,
  // which shows that a progressive picture needs no work planes.
  d.fieldMode = 0;
  EXPECT_EQ(RotateFrame(&k, &d), 1);
}

TEST(EnsureWorkPlanes, AlignedPlanesKeptWhileTheSizeStays) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  ASSERT_EQ(EnsureWorkPlanes(&k, 720, 480, 736), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(k.workLuma) % 128, 0u);
  // Chroma lies directly after 480 rows of 736 bytes, in the same block as luma.
  EXPECT_EQ(k.workChroma, k.workLuma + 480 * 736);
  uint8_t* block = k.workBlock;
  ASSERT_EQ(EnsureWorkPlanes(&k, 720, 480, 736), 1);
  // An equal pointer shows that a second request with the same size does not allocate again.
  EXPECT_EQ(k.workBlock, block);
  k.workLuma[0] = 1;
  k.workChroma[240 * 736 - 1] = 1;  // the last byte of the chroma plane is inside the block
}

}  // namespace
