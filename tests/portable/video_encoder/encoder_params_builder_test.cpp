/*
 * Checks how user settings, picture geometry, frame rate and CPU features become the parameter
 * block for the encoding engine. The BuildEncoderParams tests take PalFrames or NtscFields as a
 * base, change a few inputs and pass them through Build, which returns the block together with the
 * outcome: whether inverse telecine is on and how many input frames go into one coded frame.
 * Inputs are plain values, so a test may alter and rebuild them repeatedly, but changes persist
 * until overwritten. The last test fills a block by hand to check the hint sent upstream.
 */
#include "filters/video_encoder/portable/encoder_params_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "filters/video_encoder/portable/format_defaults.h"
#include "module/portable/cpu_features.h"

namespace {

// The sets are cumulative. kPlain lacks integer SSE, which switches off blending and limits some
// formats to their cheapest tools; kSse2 is the base for the other cases.
constexpr uint32_t kPlain = kCpuMmx;
constexpr uint32_t kIsse = kCpuMmx | kCpuIntegerSse | kCpuSse;
constexpr uint32_t kSse2 = kIsse | kCpuSse2 | kCpuSse2Copy;

// Frame input as a capture card delivers it: 720 x 576 interlaced frames at 25 per second.
EncoderParamsInputs PalFrames(int32_t code) {
  // Fields not named here keep their initial values, so the settings other than the format code
  // are those of DefaultVideoEncoderSettings.
  EncoderParamsInputs in;
  in.settings = DefaultVideoEncoderSettings();
  in.settings.formatCode = code;
  in.cpuFeatures = kSse2;
  in.pictureWidth = 720;
  in.pictureHeight = 576;
  in.bufferHeight = 576;
  // Index 6 stands for a period of 400000 units of 100 ns, or 25 frames per second.
  in.frameRateIndex = 6;
  return in;
}

// Field input: 720 x 240 fields at 59.94 per second with known identities.
EncoderParamsInputs NtscFields(int32_t code) {
  // CPU features, width and settings carry over from the frame case; only what makes the input a
  // field stream is replaced. Index 10 is the 59.94 rate.
  EncoderParamsInputs in = PalFrames(code);
  in.pictureHeight = in.bufferHeight = 240;
  in.frameRateIndex = 10;
  in.fieldInput = true;
  in.fieldIdentitiesValid = true;
  return in;
}

struct Built {
  EncoderParams p;
  EncoderParamsOutcome outcome;
};

// Both results come back by value, so single members can be checked straight from the call and no
// result of an earlier build can leak into the next.
Built Build(const EncoderParamsInputs& in) {
  Built b;
  BuildEncoderParams(in, &b.p, &b.outcome);
  return b;
}

// Only the address of this sink is checked, so the methods do nothing. DeleteThis must not free
// anything, because the test keeps the object on its stack.
class FakeSink final : public EncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return nullptr; }
  void SetSampleTime(int64_t, int64_t, int32_t, int32_t) override {}
  void Deliver(uint8_t*, int32_t) override {}
  void PictureDone() override {}
  void DeleteThis() override {}
};

}  // namespace

