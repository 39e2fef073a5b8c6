// The pre-filter from picture to picture: the settings it derives, the columns and strips it may
// touch, how the noise scale and gains move, and which filter slots the picture driver runs (a
// counting kernel table stands in for the input stage's own).
#include <gtest/gtest.h>

#include <vector>

#include "encoder/core/input_stage.h"
#include "encoder/core/picture_encoding_driver.h"
#include "encoder/core/picture_prefilter.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

struct PrefilterStateValues {
  double noiseScale = 100.0, gainA = 4.0, gainB = 4.0;
  int32_t last = 0;
  PrefilterState state() { return {&noiseScale, &gainA, &gainB, &last}; }
};

EncoderParams FilterParams(int32_t strength, int32_t threshold) {
  EncoderParams p;
  p.filterStrength = strength;
  p.filterThreshold = threshold;
  p.derived.codedWidth = 352;
  p.derived.mbWidth = 22;
  p.derived.mbHeight = 18;
  p.derived.samplesPerBit = 1.0;
  return p;
}

TEST(PrefilterPlan, StrengthZeroPlansNothing) {
  PrefilterStateValues s;
  const PrefilterPlan plan = PlanPrefilter(FilterParams(0, 10), s.state(), 0);
  EXPECT_EQ(plan.threshold, 0);
  EXPECT_EQ(plan.blend, 0);
  EXPECT_FALSE(plan.estimate);
}

TEST(PrefilterPlan, WorkedNumbers) {
  PrefilterStateValues s;
  s.noiseScale = 300.0;
  s.gainA = 8.0;
  s.last = 0;
  // t = round(0.0175 * 200) = 4 (above the floor 2 and the gain term 1); b = round(0.35 * 8) = 3.
  PrefilterPlan plan = PlanPrefilter(FilterParams(2, 10), s.state(), 5);
  EXPECT_EQ(plan.threshold, 4);
  EXPECT_EQ(plan.blend, 3);
  EXPECT_FALSE(plan.estimate);
  EXPECT_EQ(plan.lumaStart, 0);
  EXPECT_EQ(plan.lumaWeight, 6);
  EXPECT_EQ(plan.lumaGain, 32960 / 6);
  EXPECT_EQ(plan.chromaStart, 0);
  EXPECT_EQ(plan.chromaWeight, 5);
  EXPECT_EQ(plan.chromaGain, 32864 / 5);
  // Spatial only: the same threshold, no blend.
  plan = PlanPrefilter(FilterParams(1, 10), s.state(), 5);
  EXPECT_EQ(plan.threshold, 4);
  EXPECT_EQ(plan.blend, 0);
  // The floor from the bit budget: 1.25 samples per bit at 40 -> 50; the cap 127.
  EncoderParams p = FilterParams(1, 10);
  p.derived.samplesPerBit = 40.0;
  EXPECT_EQ(PlanPrefilter(p, s.state(), 5).threshold, 50);
  s.noiseScale = 100000.0;
  EXPECT_EQ(PlanPrefilter(p, s.state(), 5).threshold, 127);
}

TEST(PrefilterPlan, TemporalFilterEstimatesOnTheFirstPictureAndEveryEleventh) {
  PrefilterStateValues s;
  s.last = 20;
  const EncoderParams p = FilterParams(2, 10);
  EXPECT_TRUE(PlanPrefilter(p, s.state(), 0).estimate);
  EXPECT_FALSE(PlanPrefilter(p, s.state(), 30).estimate);
  EXPECT_TRUE(PlanPrefilter(p, s.state(), 31).estimate);
  EXPECT_FALSE(PlanPrefilter(FilterParams(1, 10), s.state(), 0).estimate);
}

// Whatever the measured noise, the blend parameters keep the filter's product in range.
TEST(PrefilterPlan, BlendParametersNeverWrap) {
  for (int32_t q = 0; q <= 100; q += 10) {
    for (double gain = 0; gain <= 600; gain += 0.5) {
      PrefilterStateValues s;
      s.gainA = gain;
      const PrefilterPlan plan = PlanPrefilter(FilterParams(2, q), s.state(), 1);
      ASSERT_TRUE(TemporalBlendCannotWrap(plan.lumaStart, plan.lumaWeight, plan.lumaGain)) << q << " " << gain;
      ASSERT_TRUE(TemporalBlendCannotWrap(plan.chromaStart, plan.chromaWeight, plan.chromaGain)) << q << " " << gain;
      ASSERT_LE(plan.blend, 127);
    }
  }
}

