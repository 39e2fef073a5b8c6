// NoiseReducer at both levels: the picture passed through without stages in every input layout,
// regions, stage chains of the spatial kinds against the models, the rows a stage holds back and
// the rows past the last multiple of 4 written out, and the settings' stage count held to the
// record.
#include <gtest/gtest.h>

#include <random>

#include "filters/noise_reduction/engine/noise_reducer.h"
#include "noise_models.h"

namespace {

// Output buffers start with this value, so bytes the engine never writes stay recognisable.
constexpr uint8_t kStale = 0xEE;

// A fixed seed gives the same picture on each run, so both levels get identical input and a
// failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

struct Level {
  const char* name;
  uint32_t features;
};
// The two masks differ only in bit 0x10; LevelChoice below checks that this bit selects
// NoiseReducerSse2.
const Level kLevels[] = {{"isse", 0x0F}, {"sse2", 0x1F}};

// The default count ~0u stands for the number of pairs given; another value is stored as it is,
// which lets a test ask for more stages than the record holds. Pass at most four pairs, since the
// copy loop has no bound of its own.
NoiseReductionSettings Settings(uint32_t region, std::initializer_list<NoiseReductionStagePair> pairs,
                                uint32_t count = ~0u) {
  NoiseReductionSettings s = {};
  s.filterRegion = region;
  int i = 0;
  for (const auto& p : pairs) s.pairs[i++] = p;
  s.stageCount = count == ~0u ? uint32_t(pairs.size()) : count;
  return s;
}

// Planar 4:2:0 at pitch w, output likewise; returns the output picture.
std::vector<uint8_t> RunPlanar(uint32_t features, const std::vector<uint8_t>& input, int w, int h,
                               const NoiseReductionSettings& settings, int chromaSwap = 0, int frames = 1) {
  // A new engine for each call means no picture history leaks from one run into the next. With
  // frames above 1 the same input is repeated and only the last output is returned.
  auto engine = CreateNoiseReducer(features);
  EXPECT_TRUE(engine->AllocateBuffers(w, h));
  std::vector<uint8_t> output(size_t(w) * h + 2 * size_t(w / 2) * (h / 2), kStale);
  NoiseReductionFrame frame = {w, h, w, w, NoiseInputLayout::Planar, NoiseFieldMode::Progressive,
                               chromaSwap, input.data(), output.data()};
  for (int i = 0; i < frames; ++i) engine->ReduceNoiseFrame(frame, settings);
  return output;
}

size_t LumaBytes(int w, int h) { return size_t(w) * h; }
// Both dimensions are halved separately and rounded down: 722 x 35 has chroma planes of 361 x 17.
size_t ChromaBytes(int w, int h) { return size_t(w / 2) * (h / 2); }

// Region 0 must switch off the two stages given in the settings as well, so luma comes out byte
// for byte and only the places of the chroma planes change.
TEST(NoiseReducer, RegionOffSwapsChromaPlanesExactly) {
  for (const Level& level : kLevels)
    for (auto [w, h] : {std::pair{720, 64}, {720, 18}, {722, 35}}) {
      const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), w + h);
      const std::vector<uint8_t> out = RunPlanar(level.features, in, w, h, Settings(0, {{3, 100}, {1, 50}}), 1);
      const size_t l = LumaBytes(w, h), c = ChromaBytes(w, h);
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + l, out.begin())) << level.name << " " << w << "x" << h;
      ASSERT_TRUE(std::equal(in.begin() + l, in.begin() + l + c, out.begin() + l + c)) << level.name;
      ASSERT_TRUE(std::equal(in.begin() + l + c, in.end(), out.begin() + l)) << level.name;
    }
}

