// The documented worked numbers of the picture operations, one table of cases per
// topic (input conversion, the shared packed-to-planar members, measures, de-interlacing, noise
// filters), each case run at the levels it names when this processor runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "encoder/kernels/packed_to_planar.h"
#include "kernel_test_support.h"

namespace {

// Calls the picture operations on small hand-filled buffers and compares the results with literal
// numbers. Most tests build a table of cases, each with a name, the levels it holds for and a
// check; RunCases then runs each check on the object of each listed level that this processor
// offers. The small helpers build an input, make one call through the kernel table and return a
// single byte, so a case reads as input against result. The shared packed-to-planar functions are
// called directly, outside the tables. Buffers belong to one check or helper call, so cases do not
// depend on each other.
bool Runs(KernelLevel level) {
  const auto levels = RunnableLevels(false);
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

const std::vector<KernelLevel> kEvery = {KernelLevel::Plain, KernelLevel::IntegerSse,
                                         KernelLevel::Sse2};
// For cases whose numbers differ at the plain level, which takes one chroma row instead of
// averaging, truncates midpoints and leaves noise alone.
const std::vector<KernelLevel> kAbovePlain = {KernelLevel::IntegerSse, KernelLevel::Sse2};

// A check holds for each level it lists; where levels disagree, the same input appears in two
// cases with separate numbers.
struct Case {
  std::string name;
  std::vector<KernelLevel> levels;
  std::function<void(const PictureKernels&, KernelLevel)> check;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (KernelLevel level : c.levels) {
      // A level this processor lacks is skipped silently, so a case listing only such levels
      // passes without checking anything.
      if (!Runs(level)) continue;
      // The trace lasts for one pass of the loop, so a failure inside the shared check names its
      // case and level.
      SCOPED_TRACE(c.name + " at " + KernelLevelName(level));
      // An ASSERT that fails in the check leaves only that lambda; the remaining levels and cases
      // still run.
      c.check(PictureObject(level), level);
    }
  }
}

// A packed frame of 32 pixels by 2 rows whose chroma bytes are `upper` in row 0 and `lower` in
// row 1; returns the first chroma byte that mode writes.
int PairChromaOf(const PictureKernels& k, bool uyvy, int mode, uint8_t upper, uint8_t lower) {
  // A packed row takes 2 bytes per pixel, hence 64 bytes for 32 pixels; two source rows share one
  // chroma row of 32 bytes.
  GuardedBuffer source(2 * 64), luma(2 * 32), chroma(32);
  // Chroma sits at even offsets in UYVY and at odd ones in YUY2. Only these bytes are set, because
  // the luma output is not looked at.
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 32; ++i) source[64 * r + 2 * i + (uyvy ? 0 : 1)] = r ? lower : upper;
  const PlaneSet planes{luma.data(), chroma.data()};
  (uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(&k, 2, 32, 0, 32, source.data(), &planes,
                                                       mode);
  return chroma[0];
}

TEST(PictureWorkedNumbers, InputConversion) {
  const std::vector<Case> cases = {
      {"chroma rows 10 and 21: 16, 13, 19 above the plain level", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         for (bool uyvy : {true, false}) {
           // (10 + 21 + 1) >> 1 = 16, the rounded-up average of both rows.
           EXPECT_EQ(PairChromaOf(k, uyvy, 2, 10, 21), 16);
           // The average 16 is averaged once more with the upper row: (10 + 16 + 1) >> 1 = 13.
           EXPECT_EQ(PairChromaOf(k, uyvy, 3, 10, 21), 13);
           // Here the second average is with the lower row: (21 + 16 + 1) >> 1 = 19.
           EXPECT_EQ(PairChromaOf(k, uyvy, 4, 10, 21), 19);
         }
       }},
      {"chroma rows 10 and 21: 10, 10, 21 at the plain level",
       {KernelLevel::Plain},
       [](const PictureKernels& k, KernelLevel) {
         for (bool uyvy : {true, false}) {
           // Without averaging, modes 2 and 3 both take the upper row and mode 4 takes the lower
           // one.
           EXPECT_EQ(PairChromaOf(k, uyvy, 2, 10, 21), 10);
           EXPECT_EQ(PairChromaOf(k, uyvy, 3, 10, 21), 10);
           EXPECT_EQ(PairChromaOf(k, uyvy, 4, 10, 21), 21);
         }
       }},
      {"chroma 0 over 255: 128, 64, 192; 0 over 1 in mode 3: 1", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         EXPECT_EQ(PairChromaOf(k, true, 2, 0, 255), 128);
         // The extremes show that the sum is not cut to a byte: (0 + 128 + 1) >> 1 = 64, and for
         // mode 4 (255 + 128 + 1) >> 1 = 192.
         EXPECT_EQ(PairChromaOf(k, true, 3, 0, 255), 64);
         EXPECT_EQ(PairChromaOf(k, true, 4, 0, 255), 192);
         // Both averages round up, so 0 over 1 reaches 1 although the lower row has only a quarter
         // of the weight.
         EXPECT_EQ(PairChromaOf(k, false, 3, 0, 1), 1);
       }},
      {"a mode outside 1..4 converts luma only", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(2 * 64), luma(2 * 32), chroma(32);
         for (int i = 0; i < 128; ++i) source[i] = static_cast<uint8_t>(i);
         // A marker value, so that a chroma write by one of these modes would show in the first
         // byte.
         chroma.Fill(0x77);
         const PlaneSet planes{luma.data(), chroma.data()};
         for (int mode : {0, 5, -1}) {
           k.table->ConvertUyvy(&k, 2, 32, 0, 32, source.data(), &planes, mode);
           EXPECT_EQ(luma[0], 1);
           // Luma 33 is pixel 1 of row 1: 64 bytes of row 0, plus 2 for one pixel, plus 1 for the
           // UYVY luma offset, make 67.
           EXPECT_EQ(luma[33], 67);
           EXPECT_EQ(chroma[0], 0x77);
         }
       }},
      {"mode 0 writes luma 20, 40 from UYVY 10, 20, 30, 40 and 10, 30 from the same YUY2", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(2 * 32), luma(2 * 16);
         // The four-byte pattern gives luma and chroma positions different values, so the same
         // buffer tells the two byte orders apart.
         for (int i = 0; i < 64; ++i) source[i] = static_cast<uint8_t>(10 + 10 * (i % 4));
         k.table->ConvertUyvyMode0(&k, 2, 16, 0, 0, source.data(), luma.data());
         EXPECT_EQ(luma[0], 20);
         EXPECT_EQ(luma[1], 40);
         k.table->ConvertYuy2Mode0(&k, 2, 16, 0, 0, source.data(), luma.data());
         EXPECT_EQ(luma[0], 10);
         EXPECT_EQ(luma[1], 30);
       }},
      {"mode 1 with 3 rows writes three chroma rows", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(3 * 32), luma(3 * 16), chroma(3 * 16);
         // Row r carries chroma r + 1, so the first byte of each 16-byte output row names the
         // source row it came from.
         for (int r = 0; r < 3; ++r)
           for (int i = 0; i < 16; ++i) source[32 * r + 2 * i] = static_cast<uint8_t>(r + 1);
         const uint8_t* next = k.table->ConvertUyvyMode1(&k, 3, 16, 0, 0, 0, source.data(),
                                                         luma.data(), chroma.data());
         // All three rows are consumed: 3 * 32 = 96 bytes. Unlike the modes that pair rows, mode 1
         // has no use for an even count.
         EXPECT_EQ(next, source.data() + 96);
         EXPECT_EQ(chroma[0], 1);
         EXPECT_EQ(chroma[16], 2);
         EXPECT_EQ(chroma[32], 3);
         EXPECT_TRUE(chroma.GuardsIntact());
       }},
      {"the converter with rows 4, width 32 and pad 64 returns the source plus 512", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(4 * 128), luma(4 * 32), chroma(2 * 32);
         for (int mode = 0; mode <= 4; ++mode) {
           const PlaneSet planes{luma.data(), chroma.data()};
           // Each row advances by 2 * 32 pixel bytes plus 64 bytes of pad, so 4 rows give 4 * 128
           // = 512, whatever the mode.
           EXPECT_EQ(k.table->ConvertYuy2(&k, 4, 32, 64, 32, source.data(), &planes, mode),
                     source.data() + 512);
         }
       }},
      {"mode 2 at the plain level is mode 3",
       {KernelLevel::Plain},
       [](const PictureKernels& k, KernelLevel) {
         // The fixed seed keeps the random input the same from run to run.
         std::mt19937 random(2);
         // Each mode writes to planes of its own; with shared planes the second call would
         // overwrite what the comparison needs.
         GuardedBuffer source(4 * 64), l2(4 * 32), c2(2 * 32), l3(4 * 32), c3(2 * 32);
         source.Randomize(random);
         for (bool uyvy : {true, false}) {
           const PlaneSet p2{l2.data(), c2.data()}, p3{l3.data(), c3.data()};
           (uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(&k, 4, 32, 0, 32, source.data(),
                                                                &p2, 2);
           (uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(&k, 4, 32, 0, 32, source.data(),
                                                                &p3, 3);
           EXPECT_EQ(c2.Copy(), c3.Copy());
           EXPECT_EQ(l2.Copy(), l3.Copy());
         }
       }},
      {"CopyRows copies 48 bytes of width 48; InterleaveChroma of width 24 writes 48", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(2 * 48), copy(2 * 48), cb(24), cr(24), out(48);
         for (int i = 0; i < 96; ++i) source[i] = static_cast<uint8_t>(i);
         // Cb counts from 0 and Cr from 100, so the last pair, bytes 46 and 47, must be 23 and
         // 123; swapped planes would show.
         for (int i = 0; i < 24; ++i)
           cb[i] = static_cast<uint8_t>(i), cr[i] = static_cast<uint8_t>(100 + i);
         EXPECT_EQ(k.table->CopyRows(&k, 2, 48, 0, 0, source.data(), copy.data()),
                   source.data() + 96);
         EXPECT_EQ(copy.Copy(), source.Copy());
         k.table->InterleaveChroma(&k, 1, 24, 0, 0, cb.data(), cr.data(), out.data());
         EXPECT_EQ(out[46], 23);
         EXPECT_EQ(out[47], 123);
         // Comparing contents cannot reveal a write beyond the requested width, so the guards are
         // checked as well.
         EXPECT_TRUE(out.GuardsIntact() && copy.GuardsIntact());
       }},
      {"CopyRows of width 40 copies 32 bytes at SSE2",
       {KernelLevel::Sse2},
       [](const PictureKernels& k, KernelLevel) {
         // The target holds exactly 32 bytes, so copying the remaining 8 of the 40 would run into
         // its guard.
         GuardedBuffer source(40), copy(32);
         source.Fill(9);
         // The returned pointer advances by the 32 bytes copied, not by the width asked for.
         EXPECT_EQ(k.table->CopyRows(&k, 1, 40, 0, 0, source.data(), copy.data()),
                   source.data() + 32);
         EXPECT_TRUE(copy.GuardsIntact());
       }},
      {"AlphaBlendOverlay: alpha 0 keeps the picture; alpha and level 255 give 254 over 0", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer picture(16), overlay(16), alpha(16);
         picture.Fill(0);
         overlay.Fill(255);
         alpha.Fill(0);
         k.table->AlphaBlendOverlay(&k, picture.data(), overlay.data(), alpha.data(), 255, 16, 1,
                                    16, 16);
         // The picture is still 0 here, so the second blend also starts from 0 and its result
         // comes from the overlay alone.
         EXPECT_EQ(picture[0], 0);
         alpha.Fill(255);
         k.table->AlphaBlendOverlay(&k, picture.data(), overlay.data(), alpha.data(), 255, 16, 1,
                                    16, 16);
         // Full alpha at full level stays one below the overlay's 255, so the blend is not an
         // exact replacement.
         EXPECT_EQ(picture[0], 254);
         EXPECT_TRUE(picture.GuardsIntact());
       }},
      {"FillRows32 from a start 4 but not 8 bytes aligned", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         // The total of 3 * 24 bytes leaves no gap between rows, so the loop below can check the
         // area as one run.
         GuardedBuffer area(3 * 24, 4);
         k.table->FillRows32(&k, area.data(), 24, 3, 24, 0x80808080u);
         // ASSERT stops at the first wrong byte instead of reporting up to 72 failures for one bad
         // fill.
         for (int i = 0; i < 72; ++i) ASSERT_EQ(area[i], 0x80);
         EXPECT_TRUE(area.GuardsIntact());
       }},
      {"HalveSizeLuma of 1, 2 over 3, 4 gives 3; rows (0, 1) and (2, 3) give 2", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer source(4 * 16), out(16);
         for (int i = 0; i < 32; ++i)
           source[i] = static_cast<uint8_t>(i % 2 ? 2 : 1),
           source[32 + i] = static_cast<uint8_t>(i % 2 ? 4 : 3);
         k.table->HalveSizeLuma(&k, out.data(), source.data(), 16, 1, 0);
         // The exact mean of 1, 2, 3 and 4 is 2.5, so 3 shows a result rounded up.
         EXPECT_EQ(out[0], 3);
         for (int i = 0; i < 32; ++i)
           source[i] = static_cast<uint8_t>(i % 2),
           source[32 + i] = static_cast<uint8_t>(2 + i % 2);
         k.table->HalveSizeLuma(&k, out.data(), source.data(), 16, 1, 0);
         // The exact mean of 0, 1, 2 and 3 is 1.5. Rounded pair averages give 1 and 3 and then 2,
         // the same as rounding once.
         EXPECT_EQ(out[0], 2);
       }},
  };
  RunCases(cases);
}