TEST(PrefilterWindow, RegionLimitsAndBlankedBorders) {
  struct Case {
    int32_t level, borderY, strip;
    bool filtered;
    int32_t x0, x1;
  };
  // 352 columns: half = 176; 18 strips: the lower half from strip 9.
  for (const Case& c : {Case{0, 0, 0, true, 0, 352}, Case{1, 0, 5, true, 0, 176},
                        Case{2, 0, 5, true, 176, 352}, Case{3, 0, 8, true, 0, 352},
                        Case{3, 0, 9, false, 0, 0}, Case{4, 0, 8, false, 0, 0},
                        Case{4, 0, 9, true, 0, 352},
                        // Border 32 rows: strips 0 and 16-17 are not filtered, strip 1 is.
                        Case{0, 32, 0, false, 0, 0}, Case{0, 32, 1, true, 0, 352},
                        Case{0, 32, 15, true, 0, 352}, Case{0, 32, 16, false, 0, 0},
                        // Border 16 rows: the first strip still is (the filter reaches 4 rows up).
                        Case{0, 16, 0, true, 0, 352}, Case{0, 16, 17, false, 0, 0}}) {
    EncoderParams p = FilterParams(1, 10);
    p.derived.filterLevel3 = c.level;
    p.borderY = c.borderY;
    int32_t x0 = -1, x1 = -1;
    EXPECT_EQ(PrefilterStripWindow(p, c.strip, &x0, &x1), c.filtered)
        << "level " << c.level << " border " << c.borderY << " strip " << c.strip;
    if (c.filtered) {
      EXPECT_EQ(x0, c.x0);
      EXPECT_EQ(x1, c.x1);
    }
  }
}

TEST(PrefilterAdaptation, NoiseScaleAndGains) {
  PrefilterStateValues s;
  const EncoderParams p = FilterParams(1, 10);
  // x = 39600 + (39600 * 8 >> 9) = 40218 over 396 macroblocks: 101.56...; a tenth of the way.
  AdaptPrefilter(p, s.state(), 3, 8, 39600);
  EXPECT_NEAR(s.noiseScale, 100.0 + (40218.0 / 396 - 100.0) * 0.1, 1e-9);
  EXPECT_DOUBLE_EQ(s.gainA, 4.0);  // gain B equal: no change
  s.gainB = 6.0;
  AdaptPrefilter(p, s.state(), 4, 8, 39600);
  EXPECT_DOUBLE_EQ(s.gainA, 4.2);
  s.gainB = 50.0;  // ten times gain A or more: taken at once
  AdaptPrefilter(p, s.state(), 5, 8, 39600);
  EXPECT_DOUBLE_EQ(s.gainA, 50.0);
  s.gainB = 3.0;
  AdaptPrefilter(p, s.state(), 0, 8, 39600);  // the first picture takes gain B
  EXPECT_DOUBLE_EQ(s.gainA, 3.0);
  PrefilterStateValues off;
  AdaptPrefilter(FilterParams(0, 10), off.state(), 0, 8, 39600);
  EXPECT_DOUBLE_EQ(off.noiseScale, 100.0);
  EXPECT_DOUBLE_EQ(off.gainA, 4.0);
}

// Calls of the filter and estimate slots, forwarded to the table the input stage had.
struct SlotCounts {
  int32_t filter = 0, chroma = 0, weighted = 0, weightedChroma = 0, estimate = 0;
};
SlotCounts g_counts;
const PictureKernelsTable* g_inner = nullptr;

PictureKernelsTable CountingTable(const PictureKernelsTable& inner) {
  g_inner = &inner;
  PictureKernelsTable t = inner;
  t.NoiseFilter = [](const PictureKernels* k, uint8_t* r, int32_t w, int32_t n, int32_t f, int32_t l, int32_t th) {
    ++g_counts.filter;
    g_inner->NoiseFilter(k, r, w, n, f, l, th);
  };
  t.NoiseFilterChroma = [](const PictureKernels* k, uint8_t* r, int32_t w, int32_t n, int32_t f, int32_t l,
                           int32_t th) {
    ++g_counts.chroma;
    g_inner->NoiseFilterChroma(k, r, w, n, f, l, th);
  };
  t.WeightedNoiseFilter = [](const PictureKernels* k, uint8_t* r, const uint8_t* pr, int32_t w, int32_t n,
                             int32_t f, int32_t l, int32_t th, int32_t a, int32_t b, int32_t c) {
    ++g_counts.weighted;
    g_inner->WeightedNoiseFilter(k, r, pr, w, n, f, l, th, a, b, c);
  };
  t.WeightedNoiseFilterChroma = [](const PictureKernels* k, uint8_t* r, const uint8_t* pr, int32_t w,
                                   int32_t n, int32_t f, int32_t l, int32_t th, int32_t a, int32_t b,
                                   int32_t c) {
    ++g_counts.weightedChroma;
    g_inner->WeightedNoiseFilterChroma(k, r, pr, w, n, f, l, th, a, b, c);
  };
  t.EstimateNoiseLevel = [](const PictureKernels* k, const uint8_t* r, int32_t units, int32_t stride) {
    ++g_counts.estimate;
    return g_inner->EstimateNoiseLevel(k, r, units, stride);
  };
  return t;
}

