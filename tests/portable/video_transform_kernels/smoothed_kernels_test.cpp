// The smoothed bilinear scalers (slots 41, 42) at every level against a model written from their
// rule: steps and start from the sizes, pairwise row averages, one blend rounded once (plain);
// the SIMD levels within one of that blend at their own step, the SSE2 equal-width path exactly
// the plain bytes. Every source is exactly sized (its last row ends the buffer), so a read below
// the last row or past the last column shows under ASan. Also: the table's entries stand at their
// slot numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "video_proc_models.h"

using namespace vp_models;

namespace {

int Avg(int u, int v) { return (u + v + 1) >> 1; }

struct Geometry {
  int32_t sw, sh, ow, oh, mode;  // widths in bytes (chroma: two per pair)
};
// Shrinking, enlarging, equal widths (vertical only), odd sizes, a centred start that is
// negative (enlarging rows), single output column and row.
const Geometry kGeometries[] = {
    {64, 48, 40, 30, 0},  {64, 48, 40, 30, 3},  {36, 20, 72, 45, 3}, {48, 30, 48, 17, 0},
    {48, 30, 48, 61, 3},  {50, 26, 34, 26, 0},  {38, 9, 14, 3, 3},   {40, 12, 2, 1, 0},
    {2048, 4, 1600, 3, 0}, {30, 7, 94, 20, 3},
};

struct Expected {
  std::vector<int> bytes;  // exact blend of the rule
  int32_t end;             // position after the rows
};

// The rule for next = 1 (luma) or 2 (chroma pairs); stepX from the caller.
Expected Model(const std::vector<uint8_t>& src, const Geometry& g, int next, int32_t stepX,
               bool roundOnce) {
  const int32_t samples = g.sw / next, outputs = g.ow / next;
  const int32_t stepY = static_cast<int32_t>((int64_t{g.sh} << 16) / g.oh);
  const int32_t start = g.mode == 3 ? stepY / 2 - 32768 : 0;
  auto at = [&](int32_t row, int32_t byte) {
    row = std::min(std::max(row, 0), g.sh - 1);
    return static_cast<int>(src[static_cast<size_t>(row) * g.sw + byte]);
  };
  Expected e{{}, start + g.oh * stepY};
  for (int32_t r = 0; r < g.oh; ++r) {
    const int32_t y = start + r * stepY, n = y >> 16;
    const int wy = (y >> 8) & 255;
    for (int32_t k = 0; k < outputs; ++k) {
      const int64_t x = int64_t{k} * stepX;
      const int32_t m = std::min<int32_t>(static_cast<int32_t>(x >> 16), samples - 1);
      const int wx = static_cast<int>(x >> 8) & 255;
      const int32_t m1 = std::min(m + 1, samples - 1);
      for (int c = 0; c < next; ++c) {
        auto upper = [&](int32_t col) { return Avg(at(n, next * col + c), at(n + 1, next * col + c)); };
        auto lower = [&](int32_t col) { return Avg(at(n + 1, next * col + c), at(n + 2, next * col + c)); };
        int v;
        if (samples == outputs) {
          v = (upper(m) * (256 - wy) + lower(m) * wy + 128) >> 8;
        } else if (roundOnce) {
          const int top = upper(m) * (256 - wx) + upper(m1) * wx;
          const int bottom = lower(m) * (256 - wx) + lower(m1) * wx;
          v = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        } else {
          // The unrounded value, times 65536, for the SIMD levels' tolerance.
          const int top = upper(m) * (256 - wx) + upper(m1) * wx;
          const int bottom = lower(m) * (256 - wx) + lower(m1) * wx;
          v = top * (256 - wy) + bottom * wy;
        }
        e.bytes.push_back(v);
      }
    }
  }
  return e;
}

SmoothedScaleFn Member(const VideoProcKernelsTable& t, bool chroma) {
  return chroma ? t.ScaleSmoothedChroma : t.ScaleSmoothed;
}

// Runs a member into a 16-byte aligned destination of stride ow rounded up to 16, and returns the
// ow x oh bytes.
std::vector<uint8_t> RunSmoothed(const VideoProcKernels& k, bool chroma, const std::vector<uint8_t>& src,
                         const Geometry& g, int32_t* end) {
  const int32_t stride = (g.ow + 15) & ~15;
  std::vector<uint8_t> block(static_cast<size_t>(stride) * g.oh + 16, 0xEE);
  uint8_t* out = block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16;
  *end = Member(*k.table, chroma)(&k, src.data(), g.sh, g.sw, g.sw, out, g.ow, g.oh, stride, g.mode);
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < g.oh; ++r) bytes.insert(bytes.end(), out + r * stride, out + r * stride + g.ow);
  return bytes;
}

std::vector<uint8_t> Random(const Geometry& g, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> src(static_cast<size_t>(g.sw) * g.sh);
  for (uint8_t& b : src) b = static_cast<uint8_t>(random());
  return src;
}