TEST(NoiseReducer, Nv12WithoutStagesGivesPlanar) {
  for (const Level& level : kLevels)
    for (auto [w, h] : {std::pair{720, 32}, {722, 18}, {8, 6}}) {
      // The interleaved chroma has w bytes per row over h / 2 rows, the same total as the two
      // separate planes of the output.
      const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + size_t(w) * (h / 2), w * h);
      auto engine = CreateNoiseReducer(level.features);
      ASSERT_TRUE(engine->AllocateBuffers(w, h));
      std::vector<uint8_t> out(LumaBytes(w, h) + 2 * ChromaBytes(w, h), kStale);
      // Chroma swap 1 puts plane 1 (V) second: I420 order.
      const NoiseReductionFrame frame = {w, h, w, w, NoiseInputLayout::Nv12, NoiseFieldMode::Progressive, 1,
                                         in.data(), out.data()};
      engine->ReduceNoiseFrame(frame, Settings(0, {}));
      const size_t l = LumaBytes(w, h), c = ChromaBytes(w, h);
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + l, out.begin())) << level.name << " " << w;
      for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
          // U is the even byte of each interleaved pair and V the odd one; the swap flag set above
          // puts U in the first output plane.
          ASSERT_EQ(out[l + r * (w / 2) + x], in[l + r * w + 2 * x]) << level.name << " U " << w << " " << r << " " << x;
          ASSERT_EQ(out[l + c + r * (w / 2) + x], in[l + r * w + 2 * x + 1]) << level.name << " V " << w;
        }
    }
}

TEST(NoiseReducer, PackedWithoutStagesFollowsTheFieldMode) {
  const NoiseFieldMode kModes[] = {NoiseFieldMode::Progressive, NoiseFieldMode::Field1, NoiseFieldMode::Field2,
                                   NoiseFieldMode::Interlaced};
  for (const Level& level : kLevels)
    for (bool yuy2 : {false, true})
      for (NoiseFieldMode mode : kModes)
        for (auto [w, h] : {std::pair{720, 32}, {722, 20}}) {
          const std::vector<uint8_t> in = RandomBytes(size_t(2 * w) * h, w + int(mode));
          auto engine = CreateNoiseReducer(level.features);
          ASSERT_TRUE(engine->AllocateBuffers(w, h));
          std::vector<uint8_t> out(LumaBytes(w, h) + 2 * ChromaBytes(w, h), kStale);
          const NoiseReductionFrame frame = {w, h, w, w, yuy2 ? NoiseInputLayout::Yuy2 : NoiseInputLayout::Uyvy,
                                             mode, 1, in.data(), out.data()};
          engine->ReduceNoiseFrame(frame, Settings(0, {}));
          nr_models::Planar expected;
          if (mode == NoiseFieldMode::Interlaced) {
            // Each field on its own: even rows first-field, odd rows second-field rule.
            std::vector<uint8_t> even, odd;
            for (int r = 0; r < h; ++r)
              (r % 2 ? odd : even).insert((r % 2 ? odd : even).end(), in.begin() + size_t(r) * 2 * w,
                                          in.begin() + size_t(r + 1) * 2 * w);
            const nr_models::Planar a = nr_models::PackedToPlanar(even, w, h / 2, yuy2, 1);
            const nr_models::Planar b = nr_models::PackedToPlanar(odd, w, h / 2, yuy2, 2);
            expected.y.resize(LumaBytes(w, h));
            expected.u.resize(ChromaBytes(w, h));
            expected.v.resize(ChromaBytes(w, h));
            for (int r = 0; r < h; ++r)
              std::copy_n(&(r % 2 ? b : a).y[size_t(r / 2) * w], w, &expected.y[size_t(r) * w]);
            // Chroma rows alternate between the fields just as luma rows do: output chroma row 5
            // is row 2 of the odd field.
            for (int r = 0; r < h / 2; ++r) {
              std::copy_n(&(r % 2 ? b : a).u[size_t(r / 2) * (w / 2)], w / 2, &expected.u[size_t(r) * (w / 2)]);
              std::copy_n(&(r % 2 ? b : a).v[size_t(r / 2) * (w / 2)], w / 2, &expected.v[size_t(r) * (w / 2)]);
            }
          } else {
            // The enum value is passed straight on as the model's mode number, so Progressive,
            // Field1 and Field2 have to stay 0, 1 and 2.
            expected = nr_models::PackedToPlanar(in, w, h, yuy2, int(mode));
          }
          const size_t l = LumaBytes(w, h), c = ChromaBytes(w, h);
          ASSERT_TRUE(std::equal(expected.y.begin(), expected.y.end(), out.begin())) << level.name << " luma";
          ASSERT_TRUE(std::equal(expected.u.begin(), expected.u.end(), out.begin() + l)) << level.name << " U";
          ASSERT_TRUE(std::equal(expected.v.begin(), expected.v.end(), out.begin() + l + c)) << level.name << " V";
        }
}

