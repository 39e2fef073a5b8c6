// The scaling row filters of VideoProcKernels at every level against models written from their
// rules (exact rounding for the plain level; saturating 16-bit lanes, truncating shifts and byte
// average cascades for the SIMD levels), the edge rows, and the cases the rules single out. Every
// source is an exactly sized vector, so a read past the samples a member uses shows under ASan.
#include <gtest/gtest.h>

#include <algorithm>

#include "video_proc_models.h"

using namespace vp_models;

namespace {

// Rounds halves up, so Avg(0, 1) is 1. Nested calls round at each stage, which is how the SIMD
// results come to differ from the exact mean.
int Avg(int u, int v) { return (u + v + 1) >> 1; }
int Clamp(int v) { return std::min(255, std::max(0, v)); }

// The names read columns x rows. The numeric order is used as an index in Member, so a new filter
// needs the same position in both arrays there.
enum class Filter { Bilinear, B2x2, B2x1, B1x2, B3x3, B3x2, B3x1, B1x3, B2x3 };
constexpr Filter kFilters[] = {Filter::Bilinear, Filter::B2x2, Filter::B2x1,
                               Filter::B1x2,     Filter::B3x3, Filter::B3x2,
                               Filter::B3x1,     Filter::B1x3, Filter::B2x3};
// Source columns and rows a filter reads (bilinear: 2 x 2).
int Across(Filter f) {
  return f == Filter::B3x3 || f == Filter::B3x2 || f == Filter::B3x1 ? 3
         : f == Filter::B1x2 || f == Filter::B1x3                     ? 1
                                                                      : 2;
}
// Together with Across this sets the whole steps used in Cases and the source size computed in
// SourceFor.
int Down(Filter f) {
  return f == Filter::B3x3 || f == Filter::B1x3 || f == Filter::B2x3 ? 3
         : f == Filter::B2x1 || f == Filter::B3x1                     ? 1
                                                                      : 2;
}

// Both arrays follow the order of the Filter enumerators. The chroma members work on Cb/Cr pairs
// and the luma members on single bytes.
ScaleRowsFn Member(const VideoProcKernelsTable& t, Filter f, bool chroma) {
  const ScaleRowsFn luma[] = {t.ScaleBilinear, t.ScaleBox2x2, t.ScaleBox2x1,
                              t.ScaleBox1x2,   t.ScaleBox3x3, t.ScaleBox3x2,
                              t.ScaleBox3x1,   t.ScaleBox1x3, t.ScaleBox2x3};
  const ScaleRowsFn pairs[] = {t.ScaleBilinearChroma, t.ScaleBox2x2Chroma, t.ScaleBox2x1Chroma,
                               t.ScaleBox1x2Chroma,   t.ScaleBox3x3Chroma, t.ScaleBox3x2Chroma,
                               t.ScaleBox3x1Chroma,   t.ScaleBox1x3Chroma, t.ScaleBox2x3Chroma};
  return (chroma ? pairs : luma)[static_cast<int>(f)];
}

// A plane of rows x bytes, stride = bytes, nothing after its last byte.
struct Plane {
  int32_t w, h;
  std::vector<uint8_t> b;
  // The column comes first and is counted in bytes, also for chroma planes, where w is twice the
  // number of pairs.
  uint8_t at(int32_t col, int32_t row) const { return b[static_cast<size_t>(row) * w + col]; }
};
Plane RandomPlane(int32_t w, int32_t h, uint32_t seed) {
  Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  std::mt19937 random(seed);
  for (uint8_t& v : p.b) v = static_cast<uint8_t>(random());
  return p;
}

// One output byte of a scaling member by its rule; col is the byte of the sample's first column
// and next the distance to the same component of the next column.
int ModelSample(Filter f, bool simd, const Plane& p, int32_t col, int32_t next, int32_t row,
                uint32_t fx, int32_t y) {
  // i counts columns of the same component and j rows downwards. For chroma next is 2, so i = 1
  // skips over the other component.
  auto s = [&](int i, int j) { return p.at(col + i * next, row + j); };
  // Averaging rows 0 and 2 first and then row 1 weighs the rows about 1/4, 1/4 and 1/2, with
  // rounding up at both stages.
  auto q3 = [&](int i) { return Avg(Avg(s(i, 0), s(i, 2)), s(i, 1)); };
  // The multiplication takes about two thirds of the sum, truncated, and the rounded halving makes
  // a third of it. A sum of 30 gives 19 and then 10; the largest sum, 765, gives 509 and then 255.
  auto third = [](int sum) { return (((sum * 43690) >> 16) + 1) >> 1; };
  switch (f) {
    case Filter::Bilinear: {
      // Above the top edge both rows are row 0, so the fraction of a negative position has no
      // effect on the result.
      const int rowBelow = y < 0 ? 0 : 1;
      if (!simd) {
        const int wx = (fx >> 8) & 255, wy = (y >> 8) & 255;
        // The next column is touched only when it has weight. SourceFor leaves that column out
        // when the last weight is zero, so an unconditional read would run past the plane; the
        // lower row is handled the same way.
        const int top = s(0, 0) * (256 - wx) + (wx ? s(1, 0) * wx : 0);
        const int bottom = wy ? s(0, rowBelow) * (256 - wx) + (wx ? s(1, rowBelow) * wx : 0) : 0;
        return (top * (256 - wy) + bottom * wy + 32768) >> 16;
      }
      // The SIMD rule keeps 7 bits of the horizontal fraction and 15 bits of the vertical one,
      // against 8 and 8 in the plain rule.
      const int wx = static_cast<int>(fx & 0xFFFF) >> 9, wy = y < 0 ? 0 : (y & 0xFFFF) >> 1;
      const int T = 128 * s(0, 0) + (wx ? (s(1, 0) - s(0, 0)) * wx : 0);
      const int B = wy ? 128 * s(0, 1) + (wx ? (s(1, 1) - s(0, 1)) * wx : 0) : T;
      const int product = (B - T) * wy;
      // C++ division truncates towards zero, whereas the high half of a signed 16-bit product
      // rounds down. The negative branch restores that: a product of -1 gives -1, not 0.
      const int high = product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
      // T carries a factor of 128, so T >> 1 carries 64. The high half also carries 64, because wy
      // is at most half of 65536. Adding 32 and shifting by 6 removes that factor with rounding.
      return Clamp(((T >> 1) + high + 32) >> 6);
    }
    case Filter::B2x2:
      return simd ? Avg(Avg(s(0, 0), s(0, 1)), Avg(s(1, 0), s(1, 1)))
                  : (s(0, 0) + s(1, 0) + s(0, 1) + s(1, 1) + 2) >> 2;
    case Filter::B2x1:
      return Avg(s(0, 0), s(1, 0));
    case Filter::B1x2:
      return Avg(s(0, 0), s(0, 1));
    case Filter::B3x3: {
      if (simd) return third(q3(0) + q3(1) + q3(2));
      int sides = 0, middle = 0;
      for (int j = 0; j < 3; ++j) sides += s(0, j) + s(2, j), middle += s(1, j);
      // The nine weights add up to 6 * 227 + 3 * 228 = 2046, just short of 2048. For a flat 255
      // the shortfall is 510, less than the rounding term of 1024, so the result is still 255.
      return (227 * sides + 228 * middle + 1024) >> 11;
    }
    case Filter::B3x2:
      if (simd) return third(Avg(s(0, 0), s(0, 1)) + Avg(s(1, 0), s(1, 1)) + Avg(s(2, 0), s(2, 1)));
      // The weights add up to 1022 of 1024. A flat 255 loses 510, which the rounding term of 512
      // only just makes good, so neither number can be lowered.
      return (170 * (s(0, 0) + s(0, 1) + s(2, 0) + s(2, 1)) + 171 * (s(1, 0) + s(1, 1)) + 512) >> 10;
    case Filter::B3x1:
      if (simd) return third(s(0, 0) + s(1, 0) + s(2, 0));
      // Three times 21845 is 65535, one short of a full 65536; the rounding term keeps flat input
      // flat.
      return ((s(0, 0) + s(1, 0) + s(2, 0)) * 21845 + 32768) >> 16;
    case Filter::B1x3:
      if (simd) return q3(0);
      // Here the weights add up to exactly 512, but unevenly: rows 0 and 1 have 171 and row 2 has
      // 170. Reversing the rows can therefore change a result.
      return (171 * (s(0, 0) + s(0, 1)) + 170 * s(0, 2) + 256) >> 9;
    case Filter::B2x3:
      if (simd) return Avg(q3(0), q3(1));
      // The middle row has the larger weight, 171 per sample against 170 for the outer rows, for a
      // sum of 1022.
      return (171 * (s(0, 1) + s(1, 1)) + 170 * (s(0, 0) + s(1, 0) + s(0, 2) + s(1, 2)) + 512) >> 10;
  }
  return -1;
}

// Whether a level's member follows the exact (plain) rule: the plain level always; SSE2 bilinear
// at step 1.0; the 2 x 1 and 1 x 2 means everywhere.
bool ExactRule(KernelLevel level, Filter f, int32_t stepX) {
  if (level == KernelLevel::Plain) return true;
  // These filters average just two samples, and a single average with halves rounded up equals the
  // exact rule, so there is nothing for the SIMD levels to do differently.
  if (f == Filter::B2x1 || f == Filter::B1x2) return true;
  return f == Filter::Bilinear && level == KernelLevel::Sse2 && stepX == 0x10000;
}

struct Geometry {
  // outW is in bytes, so chroma has outW / 2 pairs. stepX, stepY and y are 16.16 fixed point, and
  // y may be negative for a start above the picture.
  int32_t outW, rows, stepX, stepY, y;
};

// The output of a member on a plane, or the model's.
std::vector<uint8_t> RunMember(const VideoProcKernels& k, Filter f, bool chroma, const Plane& p,
                               const Geometry& g, int32_t* end) {
  // The 0xEE fill lets a byte the member left unwritten show up in the comparison. The position
  // returned by the member is handed back through end.
  std::vector<uint8_t> out(static_cast<size_t>(g.outW) * g.rows, 0xEE);
  *end = Member(*k.table, f, chroma)(&k, p.b.data(), p.w, out.data(), g.outW, g.rows, g.outW, g.y,
                                     g.stepX, g.stepY, 1);
  return out;
}
std::vector<uint8_t> RunModel(KernelLevel level, Filter f, bool chroma, const Plane& p,
                              const Geometry& g) {
  // A SIMD level is still modelled by the plain rule where ExactRule says the two agree.
  const bool simd = !ExactRule(level, f, g.stepX);
  std::vector<uint8_t> out(static_cast<size_t>(g.outW) * g.rows);
  const int32_t samples = chroma ? g.outW / 2 : g.outW;
  for (int32_t r = 0; r < g.rows; ++r) {
    // Positions above the top use row 0, but ModelSample also receives the unclamped y, since it
    // has to recognise the negative case itself.
    const int32_t y = g.y + r * g.stepY, n = y < 0 ? 0 : y >> 16;
    for (int32_t k = 0; k < samples; ++k) {
      // For a step of 0x1C71C and k = 3, x is 0x55554: source column 5 with the fraction 0x5554.
      const uint32_t x = static_cast<uint32_t>(k) * static_cast<uint32_t>(g.stepX);
      const int32_t m = static_cast<int32_t>(x >> 16);
      for (int c = 0; c < (chroma ? 2 : 1); ++c) {
        // For chroma, column m is a pair, so component c sits at byte 2 * m + c.
        const int32_t col = chroma ? 2 * m + c : m;
        out[static_cast<size_t>(r) * g.outW + (chroma ? 2 * k + c : k)] = static_cast<uint8_t>(
            ModelSample(f, simd, p, col, chroma ? 2 : 1, n, x & 0xFFFF, y));
      }
    }
  }
  return out;
}

// Geometries of the stages: the source is just large enough for the rows and columns read.
struct Case {
  Filter f;
  Geometry g;
};
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (Filter f : kFilters) {
    const int a = Across(f), d = Down(f);
    cases.push_back({f, {48, 6, a << 16, d << 16, 0}});      // whole steps, 16-byte groups
    // 44 bytes are two groups of 16 and a tail of 12. Starting half a row down gives the bilinear
    // filter two rows to blend.
    cases.push_back({f, {44, 5, a << 16, d << 16, 0x8000}});  // a tail of 12 bytes
    // Steps other than one filter width: the SIMD members gather each group's samples.
    cases.push_back({f, {40, 4, (a << 16) + 0x5555, d << 16, 0x3000}});
    // The step across is smaller than the filter, so neighbouring windows overlap at times, while
    // the step down is larger, so the distance between source rows varies.
    cases.push_back({f, {64, 3, (a << 16) - 0x2000, (d << 16) + 0x4000, 0}});
    if (f == Filter::Bilinear) {
      cases.push_back({f, {64, 9, 0x10000, 0x9999, 0x1234}});   // step 1.0 across
      cases.push_back({f, {40, 7, 0x1C71C, 0x1AAAA, 0}});       // 1.78 down-scale
      cases.push_back({f, {32, 4, 0x10000, 0x8000, -0x4000}});  // a position above the top
      cases.push_back({f, {48, 4, 0x10000, 0x10000, 0}});       // whole rows: the lower unread
    }
  }
  return cases;
}

