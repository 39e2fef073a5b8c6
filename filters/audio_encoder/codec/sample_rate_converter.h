// Polyphase windowed-sinc sample-rate converter of the Audio Encoder's PCM input: 8 taps, 4096
// phases, stepped by a 16.16 position; 8- or 16-bit, mono or stereo in, 16-bit out with the
// same channel count. Its state carries across calls, so buffer boundaries leave no trace.
#pragma once
#include <cstdint>

class SampleRateConverter {
 public:
  static constexpr int kTaps = 8;
  static constexpr int kPhases = 4096;

  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  void Release() { delete this; }
  // False unless channels is 1 or 2 and bits 8 or 16. Clears the position, counters and stage
  // and fills the history with silence; both rates become 44100.
  bool Init(int channels, int bits);
  // Nothing when both rates are unchanged; else a new step and a new filter (beta 5.7 and
  // cut-off 1.0 up to equal rates, beta 8.5 and cut-off outputRate / inputRate below).
  bool SetRates(int inputRate, int outputRate);
  // Reads up to *inputFrames frames at src (null: that many frames of silence), writes at most
  // maxOutput 16-bit frames at dst; returns the frames written and stores in *inputFrames the
  // frames consumed. Consumed frames not yet covered by an output wait inside the converter.
  int Process(int16_t* dst, const void* src, int* inputFrames, int maxOutput);

  // In place: (L + R) >> 1 per pair; and each sample doubled, working from the end.
  static void StereoToMono(int16_t* buffer, int frames);
  static void MonoToStereo(int16_t* buffer, int frames);

  uint32_t Step() const { return step_; }
  uint32_t StepRemainder() const { return stepRemainder_; }
  double Beta() const { return beta_; }
  double Cutoff() const { return cutoff_; }
  const int16_t* Coefficients() const { return coefficients_; }

 private:
  friend SampleRateConverter* CreateSampleRateConverter();
  SampleRateConverter();
  ~SampleRateConverter() = default;
  void BuildCoefficients(double beta, double cutoff);
  int AppendInput(const uint8_t*& src, int frames);
  void Compact();
  int16_t OutputSample(const int16_t* taps, const int16_t* h, int channel) const;

  static constexpr int kHistory = 3;
  static constexpr int kStageFrames = 64;

  int channels_ = 2;
  int bits_ = 16;
  int inputRate_ = 44100;
  int outputRate_ = 44100;
  uint32_t step_ = 0x10000;
  uint32_t stepRemainder_ = 0;
  uint32_t position_ = 0;     // 16.16, in stage frames; the output sits at stage frame n + 3
  uint32_t remainderAccumulator_ = 0;  // step remainders not yet carried into the position
  double beta_ = 5.7;
  double cutoff_ = 1.0;
  int stageCount_ = kHistory;                   // frames held in stage_
  int16_t stage_[kStageFrames * 2] = {};
  int16_t coefficients_[kPhases * kTaps];
};

// The converter, or null when memory fails; its filter is built for beta 5.7 and cut-off 1.0,
// 2 channels, 16 bits, 44100 Hz both ways.
SampleRateConverter* CreateSampleRateConverter();