TEST(PictureWorkedNumbers, SharedPackedToPlanarMembers) {
  GuardedBuffer source(3 * 32), luma(3 * 16), chroma(16);
  // These are YUY2 rows with chroma at odd offsets; 10, 20 and 30 identify the row a chroma byte
  // was taken from.
  for (int i = 0; i < 16; ++i)
    source[2 * i + 1] = 10, source[32 + 2 * i + 1] = 20, source[64 + 2 * i + 1] = 30;
  // With 3 rows the result is the source plus 64, not 96: the unpaired last row is not counted in
  // the returned position.
  EXPECT_EQ(SplitPacked422ToNv12(3, 16, 0, 0, 0, source.data(), luma.data(), chroma.data()),
            source.data() + 64);
  EXPECT_EQ(chroma[0], 10);
  // The same source now gives the lower row's 20, which also replaces the 10 left by the previous
  // call.
  EXPECT_EQ(SplitPacked422ToNv12Lower(2, 16, 0, 0, 0, source.data(), luma.data(), chroma.data()),
            source.data() + 64);
  EXPECT_EQ(chroma[0], 20);
  // The buffer holds 20 from the call above, so reading 10 afterwards proves that this call wrote
  // the upper row's value.
  EXPECT_EQ(SplitPacked422ToNv12Alias(2, 16, 0, 0, 0, source.data(), luma.data(), chroma.data()),
            source.data() + 64);
  EXPECT_EQ(chroma[0], 10);
  GuardedBuffer uyvy(2 * 32);
  for (int i = 0; i < 16; ++i) uyvy[2 * i] = 10, uyvy[32 + 2 * i] = 20;
  // Both rows contribute here: (10 + 20 + 1) >> 1 = 15.
  SplitUyvyToNv12Averaged(2, 16, 0, 0, 0, uyvy.data(), luma.data(), chroma.data());
  EXPECT_EQ(chroma[0], 15);
  // The initializer leaves the other 28 bytes at zero; only the first two pixels are checked, with
  // luma at even offsets.
  const uint8_t yuy2[32] = {16, 128, 17, 128};
  ExtractPackedLuma(1, 16, 0, 0, yuy2, luma.data());
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(luma[1], 17);
  const uint8_t cb[8] = {1, 2, 3, 4, 5, 6, 7, 8}, cr[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  GuardedBuffer interleaved(16);
  InterleaveChromaRows(1, 8, 0, 0, cb, cr, interleaved.data());
  // Width 8 counts Cb and Cr pairs, so 16 bytes are written and the last pair holds the eighth
  // sample of each input.
  EXPECT_EQ(interleaved[14], 8);
  EXPECT_EQ(interleaved[15], 9);
  EXPECT_TRUE(interleaved.GuardsIntact() && luma.GuardsIntact() && chroma.GuardsIntact());
}

// A 16x16 macroblock at stride 16 filled by f(row, column).
std::vector<uint8_t> Macroblock(const std::function<int(int, int)>& f) {
  // The cast keeps the low byte only, so f should return 0 to 255 if its values are to arrive
  // unchanged.
  std::vector<uint8_t> mb(16 * 16);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) mb[16 * r + c] = static_cast<uint8_t>(f(r, c));
  return mb;
}