// Kind 6 inverts inside the region only; region 2 at 720 wide is columns 0-351.
TEST(NoiseReducer, InversionInsideEveryRegion) {
  const int w = 720, h = 36;
  const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), 11);
  for (const Level& level : kLevels)
    for (uint32_t region = 1; region <= 6; ++region) {
      const std::vector<uint8_t> out = RunPlanar(level.features, in, w, h, Settings(region, {{6, 0}}));
      int x0 = 0, x1 = w, y0 = 0, y1 = h;
      // The left and right regions meet at column 352, not at half the width, which would be 360.
      // Together they still cover each column once.
      if (region == 2) x1 = 352;
      if (region == 3) x0 = 352;
      if (region == 4) y1 = h / 2;
      if (region == 5) y0 = h / 2;
      // Region 6 is beyond the regions that select pixels, and an empty rectangle makes the test
      // expect an unchanged picture.
      if (region == 6) x0 = x1 = w, y0 = y1 = h;
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          const bool inside = x >= x0 && x < x1 && r >= y0 && r < y1;
          const int v = in[size_t(r) * w + x];
          ASSERT_EQ(out[size_t(r) * w + x], inside ? 255 - v : v) << level.name << " region " << region << " " << x << "," << r;
        }
      const size_t l = LumaBytes(w, h), c = ChromaBytes(w, h);
      for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < h / 2; ++r)
          for (int x = 0; x < w / 2; ++x) {
            // The chroma rectangle is the luma one halved: columns split at 176 and rows at 9 for
            // this 720 x 36 picture.
            const bool inside = x >= x0 / 2 && x < x1 / 2 && r >= y0 / 2 && r < y1 / 2;
            const size_t at = l + plane * c + size_t(r) * (w / 2) + x;
            ASSERT_EQ(out[at], inside ? 255 - in[at] : in[at]) << level.name << " region " << region << " chroma";
          }
    }
}

// A spatial stage over the whole picture: rows 1 .. h-2 by the kind's kernel, the first and
// last row as they were; chroma by the row smoothing except its first and last row.
std::vector<uint8_t> SpatialModel(const std::vector<uint8_t>& in, int w, int h, int kind, int strength) {
  // Starting from a copy of the input leaves the first and last row of each plane unfiltered,
  // since only the rows between them are overwritten below.
  std::vector<uint8_t> out = in;
  // The whole luma plane is handed over while rows is h - 2, so picture rows 0 and h - 1 serve as
  // the border rows of the model.
  nr_models::Plane luma{w, h - 2, std::vector<uint8_t>(in.begin(), in.begin() + LumaBytes(w, h))};
  // Strength maps differently per kind. For 100, sharpening gets k = 7 - 3 = 4, smoothing k = 4 +
  // 4 = 8 and the median a limit of 25. A smaller k means a stronger effect, so 255 gives the
  // extremes 0 and 4.
  std::vector<uint8_t> filtered = kind == 2   ? nr_models::Sharpen(luma, 7 - (strength >> 5))
                                  : kind == 3 ? nr_models::Smooth3x3(luma, ((255 - strength) >> 5) + 4)
                                              : nr_models::Median3x3(luma, strength >> 2);
  std::copy(filtered.begin(), filtered.end(), out.begin() + w);
  const int cw = w / 2, ch = h / 2;
  for (int plane = 0; plane < 2; ++plane) {
    const size_t base = LumaBytes(w, h) + plane * ChromaBytes(w, h);
    nr_models::Plane chroma{cw, ch - 2, std::vector<uint8_t>(in.begin() + base, in.begin() + base + size_t(cw) * ch)};
    const std::vector<uint8_t> smooth = nr_models::SmoothRows(chroma);
    // Chroma gets the same row smoothing whatever the kind or strength; the offset of cw skips the
    // first chroma row.
    std::copy(smooth.begin(), smooth.end(), out.begin() + base + cw);
  }
  return out;
}