TEST(BuildEncoderParams, FixedWordsRatesAndIdentity) {
  FakeSink sink;
  EncoderParamsInputs in = PalFrames(kCodeMpeg2);
  in.sink = &sink;
  // Average and peak differ on purpose, so bitRate reveals which of them was chosen: 9000000 with
  // variable rate, 5000000 with constant rate. The first build relies on the default settings
  // being variable.
  in.settings.averageBitRate = 5000000;
  in.settings.peakBitRate = 9000000;
  in.settings.options = kOptionClosedGop;
  Built b = Build(in);
  EXPECT_EQ(b.p.sink, &sink);
  EXPECT_EQ(b.p.quiet, 1);  // not verbose
  EXPECT_EQ(b.p.statisticsCallback, nullptr);
  EXPECT_EQ(b.p.format, kFormatMpeg2);
  EXPECT_EQ(b.p.subMode, 0);
  EXPECT_EQ(b.p.anchorDistance, 3);
  EXPECT_EQ(b.p.timeCodeOffset, 0);
  EXPECT_EQ(b.p.rowInterleaved, 1);
  EXPECT_EQ(b.p.initialVbvFill, 0.0f);
  EXPECT_EQ(b.p.rateWeight1, 1.0f);
  EXPECT_EQ(b.p.rateWeight2, 1.0f);
  EXPECT_EQ(b.p.rateFactor, 1.0f);
  EXPECT_EQ(b.p.vbvBufferSize, 0);
  EXPECT_EQ(b.p.loadIntraMatrix, 0);
  EXPECT_EQ(b.p.chromaFormat, 1);
  EXPECT_EQ(b.p.rateMode, 1);
  EXPECT_EQ(b.p.averageBitRate, 5000000);
  EXPECT_EQ(b.p.bitRate, 9000000);  // the peak with VBR
  EXPECT_EQ(b.p.closedGop, 1);
  EXPECT_EQ(b.p.width, 720);
  EXPECT_EQ(b.p.height, 576);
  EXPECT_EQ(b.p.frameRateIndex, 6);
  EXPECT_EQ(b.p.videoFormat, 1);
  EXPECT_EQ(b.p.colourPrimaries, 5);
  EXPECT_EQ(b.p.matrixCoefficients, 5);
  EXPECT_EQ(b.p.derived.codedWidth, 0);  // the engine's words stay untouched

  in.verbose = true;
  in.settings.variableBitRate = 0;
  in.settings.formatCode = kCodeMpeg4DivX;
  // Moving from 25 to 29.97 frames per second also changes the colour description: videoFormat
  // goes from 1 to 2.
  in.frameRateIndex = 7;
  b = Build(in);
  EXPECT_EQ(b.p.quiet, 0);
  EXPECT_EQ(b.p.rateMode, 0);
  EXPECT_EQ(b.p.bitRate, 5000000);  // the average with CBR
  EXPECT_EQ(b.p.anchorDistance, 1);  // DivX: no B pictures
  EXPECT_EQ(b.p.videoFormat, 2);
  EXPECT_EQ(b.p.transferCharacteristics, 6);
}

TEST(BuildEncoderParams, InterlacedDvdKeepsFieldsSmallPictureIsDeinterlaced) {
  // The same settings are used for both pictures; only the size differs. 576 rows stay interlaced,
  // while 288 rows are deinterlaced and coded progressive.
  Built b = Build(PalFrames(kCodeMpeg2Dvd));
  EXPECT_EQ(b.p.progressiveSequence, 0);
  EXPECT_EQ(b.p.fieldMode, 0);
  EXPECT_EQ(b.p.subMode, kSubModeDvd);

  EncoderParamsInputs small = PalFrames(kCodeMpeg2Dvd);
  small.pictureWidth = 352;
  small.pictureHeight = small.bufferHeight = 288;
  b = Build(small);
  EXPECT_EQ(b.p.progressiveSequence, 1);
  EXPECT_EQ(b.p.fieldMode, 1);
  EXPECT_EQ(b.p.width, 352);
  EXPECT_EQ(b.p.height, 288);
}