// Source size for a case: every row and column the filter names, and no more.
Plane SourceFor(const Case& c, bool chroma, uint32_t seed) {
  const int32_t samples = chroma ? c.g.outW / 2 : c.g.outW;
  // The position of the last sample decides how wide the source must be, as positions only grow
  // along a row.
  const uint32_t lastX = static_cast<uint32_t>(samples - 1) * static_cast<uint32_t>(c.g.stepX);
  int32_t columns = static_cast<int32_t>(lastX >> 16) + Across(c.f);
  // With bits 7 to 15 clear, both the 8-bit and the 7-bit weight are zero. For 48 luma samples at
  // step 2.0 the last position is exactly 94, so 95 columns are enough.
  if (c.f == Filter::Bilinear && (lastX & 0xFF80) == 0) columns -= 1;  // zero weight: not read
  const int32_t lastY = c.g.y + (c.g.rows - 1) * c.g.stepY;
  int32_t rows = std::max(0, lastY >> 16) + Down(c.f);
  // The lower row drops out when the last position is at or above the top or on a whole row. Four
  // rows at step 1.0 from 0 end at position 3 and need four source rows, not five.
  if (c.f == Filter::Bilinear && (lastY <= 0 || (lastY & 0xFFFF) == 0)) rows -= 1;  // not read
  return RandomPlane(chroma ? 2 * columns : columns, rows, seed);
}

