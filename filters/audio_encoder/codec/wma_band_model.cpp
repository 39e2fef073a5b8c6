// The band envelope model of the WMA 2 encoder: a fixed frequency weighting, band energies
// spread over neighbouring bands with a level-dependent slope, held over time with a per-band
// decay, tilted across frequency, and the coupling of the two channels of a stereo frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/audio_encoder/codec/wma_encoder.h"

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// The tables are read by ComputeWmaEnvelope and ComputeWmaBandLevels. The band edges, n_ and the
// work areas must be in place first, and each band must hold at least one coefficient because the
// mean weight divides by its width.
void WmaEncoder::BuildWmaModelTables() {
  const int n = n_, bands = bands_;
  const float rate = static_cast<float>(sampleRate_);
  for (int i = 0; i < n; ++i) {
    const float f = Clamp(rate * static_cast<float>(i) * 0.001f / (2.0f * n), 5.0f, 18.0f);
    const float db = 6.5f * std::exp(-0.6f * (f - 3.3f) * (f - 3.3f)) - 2.184f * std::pow(f, -0.8f) -
                     0.001f * std::pow(f, 3.6f);
    // An amplitude weight (db / 20), so squaring the weighted coefficient gives a weighted power.
    coefWeight_[i] = std::pow(10.0f, 0.05f * db);
  }
  for (int b = 0; b < bands; ++b) {
    bandCentre_[b] = static_cast<float>(edges_[b] + edges_[b + 1]) * rate * 0.5f / (2.0f * n);
    float sum = 0.0f;
    for (int i = edges_[b]; i < edges_[b + 1]; ++i) sum += coefWeight_[i];
    bandMeanWeight_[b] = sum / static_cast<float>(edges_[b + 1] - edges_[b]);
    const float g = Clamp(bandCentre_[b] * 0.001f, 5.0f, 18.0f);
    // The floor lies between about 4.1 and 4.4, so a band energy is positive even in silence and
    // later divisions by the envelope are defined.
    bandFloor_[b] = 4.0f * std::pow(10.0f, 0.1456f * std::pow(g, -0.8f));
    // Indexed by distance in bands, not by band. The factors apply to energies raised to 0.4, so
    // 1.08 decades here are 2.7 decades of power per band.
    downSpread_[b] = std::pow(10.0f, -1.08f * static_cast<float>(b));
    // Bands 0 to 12 share the tilt of band 12; above it each band is 0.025 decades lower.
    bandTilt_[b] = std::pow(10.0f, 0.025f * static_cast<float>(bands - 1 - std::max(b, 12)));
  }
  for (int j = 0; j < bands; ++j)
    for (int b = 0; b <= j; ++b)
      upSpread_[j][b] = std::pow(10.0f, 0.4f * static_cast<float>(j - b) * (-2.4f - 23.0f / bandCentre_[b]));
  // The sum of the spreading weights that reach band j, raised to -2.5 to match the return from
  // the 0.4 power domain.
  for (int j = 0; j < bands; ++j) {
    float sum = 0.0f;
    for (int b = 0; b <= j; ++b) sum += upSpread_[j][b];
    for (int b = j + 1; b < bands; ++b) sum += downSpread_[b - j];
    spreadNorm_[j] = std::pow(sum, -2.5f);
  }
  const float t = sampleRate_ == 44100 ? 0.09287982f : static_cast<float>(n) / rate;
  // The time constant shrinks as the centre frequency rises, so low bands hold their envelope
  // longer. At 100 Hz it is 0.022 + 0.008 = 0.03 seconds.
  for (int b = 0; b < bands; ++b) decay_[b] = std::exp(-t / (2.2f / bandCentre_[b] + 0.008f));
  // Entry k stands for level k / 400, so the 3800 entries reach up to level 9.5.
  for (int k = 0; k < 3800; ++k) levelPower_[k] = std::pow(10.0f, static_cast<float>(k) * 0.0002f);
  // One entry more than 4096, because rounding a mantissa can carry it up to exactly 2.0.
  for (int m = 0; m <= 4096; ++m) mantissaPower_[m] = std::pow(1.0f + static_cast<float>(m) / 4096.0f, 0.4f);
  for (int e = 0; e < 256; ++e) exponentPower_[e] = static_cast<float>(std::pow(std::ldexp(1.0, e - 127), 0.4));
}