TEST(BuildEncoderParams, DeinterlaceChoices) {
  struct Row {
    int32_t code, mode;
    int32_t height;
    int32_t fieldMode, progressive;
  };
  // The height matters only for Auto, which keeps 576 rows interlaced but deinterlaces 358. An
  // explicit choice holds at 288 rows too. MPEG-1 can code only progressive frames, so the wish to
  // keep interlacing falls back to field mode 1. Weave uses field mode 0, like kept interlacing,
  // yet marks the sequence progressive.
  const Row rows[] = {
      {kCodeMpeg2, kDeinterlaceKeepInterlaced, 576, 0, 0}, {kCodeMpeg1, kDeinterlaceKeepInterlaced, 576, 1, 1},
      {kCodeMpeg2, kDeinterlaceAdaptive, 576, 1, 1},       {kCodeMpeg2, kDeinterlaceBlend, 576, 2, 1},
      {kCodeMpeg2, kDeinterlaceWeave, 576, 0, 1},          {kCodeMpeg2, kDeinterlaceAuto, 576, 0, 0},
      {kCodeMpeg2, kDeinterlaceAuto, 358, 1, 1},           {kCodeH264Generic, kDeinterlaceKeepInterlaced, 576, 0, 0},
      {kCodeMpeg2, kDeinterlaceWeave, 288, 0, 1},          {kCodeMpeg2, kDeinterlaceKeepInterlaced, 288, 0, 0},
      {kCodeH264Generic, kDeinterlaceAdaptive, 576, 1, 1}, {kCodeMpeg2, kDeinterlaceAdaptive, 288, 1, 1},
  };
  for (const Row& r : rows) {
    EncoderParamsInputs in = PalFrames(r.code);
    in.settings.deinterlace = r.mode;
    in.pictureHeight = in.bufferHeight = r.height;
    const Built b = Build(in);
    EXPECT_EQ(b.p.fieldMode, r.fieldMode) << r.code << " mode " << r.mode << " rows " << r.height;
    EXPECT_EQ(b.p.progressiveSequence, r.progressive) << r.code << " mode " << r.mode << " rows " << r.height;
  }
  // Blend needs integer SSE.
  EncoderParamsInputs in = PalFrames(kCodeMpeg2);
  in.settings.deinterlace = kDeinterlaceBlend;
  // The fallback is field mode 1, the value of the adaptive method, rather than no deinterlacing.
  in.cpuFeatures = kPlain;
  EXPECT_EQ(Build(in).p.fieldMode, 1);
}

TEST(BuildEncoderParams, InverseTelecineNeedsMpeg2Fields60HzAndIdentities) {
  // This base meets every condition for inverse telecine. The cases further down each break one,
  // so the flag going off can be traced to a single cause.
  EncoderParamsInputs in = NtscFields(kCodeMpeg2);
  in.settings.options = kOptionInverseTelecine;
  in.settings.deinterlace = kDeinterlaceKeepInterlaced;
  Built b = Build(in);
  EXPECT_TRUE(b.outcome.inverseTelecine);
  EXPECT_EQ(b.p.progressiveSequence, 0);
  EXPECT_EQ(b.p.fieldMode, 0);
  EXPECT_EQ(b.p.width, 720);
  EXPECT_EQ(b.p.height, 480);           // two fields make a frame
  EXPECT_EQ(b.p.frameRateIndex, 7);     // 59.94 fields: 29.97 frames
  // Pairing fields into frames halves the rate from 59.94 to 29.97 but does not count as
  // decimation, so the factor stays 1.
  EXPECT_EQ(b.outcome.decimationFactor, 1);
  EXPECT_EQ(b.p.videoFormat, 2);

  // Each case that switches it off, with the coding that follows.
  struct Case {
    const char* what;
    void (*change)(EncoderParamsInputs*);
    int32_t progressive;
  };
  // The last column shows that losing inverse telecine does not decide the coding. Interlacing is
  // kept where the format and options allow it, while MPEG-1, vertical decimation, Auto on short
  // fields and the handheld rate force progressive. For Auto the 240 rows of the field count,
  // although the coded frame has 480.
  const Case off[] = {
      {"MPEG-1", [](EncoderParamsInputs* i) { i->settings.formatCode = kCodeMpeg1; }, 1},
      {"H.264", [](EncoderParamsInputs* i) { i->settings.formatCode = kCodeH264Generic; }, 0},
      {"50 fields", [](EncoderParamsInputs* i) { i->frameRateIndex = 9; }, 0},
      {"no identities", [](EncoderParamsInputs* i) { i->fieldIdentitiesValid = false; }, 0},
      {"frames",
       [](EncoderParamsInputs* i) {
         // Identities belong to fields, so both flags are cleared together, and the rate is set to
         // that of whole frames.
         i->fieldInput = i->fieldIdentitiesValid = false;
         i->frameRateIndex = 7;
       },
       0},
      {"vertical decimation", [](EncoderParamsInputs* i) { i->settings.options |= kOptionDecimateVertical; }, 1},
      {"Auto on 240-line fields", [](EncoderParamsInputs* i) { i->settings.deinterlace = kDeinterlaceAuto; }, 1},
      {"handheld rate", [](EncoderParamsInputs* i) { i->settings.options |= kOptionHandheldRate; }, 1},
  };
  for (const Case& c : off) {
    // Works on a copy so that one case's change cannot reach the next. Changes written with |=
    // keep the inverse telecine option set, so the added option is what turns it off.
    EncoderParamsInputs changed = in;
    c.change(&changed);
    b = Build(changed);
    EXPECT_FALSE(b.outcome.inverseTelecine) << c.what;
    EXPECT_EQ(b.p.progressiveSequence, c.progressive) << c.what;
  }
  // MPEG-2 without inverse telecine on the same fields: coded interlaced.
  in.settings.options = 0;
  b = Build(in);
  EXPECT_FALSE(b.outcome.inverseTelecine);
  EXPECT_EQ(b.p.progressiveSequence, 0);
  EXPECT_EQ(b.p.fieldMode, 0);
}

