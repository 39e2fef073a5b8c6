#include "decoder/portable/mpeg4_gmc.h"

#include <algorithm>

namespace {

// Division rounding halves away from zero.
int64_t RoundedDiv(int64_t a, int64_t b) { return (a >= 0 ? a + b / 2 : a - b / 2) / b; }

int32_t CeilLog2(int32_t v) {
  int32_t n = 0;
  while ((int64_t{1} << n) < v) ++n;
  return n;
}

// A translational chroma displacement from the luma one: halves round toward the odd value.
int64_t HalveToOdd(int64_t v) { return (v >> 1) | (v & 1); }

}  // namespace

Mpeg4GmcWarp SetUpGmcWarp(int32_t points, int32_t accuracy, const int32_t du[3],
                          const int32_t dv[3], int32_t width, int32_t height) {
  Mpeg4GmcWarp w;
  const int64_t s = int64_t{2} << accuracy, r = 16 / s;
  const int32_t rho = 3 - accuracy;
  w.accuracyBits = accuracy + 1;
  int64_t d[3][2] = {};
  for (int32_t k = 0; k < std::min(points, 3); ++k) {
    d[k][0] = du[k];
    d[k][1] = dv[k];
  }
  // The VOP's corners (0, 0), (W, 0), (0, H) on the reference, in 1/s units.
  const int64_t W = width, H = height;
  const int64_t i0 = (s / 2) * d[0][0], j0 = (s / 2) * d[0][1];
  const int64_t i1 = (s / 2) * (2 * W + d[0][0] + d[1][0]), j1 = (s / 2) * (d[0][1] + d[1][1]);
  const int64_t i2 = (s / 2) * (d[0][0] + d[2][0]), j2 = (s / 2) * (2 * H + d[0][1] + d[2][1]);
  if (points <= 1) {
    w.lumaOffset[0] = i0;
    w.lumaOffset[1] = j0;
    w.chromaOffset[0] = HalveToOdd(i0);
    w.chromaOffset[1] = HalveToOdd(j0);
    w.lumaDelta[0][0] = w.lumaDelta[1][1] = w.chromaDelta[0][0] = w.chromaDelta[1][1] = s;
    return w;
  }
  // Virtual points at power-of-two distances (W', H'), in 1/16 units, so that the maps divide
  // by shifts.
  const int32_t alpha = CeilLog2(width), beta = CeilLog2(height);
  const int64_t Wp = int64_t{1} << alpha, Hp = int64_t{1} << beta;
  const int64_t vi1 = 16 * Wp + RoundedDiv((W - Wp) * (r * i0) + Wp * (r * i1 - 16 * W), W);
  const int64_t vj1 = RoundedDiv((W - Wp) * (r * j0) + Wp * (r * j1), W);
  const int64_t vi2 = RoundedDiv((H - Hp) * (r * i0) + Hp * (r * i2), H);
  const int64_t vj2 = 16 * Hp + RoundedDiv((H - Hp) * (r * j0) + Hp * (r * j2 - 16 * H), H);
  int64_t a, b, c, e, scale;  // F = i0 + (a i + b j) / 2^S, G = j0 + (c i + e j) / 2^S
  int32_t shift;
  if (points == 2) {
    shift = alpha + rho;
    a = vi1 - r * i0;
    b = r * j0 - vj1;
    c = -b;
    e = a;
    scale = Wp;
  } else {
    shift = alpha + beta + rho;
    a = (vi1 - r * i0) * Hp;
    b = (vi2 - r * i0) * Wp;
    c = (vj1 - r * j0) * Hp;
    e = (vj2 - r * j0) * Wp;
    scale = Wp * Hp;
  }
  w.lumaShift = shift;
  w.lumaDelta[0][0] = a;
  w.lumaDelta[0][1] = b;
  w.lumaDelta[1][0] = c;
  w.lumaDelta[1][1] = e;
  const int64_t unit = int64_t{1} << shift;
  w.lumaOffset[0] = i0 * unit + unit / 2;
  w.lumaOffset[1] = j0 * unit + unit / 2;
  // Chroma sample (ic, jc) sits at luma (2 ic + 1/2, 2 jc + 1/2), and chroma positions count
  // from the first chroma sample's centre: four times the luma map, offset by half a sample.
  w.chromaShift = shift + 2;
  for (int32_t k = 0; k < 2; ++k) {
    w.chromaDelta[k][0] = 4 * w.lumaDelta[k][0];
    w.chromaDelta[k][1] = 4 * w.lumaDelta[k][1];
    const int64_t origin = k == 0 ? i0 : j0;
    w.chromaOffset[k] = w.lumaDelta[k][0] + w.lumaDelta[k][1] + origin * 2 * unit - 16 * scale +
                        2 * unit;
  }
  return w;
}