TEST(ScalingKernels, EveryScalingMemberFollowsItsRuleAtEveryLevel) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // The seed restarts for each level, so case n sees the same picture at every level.
    uint32_t seed = 1;
    for (const Case& c : Cases())
      for (bool chroma : {false, true}) {
        const Plane p = SourceFor(c, chroma, seed++);
        int32_t end = 0;
        const std::vector<uint8_t> got = RunMember(k, c.f, chroma, p, c.g, &end);
        EXPECT_EQ(got, RunModel(level, c.f, chroma, p, c.g))
            << LevelName(level) << " filter " << static_cast<int>(c.f) << " chroma " << chroma
            << " width " << c.g.outW << " step " << c.g.stepX;
        // The returned position belongs to the row after the last one written, even when the
        // geometry starts above the top.
        EXPECT_EQ(end, c.g.y + c.g.rows * c.g.stepY);
      }
  }
}

TEST(ScalingKernels, BilinearHalfwayBetweenZeroAnd255Is128) {
  Plane p{32, 2, std::vector<uint8_t>(64, 0)};
  std::fill(p.b.begin() + 32, p.b.end(), 255);
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (bool chroma : {false, true}) {
      int32_t end = 0;
      // Both rules reach 128 exactly. Plain: (255 * 256 * 128 + 32768) >> 16. SIMD: B = 32640 and
      // wy = 16384 give a high half of 8160, and (8160 + 32) >> 6 is 128.
      const auto out = RunMember(k, Filter::Bilinear, chroma, p, {32, 1, 0x10000, 0x10000, 0x8000}, &end);
      EXPECT_EQ(out, std::vector<uint8_t>(32, 128)) << LevelName(level) << " chroma " << chroma;
    }
  }
}