TEST(BuildEncoderParams, HandheldRatesDecimateFrames) {
  struct Row {
    int32_t code, index;
    bool handheld;
    int32_t codedIndex, factor;
  };
  // The factor is input rate over coded rate. With the handheld bit, 29.97 is halved to 14.985
  // (index 2) and 59.94 is quartered to the same rate, while 23.976 already passes unchanged.
  // Without the bit, only rates above 30 are halved. MPEG-1 stops at 29.97 even with the bit.
  const Row rows[] = {
      {kCodeH264Psp, 7, true, 2, 2},   {kCodeH264Psp, 10, true, 2, 4},  {kCodeH264Psp, 6, true, 1, 2},
      {kCodeMpeg4Psp, 4, true, 4, 1},  {kCodeMpeg2, 9, false, 6, 2},    {kCodeMpeg2, 11, false, 8, 2},
      {kCodeMpeg2, 7, false, 7, 1},    {kCodeMpeg1, 10, true, 7, 2},
  };
  for (const Row& r : rows) {
    EncoderParamsInputs in = PalFrames(r.code);
    in.pictureWidth = 320;
    in.pictureHeight = in.bufferHeight = 240;
    in.frameRateIndex = r.index;
    if (r.handheld) in.settings.options |= kOptionHandheldRate;
    const Built b = Build(in);
    EXPECT_EQ(b.p.frameRateIndex, r.codedIndex) << r.code << " index " << r.index;
    EXPECT_EQ(b.outcome.decimationFactor, r.factor) << r.code << " index " << r.index;
    if (r.handheld) {
      EXPECT_EQ(b.p.progressiveSequence, 1);
    }
  }
  // The PSP preset's defaults carry the handheld bit.
  EncoderParamsInputs in = PalFrames(kCodeH264Psp);
  PresetPictureSize size;
  // Replaces the whole settings record, so the handheld option checked next comes from the preset
  // and not from this test. A failed call must end the test, since the settings would not describe
  // the preset.
  ASSERT_TRUE(GetFormatDefaults(kCodeH264Psp, 50, 0, kSse2, &in.settings, &size));
  in.frameRateIndex = 7;
  EXPECT_EQ(Build(in).p.frameRateIndex, 2);
}

TEST(BuildEncoderParams, AutomaticGopLength) {
  struct Row {
    int32_t code, index, gop;
  };
  // MPEG-2 and MPEG-1 get 12 or 15, multiples of their anchor distance of 3, and do not drop below
  // 12 even at 15 frames per second. The H.264 and MPEG-4 rows span two seconds: 25 frames per
  // second gives 50 and 12.5 gives 25.
  const Row rows[] = {{kCodeMpeg2, 6, 12},       {kCodeMpeg2, 7, 15},       {kCodeMpeg2, 4, 12},
                      {kCodeMpeg1, 3, 12},       {kCodeH264Generic, 6, 50}, {kCodeH264Generic, 7, 60},
                      {kCodeMpeg4Generic, 3, 30}, {kCodeMpeg4Generic, 1, 25}};
  for (const Row& r : rows) {
    EncoderParamsInputs in = PalFrames(r.code);
    in.pictureHeight = in.bufferHeight = 288;
    in.frameRateIndex = r.index;
    const Built b = Build(in);
    EXPECT_EQ(b.p.gopLength, r.gop) << r.code << " index " << r.index;
    // Half the length, rounded down and capped at 8: 15 gives 7, while 50 would give 25 and is cut
    // to 8.
    EXPECT_EQ(b.p.adaptiveGop, std::min(r.gop >> 1, 8));
  }
  EncoderParamsInputs in = PalFrames(kCodeMpeg2);
  // A length given in the settings is used as it stands, and half of 9 rounds down to 4.
  in.settings.gopLength = 9;
  EXPECT_EQ(Build(in).p.gopLength, 9);
  EXPECT_EQ(Build(in).p.adaptiveGop, 4);
}

