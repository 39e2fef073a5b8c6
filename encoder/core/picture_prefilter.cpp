// Pre-filter settings, strip filtering and adaptation.
#include "encoder/core/picture_prefilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

int32_t RoundToInt(double v) { return static_cast<int32_t>(std::lround(v)); }

// Pictures between two noise estimates of the temporal filter.
constexpr int32_t kEstimateInterval = 10;

}  // namespace

PrefilterPlan PlanPrefilter(const EncoderParams& p, const PrefilterState& s, int32_t frameNumber) {
  PrefilterPlan plan;
  if (p.filterStrength <= 0) return plan;
  const double q = p.filterThreshold;
  // The fewer bits each sample gets, the harder the filter works.
  const int32_t floor = std::clamp(RoundToInt(p.derived.samplesPerBit * 1.25), 2, 127);
  int32_t t = RoundToInt((q * 0.001 + 0.0075) * (*s.noiseScale - 100.0));
  int32_t b = 0;
  const bool temporal = p.filterStrength == 2;
  if (temporal) {
    plan.estimate = frameNumber == 0 || frameNumber > *s.lastNoiseEstimateFrame + kEstimateInterval;
    if (frameNumber > 0) {
      t = std::max(t, RoundToInt((q * 0.0025 + 0.125) * *s.gainA));
      b = std::clamp(RoundToInt((q * 0.01 + 0.25) * *s.gainA), 0, 127);
    }
  }
  plan.threshold = std::min(std::max(t, floor), 127);
  if (temporal) {
    plan.blend = b;
    const int32_t k = std::min((b + 7) >> 4, 15);
    const int32_t c1 = std::min((b >> 1) + 5, 127 - k);
    plan.lumaStart = k;
    plan.lumaWeight = c1;
    plan.lumaGain = c1 > 0 ? std::min((b + 512) * 64, 49152) / c1 : 0;
    const int32_t k2 = (k + 1) >> 1;
    const int32_t c2 = std::min((b >> 2) + 5, 127 - k2);
    plan.chromaStart = k2;
    plan.chromaWeight = c2;
    plan.chromaGain = c2 > 0 ? std::min((b + 1024) * 32, 49152) / c2 : 0;
  }
  return plan;
}

bool PrefilterStripWindow(const EncoderParams& p, int32_t r, int32_t* x0, int32_t* x1) {
  const int32_t w = p.derived.codedWidth, rows = p.derived.mbHeight;
  // Strips of the blanked top and bottom border hold nothing to clean.
  const int32_t first = p.borderY >= 20 ? (p.borderY - 4) >> 4 : 0;
  if (r < first || r >= rows - (p.borderY >> 4)) return false;
  const int32_t half = (w / 2) & ~15;
  *x0 = 0;
  *x1 = w;
  switch (p.derived.filterLevel3) {
    case 1: *x1 = half; break;
    case 2: *x0 = w - half; break;
    case 3: if (r >= rows / 2) return false; break;
    case 4: if (r < rows / 2) return false; break;
    default: break;
  }
  // The filter members work on at least 32 columns.
  return *x1 - *x0 >= 32;
}

void PrefilterStrip(const PictureKernels* k, const PrefilterPlan& plan, const StripPlanes& planes,
                    const uint8_t* previousLuma, const uint8_t* previousChroma,
                    bool frameFiltered, int32_t r, int32_t x0, int32_t x1) {
  const PictureKernelsTable& t = *k->table;
  const int32_t pitch = planes.pitch;
  const bool last = r == planes.mbRows - 1;
  const int32_t width = x1 - x0;
  // The conversion runs 4 rows ahead, so every row read lies in the converted part: frame
  // pictures from 1 row below the strip's top, field pictures from 2 rows below.
  const int32_t lumaTop = 16 * r + (frameFiltered ? 1 : 2);
  const int32_t lumaRows = frameFiltered ? (last ? 14 : 16) : (last ? 12 : 16);
  // Chroma has half the look-ahead: field pictures (neighbours 2 rows away) filter the strip's
  // own 8 rows (the first strip from row 2, the last up to 2 rows before the end).
  int32_t chromaTop = 8 * r + 1, chromaRows = last ? 6 : 8;
  if (!frameFiltered) {
    chromaTop = r == 0 ? 2 : 8 * r;
    chromaRows = (last ? 8 * planes.mbRows - 2 : 8 * r + 8) - chromaTop;
  }
  const int32_t vstride = frameFiltered ? pitch : 2 * pitch;
  const std::ptrdiff_t lumaAt = static_cast<std::ptrdiff_t>(lumaTop) * pitch + x0;
  const std::ptrdiff_t chromaAt = static_cast<std::ptrdiff_t>(chromaTop) * pitch + x0;
  uint8_t* luma = planes.luma + lumaAt;
  uint8_t* chroma = planes.chroma + chromaAt;
  if (plan.blend > 0 && previousLuma && previousChroma) {
    t.WeightedNoiseFilter(k, luma, previousLuma + lumaAt, width, lumaRows, vstride, pitch,
                          plan.threshold, plan.lumaStart, plan.lumaWeight, plan.lumaGain);
    if (chromaRows > 0) {
      t.WeightedNoiseFilterChroma(k, chroma, previousChroma + chromaAt, width, chromaRows, vstride,
                                  pitch, plan.threshold, plan.chromaStart, plan.chromaWeight,
                                  plan.chromaGain);
    }
  } else {
    t.NoiseFilter(k, luma, width, lumaRows, vstride, pitch, plan.threshold);
    if (chromaRows > 0) t.NoiseFilterChroma(k, chroma, width, chromaRows, vstride, pitch, plan.threshold);
  }
}

bool EstimateStripNoise(const PictureKernels* k, const EncoderParams& p, const StripPlanes& planes,
                        bool frameFiltered, int32_t r, int32_t* level) {
  const int32_t m = (p.borderX + 24) >> 4;
  const int32_t units = p.derived.mbWidth - 2 * m;
  if (units < 1) return false;
  const int32_t pitch = planes.pitch;
  int32_t row = 16 * r;
  int32_t stride = pitch;
  if (!frameFiltered) {
    // One field per strip, the two fields in turn.
    stride = 2 * pitch;
    row += r & 1;
  }
  *level = k->table->EstimateNoiseLevel(k, planes.luma + static_cast<std::ptrdiff_t>(row) * pitch + 16 * m,
                                        units, stride);
  return true;
}

void AdaptPrefilter(const EncoderParams& p, const PrefilterState& s, int32_t frameNumber,
                    int32_t threshold, int32_t activitySum) {
  if (p.filterStrength <= 0) return;
  const int64_t sum = activitySum;
  const int64_t x = sum + ((sum * threshold) >> 9);
  const int32_t area = (p.derived.mbHeight - (p.borderY >> 3)) * p.derived.mbWidth;
  if (area > 0) *s.noiseScale += (static_cast<double>(x) / area - *s.noiseScale) * 0.1;
  double& a = *s.gainA;
  const double b = *s.gainB;
  if (frameNumber == 0 || b >= 10.0 * a || b <= a / 10.0) {
    a = b;
  } else {
    a += (b - a) * 0.1;
  }
}