TEST(ScalingKernels, TwoByTwoBoxRoundsByLevel) {
  // p(m,n) = 0, p(m+1,n) = 0, p(m,n+1) = 1, p(m+1,n+1) = 0, repeated across 32 columns.
  Plane p{32, 2, std::vector<uint8_t>(64, 0)};
  for (int x = 0; x < 32; x += 2) p.b[32 + x] = 1;
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    int32_t end = 0;
    const auto out = RunMember(k, Filter::B2x2, false, p, {16, 1, 0x20000, 0x20000, 0}, &end);
    // The plain level computes (1 + 2) >> 2 = 0. The SIMD cascade gets 1 from the column holding 0
    // and 1, and then Avg(1, 0) = 1.
    EXPECT_EQ(out, std::vector<uint8_t>(16, level == KernelLevel::Plain ? 0 : 1)) << LevelName(level);
  }
}

TEST(ScalingKernels, SseTwoBilinearAtStepOneEqualsPlain) {
  // This test takes the SSE2 table by name instead of going through Levels(), so it has to ask the
  // processor itself.
  if (!(GetCpuFeatureFlags() & kCpuSse2)) GTEST_SKIP();
  const Plane p = RandomPlane(72, 12, 7);
  VideoProcKernels plain(&kVideoProcKernelsPlain), sse2(&kVideoProcKernelsSse2);
  for (bool chroma : {false, true}) {
    // 72 bytes leave a tail of 8 after four groups of 16, so the tail is held to the plain rule as
    // well.
    const Geometry g{72, 10, 0x10000, 0xF0F0, 0x3333};
    int32_t a = 0, b = 0;
    EXPECT_EQ(RunMember(sse2, Filter::Bilinear, chroma, p, g, &a),
              RunMember(plain, Filter::Bilinear, chroma, p, g, &b));
  }
}

// Entries as the polyphase builder makes them: non-negative taps summing to 128.
std::vector<PolyphaseEntry> SystemEntries(int32_t count, int32_t stride, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<PolyphaseEntry> entries;
  for (int32_t i = 0; i < count; ++i) {
    int t[4];
    int left = 128;
    // Each tap is drawn from what is left of 128 and the fourth takes the remainder, so none is
    // negative and the sum is exact.
    for (int j = 0; j < 3; ++j) t[j] = static_cast<int>(random() % (left + 1)), left -= t[j];
    t[3] = left;
    // Without shuffling, the first tap would tend to be the largest; after it the main weight can
    // fall on any of the four rows.
    std::shuffle(t, t + 4, random);
    // The offset is 0, 1 or 2 rows and four rows are read from there, so a plane needs six rows.
    // The entry lists the two middle taps before the outer ones.
    entries.push_back({static_cast<int32_t>(random() % 3) * stride, static_cast<int16_t>(t[1]),
                       static_cast<int16_t>(t[2]), static_cast<int16_t>(t[0]),
                       static_cast<int16_t>(t[3])});
  }
  entries.push_back({0, 128, 0, 0, 0});
  entries.push_back({0, 32, 32, 32, 32});
  entries.push_back({0, 0, 0, 128, 0});
  // Enlarging tables: only the middle two rows weigh (the SSE2 member's two-row path).
  entries.push_back({0, 96, 32, 0, 0});
  entries.push_back({stride, 5, 123, 0, 0});
  return entries;
}

std::vector<uint8_t> RunVertical(const VideoProcKernels& k, const Plane& p,
                                 const std::vector<PolyphaseEntry>& e, int32_t width) {
  // Each entry produces one output row, so the number of entries is the output height.
  std::vector<uint8_t> out(static_cast<size_t>(width) * e.size());
  k.table->FilterRowsVertical4Tap(&k, width, static_cast<int32_t>(e.size()), width, p.w, e.data(),
                                  p.b.data(), out.data(), 1);
  return out;
}

TEST(ScalingKernels, VerticalPolyphaseIsTheSameAtEveryLevelAndFollowsItsRule) {
  // 64 is a whole number of 16-byte groups, 40 leaves a half group, and 7 is shorter than any
  // group.
  for (int32_t width : {64, 40, 7}) {
    const Plane p = RandomPlane(width, 6, 11);
    const auto entries = SystemEntries(20, width, 3);
    std::vector<uint8_t> model;
    for (const PolyphaseEntry& e : entries)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* r = p.b.data() + e.offset + x;
        // The sum is rounded to nearest by adding 64 before the shift. Unlike the other filters,
        // this one has a single model for all levels, so plain and SIMD output must be identical.
        model.push_back(static_cast<uint8_t>(Clamp(
            (e.tapSecond * r[width] + e.tapThird * r[2 * width] + e.tapFirst * r[0] +
             e.tapFourth * r[3 * width] + 64) >> 7)));
      }
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      EXPECT_EQ(RunVertical(k, p, entries, width), model) << LevelName(level) << " " << width;
    }
  }
}

