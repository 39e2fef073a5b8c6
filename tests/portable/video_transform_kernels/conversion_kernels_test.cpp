// The conversion, copy and fill members of VideoProcKernels at every level: the worked numbers,
// exact row tails (widths 720, 722, 704, 8 with exactly sized buffers), the converter slots as
// the encoder's own PictureKernels members, and the plane set-up of a descriptor.
#include <gtest/gtest.h>

#include "encoder/kernels/picture_kernels.h"
#include "filters/video_transform/kernels/split_nv12_chroma.h"
#include "video_proc_models.h"

using namespace vp_models;

namespace {

// 720 and 704 are multiples of 16, 722 leaves a tail of 2 after 45 groups of 16, and 8 is shorter
// than one group.
constexpr int32_t kWidths[] = {720, 722, 704, 8};

TEST(Tables, ConverterSlotsAreTheEncodersMembers) {
  // The SSE2 level keeps the integer SSE converters (their rows need no alignment).
  const std::pair<const VideoProcKernelsTable*, const PictureKernelsTable*> kLevels[] = {
      {&kVideoProcKernelsPlain, &kPictureKernelsPlain},
      {&kVideoProcKernelsIsse, &kPictureKernelsIsse},
      {&kVideoProcKernelsSse2, &kPictureKernelsIsse}};
  for (auto [vp, pk] : kLevels) {
    // The shared slots take this PictureKernels object as their first argument, so its table has
    // to be the one the slots were taken from.
    EXPECT_EQ(vp->pictureKernels->table, pk);
    EXPECT_EQ(vp->UyvyLuma, pk->ConvertUyvyMode0);
    EXPECT_EQ(vp->UyvyCode2, pk->ConvertUyvyMode2);
    EXPECT_EQ(vp->UyvyCode3, pk->ConvertUyvyMode3);
    EXPECT_EQ(vp->UyvyCode4, pk->ConvertUyvyMode4);
    EXPECT_EQ(vp->Yuy2Luma, pk->ConvertYuy2Mode0);
    EXPECT_EQ(vp->Yuy2Code2, pk->ConvertYuy2Mode2);
    EXPECT_EQ(vp->Yuy2Code3, pk->ConvertYuy2Mode3);
    EXPECT_EQ(vp->Yuy2Code4, pk->ConvertYuy2Mode4);
    EXPECT_EQ(vp->InterleaveChroma, pk->InterleaveChroma);
    // The splitter is one and the same function at all three levels.
    EXPECT_EQ(vp->SplitNv12Chroma, &SplitNv12Chroma);
  }
}

// Bit 0x10 is enough for SSE2 whatever the lower bits hold, so 0x1F picks it too. Without it, 0x05
// and 0x01 differ in bit 0x04 alone, and that bit decides between integer SSE and plain.
TEST(Tables, LevelChoiceTestsSse2FirstThenIntegerSse) {
  EXPECT_EQ(VideoProcKernelsLevel(0x10), KernelLevel::Sse2);
  EXPECT_EQ(VideoProcKernelsLevel(0x1F), KernelLevel::Sse2);
  EXPECT_EQ(VideoProcKernelsLevel(0x05), KernelLevel::IntegerSse);
  EXPECT_EQ(VideoProcKernelsLevel(0x01), KernelLevel::Plain);
  EXPECT_EQ(&VideoProcKernelsTableFor(KernelLevel::Sse2), &kVideoProcKernelsSse2);
}

// Packed rows with upper chroma 0 and lower chroma 255 (luma counting up).
std::vector<uint8_t> PackedPair(bool uyvy, int32_t width) {
  std::vector<uint8_t> rows(4 * static_cast<size_t>(width));
  for (int r = 0; r < 2; ++r)
    for (int32_t x = 0; x < width; ++x) {
      // Each pixel takes two bytes. UYVY has luma in the odd byte and YUY2 in the even one, so the
      // two layouts differ just by swapping the indices below.
      uint8_t* p = rows.data() + r * 2 * width + 2 * x;
      // The second row starts at 3, so exchanged or repeated luma rows show up. Values wrap at
      // 256, and the checks apply the same cast.
      p[uyvy ? 1 : 0] = static_cast<uint8_t>(x + 3 * r);
      p[uyvy ? 0 : 1] = r == 0 ? 0 : 255;
    }
  return rows;
}

TEST(PackedConverters, ChromaOfZeroOverTwoHundredFiftyFivePerCodeAndLevel) {
  struct Expect {
    int code, plain, simd;
  };
  // The SIMD values match repeated rounded averages: (0 + 255 + 1) >> 1 = 128 for code 2, then 128
  // averaged with the upper 0 gives 64 for code 3, and with the lower 255 gives 192 for code 4.
  // The plain level takes one row unmixed: the upper for codes 2 and 3, the lower for code 4.
  const Expect kCodes[] = {{2, 0, 128}, {3, 0, 64}, {4, 255, 192}};
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (bool uyvy : {false, true}) {
      const PackedToNv12Fn convert = uyvy ? k.table->ConvertPackedB : k.table->ConvertPackedA;
      for (int32_t width : kWidths) {
        const std::vector<uint8_t> source = PackedPair(uyvy, width);
        for (const Expect& e : kCodes) {
          // Two luma rows share one chroma row of width bytes, made of width / 2 Cb and Cr pairs.
          // Neither buffer has spare room, so a tail rounded up to a full group would run past the
          // end.
          std::vector<uint8_t> luma(2 * static_cast<size_t>(width)), chroma(width);
          uint8_t* const planes[2] = {luma.data(), chroma.data()};
          convert(&k, 2, width, 0, width, source.data(), planes, e.code);
          const int expected = level == KernelLevel::Plain ? e.plain : e.simd;
          for (int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(chroma[x], expected) << LevelName(level) << (uyvy ? " UYVY" : " YUY2")
                                           << " code " << e.code << " width " << width << " x " << x;
            ASSERT_EQ(luma[x], static_cast<uint8_t>(x));
            ASSERT_EQ(luma[width + x], static_cast<uint8_t>(x + 3));
          }
        }
        // Any other code writes the luma only.
        std::vector<uint8_t> luma(2 * static_cast<size_t>(width)), chroma(width, 0xEE);
        uint8_t* const planes[2] = {luma.data(), chroma.data()};
        convert(&k, 2, width, 0, width, source.data(), planes, 0);
        // The 0xEE prefill has to survive in full, which shows that code 0 never stored chroma.
        EXPECT_EQ(chroma, std::vector<uint8_t>(width, 0xEE));
        // The last sample proves the tail was converted as well; for width 722 it is 721 modulo
        // 256, or 209.
        EXPECT_EQ(luma[width - 1], static_cast<uint8_t>(width - 1));
      }
    }
  }
}

