// Independent models of the decoder kernels' rules, written from the standards (ISO/IEC 11172-2
// and 13818-2, 14496-2, IEEE 1180-1990) and from the layouts of decoder_kernels.h, never from
// the members they check. Shared by the native tests and the kernel checker.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace decoder_model {

inline constexpr double kPi = 3.14159265358979323846;

inline int32_t Clip(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// The exact 8x8 inverse DCT in double precision (raster order).
inline void ExactIdct(const int16_t* in, double* out) {
  static double c[8][8];
  static bool ready = false;
  if (!ready) {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * kPi / 16.0);
    ready = true;
  }
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += c[v][y] * in[8 * v + u];
      tmp[8 * y + u] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += c[u][x] * tmp[8 * y + u];
      out[8 * y + x] = s;
    }
}

// The reference of IEEE 1180-1990: the exact transform rounded to the nearest integer and
// limited to -256..255.
inline void ReferenceIdct(const int16_t* in, int16_t* out) {
  double exact[64];
  ExactIdct(in, exact);
  for (int k = 0; k < 64; ++k)
    out[k] = static_cast<int16_t>(Clip(static_cast<int32_t>(std::floor(exact[k] + 0.5)), -256, 255));
}

// The AP-922 form of the full inverse DCT (Intel's published 8x8 transform). Row pass: row r
// of the block, pre-scaled by sqrt 2 cos(r' pi / 16) (r' the row folded to 0..4), through the
// one-dimensional transform with multipliers 2^14 sqrt 2 x that scale x (c(k) / sqrt 2 for
// coefficient 0) x cos((2n + 1) k pi / 16), rounded to integers; each output the exact sum,
// (sum + 1024) >> 11, saturated to 16 bits. Column pass in saturating 16-bit arithmetic with
// high products (x m) >> 16 by tan(pi/16), tan(2pi/16), tan(3pi/16) - 1 and cos(pi/4) - 1 in
// units of 2^-16, a rounding of 31 with the lowest bit then set (31.5 on average), a
// correction of 1 on the two odd outputs with two truncations, then >> 6. No limit on the
// results.
inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(Clip(v, -32768, 32767)); }
inline int16_t HighProduct(int16_t a, int32_t m) { return static_cast<int16_t>((int32_t{a} * m) >> 16); }

struct Ap922RowMultipliers {
  int32_t m[8][8][8];  // row, output, coefficient
  Ap922RowMultipliers() {
    const int folded[8] = {4, 1, 2, 3, 4, 3, 2, 1};
    for (int r = 0; r < 8; ++r) {
      const double scale = std::sqrt(2.0) * std::cos(folded[r] * kPi / 16.0);
      for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k)
          m[r][n][k] = static_cast<int32_t>(std::lround(16384.0 * std::sqrt(2.0) * scale *
                                                        (k == 0 ? std::sqrt(0.5) : 1.0) *
                                                        std::cos((2 * n + 1) * k * kPi / 16.0)));
    }
  }
};

inline void Ap922Idct(const int16_t* in, int16_t* out) {
  static const Ap922RowMultipliers multipliers;
  int16_t rows[64];
  for (int r = 0; r < 8; ++r) {
    for (int n = 0; n < 8; ++n) {
      int64_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += int64_t{multipliers.m[r][n][k]} * in[8 * r + k];
      rows[8 * r + n] = Saturate16(static_cast<int32_t>((sum + 1024) >> 11));
    }
  }
  static const int32_t tan1 = static_cast<int32_t>(std::lround(65536 * std::tan(kPi / 16)));
  static const int32_t tan2 = static_cast<int32_t>(std::lround(65536 * std::tan(2 * kPi / 16)));
  static const int32_t tan3m1 = static_cast<int32_t>(std::lround(65536 * (std::tan(3 * kPi / 16) - 1)));
  static const int32_t cos4m1 = static_cast<int32_t>(std::lround(65536 * (std::cos(kPi / 4) - 1)));
  auto add = [](int32_t a, int32_t b) { return Saturate16(a + b); };
  auto sub = [](int32_t a, int32_t b) { return Saturate16(a - b); };
  for (int x = 0; x < 8; ++x) {
    int16_t c[8];
    for (int k = 0; k < 8; ++k) c[k] = rows[8 * k + x];
    const int16_t p17 = add(c[1], HighProduct(c[7], tan1)), m17 = sub(HighProduct(c[1], tan1), c[7]);
    const int16_t p35 = add(c[3], add(c[5], HighProduct(c[5], tan3m1)));
    const int16_t m35 = sub(add(c[3], HighProduct(c[3], tan3m1)), c[5]);
    const int16_t b0 = add(add(p17, p35), 1), b3 = sub(m17, m35);
    const int16_t u = sub(p17, p35), v = add(m17, m35);
    const int16_t s = add(u, v), d = sub(u, v);
    const int16_t b1 = add(add(s, HighProduct(s, cos4m1)), 1), b2 = add(d, HighProduct(d, cos4m1));
    const int16_t p26 = add(c[2], HighProduct(c[6], tan2)), m26 = sub(HighProduct(c[2], tan2), c[6]);
    const int16_t p04 = static_cast<int16_t>(add(add(c[0], c[4]), 31) | 1), m04 = static_cast<int16_t>(add(sub(c[0], c[4]), 31) | 1);
    const int16_t a[4] = {add(p04, p26), add(m04, m26), sub(m04, m26), sub(p04, p26)};
    const int16_t b[4] = {b0, b1, b2, b3};
    for (int n = 0; n < 4; ++n) {
      out[8 * n + x] = static_cast<int16_t>(add(a[n], b[n]) >> 6);
      out[8 * (7 - n) + x] = static_cast<int16_t>(sub(a[n], b[n]) >> 6);
    }
  }
}