void PredictGmcBlock(const Mpeg4GmcWarp& warp, bool chroma, const GmcPlane& plane, int32_t x,
                     int32_t y, int32_t size, int32_t rounding, uint8_t* destination,
                     int32_t destinationStride) {
  const int64_t* offset = chroma ? warp.chromaOffset : warp.lumaOffset;
  const int64_t(*delta)[2] = chroma ? warp.chromaDelta : warp.lumaDelta;
  const int32_t shift = chroma ? warp.chromaShift : warp.lumaShift;
  const int32_t bits = warp.accuracyBits, s = 1 << bits, mask = s - 1;
  const int32_t round = (1 << (2 * bits - 1)) - rounding;
  const int32_t maxX = plane.width - 1, maxY = plane.height - 1;
  const auto at = [&](int32_t xx, int32_t yy) {
    xx = std::min(maxX, std::max(0, xx));
    yy = std::min(maxY, std::max(0, yy));
    return int32_t(plane.samples[yy * plane.stride + xx * plane.interleave]);
  };
  for (int32_t row = 0; row < size; ++row) {
    for (int32_t col = 0; col < size; ++col) {
      const int64_t i = x + col, j = y + row;
      const int64_t f = (offset[0] + delta[0][0] * i + delta[0][1] * j) >> shift;
      const int64_t g = (offset[1] + delta[1][0] * i + delta[1][1] * j) >> shift;
      // Positions far outside only read edge samples: keep them in int32 range.
      const int32_t fx = int32_t(f & mask), fy = int32_t(g & mask);
      const int32_t ix = int32_t(std::min<int64_t>(1 << 20, std::max<int64_t>(-(1 << 20), f >> bits)));
      const int32_t iy = int32_t(std::min<int64_t>(1 << 20, std::max<int64_t>(-(1 << 20), g >> bits)));
      const int32_t top = (s - fx) * at(ix, iy) + fx * at(ix + 1, iy);
      const int32_t bottom = (s - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1);
      destination[row * destinationStride + col * plane.interleave] =
          uint8_t(((s - fy) * top + fy * bottom + round) >> (2 * bits));
    }
  }
}

void ClampGmcVector(const Mpeg4GmcWarp& warp, int32_t mbx, int32_t mby, int32_t quarterSample,
                    int32_t fcode, int32_t* mvx, int32_t* mvy) {
  const int32_t s = 1 << warp.accuracyBits;
  int64_t sum[2] = {};
  for (int32_t row = 0; row < 16; ++row) {
    for (int32_t col = 0; col < 16; ++col) {
      const int64_t i = 16 * mbx + col, j = 16 * mby + row;
      const int64_t f = (warp.lumaOffset[0] + warp.lumaDelta[0][0] * i + warp.lumaDelta[0][1] * j) >> warp.lumaShift;
      const int64_t g = (warp.lumaOffset[1] + warp.lumaDelta[1][0] * i + warp.lumaDelta[1][1] * j) >> warp.lumaShift;
      sum[0] += f - s * i;
      sum[1] += g - s * j;
    }
  }
  // 256 samples, 1/s units to half (or quarter) samples.
  const int64_t divisor = int64_t{256} * s / (quarterSample ? 4 : 2);
  const int32_t range = 1 << (fcode + 4);
  int32_t* out[2] = {mvx, mvy};
  for (int32_t k = 0; k < 2; ++k) {
    const int64_t v = RoundedDiv(sum[k], divisor);
    *out[k] = int32_t(std::min<int64_t>(range - 1, std::max<int64_t>(-range, v)));
  }
}