TEST(Rgb, WhiteBlackAndRedAndLeftColumnChroma) {
  struct Case {
    uint8_t r, g, b, y, cb, cr;
  };
  const Case kCases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 81, 90, 239}};
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (const Case& c : kCases) {
      std::vector<uint8_t> rgb(2 * 8 * 3);
      // Pixels lie in memory as blue, green, red, the reverse of the order in Case.
      for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = c.b, rgb[i + 1] = c.g, rgb[i + 2] = c.r;
      std::vector<uint8_t> luma(16), chroma(8);
      // The last argument is the byte step from one source row to the next, here 8 pixels of 3
      // bytes.
      k.table->RgbToYuv420(&k, rgb.data(), luma.data(), chroma.data(), 8, 2, 24, 8, 24, 48, 24);
      EXPECT_EQ(luma, std::vector<uint8_t>(16, c.y)) << LevelName(level);
      EXPECT_EQ(chroma[0], c.cb);
      EXPECT_EQ(chroma[1], c.cr);
    }
    // The right column changes luma only; a bottom-up source walked with a negative step.
    std::mt19937 random(4);
    std::vector<uint8_t> rgb(2 * 722 * 3);
    for (uint8_t& b : rgb) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> luma(2 * 722), chroma(722);
    const uint8_t* top = rgb.data() + 722 * 3;  // the second row in memory is the top row
    // The walk starts at the second row in memory and steps back 2166 bytes, so output row 0 comes
    // from top and row 1 from the start of the buffer.
    k.table->RgbToYuv420(&k, top, luma.data(), chroma.data(), 722, 2, 0, 722, 24, 0, -722 * 3);
    for (int32_t x = 0; x < 722; ++x) {
      const uint8_t* p = top + 3 * x;
      const uint8_t* q = rgb.data() + 3 * x;
      ASSERT_EQ(luma[x], ModelRgbY(p[2], p[1], p[0]));
      ASSERT_EQ(luma[722 + x], ModelRgbY(q[2], q[1], q[0]));
      // One Cb and Cr pair covers two columns but is computed from the even one, so the pixel at x
      // + 1 has no influence on it.
      if (x % 2 == 0) {
        // Each colour channel is averaged over the two rows, rounding up, before the conversion;
        // 10 and 13 give 12. Averaging two finished chroma values could round differently.
        const int b = (p[0] + q[0] + 1) >> 1, g = (p[1] + q[1] + 1) >> 1, r = (p[2] + q[2] + 1) >> 1;
        ASSERT_EQ(chroma[x], ModelRgbCb(r, g, b));
        ASSERT_EQ(chroma[x + 1], ModelRgbCr(r, g, b));
      }
    }
  }
}