// The forward DCT of the same procedure (separable, double precision), rounded and limited to
// -2048..2047.
inline void ReferenceFdct(const int32_t* in, int16_t* out) {
  static double c[8][8];
  static bool ready = false;
  if (!ready) {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * kPi / 16.0);
    ready = true;
  }
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += c[u][x] * in[8 * y + x];
      tmp[8 * y + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += c[v][y] * tmp[8 * y + u];
      out[8 * v + u] = static_cast<int16_t>(Clip(static_cast<int32_t>(std::floor(s + 0.5)), -2048, 2047));
    }
}

// The random generator of IEEE 1180-1990 (its appendix): values in -L..H.
class Ieee1180Random {
 public:
  int32_t Next(int32_t L, int32_t H) {
    randx_ = randx_ * 1103515245u + 12345u;
    const double x = static_cast<double>(randx_ & 0x7FFFFFFEu) / 2147483647.0 * (L + H + 1);
    return static_cast<int32_t>(x) - L;
  }

 private:
  uint32_t randx_ = 1;
};

// IEEE 1180-1990 accuracy over 10^4 blocks of one range and sign; idct transforms in place.
struct Ieee1180Result {
  int32_t peak = 0;
  double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
  bool zeroGivesZero = true;
  bool Passes() const {
    return peak <= 1 && worstPixelMse <= 0.06 && overallMse <= 0.02 &&
           worstPixelMean <= 0.015 && overallMean <= 0.0015 && zeroGivesZero;
  }
};

template <typename Idct>
Ieee1180Result RunIeee1180(Idct&& idct, int32_t L, int32_t H, int32_t sign, int32_t blocks) {
  Ieee1180Random rng;
  double sum[64] = {}, sumSq[64] = {};
  Ieee1180Result r;
  for (int32_t b = 0; b < blocks; ++b) {
    int32_t pixels[64];
    for (int k = 0; k < 64; ++k) pixels[k] = rng.Next(L, H) * sign;
    int16_t coefficients[64], expected[64], actual[64];
    ReferenceFdct(pixels, coefficients);
    ReferenceIdct(coefficients, expected);
    std::memcpy(actual, coefficients, sizeof actual);
    idct(actual);
    for (int k = 0; k < 64; ++k) {
      const int32_t e = Clip(actual[k], -256, 255) - expected[k];
      r.peak = std::max(r.peak, std::abs(e));
      sum[k] += e;
      sumSq[k] += e * e;
    }
  }
  double totalSum = 0, totalSq = 0;
  for (int k = 0; k < 64; ++k) {
    r.worstPixelMse = std::max(r.worstPixelMse, sumSq[k] / blocks);
    r.worstPixelMean = std::max(r.worstPixelMean, std::fabs(sum[k]) / blocks);
    totalSum += sum[k];
    totalSq += sumSq[k];
  }
  r.overallMse = totalSq / (64.0 * blocks);
  r.overallMean = std::fabs(totalSum) / (64.0 * blocks);
  int16_t zero[64] = {};
  idct(zero);
  for (int16_t v : zero) r.zeroGivesZero = r.zeroGivesZero && v == 0;
  return r;
}

// ISO/IEC 14496-2 7.4.4.1, intra, with f = 2 W QP given per position: (QF x f) / 16 toward
// zero, then the saturation of 7.4.4.3.
inline int16_t DequantFirstMethod(int32_t qf, int32_t factor) {
  const int64_t p = static_cast<int64_t>(qf) * factor;
  const int64_t q = p / 16;
  return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(q, -2048), 2047));
}

// ISO/IEC 14496-2 7.4.4.2 and the saturation of 7.4.4.3.
inline int16_t DequantSecondMethod(int32_t qf, int32_t qp) {
  if (qf == 0) return 0;
  int32_t magnitude = (2 * std::abs(qf) + 1) * qp;
  if (qp % 2 == 0) magnitude -= 1;
  return static_cast<int16_t>(Clip(qf < 0 ? -magnitude : magnitude, -2048, 2047));
}

// "//" of ISO/IEC 14496-2: integer division rounding to the nearest, halves away from zero.
inline int32_t RoundedDivision(int64_t p, int64_t q) {
  const int64_t magnitude = (2 * (p < 0 ? -p : p) + q) / (2 * q);
  return static_cast<int32_t>(p < 0 ? -magnitude : magnitude);
}

// One half-sample prediction (ISO/IEC 13818-2 7.6.4; 14496-2 7.6.2.1 with rounding_control):
// s the full-sample position, step the distance of the horizontal neighbour.
inline uint8_t HalfSample(const uint8_t* s, int32_t stride, int32_t step, bool halfX, bool halfY,
                          int32_t roundingControl) {
  if (halfX && halfY)
    return static_cast<uint8_t>((s[0] + s[step] + s[stride] + s[stride + step] + 2 - roundingControl) / 4);
  if (halfX) return static_cast<uint8_t>((s[0] + s[step] + 1 - roundingControl) / 2);
  if (halfY) return static_cast<uint8_t>((s[0] + s[stride] + 1 - roundingControl) / 2);
  return s[0];
}

// ISO/IEC 13818-2 7.6.4: luma half-sample vector split into integer part and flag, with the
// "/" of integer division toward minus infinity for the integer part (a >> 1).
inline int32_t FullPart(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

}  // namespace decoder_model