// The engine with a picture driver whose kernel table counts the filter slots.
class CountedEngine {
 public:
  explicit CountedEngine(int32_t strength) {
    CreateEncoderEngine(&engine_);
    driver_ = new PictureEncodingDriver();
    engine_->AttachStages(driver_);
    DriverConfig c;
    c.width = 352;
    c.height = 288;
    c.gopLength = 12;
    c.anchorDistance = 1;
    c.bitRate = 1500000;
    c.statistics = false;
    params_ = MakeDriverParams(c, &sink_);
    params_.filterStrength = strength;
    params_.filterThreshold = 20;
    started_ = engine_->Init(&params_) && engine_->Start();
    if (started_) {
      table_ = CountingTable(*driver_->input().kernels()->table);
      driver_->input().kernels()->table = &table_;
    }
    g_counts = SlotCounts{};
  }
  ~CountedEngine() {
    if (started_) driver_->input().kernels()->table = g_inner;
    engine_->Stop();
    engine_->Destroy();
  }
  bool started() const { return started_; }
  bool Encode(const RawFrame& frame, bool last) {
    EncoderInputPicture in;
    in.data = frame.data.data();
    in.fourcc = kFourCcI420;
    in.startTime = frame.startTime;
    in.flags = frame.flags | (last ? static_cast<uint32_t>(kInputEndOfStream) : 0u);
    in.pitch = 352;
    in.height = 288;
    return engine_->EncodeFrame(&in) == 1;
  }
  InputStage& input() { return driver_->input(); }

 private:
  RecordingSink sink_;
  EncoderParams params_;
  EncoderEngine* engine_ = nullptr;
  PictureEncodingDriver* driver_ = nullptr;
  PictureKernelsTable table_{};
  bool started_ = false;
};

TEST(PrefilterDriver, StrengthZeroRunsNoFilterSlotAndKeepsTheState) {
  const std::vector<RawFrame> frames =
      MakeRawFrames(MakeSyntheticPictures(352, 288, 14), 352, 288, kFourCcI420, 25.0);
  CountedEngine engine(0);
  ASSERT_TRUE(engine.started());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(engine.Encode(frames[i], i + 1 == frames.size()));
  EXPECT_EQ(g_counts.filter + g_counts.chroma + g_counts.weighted + g_counts.weightedChroma, 0);
  EXPECT_EQ(g_counts.estimate, 0);
  EXPECT_DOUBLE_EQ(engine.input().noiseScale, 100.0);
  EXPECT_DOUBLE_EQ(engine.input().gainA, 4.0);
  EXPECT_DOUBLE_EQ(engine.input().gainB, 4.0);
}

TEST(PrefilterDriver, TemporalFilterEstimatesTheFirstPictureAndGainATakesGainB) {
  const std::vector<RawFrame> frames =
      MakeRawFrames(MakeSyntheticPictures(352, 288, 13), 352, 288, kFourCcI420, 25.0);
  CountedEngine engine(2);
  ASSERT_TRUE(engine.started());
  ASSERT_TRUE(engine.Encode(frames[0], false));
  // 18 strips, none in a border: every strip is estimated and filtered (no reference yet).
  EXPECT_EQ(g_counts.estimate, 18);
  EXPECT_EQ(g_counts.filter, 18);
  EXPECT_EQ(g_counts.chroma, 18);
  EXPECT_EQ(g_counts.weighted, 0);
  EXPECT_EQ(engine.input().lastNoiseEstimateFrame, 0);
  EXPECT_DOUBLE_EQ(engine.input().gainA, engine.input().gainB);
  EXPECT_NE(engine.input().noiseScale, 100.0);
  // The next ten pictures are not estimated again; the eleventh after the estimate is.
  for (int32_t i = 1; i <= 10; ++i) ASSERT_TRUE(engine.Encode(frames[i], false));
  EXPECT_EQ(g_counts.estimate, 18);
  EXPECT_EQ(g_counts.filter + g_counts.weighted, 11 * 18);
  ASSERT_TRUE(engine.Encode(frames[11], false));
  EXPECT_EQ(g_counts.estimate, 36);
  EXPECT_EQ(engine.input().lastNoiseEstimateFrame, 11);
  ASSERT_TRUE(engine.Encode(frames[12], true));
}

}  // namespace