TEST(PictureWorkedNumbers, BlockMeasures) {
  const std::vector<Case> cases = {
      {"a flat macroblock: total 0, minimum 0, field measure 0", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         const std::vector<uint8_t> mb = Macroblock([](int, int) { return 90; });
         GuardedBuffer area(256);
         std::copy(mb.begin(), mb.end(), area.data());
         // Starts at 7 so that the expected 0 has to be written by the call.
         uint32_t minimum = 7;
         // The second pointer is 128 bytes on, the start of row 8, so the upper and lower halves
         // of the macroblock are passed separately.
         EXPECT_EQ(k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16, &minimum,
                                               area.data()),
                   0u);
         EXPECT_EQ(minimum, 0u);
         EXPECT_EQ(k.table->Activity16x16(&k, area.data(), 16, &minimum, area.data()), 0u);
         EXPECT_EQ(k.table->SumMeasure16x16(&k, area.data(), 16), 0);
       }},
      {"lines alternating 0 and 255: field measure 57120, field total 0", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         const std::vector<uint8_t> mb = Macroblock([](int r, int) { return r % 2 ? 255 : 0; });
         GuardedBuffer area(256);
         std::copy(mb.begin(), mb.end(), area.data());
         EXPECT_EQ(k.table->SumMeasure16x16(&k, area.data(), 16), 57120);
         uint32_t minimum = 7;
         // Here the pointers start at rows 0 and 1 with a stride of 32, so each half is one field.
         // Each field is flat, and the total is 0 despite the strong line alternation.
         EXPECT_EQ(k.table->BlockMeasures16x16(&k, area.data(), area.data() + 16, 32, &minimum,
                                               area.data()),
                   0u);
       }},
      {"one textured quarter: minimum 0; flat but different 4x4 blocks: activity 0", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer area(256);
         // Only the upper left 8x8 block varies. The other three are flat at 50, which keeps the
         // minimum at 0 while the total is above 0.
         const std::vector<uint8_t> textured =
             Macroblock([](int r, int c) { return r < 8 && c < 8 ? 37 * (r + c) % 200 : 50; });
         std::copy(textured.begin(), textured.end(), area.data());
         uint32_t minimum = 7;
         EXPECT_GT(k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16, &minimum,
                                               area.data()),
                   0u);
         EXPECT_EQ(minimum, 0u);
         // Each 4x4 tile is flat, but an 8x8 block holds four values, such as 0, 40, 10 and 50.
         // Activity is therefore 0 while the 8x8 measure is not.
         const std::vector<uint8_t> tiles =
             Macroblock([](int r, int c) { return 10 * (r / 4) + 40 * (c / 4); });
         std::copy(tiles.begin(), tiles.end(), area.data());
         EXPECT_EQ(k.table->Activity16x16(&k, area.data(), 16, &minimum, area.data()), 0u);
         EXPECT_GT(k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16, &minimum,
                                               area.data()),
                   0u);
       }},
      {"a block of 32 0s and 32 1s has mean 1", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer area(256);
         // Only the two upper blocks mix 0 and 1, giving 32 + 32 = 64. Rows 8 to 15 are all 1, so
         // the lower blocks give the minimum 0.
         const std::vector<uint8_t> mb = Macroblock([](int r, int) { return r < 4 ? 0 : 1; });
         std::copy(mb.begin(), mb.end(), area.data());
         uint32_t minimum = 7;
         // Upper left block: 32 samples 0 and 32 samples 1 against mean 1 deviate by 32.
         EXPECT_EQ(k.table->BlockMeasures16x16(&k, area.data(), area.data() + 128, 16, &minimum,
                                               area.data()),
                   64u);
         EXPECT_EQ(minimum, 0u);
       }},
  };
  RunCases(cases);
}