// The heights are multiples of 4, so no leftover rows reach the output unfiltered and the model
// holds for the whole picture. Rows left over at other heights are tested in
// EveryOutputRowIsWritten.
TEST(NoiseReducer, SpatialKindsMatchTheModel) {
  for (const Level& level : kLevels)
    for (auto [w, h] : {std::pair{720, 48}, {720, 40}, {64, 16}})
      for (int kind : {1, 2, 3, 9})
        for (int strength : {0, 100, 255}) {
          const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), kind * 7 + strength);
          const std::vector<uint8_t> out = RunPlanar(level.features, in, w, h, Settings(1, {{uint32_t(kind), uint32_t(strength)}}));
          // Kind 9 is expected to behave like kind 1, the median.
          ASSERT_EQ(out, SpatialModel(in, w, h, kind == 9 ? 1 : kind, strength))
              << level.name << " kind " << kind << " strength " << strength << " " << w << "x" << h;
        }
}

// Two stages in a chain: the second runs on the first one's output.
TEST(NoiseReducer, ChainRunsStagesInPairOrder) {
  const int w = 720, h = 48;
  const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), 5);
  // The pair of kind 0 in the middle must be passed over without ending the chain: the expected
  // picture holds only the smoothing and then the sharpening.
  const std::vector<uint8_t> out = RunPlanar(0x1F, in, w, h, Settings(1, {{3, 200}, {0, 9}, {2, 40}}));
  EXPECT_EQ(out, SpatialModel(SpatialModel(in, w, h, 3, 200), w, h, 2, 40));
}

// Rows past the last multiple of 4, and the rows a stage held back waiting for them, are
// written (unfiltered) instead of leaving the output's old bytes.
TEST(NoiseReducer, EveryOutputRowIsWritten) {
  for (const Level& level : kLevels)
    for (int h : {18, 35, 50})
      for (uint32_t kind : {1u, 4u, 5u, 6u}) {
        const int w = 64;
        const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), h);
        // Two stages in a row are used because each may hold rows back, so the second has to write
        // out what the first delivers late.
        const std::vector<uint8_t> a = RunPlanar(level.features, in, w, h, Settings(1, {{kind, 200}, {kind, 10}}));
        std::vector<uint8_t> inverted = in;
        // Inverting the input changes each pixel, so a row that depends on the picture should
        // differ between the runs, while an unwritten row is 0xEE in both. This shows that rows
        // are written, not that their values are right.
        for (auto& b : inverted) b = uint8_t(~b);
        const std::vector<uint8_t> b = RunPlanar(level.features, inverted, w, h, Settings(1, {{kind, 200}, {kind, 10}}));
        // A row the engine leaves alone keeps the stale fill in both runs.
        for (int r = 0; r < h; ++r) {
          bool differs = false;
          for (int x = 0; x < w; ++x) differs |= a[size_t(r) * w + x] != b[size_t(r) * w + x];
          ASSERT_TRUE(differs) << level.name << " kind " << kind << " h " << h << " row " << r << " not written";
        }
      }
}

// A stage count above 4 takes no pair past the record's four.
TEST(NoiseReducer, StageCountIsHeldToTheRecord) {
  const int w = 64, h = 16;
  const std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), 1);
  NoiseReductionSettings many = Settings(1, {{6, 0}, {6, 0}, {6, 0}, {6, 0}}, 1000);
  // Four inversions cancel out, as 255 - (255 - v) = v, so the input must come back. An odd number
  // of stages run would return the inverted picture.
  EXPECT_EQ(RunPlanar(0x1F, in, w, h, many), in);
  // The validity check refuses the count of 1000 although the engine itself accepts the call and
  // limits the stages.
  EXPECT_FALSE(NoiseReductionSettingsValid(many));
  many.stageCount = 4;
  EXPECT_TRUE(NoiseReductionSettingsValid(many));
  // One above 255, the highest strength used in these tests; a single bad pair is enough to make
  // the whole record invalid.
  many.pairs[2].strength = 256;
  EXPECT_FALSE(NoiseReductionSettingsValid(many));
}

TEST(NoiseReducer, LevelChoice) {
  // The cast result is only compared with null, because the engine it points to is destroyed at
  // the end of the statement.
  EXPECT_NE(dynamic_cast<NoiseReducerSse2*>(CreateNoiseReducer(0x1F).get()), nullptr);
  EXPECT_EQ(dynamic_cast<NoiseReducerSse2*>(CreateNoiseReducer(0x0F).get()), nullptr);
}