TEST(ScalingKernels, VerticalPolyphaseKeeps255) {
  Plane p{48, 4, std::vector<uint8_t>(192, 255)};
  const auto entries = SystemEntries(30, 48, 5);
  for (auto& e : entries) ASSERT_EQ(e.offset % 48, 0);
  std::vector<PolyphaseEntry> atTop = entries;
  // The plane has only the four rows that one entry reads, so any other offset would run past its
  // end.
  for (auto& e : atTop) e.offset = 0;
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    // The largest possible sum is 128 * 255 + 64 = 32704, which still fits a signed 16-bit lane
    // and shifts down to 255.
    EXPECT_EQ(RunVertical(k, p, atTop, 48), std::vector<uint8_t>(48 * atTop.size(), 255))
        << LevelName(level);
  }
}

// Natural horizontal tables for outputs k (luma) with the given taps and offsets.
struct HorizontalTables {
  // Luma holds four taps per output. Chroma holds eight per pair, the same four twice, once for
  // each component. These are the natural layouts, before a level's Prepare member rearranges
  // them.
  std::vector<int16_t> luma, chroma;
  std::vector<uint16_t> lumaOffsets, chromaOffsets;
};
HorizontalTables NaturalTables(int32_t outputs, const int16_t taps[4], int32_t offsetStep) {
  HorizontalTables t;
  for (int32_t k = 0; k < outputs; ++k) {
    for (int j = 0; j < 4; ++j) t.luma.push_back(taps[j]);
    t.lumaOffsets.push_back(static_cast<uint16_t>(k * offsetStep));
  }
  for (int32_t k = 0; k < outputs / 2; ++k) {
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < 4; ++j) t.chroma.push_back(taps[j]);
    // A pair is two bytes wide, so chroma offsets advance twice as fast as luma offsets.
    t.chromaOffsets.push_back(static_cast<uint16_t>(2 * k * offsetStep));
  }
  return t;
}

TEST(ScalingKernels, HorizontalFourTapRoundsByLevel) {
  // Samples 9, 10, 11, 12 repeated; taps 0, 64, 64, 0.
  const int16_t taps[4] = {0, 64, 64, 0};
  const int32_t outputs = 24;
  Plane source{4 * outputs, 1, {}};
  for (int32_t k = 0; k < outputs; ++k)
    for (int v : {9, 10, 11, 12}) source.b.push_back(static_cast<uint8_t>(v));
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    HorizontalTables t = NaturalTables(outputs, taps, 4);
    // The taps are rearranged in place into the order the level's filter expects, so this call has
    // to come before the filter and must use the same table.
    k.table->PrepareHorizontalTaps(&k, t.luma.data(), outputs);
    std::vector<uint8_t> out(outputs);
    k.table->FilterRowsHorizontal4Tap(&k, source.b.data(), out.data(), t.luma.data(),
                                      t.lumaOffsets.data(), outputs, outputs, source.w, 1, 0x40000, 0);
    // The weighted sum is 64 * 10 + 64 * 11 = 1344, that is 10.5 * 128. The plain level adds 64
    // and gets 11; the SIMD levels truncate to 10.
    EXPECT_EQ(out, std::vector<uint8_t>(outputs, level == KernelLevel::Plain ? 11 : 10))
        << LevelName(level);
  }
}