// Slot 7 on three lines a, m, b of 32 bytes: the filtered middle line's first byte.
int Filtered(const PictureKernels& k, int a, int m, int b) {
  GuardedBuffer plane(3 * 32);
  // Each line is constant, so horizontal position plays no part and the first byte can stand for
  // the filtered line.
  for (int i = 0; i < 32; ++i)
    plane[i] = static_cast<uint8_t>(a), plane[32 + i] = static_cast<uint8_t>(m),
    plane[64 + i] = static_cast<uint8_t>(b);
  k.table->DeinterlaceLines(&k, plane.data(), 32, 32, 2);
  return plane[32];
}

TEST(PictureWorkedNumbers, Deinterlacing) {
  const std::vector<Case> cases = {
      {"a = 10, b = 20: 7 -> 13, 0 -> 15, 24 -> 16, 40 -> 15, 15 -> 15", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         // Below the range the value is mirrored at 10: 2 * 10 - 7 = 13. For 0 the mirror image 20
         // would pass the midpoint, so 15 is used.
         EXPECT_EQ(Filtered(k, 10, 7, 20), 13);
         EXPECT_EQ(Filtered(k, 10, 0, 20), 15);
         // Above the range the mirror is at 20: 2 * 20 - 24 = 16. For 40 the image 0 lies past the
         // midpoint, which again leaves 15.
         EXPECT_EQ(Filtered(k, 10, 24, 20), 16);
         EXPECT_EQ(Filtered(k, 10, 40, 20), 15);
         EXPECT_EQ(Filtered(k, 10, 15, 20), 15);
       }},
      {"a = 10, b = 21, m = 0: 15 at the plain level",
       {KernelLevel::Plain},
       [](const PictureKernels& k, KernelLevel) { EXPECT_EQ(Filtered(k, 10, 0, 21), 15); }},
      {"a = 10, b = 21, m = 0: 16 above it; F(0; 10, 13) 12, F(20; 10, 13) 12, F(0; 10, 10) 10",
       kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         // The midpoint of 10 and 21 rounds up to 16 here; the plain level adds the truncated
         // half-range 5 to 10 and gets 15.
         EXPECT_EQ(Filtered(k, 10, 0, 21), 16);
         EXPECT_EQ(Filtered(k, 10, 0, 13), 12);
         // 2 * 13 - 20 = 6 lies below the midpoint of 10 and 13, rounded up to 12, so the midpoint
         // is used.
         EXPECT_EQ(Filtered(k, 10, 20, 13), 12);
         EXPECT_EQ(Filtered(k, 10, 11, 13), 11);
         // With equal neighbours the range is a single value, and whatever lies outside it becomes
         // that value.
         EXPECT_EQ(Filtered(k, 10, 0, 10), 10);
       }},
      {"SnapRow: 100 against 107 keeps 107, against 108 writes 100", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         uint8_t source[8] = {100, 100, 100, 100, 100, 100, 100, 100};
         // The line is both input and output. Differences of 7 in either direction (107, 93) keep
         // its byte; differences of 8 (108, 92) take the source's 100.
         uint8_t line[8] = {107, 108, 92, 93, 100, 255, 0, 101};
         k.table->SnapRow(&k, source, line, 8);
         const uint8_t expected[8] = {107, 100, 100, 93, 100, 100, 100, 101};
         EXPECT_TRUE(std::equal(line, line + 8, expected));
       }},
      {"SnapBlockRows takes row 0 within 7, row 1 beyond", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         uint8_t block[32], line[16];
         // Row 1 moves away from row 0 by one per column, so column 7 is the last within the limit
         // (57 against 50) and column 8 the first to give row 1's 58.
         for (int i = 0; i < 16; ++i) block[i] = 50, block[16 + i] = static_cast<uint8_t>(50 + i);
         k.table->SnapBlockRows(&k, line, block);
         for (int i = 0; i < 16; ++i) EXPECT_EQ(line[i], i <= 7 ? 50 : 50 + i);
       }},
      {"slot 12: 255 between lines of 0 becomes 128; equal lines unchanged", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer plane(3 * 32), buffer(32);
         plane.Fill(0);
         buffer.Fill(0);
         for (int i = 0; i < 32; ++i) plane[32 + i] = 255;
         k.table->DeinterlaceLinesAlt(&k, plane.data(), 32, 32, 1, buffer.data());
         EXPECT_EQ(plane[32], 128);
         // The buffer receives the line as it was before filtering, 255, and not the 128 written
         // to the plane.
         EXPECT_EQ(buffer[0], 255);
         plane.Fill(77);
         buffer.Fill(77);
         k.table->DeinterlaceLinesAlt(&k, plane.data(), 32, 32, 1, buffer.data());
         EXPECT_EQ(plane[32], 77);
       }},
      {"slot 8 leaves the odd rows and puts row 15 in the buffer; pairs = 1 leaves row 1", kEvery,
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer block(256), buffer(16);
         std::mt19937 random(1);
         block.Randomize(random);
         buffer.Randomize(random);
         // Taken before the call, because the block is filtered in place and its original rows are
         // needed for comparison.
         const std::vector<uint8_t> before = block.Copy();
         k.table->DeinterlaceLinesCopy(&k, buffer.data(), block.data(), 8);
         for (int r = 1; r < 16; r += 2)
           for (int i = 0; i < 16; ++i) ASSERT_EQ(block[16 * r + i], before[16 * r + i]);
         // 240 = 15 * 16 is the start of row 15. Eight pairs cover all 16 rows, so this is the
         // last line handed on through the buffer.
         EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + 16, before.begin() + 240));
         // The buffer still holds row 15, so finding row 1 in it afterwards shows that this call
         // replaced it and stopped after one pair.
         k.table->DeinterlaceLinesCopy(&k, buffer.data(), block.data(), 1);
         EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + 16, block.data() + 16));
       }},
      {"the plain packed rule uses a half-range of 1 for lo = 1, hi = 2",
       {KernelLevel::Plain},
       [](const PictureKernels& k, KernelLevel) {
         GuardedBuffer block(32), buffer(16);
         // The buffer acts as the line above row 0. Row 0 (0) is thus filtered between 1 and row 1
         // (2), and the half-range is (2 >> 1) - (1 >> 1) = 1.
         buffer.Fill(1);
         for (int i = 0; i < 16; ++i) block[i] = 0, block[16 + i] = 2;
         k.table->DeinterlaceLinesCopy(&k, buffer.data(), block.data(), 1);
         EXPECT_EQ(block[0], 2);  // 2 * lo - m = 2 (slot 7's half-range 0 would give 1)
       }},
  };
  RunCases(cases);
}