TEST(Upsample, RowsAndSamplesDoubledWithTheEdgesRepeated) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // One source row of 2 samples: the last pair of output rows repeats it.
    const uint8_t cb[2] = {10, 21}, cr[2] = {100, 40};
    std::vector<uint8_t> out(2 * 8);
    k.table->UpsampleChromaPacked(&k, 2, 4, 0, 0, cb, cr, out.data());
    // Between two samples the average is truncated: (10 + 21) >> 1 = 15 for Cb and (100 + 40) >> 1
    // = 70 for Cr. The last sample has no right neighbour and is repeated, giving 21, 40 twice.
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 100, 15, 70, 21, 40, 21, 40,  //
                                         10, 100, 15, 70, 21, 40, 21, 40}))
        << LevelName(level);
    // An odd pair count writes exactly that many pairs.
    for (int32_t pairs : {361, 5}) {
      // Rounding up supplies the sample behind the last odd pair: 361 pairs need 181 samples and 5
      // need 3.
      const int32_t samples = (pairs + 1) / 2;
      // Flat planes stay 7 and 9 under any averaging, so the checks below depend on position
      // alone.
      std::vector<uint8_t> a(2 * samples, 7), b(2 * samples, 9);
      std::vector<uint8_t> rows(4 * 2 * static_cast<size_t>(pairs));
      k.table->UpsampleChromaPacked(&k, 4, pairs, 0, 0, a.data(), b.data(), rows.data());
      // This is the Cb of the last pair in the first row; the next check takes the Cr that ends
      // the fourth row.
      EXPECT_EQ(rows[2 * pairs - 2], 7);
      EXPECT_EQ(rows.back(), 9);
    }
  }
}

TEST(InterleaveRows, EachChromaRowServesTwoOutputRowsExactly) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (int32_t width : kWidths) {
      const Nv12 in = RandomNv12(width, 4, width, width);
      std::vector<uint8_t> out(2 * static_cast<size_t>(width) * 4);
      std::vector<uint8_t> source(in.bytes);
      // With a stride equal to the width, the chroma begins right after the four luma rows.
      k.table->InterleaveRows(&k, out.data(), source.data(), source.data() + 4 * width, width, 4,
                              width, 2 * width);
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t x = 0; x < width; ++x) {
          ASSERT_EQ(out[r * 2 * width + 2 * x], in.Y(r, x));
          // NV12 chroma already alternates Cb and Cr, so putting byte x behind luma x yields Y Cb
          // Y Cr. Rows 0 and 1 read chroma row 0, rows 2 and 3 read row 1.
          ASSERT_EQ(out[r * 2 * width + 2 * x + 1], in.chroma()[(r / 2) * width + x])
              << LevelName(level) << " width " << width;
        }
    }
  }
}