// Each level's horizontal members on random rows and tables, against the rule: exact rounding at
// the plain level, truncation (and pair averages at a step of 2.0) at the SIMD levels.
TEST(ScalingKernels, HorizontalFourTapFollowsItsRuleAtEveryLevel) {
  std::mt19937 random(17);
  // The low 24 bits are the step across, and kHorizontalPreAverage is a flag carried in the same
  // integer.
  for (int32_t mode : {0x18000, 0x20000, 0x28000 | kHorizontalPreAverage}) {
    const bool pairs = (mode & kHorizontalPreAverage) != 0;
    const int32_t outputs = 36, rows = 3;
    const int32_t reach = pairs ? 8 : 4;
    // Offsets climb by 2 (4 with pre-averaging) per output; the source ends with the last read.
    const int32_t advance = pairs ? 4 : 2;
    // The tap windows need 35 * 2 + 4 = 74 samples, or 148 with pre-averaging. The second bound
    // covers the halving path, which ignores the offsets and reads samples 2k and 2k + 1.
    const int32_t width = std::max((outputs - 1) * advance + reach, 2 * outputs);
    const int32_t chromaWidth = std::max((outputs / 2 - 1) * 2 * advance + 2 * reach, 2 * outputs);
    const Plane luma = RandomPlane(width, rows, 21), chroma = RandomPlane(chromaWidth, rows, 22);
    HorizontalTables natural;
    for (int32_t k = 0; k < outputs; ++k) {
      int left = 128;
      int16_t t[4];
      for (int j = 0; j < 3; ++j) t[j] = static_cast<int16_t>(random() % (left + 1)), left -= t[j];
      t[3] = static_cast<int16_t>(left);
      for (int j = 0; j < 4; ++j) natural.luma.push_back(t[j]);
      natural.lumaOffsets.push_back(static_cast<uint16_t>(k * advance));
      if (k < outputs / 2) {
        for (int r = 0; r < 2; ++r)
          for (int j = 0; j < 4; ++j) natural.chroma.push_back(t[j]);
        natural.chromaOffsets.push_back(static_cast<uint16_t>(2 * k * advance));
      }
    }
    for (KernelLevel level : Levels()) {
      const bool simd = level != KernelLevel::Plain;
      // At a step of exactly 2.0 the SIMD levels average neighbouring samples and use neither taps
      // nor offsets, while the plain level goes on filtering with the taps.
      const bool halving = simd && (mode & 0xFFFFFF) == 0x20000;
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      // The tables are copied for each level because the Prepare calls overwrite them, and the
      // model below needs the natural order.
      HorizontalTables t = natural;
      k.table->PrepareHorizontalTaps(&k, t.luma.data(), outputs);
      k.table->PrepareHorizontalTapsChroma(&k, t.chroma.data(), outputs);
      for (bool isChroma : {false, true}) {
        const Plane& p = isChroma ? chroma : luma;
        const int32_t next = isChroma ? 2 : 1;
        std::vector<uint8_t> got(static_cast<size_t>(outputs) * rows), model(got.size());
        (isChroma ? k.table->FilterRowsHorizontal4TapChroma : k.table->FilterRowsHorizontal4Tap)(
            &k, p.b.data(), got.data(), isChroma ? t.chroma.data() : t.luma.data(),
            isChroma ? t.chromaOffsets.data() : t.lumaOffsets.data(), outputs, outputs, p.w, rows,
            mode, 1);
        for (int32_t r = 0; r < rows; ++r)
          for (int32_t b = 0; b < outputs; ++b) {
            const int32_t sample = b / next, c = b % next;
            int v;
            if (halving) {
              v = Avg(p.at(2 * next * sample + c, r), p.at(2 * next * sample + next + c, r));
            } else {
              const int32_t o = (isChroma ? natural.chromaOffsets : natural.lumaOffsets)[sample] + c;
              // Starting at 64 rounds to nearest at the plain level; starting at 0 makes the shift
              // truncate, as the SIMD levels do.
              int sum = simd ? 0 : 64;
              for (int j = 0; j < 4; ++j) {
                const int tap = (isChroma ? natural.chroma[8 * sample + j] : natural.luma[4 * sample + j]);
                // With pre-averaging each tap weighs the rounded mean of two neighbours of the
                // same component, so successive taps lie twice as far apart.
                const int in = pairs ? Avg(p.at(o + 2 * next * j, r), p.at(o + 2 * next * j + next, r))
                                     : p.at(o + next * j, r);
                sum += tap * in;
              }
              v = Clamp(sum >> 7);
            }
            model[static_cast<size_t>(r) * outputs + b] = static_cast<uint8_t>(v);
          }
        EXPECT_EQ(got, model) << LevelName(level) << " mode " << std::hex << mode << " chroma "
                              << isChroma;
      }
    }
  }
}

// Rows that end with the last sample a tap uses (a picture's last row at the end of its buffer):
// outputs whose only tap is the second read nothing past it, where a gathered load of all four
// samples would (seen by the address sanitizer). Each output is its sample, or its pair mean.
TEST(ScalingKernels, HorizontalMembersReadNothingPastTheLastUsedSample) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (bool chroma : {false, true}) {
      for (bool pairs : {false, true}) {
        const int32_t samples = chroma ? 16 : 32, next = chroma ? 2 : 1;
        // With pre-averaging a tap covers two samples, and for chroma each sample is two bytes
        // apart, so the distance is 1, 2 or 4 bytes.
        const int32_t unit = (pairs ? 2 : 1) * next;  // bytes between a sample's taps
        std::vector<int16_t> taps;
        std::vector<uint16_t> offsets;
        for (int32_t i = 0; i < samples; ++i) {
          for (int r = 0; r < (chroma ? 2 : 1); ++r)
            for (int16_t t : {0, 128, 0, 0}) taps.push_back(t);
          offsets.push_back(static_cast<uint16_t>(i * unit));
        }
        // The last byte read: the second tap's (pair) sample of the last output, Cr for chroma.
        const int32_t width = offsets.back() + unit + (pairs ? next : 0) + next;
        std::vector<uint8_t> row(static_cast<size_t>(width));
        // Neighbouring bytes differ by 37 modulo 256, so reading one position too far or too near
        // changes the result.
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 37 + 11);
        (chroma ? k.table->PrepareHorizontalTapsChroma : k.table->PrepareHorizontalTaps)(&k, taps.data(), chroma ? 2 * samples : samples);
        const int32_t bytes = samples * next;
        std::vector<uint8_t> out(static_cast<size_t>(bytes));
        // Step 1.0 keeps the SIMD levels off the halving path, which would ignore these taps.
        const int32_t mode = 0x10000 | (pairs ? kHorizontalPreAverage : 0);
        (chroma ? k.table->FilterRowsHorizontal4TapChroma : k.table->FilterRowsHorizontal4Tap)(
            &k, row.data(), out.data(), taps.data(), offsets.data(), bytes, bytes, width, 1, mode, 0);
        for (int32_t b = 0; b < bytes; ++b) {
          const int32_t at = offsets[b / next] + unit + b % next;
          // A single tap of 128 returns its sample exactly under both rounding rules, so one
          // expectation serves for all levels.
          const int expected = pairs ? Avg(row[at], row[at + next]) : row[at];
          ASSERT_EQ(out[b], expected) << LevelName(level) << " chroma " << chroma << " pairs " << pairs << " byte " << b;
        }
      }
    }
  }
}