// These weights enter only the cost sums of CoupleWmaStereo. The sampling rate is tested before
// the band count, so 32000 and 22050 Hz take their own pattern whatever the count.
void WmaEncoder::BuildWmaBandWeights() {
  const int n = bands_;
  // Both ends are inclusive and clipped to the existing bands. Where ranges overlap on a small
  // band count, the later call wins.
  auto set = [&](int from, int to, float v) {
    for (int b = from; b <= to && b < n; ++b)
      if (b >= 0) bandWeight_[b] = v;
  };
  if (sampleRate_ == 32000) {
    set(0, 3, 0.1f), set(4, n - 5, 1.0f), set(n - 4, n - 1, 0.125f);
  } else if (sampleRate_ == 22050) {
    set(0, 3, 0.1f), set(4, n - 4, 1.0f), set(n - 3, n - 1, 1.0f / 3.0f);
  } else if (n == 22) {
    set(0, 19, 1.0f), set(20, 21, 1.0f / 3.0f);
  } else if (n == 20) {
    set(0, 16, 1.0f), set(17, 19, 1.0f / 3.0f);
  } else if (n == 18) {
    set(0, 14, 1.0f), set(15, 17, 1.0f / 3.0f);
  } else if (n == 25 && bps1_ > 1.77f) {
    set(0, 4, 0.3f), set(5, n - 4, 1.0f), set(n - 3, n - 1, 0.6f);
  } else if (n == 25 && bps1_ > 1.46f) {
    set(0, 4, 0.3f), set(5, n - 4, 1.0f), set(n - 3, n - 1, 0.4f);
  } else if (n == 25 && bps1_ > 0.88f) {
    set(0, 4, 0.2f), set(5, n - 5, 1.0f), set(n - 4, n - 1, 0.4f);
  } else if (n == 25 && bps1_ > 0.59f) {
    static const float kHigh[6] = {0.95f, 0.9f, 0.35f, 0.325f, 0.3f, 0.3f};
    set(0, 3, 0.1f), set(4, 4, 0.2f), set(5, 18, 1.0f);
    for (int b = 19; b < 25; ++b) bandWeight_[b] = kHigh[b - 19];
  } else {
    // Each outer fifth shares a total weight of 0.5: 17 bands give m = 3 and 0.167 for each outer
    // band. At least one band is taken, so the division is defined.
    const int m = n / 5 > 0 ? n / 5 : 1;
    set(0, m - 1, 0.5f / m), set(m, n - m - 1, 1.0f), set(n - m, n - 1, 0.5f / m);
  }
}

// x to the power 0.4 for positive x, from the float's own fields; the sign bit is ignored. For 6 =
// 1.5 x 4 the entries are mantissa 2048 and exponent 129, and 1.176 x 1.741 gives 2.048.
float WmaEncoder::PowerPoint4(float x) const {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const uint32_t mantissa = ((bits & 0x7FFFFFu) + 1024u) >> 11;
  return mantissaPower_[mantissa] * exponentPower_[(bits >> 23) & 0xFF];
}

void WmaEncoder::ComputeWmaEnvelope(const float* previous, float* envelope, const float* x) const {
  const int bands = bands_;
  const float norm = 1.0f / (0.390625f * static_cast<float>(n_) * static_cast<float>(n_));
  float e[kWmaMaxBands], g[kWmaMaxBands], p[kWmaMaxBands];
  for (int b = 0; b < bands; ++b) {
    float sum = 0.0f;
    for (int i = edges_[b]; i < edges_[b + 1]; ++i) {
      const float v = coefWeight_[i] * x[i];
      sum += v * v;
    }
    e[b] = bandFloor_[b] + sum * norm;
    float level = std::log10(e[b] + 1e-10f);
    // The cap limits only the level that sets the slope; the energy itself stays as it is. As it
    // lies above 10, levels past the table's 9.5 do occur and are computed directly.
    const float cap = 10.0f + 115.0f / bandCentre_[b];
    if (level > cap) level = cap;
    const long k = std::lrint(400.0f * level);
    g[b] = (k >= 0 && k < 3800) ? levelPower_[k] : std::pow(10.0f, 0.08f * level);
    p[b] = PowerPoint4(e[b]);
  }
  for (int b = 0; b < bands; ++b) {
    float spread = 0.0f;
    for (int j = std::max(0, b - 13); j <= b; ++j) {
      float slope = 1.0f;
      // A louder band spreads further upwards. At level 5 its g is 2.51, so two bands up its
      // contribution grows by 6.3 over the fixed slope.
      for (int r = 0; r < b - j; ++r) slope *= g[j];
      spread += p[j] * slope * upSpread_[b][j];
    }
    for (int j = b + 1; j <= std::min(b + 5, bands - 1); ++j) spread += p[j] * downSpread_[j - b];
    // Back to power; spreading can raise a band but never take it below its own energy.
    const float t = std::max(std::pow(spread, 2.5f) * spreadNorm_[b], e[b]);
    const float held = (1.0f - decay_[b]) * t + decay_[b] * previous[b];
    // Rises take effect at once, falls are smoothed. With decay 0.5, going from 100 to 10 gives
    // 55, while going from 10 to 100 gives 100.
    envelope[b] = std::max(t, held);
  }
}