TEST(InterleaveChroma, PlanesOfAnyWidthInterleaveExactly) {
  for (KernelLevel level : Levels()) {
    const VideoProcKernelsTable& t = VideoProcKernelsTableFor(level);
    for (int32_t width : kWidths) {
      // The sample counts are 360, 361, 352 and 4, so one of them is odd.
      const int32_t samples = width / 2, rows = 3;
      std::mt19937 random(samples);
      std::vector<uint8_t> cb(samples * rows), cr(samples * rows);
      for (uint8_t& b : cb) b = static_cast<uint8_t>(random());
      for (uint8_t& b : cr) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> out(2 * samples * rows);
      // This slot belongs to the encoder's kernels and takes the PictureKernels object, not the
      // VideoProcKernels one the other members expect.
      t.InterleaveChroma(t.pictureKernels, rows, samples, 0, 0, cb.data(), cr.data(), out.data());
      // Rows follow each other without gaps in all three buffers, so one running index covers
      // them.
      for (int32_t i = 0; i < samples * rows; ++i) {
        ASSERT_EQ(out[2 * i], cb[i]) << LevelName(level) << " width " << width << " i " << i;
        ASSERT_EQ(out[2 * i + 1], cr[i]);
      }
    }
  }
}

TEST(CopyPlane, ExactRowsAtEveryLevelAlignedOrNot) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (int32_t width : kWidths) {
      for (size_t offset : {size_t{0}, size_t{3}}) {
        // Rounding up to 16 turns 722 into 736 and 8 into 16, while 720 and 704 stay as they are
        // and have no padding.
        const int32_t rows = 5, stride = (width + 15) & ~15;
        const Nv12 in = RandomNv12(width, rows, width, width + rows);
        std::vector<uint8_t> source(in.bytes.begin(), in.bytes.begin() + width * rows);
        // The last row ends at its width without padding, so width 722 needs 4 * 736 + 722 = 3666
        // bytes. A copy that rounds the last row up would leave the buffer.
        Guarded out(static_cast<size_t>(stride) * (rows - 1) + width, offset);
        std::memset(out.data(), 0xEE, static_cast<size_t>(stride) * (rows - 1) + width);
        k.table->CopyPlane(&k, out.data(), source.data(), width, stride, width, rows);
        for (int32_t r = 0; r < rows; ++r) {
          ASSERT_EQ(0, std::memcmp(out.data() + r * stride, source.data() + r * width, width))
              << LevelName(level) << " width " << width << " offset " << offset;
          // The byte just after a row must keep its prefill. The last row is left out because the
          // buffer ends there, and Intact covers that edge.
          if (r + 1 < rows && stride > width) ASSERT_EQ(out.data()[r * stride + width], 0xEE);
        }
        EXPECT_TRUE(out.Intact()) << LevelName(level) << " width " << width;
      }
    }
  }
}

