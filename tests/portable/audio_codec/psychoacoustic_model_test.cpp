// The psychoacoustic model's modes, limits and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "filters/audio_encoder/codec/psychoacoustic_model.h"

namespace {

PsyStreamInfo Info(int psyMode, int rate = 48000, int kbps = 224, int channels = 2, int bandwidth = 24000) {
  PsyStreamInfo i{};
  // The id and index follow the order of the MPEG header tables: 44100 or 22050 Hz is index 0,
  // 48000 or 24000 is 1, 32000 or 16000 is 2.
  i.id = rate >= 32000 ? 1 : 0;
  i.samplingIndex = (rate == 48000 || rate == 24000) ? 1 : (rate == 32000 || rate == 16000) ? 2 : 0;
  i.sampleRate = rate;
  i.channels = channels;
  i.subbands = 27;
  i.bandwidthHz = bandwidth;
  i.bitrateKbps = kbps;
  i.psyMode = psyMode;
  return i;
}

// Input and output of one ComputeSmr call: one plane per channel, three scalefactor indices per
// subband, and the ratios written back. It starts zeroed, so a test that sets no samples feeds
// silence.
struct Frame {
  int16_t planes[2][1152] = {};
  uint8_t scf[2][32][3] = {};
  float smr[2][32] = {};
};

// Both channels get the same sine. frameIndex shifts the phase by 1152 samples per frame, so
// consecutive indices join without a jump at the frame boundary.
void Tone(Frame& f, double hz, double amplitude, int rate, int frameIndex) {
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 1152; ++i)
      f.planes[ch][i] = static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979 * hz * (frameIndex * 1152 + i) / rate));
}

TEST(PsychoacousticModel, FixedTableWhateverTheSignal) {
  auto model = PsychoacousticModel::Create(KernelLevel::Plain);
  model->Reset(Info(0));
  Frame f;
  Tone(f, 1000, 20000, 48000, 0);
  for (auto& ch : f.scf)
    for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 10;
  // Neither the loud tone nor the scalefactors may show in the result: mode 0 has to return the
  // table exactly, hence EXPECT_EQ on floats.
  model->ComputeSmr(f.planes, f.scf, f.smr);
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 27; ++sb) EXPECT_EQ(f.smr[ch][sb], kFixedSmrDb[sb]);
}

TEST(PsychoacousticModel, BlendKeepsTheTableForEqualScalefactors) {
  auto model = PsychoacousticModel::Create(KernelLevel::Plain);
  model->Reset(Info(3, 48000, 224, 2, 15000));
  EXPECT_EQ(model->SubbandLimit(), 21);  // 15000 x 32 / 24000 + 1
  Frame f;
  for (auto& ch : f.scf)
    for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 20;
  model->ComputeSmr(f.planes, f.scf, f.smr);
  for (int sb = 0; sb < 21; ++sb) EXPECT_EQ(f.smr[0][sb], kFixedSmrDb[sb]);
  for (int sb = 21; sb < 27; ++sb) EXPECT_EQ(f.smr[0][sb], -95.0f);
  // Unequal scalefactors pull the louder subbands up, onto -95..+30 dB weighted 1 to 4.
  for (int sb = 0; sb < 32; ++sb) f.scf[0][sb][0] = f.scf[0][sb][1] = f.scf[0][sb][2] = static_cast<uint8_t>(sb == 3 ? 2 : 40);
  model->ComputeSmr(f.planes, f.scf, f.smr);
  // A smaller index means a larger scalefactor, so subband 3 with index 2 takes the +30 end and
  // the others with 40 the -95 end. At a weight of one fifth that adds 6 dB to subband 3 and takes
  // 19 dB from subband 4.
  EXPECT_NEAR(f.smr[0][3], 0.8f * kFixedSmrDb[3] + 0.2f * 30.0f, 1e-4);
  EXPECT_NEAR(f.smr[0][4], 0.8f * kFixedSmrDb[4] + 0.2f * -95.0f, 1e-4);
}