TEST(BuildEncoderParams, AspectRatio) {
  struct Row {
    uint32_t aspect;
    int32_t x, y;
  };
  // A value with a zero half is no usable ratio: 0x10000 has nothing in its low half and 0x3
  // nothing in its high half, so both take the input's ratio. Square is a real choice and gives
  // 0:0.
  const Row rows[] = {{kAspect16x9, 16, 9}, {kAspect4x3, 4, 3}, {kAspectSquare, 0, 0},
                      {0, 5, 4},            {0x10000u, 5, 4},   {0x3u, 5, 4}};
  for (const Row& r : rows) {
    EncoderParamsInputs in = PalFrames(kCodeMpeg2);
    in.settings.aspect = r.aspect;
    // 5:4 matches none of the fixed ratios, so it can only come from the input.
    in.inputAspectX = 5;
    in.inputAspectY = 4;
    const Built b = Build(in);
    EXPECT_EQ(b.p.aspectX, r.x) << std::hex << r.aspect;
    EXPECT_EQ(b.p.aspectY, r.y) << std::hex << r.aspect;
  }
}

TEST(BuildEncoderParams, EffortSetsMotionAnalysisAndPrefilter) {
  EncoderParamsInputs in = PalFrames(kCodeMpeg2);
  // Bit 9 of the effort raises the filter strength to 2; bit 8 alone gives 1 and neither gives 0.
  in.settings.quality = 100;  // level 9 with SSE2: bits 1-6, 8, 9
  Built b = Build(in);
  const int32_t ip[6] = {20, 12, 0, 1, 5, 1};
  const int32_t bp[6] = {20, 12, 0, 1, 5, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b.p.motionIP[i], ip[i]) << "word " << 35 + i;
    EXPECT_EQ(b.p.motionB[i], bp[i]) << "word " << 41 + i;
  }
  EXPECT_EQ(b.p.filterStrength, 2);
  EXPECT_EQ(b.p.filterThreshold, 10);
  EXPECT_EQ(b.p.searchWidthH, 127);
  EXPECT_EQ(b.p.searchWidthV, 63);

  in.settings.formatCode = kCodeH264Generic;
  EXPECT_EQ(Build(in).p.filterThreshold, 50);
  // Switching pre-processing off overrides the effort level, which would otherwise still ask for
  // strength 2.
  in.settings.options = kOptionNoPreprocessing;
  EXPECT_EQ(Build(in).p.filterStrength, 0);

  // Level 8 (E = 382, bit 8) without bit 9: strength 1. Level 0 (E = 1) with M = 1.
  in = PalFrames(kCodeMpeg2);
  // 85 x 10 levels / 100 is 8.5, cut to level 8.
  in.settings.quality = 85;
  EXPECT_EQ(Build(in).p.filterStrength, 1);
  // Quality, format and picture size change together here, so the smaller search range of 63 by 31
  // cannot be credited to one of them alone.
  in.settings.quality = 0;
  in.settings.formatCode = kCodeMpeg4DivX;
  in.pictureWidth = 352;
  in.pictureHeight = in.bufferHeight = 288;
  b = Build(in);
  const int32_t ip0[6] = {12, 8, 1, 1, 0, 0};
  const int32_t bp0[6] = {12, 8, 1, 1, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b.p.motionIP[i], ip0[i]) << "word " << 35 + i;
    EXPECT_EQ(b.p.motionB[i], bp0[i]) << "word " << 41 + i;
  }
  EXPECT_EQ(b.p.filterStrength, 0);
  EXPECT_EQ(b.p.searchWidthH, 63);
  EXPECT_EQ(b.p.searchWidthV, 31);
}

