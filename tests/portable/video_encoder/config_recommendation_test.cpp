// The configuration view's load model, recommendations and coded sizes.
#include "filters/video_encoder/portable/config_recommendation.h"

#include <gtest/gtest.h>

#include "encoder/core/stream_geometry.h"
#include "module/portable/cpu_features.h"

namespace {

constexpr uint32_t kMmx = kCpuMmx;
constexpr uint32_t kSse = kCpuMmx | kCpuIntegerSse | kCpuSse;
constexpr uint32_t kSse2 = kSse | kCpuSse2 | kCpuSse2Copy;
constexpr uint32_t kSse2Multi = kSse2 | kCpuSse2Multiprocessor;
constexpr uint32_t kAthlon = kCpuMmx | kCpu3DNow | kCpuIntegerSse;

TEST(ConfigRecommendation, CpuSpeedFactor) {
  struct Case {
    uint32_t cpu;
    int32_t mhz;
    double factor;
  };
  constexpr Case kCases[] = {
      {kSse2Multi, 2400, 1.0},  {kSse2, 1800, 0.9},         {kSse, 610, 0.7},
      {kSse, 611, 0.8},         {kSse, 1099, 0.8},          {kSse, 1100, 0.9},
      {kMmx, 350, 0.7},         {kMmx, 349, 0.6},           {kAthlon | kCpuSse2, 2000, 0.9},
      {kAthlon | kCpuSse, 1201, 0.8}, {kAthlon | kCpuSse, 1200, 0.75}, {kAthlon, 700, 0.6},
      {kAthlon, 1000, 0.65},    {kAthlon, 1001, 0.75},      {kCpuMmx | kCpu3DNow, 600, 0.5},
      {kCpuMmx | kCpu3DNow, 601, 0.9},
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(CpuSpeedFactor(c.cpu, c.mhz), c.factor) << c.cpu << " " << c.mhz;
}

TEST(ConfigRecommendation, EstimateLoad) {
  ConfigRequest q;
  EncoderConfigRecord r;
  r.bPictures = 2;
  r.quality = 0.7;
  r.secondBitRate = 6000000;  // rate mode 2: the second rate counts, 32 MHz above 4 Mbit/s
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2Multi, 2400), 812.0);
  r.quality = 0;
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2Multi, 2400), 597.0);
  r.bPictures = 0;
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2Multi, 2400), 405.0);
  r.rateMode = 0;  // now the first rate: 6 Mbit/s too
  r.bitRate = 3000000;
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2Multi, 2400), 373.0 - 16.0);
  r.decimateHorizontal = 1;
  r.decimateVertical = 2;
  r.cropHorizontal = 0.1;
  r.cropVertical = 0.25;
  q.speed = 0.5;
  q.captureChoice = 3;
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2, 1800),
                   0.8 * 0.5 * 357.0 * 0.75 * 0.75 / 0.9 / 0.5 * 1.25);
  q.speed = 2.0;  // outside 0.2..1.9: ignored
  q.captureChoice = 2;
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 240, 166833, kSse2, 1800), 0.8 * 0.5 * 357.0 * 0.75 * 0.75 / 0.9);
  EXPECT_DOUBLE_EQ(EstimateLoad(q, r, 704, 480, 166833, kSse2, 1800), 1000000.0);
}