TEST(ScalingKernels, TapLayoutsPlaceEveryTapOnce) {
  const int32_t outputs = 14;  // not a whole number of SSE2 groups
  std::vector<int16_t> luma(4 * outputs), chroma(4 * outputs);
  // Each tap gets a different value, so sorting the rearranged table shows whether one was lost or
  // written twice, whatever order the level uses.
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<int16_t>(i);
  for (int32_t k = 0; k < outputs / 2; ++k)
    for (int j = 0; j < 8; ++j) chroma[8 * k + j] = static_cast<int16_t>(4 * k + j % 4);
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    auto l = luma, c = chroma;
    k.table->PrepareHorizontalTaps(&k, l.data(), outputs);
    k.table->PrepareHorizontalTapsChroma(&k, c.data(), outputs);
    auto sortedL = l;
    std::sort(sortedL.begin(), sortedL.end());
    EXPECT_EQ(sortedL, luma) << LevelName(level);
    // The plain level must leave both tables as they were, since its filters read the natural
    // order.
    if (level == KernelLevel::Plain) {
      EXPECT_EQ(l, luma);
      EXPECT_EQ(c, chroma);
    }
  }
}

// The layouts by their description, on entries whose tap j of output k is 10 k + j.
TEST(ScalingKernels, TapLayoutsOfEachLevel) {
  std::vector<int16_t> luma, chroma;
  // Each value names its origin: 21 is tap 1 of output 2.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) luma.push_back(static_cast<int16_t>(10 * k + j));
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 8; ++j) chroma.push_back(static_cast<int16_t>(10 * k + j % 4));
  // The integer SSE layout takes outputs two at a time, the first two taps of both and then the
  // last two. The SSE2 layout does the same with four luma outputs, or with two chroma pairs whose
  // taps stand twice.
  const std::vector<int16_t> isseLuma = {0, 1, 10, 11, 2, 3, 12, 13, 20, 21, 30, 31, 22, 23, 32, 33};
  const std::vector<int16_t> sse2Luma = {0, 1, 10, 11, 20, 21, 30, 31, 2, 3, 12, 13, 22, 23, 32, 33};
  const std::vector<int16_t> sse2Chroma = {0, 1, 0, 1, 10, 11, 10, 11, 2, 3, 2, 3, 12, 13, 12, 13};
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    auto l = luma, c = chroma;
    k.table->PrepareHorizontalTaps(&k, l.data(), 4);
    k.table->PrepareHorizontalTapsChroma(&k, c.data(), 4);
    EXPECT_EQ(l, level == KernelLevel::Plain ? luma : level == KernelLevel::IntegerSse ? isseLuma : sse2Luma)
        << LevelName(level);
    // The integer SSE level keeps the natural chroma order although it rearranges luma.
    EXPECT_EQ(c, level == KernelLevel::Sse2 ? sse2Chroma : chroma) << LevelName(level);
  }
}

// Cb bytes 0, Cr bytes 255 everywhere; every chroma member keeps them apart.
TEST(ScalingKernels, ChromaMembersNeverMixCbAndCr) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (const Case& c : Cases()) {
      Plane p = SourceFor(c, true, 0);
      // Only the size from SourceFor matters here, as the random bytes are overwritten. Chroma
      // rows have an even number of bytes, so the parity of the index tells Cb from Cr in every
      // row.
      for (size_t i = 0; i < p.b.size(); ++i) p.b[i] = (i & 1) ? 255 : 0;
      int32_t end = 0;
      const auto out = RunMember(k, c.f, true, p, c.g, &end);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], (i & 1) ? 255 : 0) << LevelName(level) << " filter " << static_cast<int>(c.f);
    }
  }
}