TEST(NoiseReducer, FrameCounterAndNoiseEstimateAfterAllocation) {
  auto engine = CreateNoiseReducer(0x0F);
  ASSERT_TRUE(engine->AllocateBuffers(64, 16));
  EXPECT_EQ(engine->FrameCounter(), 0u);
  // -1 marks that nothing has been measured yet; the threshold functions answer a negative
  // estimate with their caps.
  EXPECT_EQ(engine->NoiseEstimate(), -1);
  std::vector<uint8_t> in(64 * 16 * 3 / 2, 9), out(in.size());
  const NoiseReductionFrame frame = {64, 16, 64, 64, NoiseInputLayout::Planar, NoiseFieldMode::Progressive, 0,
                                     in.data(), out.data()};
  engine->ReduceNoiseFrame(frame, Settings(1, {{1, 5}}));
  engine->ReduceNoiseFrame(frame, Settings(1, {{1, 5}}));
  EXPECT_EQ(engine->FrameCounter(), 2u);
  engine->FreeBuffers();
  // Freeing a second time must do no harm, so callers need not track whether the buffers are still
  // there.
  engine->FreeBuffers();
  EXPECT_FALSE(engine->HasBuffers());
}

}  // namespace

namespace {

TEST(TemporalFilterThresholds, FromStrengthAndEstimate) {
  struct Case {
    int32_t strength, estimate, t1, t2, t3;
  };
  // The expected values follow from the product of strength and estimate: t1 is (product >> 7) + 1
  // up to 127, t2 is (product >> 8) + 2 up to 64. t3 fits (estimate >> 1) + 5, so estimate 40
  // gives 25 and 30 gives 20, and it is lowered where t2 + t3 would pass 127.
  const Case kCases[] = {{80, 40, 26, 14, 25},    // 3200: >> 7 = 25, >> 8 = 12
                         {255, 127, 127, 64, 63},  // capped; t2 + t3 = 132 lowered to 127
                         {100, -1, 127, 64, 4},    // a negative estimate gives the caps
                         {0, 30, 1, 2, 20}};
  for (const Case& c : kCases) {
    const TemporalThresholds t = TemporalFilterThresholds(c.strength, c.estimate);
    EXPECT_EQ(t.t1, c.t1) << c.strength << " " << c.estimate;
    EXPECT_EQ(t.t2, c.t2) << c.strength << " " << c.estimate;
    EXPECT_EQ(t.t3, c.t3) << c.strength << " " << c.estimate;
  }
}

// Kind 4's first picture of a 64 x 16 picture whose measured blocks are flat (estimate 0, so
// t1 = 1): rows 0 and 15 copied, rows 1-14 by the spatial rule with uu = u in this call at the
// region's top and dd held to the last row.
TEST(NoiseReducer, TemporalStageFirstPicture) {
  const int w = 64, h = 16;
  std::vector<uint8_t> in = RandomBytes(LumaBytes(w, h) + 2 * ChromaBytes(w, h), 21);
  // Flat blocks at the measured places, rows 2 to 9, bring the estimate to exactly 0. The rest
  // stays random, so the filter still has differences to work on.
  for (int r = 2; r < 10; ++r)
    for (int x : {8, 24, 40})
      for (int i = 0; i < 8; ++i) in[r * w + x + i] = 90;
  for (const Level& level : kLevels) {
    auto engine = CreateNoiseReducer(level.features);
    ASSERT_TRUE(engine->AllocateBuffers(w, h));
    std::vector<uint8_t> out(in.size(), kStale);
    const NoiseReductionFrame frame = {w, h, w, w, NoiseInputLayout::Planar, NoiseFieldMode::Progressive, 0,
                                       in.data(), out.data()};
    engine->ReduceNoiseFrame(frame, Settings(1, {{4, 40}}));
    EXPECT_EQ(engine->NoiseEstimate(), 0);
    auto at = [&](int x, int r) { return int(in[size_t(r) * w + x]); };
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        int expected = at(x, r);
        if (r > 0 && r < h - 1) {
          const int c = at(x, r);
          // At the left and right edge the pixel itself takes the place of the missing neighbour.
          const int hh = nr_models::Avg(at(std::max(x - 1, 0), r), at(std::min(x + 1, w - 1), r));
          const int v = nr_models::Avg(at(x, r - 1), at(x, r + 1));
          const int uu = r - 1;  // one call at offset 0: uu trails by one row like u
          // The lower row is two below, held to the last row: for r = 14 row 16 does not exist and
          // row 15 is used.
          const int g = nr_models::Avg(at(x, uu), at(x, std::min(r + 2, h - 1)));
          // Away from the right edge c is only clamped to the range of the three means: hh = 90, v
          // = 100, g = 120 leave c = 110 alone. In the last 8 columns g plays no part, and the
          // median of c, hh and v would give 100.
          const int m = x < w - 8 ? std::clamp(c, std::min({hh, v, g}), std::max({hh, v, g}))
                                  : nr_models::Median3(c, hh, v);
          const int delta = m - c;
          // With t1 = 1 a difference of 1 is applied in full and one of 2 or more folds back to 0,
          // so no pixel moves by more than one step.
          expected = c + (std::abs(delta) <= 1 ? delta : delta > 0 ? std::max(0, 2 - delta) : -std::max(0, 2 + delta));
        }
        ASSERT_EQ(out[size_t(r) * w + x], expected) << level.name << " " << x << "," << r;
      }
  }
}

}  // namespace