TEST(PsychoacousticModel, ToneIsMaskedAwayFromItsSubband) {
  auto model = PsychoacousticModel::Create(KernelLevel::Plain);
  model->Reset(Info(1));
  Frame f;
  for (int frame = 0; frame < 3; ++frame) {
    Tone(f, 3375, 16000, 48000, frame);  // the middle of subband 4 (750 Hz wide)
    // Index 62 is the smallest scalefactor above the silence entry, so the tone's level has to
    // come from the samples.
    for (auto& ch : f.scf)
      for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 62;
    model->ComputeSmr(f.planes, f.scf, f.smr);
  }
  for (int sb = 0; sb < 27; ++sb) {
    // The direct neighbours 3 and 5 are left out of the 20 dB margin, since a tone's spectrum and
    // masking spread past its own subband.
    if (sb < 3 || sb > 5) {
      EXPECT_LT(f.smr[0][sb], f.smr[0][4] - 20.0f) << sb;
    }
  }
  EXPECT_GT(f.smr[0][4], 20.0f);
}

TEST(PsychoacousticModel, SilenceStaysBelowTheThreshold) {
  for (KernelLevel level : {KernelLevel::Plain, KernelLevel::Sse}) {
    auto model = PsychoacousticModel::Create(level);
    model->Reset(Info(1));
    Frame f;
    for (auto& ch : f.scf)
      for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 63;
    model->ComputeSmr(f.planes, f.scf, f.smr);
    for (int sb = 0; sb < 27; ++sb) EXPECT_LT(f.smr[0][sb], 0.0f) << sb;
  }
}

// From 96 kbit/s per channel the absolute threshold drops by 12 dB, which raises the SMR of a
// quiet, threshold-limited subband by up to as much.
TEST(PsychoacousticModel, HighBitRatesLowerTheAbsoluteThreshold) {
  // The two rates are for two channels, so they mean 64 and 96 kbit/s each, one on either side of
  // the limit. smr[0] holds the lower rate, smr[1] the higher.
  float smr[2] = {};
  int k = 0;
  for (int kbps : {128, 192}) {
    auto model = PsychoacousticModel::Create(KernelLevel::Plain);
    model->Reset(Info(1, 48000, kbps));
    Frame f;
    Tone(f, 15000, 30, 48000, 0);  // a faint tone high up, near the threshold in quiet
    for (auto& ch : f.scf)
      for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 62;
    model->ComputeSmr(f.planes, f.scf, f.smr);
    // Subbands are 750 Hz wide at 48000 Hz, so 15000 Hz falls on the lower edge of subband 20.
    smr[k++] = f.smr[0][20];
  }
  EXPECT_GT(smr[1], smr[0] + 6.0f);
  EXPECT_LE(smr[1], smr[0] + 12.5f);
}

TEST(PsychoacousticModel, LevelsAgreeUpToRounding) {
  auto plain = PsychoacousticModel::Create(KernelLevel::Plain);
  auto sse = PsychoacousticModel::Create(KernelLevel::Sse);
  EXPECT_EQ(sse->Level(), KernelLevel::Sse);
  // Asking for the 3DNow level yields a model that reports Plain, so callers must read Level() to
  // learn what they got.
  EXPECT_EQ(PsychoacousticModel::Create(KernelLevel::ThreeDNow)->Level(), KernelLevel::Plain);
  plain->Reset(Info(1, 44100, 192));
  sse->Reset(Info(1, 44100, 192));
  // The fixed seed repeats the same noise on each run. With a tone of 9000 and a deviation of
  // 2000, the int16_t limit is more than 11 deviations away, so the cast below has ample room.
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 2000);
  for (int frame = 0; frame < 5; ++frame) {
    Frame a, b;
    Tone(a, 440 * (frame + 1), 9000, 44100, frame);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 1152; ++i) a.planes[ch][i] = static_cast<int16_t>(a.planes[ch][i] + noise(rng));
    for (auto& ch : a.scf)
      for (auto& sb : ch) sb[0] = sb[1] = sb[2] = 20;
    // The copy comes after the noise and scalefactors are in place, so both models see identical
    // input. Each is fed the same sequence of frames, which keeps state carried between calls from
    // causing a difference.
    b = a;
    plain->ComputeSmr(a.planes, a.scf, a.smr);
    sse->ComputeSmr(b.planes, b.scf, b.smr);
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 27; ++sb) EXPECT_NEAR(a.smr[ch][sb], b.smr[ch][sb], 0.05f) << frame << " " << sb;
  }
}

}  // namespace