// Slot 14 or 16 on a 32x1 row between neighbour rows of 100: the first byte after the call.
int NoiseFiltered(const PictureKernels& k, int slot, int x, int threshold, int reference = -1,
                  int start = 0, int weight = 0, int gain = 0) {
  constexpr int32_t kStride = 32;
  // The filtered row is the middle one of five, which leaves two rows above and below it for
  // vertical neighbours.
  GuardedBuffer plane(5 * kStride), previous(5 * kStride);
  plane.Fill(100);
  // Without a reference the previous picture equals the 100 background.
  previous.Fill(static_cast<uint8_t>(reference < 0 ? 100 : reference));
  uint8_t* row = plane.data() + 2 * kStride;
  // Byte 8 is the only one changed. Its neighbours on all sides are 100, so the filter pulls it
  // towards 100.
  row[8] = static_cast<uint8_t>(x);
  // Slot 14 takes only the threshold; reference, start, weight and gain matter for slot 16 alone.
  if (slot == 14)
    k.table->NoiseFilter(&k, row, 32, 1, kStride, kStride, threshold);
  else
    k.table->WeightedNoiseFilter(&k, row, previous.data() + 2 * kStride, 32, 1, kStride, kStride,
                                 threshold, start, weight, gain);
  return row[8];
}

