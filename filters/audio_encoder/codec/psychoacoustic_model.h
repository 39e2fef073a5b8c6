// Psychoacoustic model 1 of ISO/IEC 11172-3 (Annex D, layer II; ISO/IEC 13818-3 tables for the
// low sampling frequencies): one signal-to-mask ratio per channel and subband for every frame.
#pragma once
#include <cstdint>
#include <memory>

#include "filters/audio_encoder/codec/psy_model_tables.h"
#include "module/portable/kernel_level.h"

struct PsyStreamInfo {
  int id;             // 1 MPEG-1, 0 MPEG-2 low sampling frequencies
  int samplingIndex;
  int sampleRate;
  int channels;
  int subbands;       // Layer II sblimit
  int bandwidthHz;
  int bitrateKbps;    // the whole stream
  int psyMode;        // 0 fixed table, 1 full model, 3 fixed table blended with the scalefactors
};

// The fixed SMR table (dB) of psychoacoustic modes 0 and 3.
extern const float kFixedSmrDb[32];

// The butterfly stages of the model's 512-point complex transform (decimation in frequency,
// in place, output in bit-reversed order). The twiddles of the stage with span h are
// cos and -sin of 2 pi j / (2h), j = 0..h-1, stored from index h - 1.
using PsyFftStages = void (*)(float* re, float* im, const float* twCos, const float* twSin);
namespace psy_model_plain {
void FftStages(float* re, float* im, const float* twCos, const float* twSin);
// The stages from span firstSpan down to 1.
void StagesFrom(float* re, float* im, const float* twCos, const float* twSin, int firstSpan);
}
namespace psy_model_sse {
void FftStages(float* re, float* im, const float* twCos, const float* twSin);
}

class PsychoacousticModel {
 public:
  static constexpr int kRingSize = 1408;
  static constexpr int kFftSize = 1024;
  static constexpr int kLines = 512;

  // The model for a level: the SSE level's spectrum stages are packed code, the others plain.
  static std::unique_ptr<PsychoacousticModel> Create(KernelLevel level);

  void Reset(const PsyStreamInfo& info);
  // planes: the frame's 1152 samples per channel; scalefactors [channel][subband][part].
  void ComputeSmr(const int16_t (*planes)[1152], const uint8_t (*scalefactors)[32][3], float (*smr)[32]);

  int SubbandLimit() const { return subbandLimit_; }
  KernelLevel Level() const { return level_; }
  // Power spectrum of the last analysed frame (channel ch), for tests.
  const float* Spectrum() const { return power_; }

 private:
  PsychoacousticModel(KernelLevel level, PsyFftStages fftStages) : level_(level), fftStages_(fftStages) {}
  void AnalyseChannel(int ch, const int16_t* plane, const float* scfLevel, float* smr);
  void PowerSpectrum(int ch);
  void FindTonalComponents();
  void FindNonTonalComponents();
  void DecimateMaskers();
  void SmrFromThresholds(const float* subbandLevelDb, float* smr);

  KernelLevel level_;
  PsyFftStages fftStages_;
  PsyStreamInfo info_{};
  PsyRateTables tables_{};
  int subbandLimit_ = 32;
  int ringPosition_ = 256;
  int32_t ring_[2][kRingSize] = {};
  float window_[kFftSize];
  float re_[kFftSize / 2];
  float im_[kFftSize / 2];
  float cosTable_[kFftSize / 2], sinTable_[kFftSize / 2];  // cos and -sin of 2 pi k / 1024
  float twCos_[kFftSize / 2];
  float twSin_[kFftSize / 2];
  int16_t bitReverse_[kFftSize / 2];  // of the 512-point transform
  float power_[kLines];
  int16_t lineEntry_[kLines];       // threshold-table entry of each line
  float thresholdPower_[140];       // absolute threshold per entry, power
  // Entries grouped by subband, each group in rising absolute threshold: the entry most
  // likely to hold the subband's minimum comes first, so the others stop adding maskers
  // sooner. entryOrder_[subbandStart_[sb] .. subbandStart_[sb + 1]) are subband sb's.
  int16_t entryOrder_[140];
  int16_t subbandStart_[33];
  uint8_t kind_[kLines];            // 0 none, 1 tonal, 2 non-tonal
  float maskerPower_[kLines];       // masker level, power, then dB after decimation
};