namespace {

// Upstream rows at any address: the SSE2 level's members load and store unaligned, so samples
// one byte off a 16-byte boundary (and strides that are not multiples of 16) give the bytes of
// aligned ones, for every layout and the temporal kinds.
TEST(NoiseReducer, UnalignedSamplesGiveTheBytesOfAlignedOnes) {
  // Width 712 is 44 * 16 + 8, so each row ends in a partial 16-byte group, and stride 714 shifts
  // the alignment from row to row even when the first row is aligned.
  const int w = 712, h = 64, stride = 714;
  for (NoiseInputLayout layout :
       {NoiseInputLayout::Planar, NoiseInputLayout::Nv12, NoiseInputLayout::Uyvy, NoiseInputLayout::Yuy2})
    for (uint32_t kind : {4u, 5u}) {
      const bool packed = layout == NoiseInputLayout::Uyvy || layout == NoiseInputLayout::Yuy2;
      // The stride in the frame counts pixels, so a packed row takes twice as many bytes as the
      // number passed.
      const size_t inBytes = packed ? size_t(2) * stride * h : size_t(stride) * h * 3 / 2;
      const size_t outBytes = size_t(stride) * h * 3 / 2;
      std::vector<std::vector<uint8_t>> pictures;
      // Three different pictures go through one engine, so the temporal kinds also read the
      // history they stored from earlier, equally shifted input.
      for (int f = 0; f < 3; ++f) pictures.push_back(RandomBytes(inBytes, 40 + f));
      std::vector<uint8_t> results[2];
      for (int offset : {0, 1}) {
        auto engine = CreateNoiseReducer(0x1F);
        ASSERT_TRUE(engine->AllocateBuffers(w, h));
        // The 64 spare bytes just cover the worst case: up to 63 to reach a 64-byte boundary plus
        // the offset of 1.
        std::vector<uint8_t> in(inBytes + 64), out(outBytes + 64, kStale);
        uint8_t* src = in.data() + (64 - reinterpret_cast<uintptr_t>(in.data()) % 64) % 64 + offset;
        uint8_t* dst = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64 + offset;
        for (const auto& p : pictures) {
          std::copy(p.begin(), p.end(), src);
          const NoiseReductionFrame frame = {w, h, stride, stride, layout, NoiseFieldMode::Progressive, 1, src, dst};
          engine->ReduceNoiseFrame(frame, Settings(1, {{kind, 120}}));
        }
        // The whole buffer is compared, including the bytes between width and stride, but it holds
        // only the last picture's output, which carries the effect of the two before it.
        results[offset].assign(dst, dst + outBytes);
      }
      ASSERT_EQ(results[0], results[1]) << int(layout) << " kind " << kind;
    }
}

}  // namespace