TEST(PictureWorkedNumbers, NoiseFilters) {
  const std::vector<Case> cases = {
      {"threshold 10: 105 -> 100, 115 -> 110, 125 stays; threshold 0 changes nothing", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         EXPECT_EQ(NoiseFiltered(k, 14, 105, 10), 100);
         // Past the threshold the pull shrinks: distance 15 gives 10 - (15 - 10) = 5, hence 110.
         // At 25 it has reached 0 and the sample stays.
         EXPECT_EQ(NoiseFiltered(k, 14, 115, 10), 110);
         EXPECT_EQ(NoiseFiltered(k, 14, 125, 10), 125);
         EXPECT_EQ(NoiseFiltered(k, 14, 105, 0), 105);
         EXPECT_EQ(NoiseFiltered(k, 14, 95, 10), 100);
       }},
      {"threshold 200 behaves as 127 in the weighted filter", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         // 230 tells the limits apart: distance 130 gives a pull of 127 - 3 = 124 and the result
         // 106, whereas a real 200 would give 100. For 0 both give 100.
         for (int x : {0, 250, 230})
           EXPECT_EQ(NoiseFiltered(k, 16, x, 200), NoiseFiltered(k, 16, x, 127)) << x;
         EXPECT_EQ(NoiseFiltered(k, 16, 250, 127), 146);  // d = 150: pulled 254 - 150 = 104
         EXPECT_EQ(NoiseFiltered(k, 14, 250, 200), 100);  // slot 14 keeps 200
       }},
      {"A = 2, B = 10: weights 10 up to 2, 5 at 7, 0 from 12", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         // Gain 256 makes W' = W; P = W * (r - x), delta = (P + (P >> 8)) >> 8.
         auto blended = [&](int reference) {
           // The sample equals its surroundings, so the spatial step leaves 100 and any change
           // comes from the reference alone.
           return NoiseFiltered(k, 16, 100, 10, reference, 2, 10, 256);
         };
         EXPECT_EQ(blended(102), 100);                          // P = 20, delta 0
         EXPECT_EQ(blended(100 + 127), 100 + ((10 * 0) >> 8));  // beyond 12: weight 0
         EXPECT_EQ(NoiseFiltered(k, 16, 100, 10, 200, 2, 10, 256 * 25), 100);  // d 100: weight 0
         // Gain 256 * 25 scales the weight by 25 to make the change visible. Difference 7 has
         // weight 10 - (7 - 2) = 5, so P = 125 * 7 = 875, delta = 878 >> 8 = 3 and the result is
         // 103.
         EXPECT_EQ(NoiseFiltered(k, 16, 100, 10, 107, 2, 10, 256 * 25),
                   100 + ((5 * 25 * 7 + (5 * 25 * 7 >> 8)) >> 8));
         // Difference 2 still has the full weight 10: P = 250 * 2 = 500, delta = 501 >> 8 = 1,
         // result 101.
         EXPECT_EQ(NoiseFiltered(k, 16, 100, 10, 102, 2, 10, 256 * 25),
                   100 + ((10 * 25 * 2 + 1) >> 8));
         // At difference 12 the weight is 10 - (12 - 2) = 0, so the blend ends exactly here.
         EXPECT_EQ(NoiseFiltered(k, 16, 100, 10, 112, 2, 10, 256 * 25), 100);
       }},
      {"a reference equal to the result, or weight 0, keeps the spatial result", kAbovePlain,
       [](const PictureKernels& k, KernelLevel) {
         // The spatial step turns 105 into 100 first. The reference is compared with that result,
         // so the difference is 0 and nothing is added.
         EXPECT_EQ(NoiseFiltered(k, 16, 105, 10, 100, 2, 10, 600), 100);
         EXPECT_EQ(NoiseFiltered(k, 16, 105, 10, 0, 2, 0, 600), 100);
       }},
      {"the plain level leaves the picture unchanged and estimates no noise",
       {KernelLevel::Plain},
       [](const PictureKernels& k, KernelLevel) {
         EXPECT_EQ(NoiseFiltered(k, 14, 105, 10), 105);
         EXPECT_EQ(NoiseFiltered(k, 16, 105, 10, 0, 2, 10, 600), 105);
         GuardedBuffer band(8 * 32);
         std::mt19937 random(3);
         band.Randomize(random);
         // Random samples are far from flat, so 0 is the fixed answer of this level and not a
         // measured one.
         EXPECT_EQ(k.table->EstimateNoiseLevel(&k, band.data(), 2, 32), 0);
       }},
      {"the noise estimate: levels 0, 0, 0, x give 0; 3 and 9 give 9; 5, 9, 3, 7 give 5; above 255 "
       "gives 255",
       {KernelLevel::Sse2},
       [](const PictureKernels& k, KernelLevel) {
         // A block with `level` samples of 2 among 62 of 0... mean 0: each 2 counts 1.
         auto band = [](std::vector<int> levels) {
           // Two 8x8 blocks sit side by side in each 16-byte unit, so an odd number of blocks is
           // rounded up to a whole unit.
           std::vector<uint8_t> b(8 * 16 * ((levels.size() + 1) / 2), 0);
           const int32_t stride = static_cast<int32_t>(b.size() / 8);
           for (size_t blk = 0; blk < levels.size(); ++blk) {
             int remaining = levels[blk];
             for (int i = 0; i < 64 && remaining > 0; ++i) {
               // One sample adds at most 8. Level 9 becomes the samples 9 and 2, which count 8 +
               // 1; their sum 11 is below 32, so the mean still rounds to 0.
               const int v = std::min(remaining + 1, 9);  // deviation v - 1 counts v - 1
               b[(i / 8) * stride + 8 * blk + i % 8] = static_cast<uint8_t>(v);
               remaining -= v - 1;
             }
           }
           return b;
         };
         auto estimate = [&](std::vector<int> levels) {
           std::vector<uint8_t> b = band(levels);
           GuardedBuffer aligned(b.size());
           std::copy(b.begin(), b.end(), aligned.data());
           return k.table->EstimateNoiseLevel(&k, aligned.data(),
                                              static_cast<int32_t>(levels.size() / 2),
                                              static_cast<int32_t>(b.size() / 8));
         };
         // The result is the second smallest level with duplicates counted, so one noisy block
         // among flat ones has no effect.
         EXPECT_EQ(estimate({0, 0, 0, 50}), 0);
         EXPECT_EQ(estimate({3, 9}), 9);
         // Sorted, the levels are 3, 5, 7, 9; the smallest is passed over and 5 remains.
         EXPECT_EQ(estimate({5, 9, 3, 7}), 5);
         // Blocks alternating 0 and 255 (mean 128) have the level 32 * 127 + 32 * 126.
         GuardedBuffer busy(8 * 16);
         // Adding the row number i / 16 shifts the pattern on each row, giving a checkerboard with
         // 32 samples of each value per block.
         for (int i = 0; i < 128; ++i) busy[i] = static_cast<uint8_t>((i + i / 16) % 2 ? 255 : 0);
         // The block level is 32 * 253 = 8096, far above the limit, so 255 is returned.
         EXPECT_EQ(k.table->EstimateNoiseLevel(&k, busy.data(), 1, 16), 255);
       }},
  };
  RunCases(cases);
}

}  // namespace
