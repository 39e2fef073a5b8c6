#include "filters/audio_encoder/codec/sample_rate_converter.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The modified Bessel function of order 0 by its power series, summed until a term is no
// larger than 1e-7 of the sum.
double BesselI0(double v) {
  const double q = (v / 2.0) * (v / 2.0);
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 1000; ++k) {
    term *= q / (double(k) * k);
    sum += term;
    if (term <= 1e-7 * sum) break;
  }
  return sum;
}

inline int16_t Saturate(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

}  // namespace

SampleRateConverter* CreateSampleRateConverter() {
  SampleRateConverter* c = new (std::nothrow) SampleRateConverter();
  return c;
}

SampleRateConverter::SampleRateConverter() {
  BuildCoefficients(5.7, 1.0);
  Init(2, 16);
}

void SampleRateConverter::BuildCoefficients(double beta, double cutoff) {
  beta_ = beta;
  cutoff_ = cutoff;
  const double pi = 3.14159265358979323846;
  const double i0Beta = BesselI0(beta);
  for (int p = 0; p < kPhases; ++p)
    for (int t = 0; t < kTaps; ++t) {
      // Distance in input frames from tap t (frame n - 3 + t) to the output position n + p/4096.
      const double x = 3 - t + p / double(kPhases);
      const double u = cutoff * x;
      const double sinc = u == 0.0 ? 1.0 : std::sin(pi * u) / (pi * u);
      const double r = x / 4.0;
      const double window = BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / i0Beta;
      coefficients_[p * kTaps + t] = static_cast<int16_t>(std::lround(16384.0 * cutoff * sinc * window));
    }
}

bool SampleRateConverter::Init(int channels, int bits) {
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return false;
  channels_ = channels;
  bits_ = bits;
  position_ = 0;
  remainderAccumulator_ = 0;
  std::memset(stage_, 0, sizeof(stage_));  // silent history (8-bit silence becomes 0 too)
  stageCount_ = kHistory;
  inputRate_ = outputRate_ = 44100;
  step_ = 0x10000;
  stepRemainder_ = 0;
  return true;
}

bool SampleRateConverter::SetRates(int inputRate, int outputRate) {
  if (inputRate == inputRate_ && outputRate == outputRate_) return true;
  inputRate_ = inputRate;
  outputRate_ = outputRate;
  const uint64_t scaled = uint64_t(uint32_t(inputRate)) << 16;
  step_ = static_cast<uint32_t>(scaled / uint32_t(outputRate));
  stepRemainder_ = static_cast<uint32_t>(scaled - uint64_t(step_) * uint32_t(outputRate));
  remainderAccumulator_ = 0;
  if (inputRate <= outputRate)
    BuildCoefficients(5.7, 1.0);
  else
    BuildCoefficients(8.5, double(outputRate) / inputRate);
  return true;
}

// Appends input frames to the stage (8-bit samples widened as (byte XOR 0x80) x 256).
int SampleRateConverter::AppendInput(const uint8_t*& src, int frames) {
  const int room = kStageFrames - stageCount_;
  const int n = frames < room ? frames : room;
  int16_t* out = stage_ + stageCount_ * channels_;
  const int samples = n * channels_;
  if (src == nullptr) {
    std::memset(out, 0, static_cast<size_t>(samples) * 2);
  } else if (bits_ == 16) {
    std::memcpy(out, src, static_cast<size_t>(samples) * 2);
    src += samples * 2;
  } else {
    for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(int8_t(src[i] ^ 0x80) * 256);
    src += samples;
  }
  stageCount_ += n;
  return n;
}

// Drops the frames that no later output reaches.
void SampleRateConverter::Compact() {
  const int passed = static_cast<int>(position_ >> 16);
  if (passed == 0) return;
  const int keep = stageCount_ - passed;
  std::memmove(stage_, stage_ + passed * channels_, static_cast<size_t>(keep * channels_) * 2);
  stageCount_ = keep;
  position_ -= static_cast<uint32_t>(passed) << 16;
}

inline int16_t SampleRateConverter::OutputSample(const int16_t* taps, const int16_t* h, int channel) const {
  int32_t sum = 0;
  for (int t = 0; t < kTaps; ++t) sum += int32_t{h[t]} * taps[t * channels_ + channel];
  return Saturate(sum >> 14);
}

int SampleRateConverter::Process(int16_t* dst, const void* src, int* inputFrames, int maxOutput) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  int remaining = *inputFrames;
  int produced = 0;
  if (step_ == 0x10000) {
    // Equal rates pass the samples through: first what waits in the stage, then the input.
    const int first = static_cast<int>(position_ >> 16) + kHistory;
    while (produced < maxOutput && first + produced < stageCount_) {
      std::memcpy(dst + produced * channels_, stage_ + (first + produced) * channels_, static_cast<size_t>(channels_) * 2);
      ++produced;
    }
    if (first + produced < stageCount_) {
      position_ += static_cast<uint32_t>(produced) << 16;
      Compact();
      *inputFrames = 0;
      return produced;
    }
    position_ = static_cast<uint32_t>(stageCount_ - kHistory) << 16;
    Compact();
    const int n = remaining < maxOutput - produced ? remaining : maxOutput - produced;
    int copied = 0;
    while (copied < n) {
      const int before = stageCount_;
      const int got = AppendInput(in, n - copied);
      std::memcpy(dst + (produced + copied) * channels_, stage_ + before * channels_,
                  static_cast<size_t>(got * channels_) * 2);
      copied += got;
      position_ = static_cast<uint32_t>(stageCount_ - kHistory) << 16;
      Compact();
    }
    *inputFrames = n;
    return produced + n;
  }
  int consumed = 0;
  while (produced < maxOutput) {
    const int n = static_cast<int>(position_ >> 16);
    if (n + kTaps <= stageCount_) {
      const int16_t* taps = stage_ + n * channels_;
      const int16_t* h = coefficients_ + ((position_ & 0xFFF0u) >> 4) * kTaps;
      for (int c = 0; c < channels_; ++c) dst[produced * channels_ + c] = OutputSample(taps, h, c);
      ++produced;
      position_ += step_;
      // The step's remainder is carried output by output (1/65536 of a frame whenever the
      // remainders reach the output rate), so over every outputRate outputs the position
      // advances by exactly inputRate frames and never drifts by more than one unit between.
      remainderAccumulator_ += stepRemainder_;
      if (remainderAccumulator_ >= static_cast<uint32_t>(outputRate_)) {
        remainderAccumulator_ -= static_cast<uint32_t>(outputRate_);
        position_ += 1;
      }
      continue;
    }
    if (consumed == remaining) break;
    Compact();
    consumed += AppendInput(in, remaining - consumed);
  }
  *inputFrames = consumed;
  return produced;
}

void SampleRateConverter::StereoToMono(int16_t* buffer, int frames) {
  for (int i = 0; i < frames; ++i) buffer[i] = static_cast<int16_t>((buffer[2 * i] + buffer[2 * i + 1]) >> 1);
}

void SampleRateConverter::MonoToStereo(int16_t* buffer, int frames) {
  for (int i = frames - 1; i >= 0; --i) buffer[2 * i] = buffer[2 * i + 1] = buffer[i];
}