TEST(ScalingKernels, FlatPlanesStayFlatEverywhere) {
  // The values sit at both ends of the byte range and around its middle, where a weight sum that
  // is slightly off, a wrong sign or a wrap shows first.
  for (int v : {0, 1, 127, 128, 254, 255}) {
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      for (const Case& c : Cases())
        for (bool chroma : {false, true}) {
          Plane p = SourceFor(c, chroma, 0);
          std::fill(p.b.begin(), p.b.end(), static_cast<uint8_t>(v));
          int32_t end = 0;
          EXPECT_EQ(RunMember(k, c.f, chroma, p, c.g, &end),
                    std::vector<uint8_t>(static_cast<size_t>(c.g.outW) * c.g.rows, v))
              << LevelName(level) << " filter " << static_cast<int>(c.f) << " value " << v;
        }
      // Six rows are what SystemEntries can reach: an offset of up to two rows plus the four rows
      // filtered.
      Plane p{48, 6, std::vector<uint8_t>(288, static_cast<uint8_t>(v))};
      const auto entries = SystemEntries(12, 48, 9);
      EXPECT_EQ(RunVertical(k, p, entries, 48), std::vector<uint8_t>(48 * entries.size(), v));
    }
    // Edge rows at every step class, luma and chroma.
    Plane p{40, 5, std::vector<uint8_t>(200, static_cast<uint8_t>(v))};
    for (int32_t stepX : {0xC000, 0x18000, 0x20000, 0x2AAAA, 0x30000, 0x40000})
      for (int32_t stepY : {0x8000, 0x18000, 0x20000, 0x30000}) {
        std::vector<uint8_t> out(16 * 6, 0xEE);
        // Output starts at source row 2. With a step of 3.0 the sixth row would lie at row 17 of a
        // five-row plane, so most of these rows depend on the clamping.
        ScaleEdgeRows(p.b.data(), p.h, p.w, p.w, out.data(), 16, 6, 16, 0x20000, stepX, stepY);
        EXPECT_EQ(out, std::vector<uint8_t>(96, v));
        ScaleEdgeRowsChroma(p.b.data(), p.h, p.w, p.w, out.data(), 16, 6, 16, 0x20000, stepX, stepY);
        EXPECT_EQ(out, std::vector<uint8_t>(96, v));
      }
  }
}

// Edge rows against their rule: the second row and the columns clamp, and no row below the last
// source row is read (the source ends with its last row).
TEST(ScalingKernels, EdgeRowsClampToTheLastRowAndColumn) {
  const Plane p = RandomPlane(40, 6, 31);
  for (int32_t stepX : {0xC000, 0x1C000, 0x20000, 0x28000, 0x30000, 0x38000})
    for (int32_t stepY : {0x8000, 0x1C000, 0x20000, 0x30000})
      for (bool chroma : {false, true}) {
        // Starting at 3.5 in a six-row plane, a step of 0.5 visits 3.5, 4, 4.5, 5 and 5.5, so one
        // call covers ordinary rows as well as clamped ones.
        const int32_t outW = 24, rows = 5, y = 0x38000;
        std::vector<uint8_t> got(static_cast<size_t>(outW) * rows);
        (chroma ? ScaleEdgeRowsChroma : ScaleEdgeRows)(p.b.data(), p.h, p.w, p.w, got.data(), outW,
                                                      rows, outW, y, stepX, stepY);
        const int32_t next = chroma ? 2 : 1, columns = p.w / next;
        // The number of columns read depends on the whole part of the step: three from 3.0 on, two
        // below it. It sets how far from the right edge the clamping begins.
        const int wide = (stepX >> 16) >= 3 ? 3 : 2;
        for (int32_t r = 0; r < rows; ++r) {
          const int32_t pos = y + r * stepY;
          int32_t n = pos >> 16, second = n + 1;
          // From the last row on, both rows are the last row, and the vertical weight then blends
          // equal values.
          if (pos >= (p.h - 1) << 16) n = second = p.h - 1;
          const int wy = (pos >> 8) & 255;
          bool clamped = false;
          for (int32_t kk = 0; kk < outW / next; ++kk) {
            const uint32_t x = static_cast<uint32_t>(kk) * stepX;
            int32_t m = static_cast<int32_t>(x >> 16);
            int wx = (x >> 8) & 255;
            // The window is moved back to the last place where it fits, and the horizontal weight
            // is dropped. For luma at step 2.0 sample 19 still starts at column 38, while sample
            // 20 would start at 40 and is held at 38.
            if (clamped || m > columns - wide) clamped = true, m = columns - wide, wx = 0;
            for (int c = 0; c < next; ++c) {
              // Unlike the helper in ModelSample, this one takes an absolute row, so n and second
              // can be passed after clamping.
              auto s = [&](int i, int row) { return p.at(next * (m + i) + c, row); };
              int v;
              if ((stepX >> 16) < 2) {
                const int top = s(0, n) * (256 - wx) + s(1, n) * wx;
                const int bottom = s(0, second) * (256 - wx) + s(1, second) * wx;
                // Below a step of 2.0 chroma is interpolated across only, from the upper row with
                // 8-bit rounding. Luma also blends with the second row.
                v = chroma ? (top + 128) >> 8 : (top * (256 - wy) + bottom * wy + 32768) >> 16;
              } else if ((stepX >> 16) == 2) {
                // A step down of less than 2.0 averages two samples of one row; from 2.0 on the
                // exact 2x2 mean is used, at every level.
                v = (stepY >> 16) < 2 ? (s(0, n) + s(1, n) + 1) >> 1
                                      : (s(0, n) + s(1, n) + s(0, second) + s(1, second) + 2) >> 2;
              } else if ((stepY >> 16) < 2) {
                v = ((s(0, n) + s(1, n) + s(2, n)) * 21845 + 32768) >> 16;
              } else {
                // From 3.0 across and 2.0 down the weights are those of the plain 3x2 box, with
                // the middle column slightly heavier.
                v = (170 * (s(0, n) + s(2, n) + s(0, second) + s(2, second)) +
                     171 * (s(1, n) + s(1, second)) + 512) >> 10;
              }
              ASSERT_EQ(got[static_cast<size_t>(r) * outW + next * kk + c], v)
                  << "step " << std::hex << stepX << " " << stepY << " chroma " << chroma
                  << " row " << r << " sample " << kk;
            }
          }
        }
      }
}

}  // namespace