TEST(Fills, WidthSevenRowsPlaneAndBorders) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    std::vector<uint8_t> area(3 * 10, 0xEE);
    k.table->FillRect(&k, area.data(), 7, 3, 10, 128);
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 10; ++x) ASSERT_EQ(area[r * 10 + x], x < 7 ? 128 : 0xEE);
    // One byte beyond the 21 filled ones acts as a sentinel.
    std::vector<uint8_t> plane(7 * 3 + 1, 0xEE);
    k.table->FillPlane(&k, plane.data(), 7, 3, 0);
    EXPECT_EQ(plane, [] { std::vector<uint8_t> v(22, 0); v[21] = 0xEE; return v; }());
    std::vector<uint8_t> bordered(3 * 12, 0xEE);
    // The pointer addresses the picture, not the row start: each 12-byte row is 2 border bytes, 8
    // picture bytes and 2 border bytes. A border of 0 must leave all of them untouched.
    k.table->FillBorders(&k, bordered.data() + 2, 8, 3, 12, 0, 16);
    EXPECT_EQ(bordered, std::vector<uint8_t>(36, 0xEE));
    // A border of 2 writes in front of the given pointer, at columns 0 and 1, and behind the
    // picture at 10 and 11. The caller therefore has to own that margin on both sides.
    k.table->FillBorders(&k, bordered.data() + 2, 8, 3, 12, 2, 16);
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(bordered[r * 12 + x], x < 2 || x >= 10 ? 16 : 0xEE);
  }
}

TEST(SplitNv12Chroma, OnlyWholeGroupsOfSixteenSourceBytes) {
  std::vector<uint8_t> row(40);
  for (int i = 0; i < 40; ++i) row[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> u(20, 0xEE), v(20, 0xEE);
  // Of the 40 source bytes, two groups of 16 are split into 16 U and 16 V values. The last 8 bytes
  // are left alone, so entries 16 to 19 keep 0xEE and a caller has to handle such a tail itself.
  SplitNv12Chroma(u.data(), v.data(), row.data(), 40, 20, 40, 1);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(u[i], i < 16 ? 2 * i : 0xEE);
    EXPECT_EQ(v[i], i < 16 ? 2 * i + 1 : 0xEE);
  }
}

TEST(ConvertIntoStage, ThreePlaneAndPackedSourcesAndUnknownCodes) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    const int32_t w = 722, h = 4;
    std::vector<uint8_t> cb(w / 2 * h / 2, 30), cr(w / 2 * h / 2, 200);
    std::vector<uint8_t> chroma(w * h / 2);
    // Index 1 is Cb and index 2 is Cr even for YV12. The luma pointers are null on both sides, as
    // this conversion has to fill the chroma alone.
    const uint8_t* planes[3] = {nullptr, cb.data(), cr.data()};
    EXPECT_EQ(ConvertIntoStage(&k, kFormatYv12, planes, nullptr, chroma.data(), w, w, 0, w, h), 1);
    for (int32_t i = 0; i < w * h / 2; ++i) ASSERT_EQ(chroma[i], i % 2 ? 200 : 30) << LevelName(level);
    // The result 0 marks a format this function doesn't convert; NV12 and RGB24 both get it.
    EXPECT_EQ(ConvertIntoStage(&k, kFormatNv12, planes, nullptr, chroma.data(), w, w, 0, w, h), 0);
    EXPECT_EQ(ConvertIntoStage(&k, kFormatRgb24, planes, nullptr, chroma.data(), w, w, 0, w, h), 0);
    // An interlaced YUY2 strip: each field's chroma from its own rows.
    std::vector<uint8_t> packed(2 * 16 * 4);
    // Chroma is constant along a row and rises by 40 per row, so an output value tells which rows
    // were mixed.
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 16; ++x) packed[r * 32 + 2 * x] = 1, packed[r * 32 + 2 * x + 1] = static_cast<uint8_t>(40 * r);
    std::vector<uint8_t> luma(16 * 4), nv(16 * 2);
    const uint8_t* packedPlanes[3] = {packed.data(), nullptr, nullptr};
    ASSERT_EQ(ConvertIntoStage(&k, kFormatYuy2, packedPlanes, luma.data(), nv.data(), 16, 16, 1, 16, 4), 1);
    // First field rows 0 (0) and 2 (80) lean upper, second field rows 1 (40) and 3 (120) lower.
    const bool simd = level != KernelLevel::Plain;
    // SIMD averages rows 0 and 2 to 40, then again with row 0 to 20; the plain level takes row 0
    // as it is.
    EXPECT_EQ(nv[0], simd ? 20 : 0) << LevelName(level);
    // Index 16 starts the second chroma row, built from the second field: 40 and 120 average to
    // 80, then with 120 to 100. Plain takes row 3 directly. Mixing neighbouring rows of different
    // fields would give other values.
    EXPECT_EQ(nv[16], simd ? 100 : 120) << LevelName(level);
  }
}

