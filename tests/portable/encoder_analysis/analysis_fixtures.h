// Pictures and parameter blocks for the analysis tests: padded aligned planes, a textured
// picture that can be sampled at whole, half and quarter sample shifts, and frame records that
// point at them.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "encoder/core/encode_frame.h"
#include "include/encoder_params.h"

namespace analysis_test {

// A padded picture buffer with a 16-byte aligned origin.
struct Plane {
  int32_t width = 0, height = 0, padH = 0, padV = 0, pitch = 0;
  std::vector<uint8_t> storage;
  uint8_t* origin = nullptr;

  Plane(int32_t w, int32_t h, int32_t ph, int32_t pv) : width(w), height(h), padH(ph), padV(pv) {
    pitch = w + 2 * ph;
    storage.assign(static_cast<size_t>(pitch) * (h + 2 * pv + 4) + 64, 0);
    uint8_t* base = storage.data();
    base += (16 - (reinterpret_cast<uintptr_t>(base) & 15)) & 15;
    origin = base + static_cast<size_t>(pv) * pitch + ph;
  }
  uint8_t& at(int32_t x, int32_t y) { return origin[static_cast<ptrdiff_t>(y) * pitch + x]; }
};

// A smooth, photograph-like texture defined everywhere, so that shifted copies have content at
// every position.
inline double Texture(double x, double y) {
  // Detail at several scales in both directions, so that every macroblock has edges that a
  // misplaced half sample costs.
  return 128 + 35 * std::sin(x * 0.37 + std::cos(y * 0.11) * 2.1) * std::cos(y * 0.29 + 0.7) +
         25 * std::sin((x + 1.7 * y) * 0.13) + 15 * std::cos(x * 0.05 - y * 0.21) +
         20 * std::sin(x * 1.13 + y * 0.71) + 20 * std::cos(x * 0.83 - y * 1.29);
}
inline uint8_t Sample(int32_t x, int32_t y) {
  const double v = Texture(x, y) + (((x * 7919 + y * 104729) >> 3) & 7);
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
}
inline uint8_t Avg(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Fills the plane, padding included, with the texture seen from (dx4 / 4, dy4 / 4): whole
// samples copy, a half sample averages the two neighbours, a quarter sample averages the nearer
// neighbour with the half-sample value (the interpolation the quarter-sample refinement uses).
inline void FillShifted(Plane& p, int32_t dx4, int32_t dy4) {
  auto axis = [](int32_t q, int32_t base, auto s) -> uint8_t {
    const int32_t whole = q >> 2, phase = q & 3;
    const uint8_t a = s(base + whole), b = s(base + whole + 1);
    const uint8_t h = Avg(a, b);
    switch (phase) {
      case 0: return a;
      case 1: return Avg(a, h);
      case 2: return h;
      default: return Avg(b, h);
    }
  };
  for (int32_t y = -p.padV; y < p.height + p.padV; ++y) {
    for (int32_t x = -p.padH; x < p.width + p.padH; ++x) {
      // Horizontal interpolation of the rows, then vertical.
      auto row = [&](int32_t yy) {
        return axis(dx4, x, [&](int32_t xx) { return Sample(xx, yy); });
      };
      p.at(x, y) = axis(dy4, y, [&](int32_t yy) { return row(yy); });
    }
  }
}

inline EncoderParams MakeParams(int32_t width, int32_t height, int32_t format, int32_t padH,
                                int32_t padV) {
  EncoderParams p;
  p.gopLength = 12;
  p.anchorDistance = 1;
  p.format = format;
  p.width = width;
  p.height = height;
  p.progressiveSequence = 1;
  p.searchWidthH = 32;
  p.searchWidthV = 16;
  // Local half-widths 8, predictors, reduced planes (factor 4) with the full-sample step,
  // sub-sample refinement.
  const int32_t settings[6] = {8, 8, 0, 1, 4 | 1, 1};
  for (int i = 0; i < 6; ++i) p.motionIP[i] = p.motionB[i] = settings[i];
  p.derived.codedWidth = width;
  p.derived.codedHeight = height;
  p.derived.mbWidth = width / 16;
  p.derived.mbHeight = height / 16;
  p.derived.pitch = width + 2 * padH;
  p.derived.padH = padH;
  p.derived.padV = padV;
  p.derived.frameRate = 25.0;
  return p;
}

// A frame record with its own macroblock records.
struct TestFrame {
  EncodeFrame frame;
  std::vector<MacroblockRecord> records;
  explicit TestFrame(const EncoderParams& p, int32_t number) {
    records.assign(static_cast<size_t>(p.derived.mbWidth) * p.derived.mbHeight, MacroblockRecord{});
    for (MacroblockRecord& r : records) r.intraCost = 1 << 20;  // never cheaper than prediction
    frame.macroblocks = records.data();
    frame.frameNumber = number;
    frame.presentationTime = int64_t{number} * 400000;
    frame.useCount = 1;
    frame.progressiveFrame = 1;
  }
};

}  // namespace analysis_test