TEST(BuildEncoderParams, WithoutIntegerSseTheCheapestTools) {
  EncoderParamsInputs in = PalFrames(kCodeMpeg4Generic);
  in.cpuFeatures = kPlain;
  // 100 x 7 / 100 would be 7, but the levels end at 6. The value 62 is bits 1 to 5.
  in.settings.quality = 100;  // level 6: E = 62
  Built b = Build(in);
  EXPECT_EQ(b.p.anchorDistance, 1);
  // A group of one picture means that no picture refers to another; half of 1 rounds down to the 0
  // of adaptiveGop.
  EXPECT_EQ(b.p.gopLength, 1);
  EXPECT_EQ(b.p.adaptiveGop, 0);
  EXPECT_EQ(b.p.motionIP[2], 1);
  EXPECT_EQ(b.p.motionB[2], 1);
  EXPECT_EQ(b.p.filterStrength, 0);
  in.settings.formatCode = kCodeMpeg2;
  b = Build(in);
  // The restriction belongs to the format, not just the CPU: MPEG-2 keeps its anchor distance of 3
  // and its usual group length on the same processor.
  EXPECT_EQ(b.p.anchorDistance, 3);
  EXPECT_EQ(b.p.gopLength, 12);
}

TEST(BuildEncoderParams, CropAndDecimationGeometry) {
  EncoderParamsInputs in = PalFrames(kCodeMpeg2);
  in.settings.options = kOptionCropOverscan;
  Built b = Build(in);
  EXPECT_EQ(b.p.borderX, 24);
  EXPECT_EQ(b.p.borderY, 16);
  // Assigned, not added, so the crop from the first build no longer applies.
  in.settings.options = kOptionDecimateHorizontal | kOptionDecimateVertical;
  b = Build(in);
  EXPECT_EQ(b.p.decimateH, 1);
  EXPECT_EQ(b.p.decimateV, 2);
  // Half of 720 is 360, which is no multiple of 16; the width drops to 352 = 22 x 16 and the
  // offset becomes 8. Half of 576 is 288 = 18 x 16, so no rows are lost.
  EXPECT_EQ(b.p.width, 352);
  EXPECT_EQ(b.p.height, 288);
  EXPECT_EQ(b.p.offsetX, 8);
  EXPECT_EQ(b.p.progressiveSequence, 1);
}

TEST(BuildEncoderParams, FieldsWithoutIdentitiesUseHalfThePictureHeight) {
  EncoderParamsInputs in = NtscFields(kCodeMpeg2);
  // Here the picture height already covers both fields. It is halved to 240 per field and doubled
  // again for the frame, giving 480 and not 960.
  in.pictureHeight = in.bufferHeight = 480;
  in.fieldIdentitiesValid = false;
  const Built b = Build(in);
  EXPECT_EQ(b.p.height, 480);
  EXPECT_EQ(b.p.frameRateIndex, 7);
}

TEST(UpstreamFrameHint, PeriodAndFlag) {
  EncoderParams p;
  p.frameRateIndex = 3;
  // In units of 100 ns this is 1/16 second, a little below the 666667 of index 3, so frames
  // arriving at the nominal rate still satisfy the minimum.
  EXPECT_EQ(ComputeUpstreamFrameHint(p).minimumPeriod, 625000u);
  EXPECT_EQ(ComputeUpstreamFrameHint(p).flag, 0u);
  p.frameRateIndex = 7;
  p.progressiveSequence = 1;
  // 1/32 second, again shorter than the nominal period, which is 333667 for index 7.
  EXPECT_EQ(ComputeUpstreamFrameHint(p).minimumPeriod, 312500u);
  EXPECT_EQ(ComputeUpstreamFrameHint(p).flag, 1u);
  p.progressiveSequence = 0;
  // The flag stays 1 for blended fields although the sequence is no longer marked progressive, but
  // no minimum period is requested.
  p.fieldMode = 2;
  EXPECT_EQ(ComputeUpstreamFrameHint(p).minimumPeriod, 0u);
  EXPECT_EQ(ComputeUpstreamFrameHint(p).flag, 1u);
  p.progressiveSequence = 1;
  // One block is changed step by step, so field mode 2 is still set at this point. Reordering
  // these steps changes what they check.
  p.subMode = 4;
  EXPECT_EQ(ComputeUpstreamFrameHint(p).minimumPeriod, 0u);
}