// The squared scale cancels the normalisation in ComputeWmaEnvelope, and the width turns a band
// sum into a mean per coefficient.
void WmaEncoder::ComputeWmaBandLevels(const float* envelope, float* levels) const {
  const float scale = 0.625f * static_cast<float>(n_);
  for (int b = 0; b < bands_; ++b) {
    const float w = bandMeanWeight_[b];
    levels[b] = scale * scale * envelope[b] * bandTilt_[b] /
                (static_cast<float>(edges_[b + 1] - edges_[b]) * (w * w * w * w));
  }
}

void WmaEncoder::AnalyseWmaMono(WmaChannel& c) {
  if (c.coded)
    std::memcpy(c.transform, c.coefs, sizeof(float) * n_);
  else {
    // A silent block still runs through the envelope, so the held values go on decaying for the
    // next frame.
    std::memset(c.transform, 0, sizeof(float) * n_);
    std::memset(c.coefs, 0, sizeof(float) * n_);
  }
  ComputeWmaEnvelope(c.previousEnvelope, c.envelope, c.coefs);
  ComputeWmaBandLevels(c.envelope, c.bandLevels);
}

// Reads the left or right transform even when coefs already holds mid and side.
void WmaEncoder::AnalyseWmaChannel(WmaChannel& c) {
  ComputeWmaEnvelope(c.previousEnvelope, c.envelope, c.transform);
  ComputeWmaBandLevels(c.envelope, c.bandLevels);
}

void WmaEncoder::CoupleWmaStereo() {
  WmaChannel& a = ch_[0];
  WmaChannel& b = ch_[1];
  float cost0 = 0.0f, cost1 = 0.0f;
  auto ratioOf = [](float x, float y) {
    // Also gives 1 for two zero sums, which would otherwise divide zero by zero.
    if (x == y) return 1.0f;
    return std::max(x, y) / std::min(x, y);
  };
  if (!midSide_) {
    for (int k = 0; k < bands_; ++k) {
      cost0 += bandWeight_[k] / std::sqrt(a.envelope[k]);
      cost1 += bandWeight_[k] / std::sqrt(b.envelope[k]);
    }
    const float ratio = ratioOf(cost0, cost1);
    // The channel with the lower cost, the stronger one, has its levels raised: costs 2 and 3
    // multiply a's levels by 2.25.
    if (cost1 > cost0 && cost0 > 0.001f)
      for (int k = 0; k < bands_; ++k) a.bandLevels[k] *= ratio * ratio;
    if (cost0 > cost1 && cost1 > 0.001f)
      for (int k = 0; k < bands_; ++k) b.bandLevels[k] *= ratio * ratio;
    int b0 = 0, b1 = 0;
    for (int k = 1; k < bands_; ++k) {
      if (a.bandLevels[k] > a.bandLevels[b0]) b0 = k;
      if (b.bandLevels[k] > b.bandLevels[b1]) b1 = k;
    }
    const float max0 = a.bandLevels[b0], max1 = b.bandLevels[b1];
    // Both channels share one gain, and QuantizeWmaExponents scales each against its own top, so
    // the lower peak is lifted to the higher.
    if (max0 <= max1)
      a.bandLevels[b0] = max1;
    else
      b.bandLevels[b1] = max0;
    stereoCostRatio_ = ratio;
  } else {
    float comb[kWmaMaxBands];
    for (int k = 0; k < bands_; ++k) {
      // Mid and side share one set of levels from the weaker envelope. With envelopes 16 and 1
      // throughout, the cost ratio is 16, and EncodeFrame goes back to left and right above 4.
      comb[k] = std::min(a.envelope[k], b.envelope[k]);
      cost0 += bandWeight_[k] * std::sqrt(comb[k]) / a.envelope[k];
      cost1 += bandWeight_[k] * std::sqrt(comb[k]) / b.envelope[k];
    }
    stereoCostRatio_ = ratioOf(cost0, cost1);
    ComputeWmaBandLevels(comb, a.bandLevels);
    std::memcpy(b.bandLevels, a.bandLevels, sizeof(float) * bands_);
  }
}