int32_t PlainStepX(const Geometry& g, int next) {
  const int32_t samples = g.sw / next, outputs = g.ow / next;
  if (next == 2) return static_cast<int32_t>((int64_t{samples} << 16) / outputs);
  return outputs > 1 ? static_cast<int32_t>(((int64_t{samples} << 16) - 65536) / (outputs - 1)) : 0;
}

TEST(SmoothedKernels, PlainMembersFollowTheRule) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  for (const Geometry& g : kGeometries)
    for (bool chroma : {false, true}) {
      const int next = chroma ? 2 : 1;
      const auto src = Random(g, 7 + g.sw + g.oh);
      int32_t end = 0;
      const auto out = RunSmoothed(k, chroma, src, g, &end);
      const Expected e = Model(src, g, next, PlainStepX(g, next), true);
      EXPECT_EQ(end, e.end) << g.sw << "x" << g.sh << " -> " << g.ow << "x" << g.oh;
      ASSERT_EQ(out.size(), e.bytes.size());
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], e.bytes[i]) << g.sw << "x" << g.sh << " -> " << g.ow << "x" << g.oh
                                      << " mode " << g.mode << " chroma " << chroma << " byte " << i;
    }
}

// The integer SSE level (SSE2 too, where its own path does not apply) takes samples / outputs
// across for luma as well and rounds twice: each byte within one of the exact blend.
TEST(SmoothedKernels, SimdLevelsStayWithinOneOfTheBlendAtTheirStep) {
  for (KernelLevel level : Levels()) {
    if (level == KernelLevel::Plain) continue;
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (const Geometry& g : kGeometries)
      for (bool chroma : {false, true}) {
        const int next = chroma ? 2 : 1;
        const int32_t stepX = static_cast<int32_t>((int64_t{g.sw / next} << 16) / (g.ow / next));
        const auto src = Random(g, 11 + g.sh + g.ow);
        int32_t end = 0;
        const auto out = RunSmoothed(k, chroma, src, g, &end);
        const Expected e = Model(src, g, next, stepX, false);
        EXPECT_EQ(end, e.end);
        const bool equal = g.sw == g.ow;
        for (size_t i = 0; i < out.size(); ++i) {
          const double exact = equal ? e.bytes[i] : e.bytes[i] / 65536.0;
          ASSERT_LE(std::abs(out[i] - exact), equal ? 0.0 : 1.0)
              << LevelName(level) << " " << g.sw << "x" << g.sh << " -> " << g.ow << "x" << g.oh
              << " chroma " << chroma << " byte " << i;
        }
      }
  }
}

// Equal widths into an aligned destination: the SSE2 path gives the plain member's bytes (and so
// does every level, the vertical blend being rounded once everywhere).
TEST(SmoothedKernels, EqualWidthsGiveThePlainBytesAtEveryLevel) {
  VideoProcKernels plain(&kVideoProcKernelsPlain);
  for (const Geometry& g : {Geometry{720, 48, 720, 30, 0}, Geometry{720, 30, 720, 61, 3},
                            Geometry{50, 9, 50, 14, 3}})
    for (bool chroma : {false, true}) {
      const auto src = Random(g, 5);
      int32_t endPlain = 0;
      const auto expected = RunSmoothed(plain, chroma, src, g, &endPlain);
      for (KernelLevel level : Levels()) {
        VideoProcKernels k(&VideoProcKernelsTableFor(level));
        int32_t end = 0;
        EXPECT_EQ(RunSmoothed(k, chroma, src, g, &end), expected) << LevelName(level);
        EXPECT_EQ(end, endPlain);
      }
    }
}

TEST(SmoothedKernels, FlatPlanesStayFlatAtEveryLevel) {
  for (int v : {0, 1, 128, 254, 255})
    for (KernelLevel level : Levels()) {
      VideoProcKernels k(&VideoProcKernelsTableFor(level));
      for (const Geometry& g : kGeometries)
        for (bool chroma : {false, true}) {
          const std::vector<uint8_t> src(static_cast<size_t>(g.sw) * g.sh, static_cast<uint8_t>(v));
          int32_t end = 0;
          EXPECT_EQ(RunSmoothed(k, chroma, src, g, &end),
                    std::vector<uint8_t>(static_cast<size_t>(g.ow) * g.oh, static_cast<uint8_t>(v)))
              << LevelName(level) << " " << g.sw << " -> " << g.ow << " value " << v;
        }
    }
}

TEST(SmoothedKernels, ChromaMembersNeverMixCbAndCr) {
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (const Geometry& g : kGeometries) {
      std::vector<uint8_t> src(static_cast<size_t>(g.sw) * g.sh);
      for (size_t i = 0; i < src.size(); ++i) src[i] = (i & 1) ? 255 : 0;
      int32_t end = 0;
      const auto out = RunSmoothed(k, true, src, g, &end);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], (i & 1) ? 255 : 0) << LevelName(level) << " " << g.sw << " -> " << g.ow;
    }
  }
}