TEST(ConfigRecommendation, FastMultiprocessorTakesTheLargestCandidate) {
  // 2.4 GHz, SSE2, two processors: budget 2400 x 1.5 x 0.6 = 2160 MHz fits the full-size
  // fields with B pictures and the highest effort.
  ConfigRequest q;
  q.profile = 2;
  Recommendation r;
  ASSERT_EQ(RecommendConfig(q, kSse2Multi, 2400, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 704);
  EXPECT_EQ(r.height, 240);
  EXPECT_EQ(r.period, 166833);
  EXPECT_EQ(r.record.bPictures, 2);
  EXPECT_EQ(r.record.pPictures, 4);
  EXPECT_EQ(r.record.bitRate, 8000000);
  EXPECT_EQ(r.record.secondBitRate, 6000000);
  EXPECT_EQ(r.record.deinterlace, 2);       // interlaced coding: rates and processor allow it
  EXPECT_EQ(r.record.inverseTelecine, 1);   // 525-line fields
  EXPECT_DOUBLE_EQ(r.record.quality, 0.8);  // 0.7 x 1.2, held at the limit of the class
  EXPECT_EQ(r.record.kind, 2);
  EXPECT_EQ(r.record.storedValue, 1);
  EXPECT_EQ(r.record.size, 96);
  EXPECT_EQ(r.record.mask, kConfigAllParameters);

  // The same in the 625-line standard: the 625-line variants (3 P pictures, value 2).
  q.standard = 2;
  ASSERT_EQ(RecommendConfig(q, kSse2Multi, 2400, &r), RecommendResult::kOk);
  EXPECT_EQ(r.height, 288);
  EXPECT_EQ(r.period, 200000);
  EXPECT_EQ(r.record.pPictures, 3);
  EXPECT_EQ(r.record.storedValue, 2);
  EXPECT_EQ(r.record.inverseTelecine, 0);  // 50 fields/s: no film cadence to undo

  // At 1 GHz the budget is 900 MHz with the second processor: the full-size fields at the
  // highest effort (812 MHz) still fit, which 600 MHz would not.
  q.standard = 0;
  ASSERT_EQ(RecommendConfig(q, kSse2Multi, 1000, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 704);
  EXPECT_DOUBLE_EQ(r.record.quality, 0.8);
  // One processor: 600 MHz at speed factor 0.9. The best score that fits is the 480-column
  // fields with B pictures at effort 1 (456 MHz); at effort 2 they need 858.
  ASSERT_EQ(RecommendConfig(q, kSse2, 1000, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 480);
  EXPECT_EQ(r.period, 166833);
  EXPECT_EQ(r.record.bPictures, 2);
  EXPECT_DOUBLE_EQ(r.record.quality, 0.0);

  // A negative speed steps back to cheaper candidates.
  q.standard = 0;
  q.speed = -1.0;
  ASSERT_EQ(RecommendConfig(q, kSse2Multi, 2400, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 640);
}

TEST(ConfigRecommendation, SlowProcessorTakesWhatFits) {
  // 500 MHz without SSE: budget 300 MHz at speed factor 0.7. The 480x240 frames without
  // B pictures score best within it; their second mode (fields, vertically decimated) fits too.
  ConfigRequest q;
  q.profile = 2;
  Recommendation r;
  ASSERT_EQ(RecommendConfig(q, kMmx, 500, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 480);
  EXPECT_EQ(r.height, 240);
  EXPECT_EQ(r.period, 166833);
  EXPECT_EQ(r.record.decimateVertical, 2);
  EXPECT_EQ(r.record.deinterlace, 0);  // 240 rows: nothing to de-interlace
  EXPECT_EQ(r.record.bPictures, 0);
  EXPECT_EQ(r.record.pPictures, 0);
  EXPECT_DOUBLE_EQ(r.record.quality, 0.0);

  // Frames only (capture choice 1): the second mode is not tried and fields are skipped.
  q.captureChoice = 1;
  ASSERT_EQ(RecommendConfig(q, kMmx, 500, &r), RecommendResult::kOk);
  EXPECT_EQ(r.period, 333667);

  // Nothing fits 30 MHz: the cheapest trial.
  q.captureChoice = 0;
  ASSERT_EQ(RecommendConfig(q, kMmx, 50, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.period, 333667);
  EXPECT_EQ(r.record.bPictures, 0);
}

TEST(ConfigRecommendation, VideoCdProfile) {
  ConfigRequest q;
  q.profile = 4;
  q.standard = 2;
  Recommendation r;
  ASSERT_EQ(RecommendConfig(q, kSse, 1000, &r), RecommendResult::kOk);
  EXPECT_EQ(r.width, 352);
  EXPECT_EQ(r.height, 288);
  EXPECT_EQ(r.period, 400000);
  EXPECT_EQ(r.record.kind, 4);
  EXPECT_EQ(r.record.bitRate, 1134000);
  EXPECT_EQ(r.record.rateMode, 0);
  EXPECT_DOUBLE_EQ(r.record.quality, 1.0);
  EXPECT_DOUBLE_EQ(r.record.cropVertical, 0.03);
  EXPECT_DOUBLE_EQ(r.record.cropHorizontal, 0.03);
  // Without integer SSE the quality is held at 0.6.
  ASSERT_EQ(RecommendConfig(q, kMmx, 1000, &r), RecommendResult::kOk);
  EXPECT_DOUBLE_EQ(r.record.quality, 0.6);
}

TEST(ConfigRecommendation, InvalidRequests) {
  struct Case {
    int32_t profile, share, target, standard, choice;
  };
  constexpr Case kCases[] = {
      {24, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, 0, 4},
      {5, 0, 0, 0, 1},  {18, 0, 0, 0, 1}, {4, 0, 0, 0, 2}, {13, 0, 0, 0, 2}, {15, 0, 0, 0, 2},
  };
  for (const Case& c : kCases) {
    ConfigRequest q;
    q.profile = c.profile;
    q.share = c.share;
    q.target = c.target;
    q.standard = c.standard;
    q.captureChoice = c.choice;
    Recommendation r;
    r.width = 12345;
    EXPECT_EQ(RecommendConfig(q, kSse2, 1800, &r), RecommendResult::kInvalid) << c.profile << " " << c.choice;
    EXPECT_EQ(r.width, 12345);
  }
  ConfigRequest ok;
  ok.profile = 12;
  ok.captureChoice = 2;
  Recommendation r;
  EXPECT_EQ(RecommendConfig(ok, kSse2, 1800, &r), RecommendResult::kOk);
}

TEST(ConfigRecommendation, CodedSizeIsTheEngineGeometryForEveryCaptureMode) {
  for (TelevisionStandard s : {kStandard525, kStandard625}) {
    for (int32_t i = 0; i < kCaptureFormatCount; ++i) {
      for (const CaptureMode* m : {&CaptureFormat(s, i).first, &CaptureFormat(s, i).second}) {
        EncoderConfigRecord r;
        r.decimateHorizontal = m->decimateHorizontal;
        r.decimateVertical = m->decimateVertical;
        CodedPlacement p;
        ASSERT_EQ(ComputeConfigCodedSize(r, m->width, m->height, m->period, &p), CodedSizeResult::kOk);
        GeometryRequest g;
        g.width = m->width;
        g.height = m->height;
        g.fieldsInterleaved = m->fields != 0;
        g.decimateH = m->decimateHorizontal;
        g.decimateV = m->decimateVertical;
        int32_t w = 0, h = 0, ox = 0, oy = 0, ex = 0, ey = 0;
        ComputeGeometry(g, true, &w, &h, &ox, &oy, &ex, &ey, nullptr, nullptr, nullptr);
        SCOPED_TRACE(testing::Message() << "standard " << s << " record " << i << " " << m->width << "x" << m->height);
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(p.offsetX, ox);
        EXPECT_EQ(p.offsetY, oy);
        EXPECT_EQ(p.endX, ex);
        EXPECT_EQ(p.endY, ey);
        // Fields are coded as frames of twice the rows.
        if (m->fields && m->decimateVertical == 0) {
          EXPECT_EQ(h, 2 * m->height);
        }
      }
    }
  }
}

TEST(ConfigRecommendation, CodedSizeRefusesAPeriodWithoutRate) {
  EncoderConfigRecord r;
  CodedPlacement p;
  EXPECT_EQ(ComputeConfigCodedSize(r, 720, 288, 0, &p), CodedSizeResult::kInvalidPeriod);
  EXPECT_EQ(ComputeConfigCodedSize(r, 720, 288, -400000, &p), CodedSizeResult::kInvalidPeriod);
  // Sub-mode and crop reach the geometry: a VideoCD kind at 720x576 codes 352x288.
  r.kind = 4;
  ASSERT_EQ(ComputeConfigCodedSize(r, 352, 288, 400000, &p), CodedSizeResult::kOk);
  EXPECT_EQ(p.width, 352);
  EXPECT_EQ(p.height, 288);
}

TEST(ConfigRecommendation, AudioForEachProfileKind) {
  struct Case {
    int32_t profile, target;
    ProfileAdviceResult result;
    AudioConfigRecord out;
  };
  const Case kCases[] = {
      {0, 0, ProfileAdviceResult::kOk, {16, 1, 44100, 224000}},
      {4, 0, ProfileAdviceResult::kOk, {16, 4, 44100, 224000}},
      {6, 0, ProfileAdviceResult::kOk, {16, 6, 48000, 224000}},
      {15, 0, ProfileAdviceResult::kOk, {16, 5, 44100, 224000}},
      {16, 0, ProfileAdviceResult::kOk, {16, 8, 32000, 96000}},
      {17, 0, ProfileAdviceResult::kOk, {16, 8, 44100, 128000}},
      {19, 0, ProfileAdviceResult::kOk, {16, 10, 22050, 96000}},
      {22, 0, ProfileAdviceResult::kOk, {16, 10, 44100, 128000}},
      {23, 0, ProfileAdviceResult::kOk, {16, 11, 24000, 64000}},
      {1, 1, ProfileAdviceResult::kOk, {16, 3, 44100, 224000}},
      {24, 2, ProfileAdviceResult::kOk, {16, 3, 44100, 224000}},
      {24, 0, ProfileAdviceResult::kNoProfile, {16, 0, 44100, 224000}},
  };
  for (const Case& c : kCases) {
    ConfigRequest q;
    q.profile = c.profile;
    q.target = c.target;
    AudioConfigRecord out;
    out.size = 20;
    ASSERT_EQ(RecommendAudio(q, &out), c.result) << c.profile;
    EXPECT_EQ(out.size, c.out.size);
    EXPECT_EQ(out.codec, c.out.codec) << c.profile;
    EXPECT_EQ(out.sampleRate, c.out.sampleRate) << c.profile;
    EXPECT_EQ(out.bitRate, c.out.bitRate) << c.profile;
  }
  ConfigRequest q;
  AudioConfigRecord small;
  small.size = 12;
  EXPECT_EQ(RecommendAudio(q, &small), ProfileAdviceResult::kInvalid);
  EXPECT_EQ(small.codec, 0);
}

TEST(ConfigRecommendation, MuxForVideoCdTargets) {
  ConfigRequest q;
  q.profile = 4;
  q.target = 3;
  MuxConfigRecord out;
  ASSERT_EQ(RecommendMux(q, &out), ProfileAdviceResult::kOk);
  EXPECT_EQ(out.words[0], 4);
  EXPECT_EQ(out.words[1], 3);
  EXPECT_EQ(out.words[2], 1);
  q.target = 0;
  ASSERT_EQ(RecommendMux(q, &out), ProfileAdviceResult::kOk);
  EXPECT_EQ(out.words[0], 0);
  q.profile = 1;
  q.target = 4;
  ASSERT_EQ(RecommendMux(q, &out), ProfileAdviceResult::kOk);
  EXPECT_EQ(out.words[0], 0);
  q.profile = 24;
  out.words[1] = 9;
  EXPECT_EQ(RecommendMux(q, &out), ProfileAdviceResult::kNoProfile);
  EXPECT_EQ(out.words[1], 0);
}

}  // namespace