TEST(SetPicturePlanes, DocumentedCases) {
  static uint8_t buffer[16];
  const uint8_t* base = buffer;
  PictureDesc d{};
  d.sourceX = 8, d.sourceY = 4, d.sourceStride = 720, d.sourceBufferHeight = 480;
  d.sourceFormat = kFormatYv12;
  // Success is 0 here, the opposite of ConvertIntoStage, which returns 1 when it converts.
  ASSERT_EQ(SetPicturePlanes(base, &d), 0);
  EXPECT_EQ(d.sourcePlanes[0], base + 4 * 720 + 8);
  // Chroma has half the stride and half the offsets: row 2 of 360 bytes plus 4. YV12 stores Cr
  // first, so Cb lies one chroma plane of 240 * 360 bytes further on.
  EXPECT_EQ(d.sourcePlanes[1], base + 480 * 720 + 2 * 360 + 4 + 240 * 360);
  EXPECT_EQ(d.sourcePlanes[2], d.sourcePlanes[1] - 240 * 360);
  d.sourceFormat = kFormatIyuv;
  ASSERT_EQ(SetPicturePlanes(base, &d), 0);
  // IYUV stores Cb first, so the two chroma addresses change places compared with YV12.
  EXPECT_EQ(d.sourcePlanes[1], base + 480 * 720 + 2 * 360 + 4);
  EXPECT_EQ(d.sourcePlanes[2], d.sourcePlanes[1] + 240 * 360);
  d.sourceFormat = kFormatNv12;
  ASSERT_EQ(SetPicturePlanes(base, &d), 0);
  // The vertical offset is halved to 2, but the horizontal one stays 8 because 4 Cb and Cr pairs
  // take 8 bytes.
  EXPECT_EQ(d.sourcePlanes[1], base + (2 + 480) * 720 + 8);
  d.sourceFormat = kFormatYuy2;
  ASSERT_EQ(SetPicturePlanes(base, &d), 0);
  // Two bytes per pixel double the whole offset: 2 * 2888 = 5776.
  EXPECT_EQ(d.sourcePlanes[0], base + 2 * (4 * 720 + 8));

  PictureDesc rgb{};
  rgb.sourceStride = 721, rgb.sourceBufferHeight = 10, rgb.sourceFormat = kFormatRgb24;
  rgb.sourceX = 1, rgb.sourceY = 2;
  ASSERT_EQ(SetPicturePlanes(base, &rgb), 0);
  // The stride is rewritten in the descriptor from pixels to bytes, with rows padded to a multiple
  // of 4: 721 * 3 = 2163 becomes 2164.
  EXPECT_EQ(rgb.sourceStride, 2164);
  // RGB rows are stored bottom-up, so picture row 0 is the last of the 10 in memory. Row 2 is then
  // 7 * 2164 bytes in, and a horizontal offset of 1 adds 3.
  EXPECT_EQ(rgb.sourcePlanes[0], base + 9 * 2164 - 2 * 2164 + 3);

  PictureDesc unknown{};
  unknown.sourceFormat = 7;
  const uint8_t* marker = base + 5;
  unknown.sourcePlanes[0] = unknown.sourcePlanes[1] = unknown.sourcePlanes[2] = marker;
  // An unknown format returns 1 and must leave the plane pointers as the caller set them.
  EXPECT_EQ(SetPicturePlanes(base, &unknown), 1);
  EXPECT_EQ(unknown.sourcePlanes[0], marker);
  EXPECT_EQ(unknown.sourcePlanes[2], marker);
}

}  // namespace