// Slot 41 at the plain level puts the first and last columns on each other: a source whose rows
// are flat and whose columns are 0, 1, 2 ... gives 0 in the first output column and the last
// source column in the last one.
TEST(SmoothedKernels, PlainLumaEndsOnTheLastColumn) {
  VideoProcKernels k(&kVideoProcKernelsPlain);
  for (const Geometry& g : {Geometry{200, 6, 57, 4, 0}, Geometry{100, 6, 250, 9, 3}}) {
    std::vector<uint8_t> src(static_cast<size_t>(g.sw) * g.sh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % g.sw);
    int32_t end = 0;
    const auto out = RunSmoothed(k, false, src, g, &end);
    for (int32_t r = 0; r < g.oh; ++r) {
      EXPECT_EQ(out[r * g.ow], 0);
      EXPECT_EQ(out[r * g.ow + g.ow - 1], g.sw - 1);
    }
  }
}

// The bottom rows take the last row three times and the centred start of an enlargement reads
// rows 0, 0, 1: a source whose rows are 0, 40, 80, ... gives these blends exactly.
TEST(SmoothedKernels, RowsClampAtTheTopAndBottom) {
  const Geometry g{16, 4, 16, 8, 3};  // step 0.5, start -0.25
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(40 * (i / 16));
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    int32_t end = 0;
    const auto out = RunSmoothed(k, false, src, g, &end);
    EXPECT_EQ(end, -16384 + 8 * 32768);
    // Row 0: y = -0.25 (n = -1, rows 0 0 1: upper 0, lower 20, fraction 0.75 -> 15).
    EXPECT_EQ(out[0], 15) << LevelName(level);
    // Row 7: y = 3.25, all three rows the last (120).
    EXPECT_EQ(out[7 * 16], 120) << LevelName(level);
    // Row 6: y = 2.75, rows 2 3 3: upper 100, lower 120, fraction 0.75 -> 115.
    EXPECT_EQ(out[6 * 16], 115) << LevelName(level);
  }
}

// A single output column would divide by zero in slot 41's step; it stays on column 0.
TEST(SmoothedKernels, OneOutputColumnSamplesTheFirstColumn) {
  const Geometry g{40, 12, 1, 3, 0};
  const auto src = Random(g, 3);
  for (KernelLevel level : Levels()) {
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    int32_t end = 0;
    const auto out = RunSmoothed(k, false, src, g, &end);
    const Expected e = Model(src, g, 1, 0, true);
    for (int32_t r = 0; r < g.oh; ++r) EXPECT_EQ(out[r], e.bytes[r]) << LevelName(level);
  }
}

// The entries stand at the slot numbers of the object's contract (entry 0 holds the
// PictureKernels object where a destructor would be).
TEST(Tables, EntriesStandAtTheirSlotNumbers) {
  struct Slot {
    size_t offset;
    int number;
  };
  const Slot slots[] = {
      {offsetof(VideoProcKernelsTable, ConvertPackedA), 1},
      {offsetof(VideoProcKernelsTable, InterleaveChroma), 11},
      {offsetof(VideoProcKernelsTable, SplitNv12Chroma), 14},
      {offsetof(VideoProcKernelsTable, FillRect), 17},
      {offsetof(VideoProcKernelsTable, FilterRowsVertical4Tap), 18},
      {offsetof(VideoProcKernelsTable, FilterRowsHorizontal4Tap), 21},
      {offsetof(VideoProcKernelsTable, ScaleBilinear), 23},
      {offsetof(VideoProcKernelsTable, ScaleBox2x3), 31},
      {offsetof(VideoProcKernelsTable, ScaleBilinearChroma), 32},
      {offsetof(VideoProcKernelsTable, ScaleBox2x3Chroma), 40},
      {offsetof(VideoProcKernelsTable, ScaleSmoothed), 41},
      {offsetof(VideoProcKernelsTable, ScaleSmoothedChroma), 42},
      {offsetof(VideoProcKernelsTable, Rotate90), 43},
      {offsetof(VideoProcKernelsTable, FlipVertical), 47},
      {offsetof(VideoProcKernelsTable, FillPlane), 48},
      {offsetof(VideoProcKernelsTable, DeinterlaceFields), 50},
  };
  for (const Slot& s : slots) EXPECT_EQ(s.offset / sizeof(void*), static_cast<size_t>(s.number));
  EXPECT_EQ(sizeof(VideoProcKernelsTable), 51 * sizeof(void*));
  // Every level fills 41 and 42; the SSE2 level has members of its own there.
  for (KernelLevel level : Levels()) {
    const VideoProcKernelsTable& t = VideoProcKernelsTableFor(level);
    EXPECT_NE(t.ScaleSmoothed, nullptr);
    EXPECT_NE(t.ScaleSmoothedChroma, nullptr);
  }
  EXPECT_NE(kVideoProcKernelsIsse.ScaleSmoothed, kVideoProcKernelsPlain.ScaleSmoothed);
  EXPECT_NE(kVideoProcKernelsSse2.ScaleSmoothed, kVideoProcKernelsIsse.ScaleSmoothed);
}

}  // namespace
