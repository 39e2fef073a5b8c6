// Scalar models of the BlockKernels operations, written from the rules they follow and the
// standards those rules come from: the quantiser products and limits, the reconstruction of
// ISO/IEC 11172-2 (2.4.4), ISO/IEC 13818-2 (7.4, saturation and mismatch control), ISO/IEC
// 14496-2 (7.4.4, the second method) and SMPTE 421M (8.1.3.8, the 8x8 inverse transform), the
// transforms' butterflies and the interpolation filters. Each model computes from its inputs
// alone, in wide arithmetic with explicit 16-bit wrapping where a rule says 16 bits; none calls
// or copies a member it checks. A DC-only fill is modelled as what it stands for: the
// reconstruction of the one-coefficient block followed by the model inverse transform.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace block_model {

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
inline int32_t Low16(int32_t v) { return Wrap16(v); }
inline int64_t Sign(int64_t v) { return (v > 0) - (v < 0); }
// Division rounding towards zero, and towards minus infinity.
inline int64_t Trunc(int64_t p, int64_t d) { return p / d; }
inline int64_t Floor(int64_t p, int64_t d) { return p >= 0 ? p / d : -((-p + d - 1) / d); }
inline uint8_t Clip8(int64_t v) { return static_cast<uint8_t>(Clamp(v, 0, 255)); }
inline int16_t Saturate16(int64_t v) { return static_cast<int16_t>(Clamp(v, -32768, 32767)); }

// ---------------------------------------------------------------------------------------------
// Quantisers: one product of a value and a 16-bit reciprocal; R rounds to nearest (halves up),
// T towards zero except that an exact negative multiple of 65536 gives one step less, trunc is
// exact truncation. Levels without a range of their own end at the escape limits ±2047.

inline int64_t RoundedLevel(int64_t p) { return Floor(p + 32768, 65536); }
inline int64_t TruncatedLevel(int64_t p) { return p >= 0 ? p / 65536 : -((-p - 1) / 65536); }
inline int16_t EscapeLimit(int64_t level) { return static_cast<int16_t>(Clamp(level, -2047, 2047)); }

struct QuantRows {
  const int16_t* quant;     // the 64 reciprocals (quantRow)
  const int16_t* deadZone;  // thresholds, or null
  int32_t dcQuant[2];       // luma, chroma
  const int32_t* dequant;   // the 64 multipliers (dequantRow)
  int32_t dcDequant[2];
};

inline int32_t DcReciprocal(const QuantRows& r, int32_t blockIndex) {
  return Low16(r.dcQuant[(blockIndex & 4) ? 1 : 0]);
}
inline int32_t DcMultiplier(const QuantRows& r, int32_t blockIndex) {
  return Low16(r.dcDequant[(blockIndex & 4) ? 1 : 0]);
}

inline void DeadZone(const QuantRows& r, int16_t* b) {
  if (r.deadZone == nullptr) return;
  for (int i = 0; i < 64; ++i) {
    const int32_t magnitude = b[i] == -32768 ? 32767 : std::abs(b[i]);
    if (magnitude <= r.deadZone[i]) b[i] = 0;
  }
}

// Slots 5 and 7: levels clamped to ±255 (the MPEG-1 range), the largest magnitude before the
// clamp reported when it exceeds 255.
inline int32_t QuantIntra255(const QuantRows& r, const int16_t* c, int16_t* levels) {
  int64_t largest = 0;
  for (int i = 0; i < 64; ++i) {
    const int64_t level = RoundedLevel(int64_t{c[i]} * r.quant[i]);
    largest = std::max<int64_t>(largest, std::llabs(level));
    levels[i] = static_cast<int16_t>(Clamp(level, -255, 255));
  }
  return largest > 255 ? static_cast<int32_t>(largest) : 0;
}

inline int32_t QuantInter255(const QuantRows& r, const int16_t* c, int16_t* levels,
                             int32_t* largestOut) {
  int64_t largest = 0;
  bool any = false;
  for (int i = 0; i < 64; ++i) {
    const int64_t level = TruncatedLevel(int64_t{c[i]} * r.quant[i]);
    largest = std::max<int64_t>(largest, std::llabs(level));
    levels[i] = static_cast<int16_t>(Clamp(level, -255, 255));
    any = any || levels[i] != 0;
  }
  *largestOut = largest > 255 ? static_cast<int32_t>(largest) : 0;
  return any;
}

inline void QuantIntra(const QuantRows& r, int16_t* b) {
  for (int i = 0; i < 64; ++i) b[i] = EscapeLimit(RoundedLevel(int64_t{b[i]} * r.quant[i]));
}

inline int32_t QuantInter(const QuantRows& r, int16_t* b) {
  bool any = false;
  for (int i = 0; i < 64; ++i) {
    b[i] = EscapeLimit(TruncatedLevel(int64_t{b[i]} * r.quant[i]));
    any = any || b[i] != 0;
  }
  return any;
}

// Slots 9 and 10: the DC with its own reciprocal; the result covers the AC levels only.
inline int32_t QuantIntraDc(const QuantRows& r, int16_t* b, int32_t blockIndex, bool truncateAc) {
  b[0] = EscapeLimit(RoundedLevel(int64_t{b[0]} * DcReciprocal(r, blockIndex)));
  bool any = false;
  for (int i = 1; i < 64; ++i) {
    const int64_t p = int64_t{b[i]} * r.quant[i];
    b[i] = EscapeLimit(truncateAc ? Trunc(p, 65536) : RoundedLevel(p));
    any = any || b[i] != 0;
  }
  return any;
}

// Slots 11 and 50: the DC of the forward transform of a block is the sum of its 64 samples (less
// 64 times the offset for slot 50); the pair's two DC levels, everything else 0.
inline void CodeDcOnlyPair(const QuantRows& r, int16_t* pair, const uint8_t* source,
                           int32_t stride, int32_t offset) {
  for (int i = 0; i < 128; ++i) pair[i] = 0;
  for (int half = 0; half < 2; ++half) {
    int64_t sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) sum += source[y * stride + 8 * half + x];
    sum -= 64 * int64_t{offset};
    pair[64 * half] = Wrap16(RoundedLevel(sum * Low16(r.dcQuant[0])));
  }
}

// ---------------------------------------------------------------------------------------------
// Reconstruction. Multipliers are the weighting-matrix value times the quantiser scale; the
// reconstructed coefficients saturate to -2048..2047.

inline int16_t Saturate12(int64_t v) { return static_cast<int16_t>(Clamp(v, -2048, 2047)); }

// ISO/IEC 11172-2: an even non-zero value moves one step towards zero.
inline int64_t Oddify(int64_t v) { return (v != 0 && (v & 1) == 0) ? v - Sign(v) : v; }

// ISO/IEC 13818-2 7.4.4: the sum of the 64 coefficients even inverts bit 0 of coefficient (7, 7).
inline void MismatchControl(int16_t* b) {
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += b[i];
  if (sum % 2 == 0) b[63] = static_cast<int16_t>(b[63] ^ 1);
}

inline void DequantMpeg1Intra(const QuantRows& r, int16_t* b) {
  b[0] = Wrap16(8 * int64_t{b[0]});
  for (int i = 1; i < 64; ++i) {
    if (b[i] != 0) b[i] = Saturate12(Oddify(Trunc(int64_t{b[i]} * Low16(r.dequant[i]), 16)));
  }
}

inline int64_t NonIntraValue(int64_t w, int64_t m) { return Trunc((2 * w + Sign(w)) * m, 32); }

inline void DequantMpeg1Inter(const QuantRows& r, int16_t* b) {
  for (int i = 0; i < 64; ++i) {
    if (b[i] != 0) b[i] = Saturate12(Oddify(NonIntraValue(b[i], Low16(r.dequant[i]))));
  }
}

// MPEG-2 intra: F''[0] = intra_dc_mult x QF[0] (the DC multiplier is 16 times intra_dc_mult),
// F'' = QF x W x quantiser_scale / 16 for the others; saturation, then mismatch control.
inline void DequantIntra(const QuantRows& r, int16_t* b, int32_t blockIndex) {
  b[0] = Saturate12(Trunc(int64_t{b[0]} * DcMultiplier(r, blockIndex), 16));
  for (int i = 1; i < 64; ++i) b[i] = Saturate12(Trunc(int64_t{b[i]} * Low16(r.dequant[i]), 16));
  MismatchControl(b);
}

inline void DequantMpeg2Inter(const QuantRows& r, int16_t* b) {
  for (int i = 0; i < 64; ++i) b[i] = Saturate12(NonIntraValue(b[i], Low16(r.dequant[i])));
  MismatchControl(b);
}

// ISO/IEC 14496-2, second inverse quantisation method: |F| = q(2|QF| + 1), less 1 for even q.
inline int16_t H263Value(int64_t w, int64_t q) {
  if (w == 0) return 0;
  const int64_t magnitude = q * (2 * std::llabs(w) + 1) - (q % 2 == 0 ? 1 : 0);
  return Saturate12(Sign(w) * magnitude);
}

inline void DequantIntraH263(const QuantRows& r, int16_t* b, int32_t blockIndex, int32_t q) {
  const int64_t dcScaler = DcMultiplier(r, blockIndex) / 16;
  b[0] = Saturate12(int64_t{b[0]} * dcScaler);
  for (int i = 1; i < 64; ++i) b[i] = H263Value(b[i], Low16(q));
}

inline void DequantInterH263(int16_t* b, int32_t q) {
  for (int i = 0; i < 64; ++i) b[i] = H263Value(b[i], Low16(q));
}

// SMPTE 421M non-uniform reconstruction: level x (2 MQUANT + HALFQP) + sign(level) x MQUANT,
// the multiplier argument being 2 MQUANT + HALFQP; 16-bit results.
inline int16_t Vc1Value(int64_t w, int64_t m) { return w == 0 ? 0 : Wrap16(w * m + Sign(w) * (m >> 1)); }

inline void DequantVc1Intra(int16_t* b, int32_t dcMultiplier, int32_t multiplier) {
  b[0] = Wrap16(int64_t{b[0]} * Low16(dcMultiplier));
  for (int i = 1; i < 64; ++i) b[i] = Vc1Value(b[i], Low16(multiplier));
}

inline void DequantVc1(int16_t* b, int32_t multiplier) {
  for (int i = 0; i < 64; ++i) b[i] = Vc1Value(b[i], Low16(multiplier));
}

// ---------------------------------------------------------------------------------------------
// Transforms. Coefficient (u vertical, v horizontal) sits at element 8·v + u; samples row-major.

// The accurate inverse DCT: the Loeffler-Ligtenberg-Moschytz factorisation with 13 fraction bits.
// exact is cleared when a sum leaves 32 bits (inputs beyond what a reconstruction produces).
struct Idct1d {
  int64_t out[8];
  Idct1d(const int64_t* i, bool* exact) {
    const int64_t t2 = 4433 * i[2] - 10704 * i[6], t3 = 10703 * i[2] + 4433 * i[6];
    const int64_t t0 = (i[0] + i[4]) * 8192, t1 = (i[0] - i[4]) * 8192;
    const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    const int64_t z5 = (i[7] + i[3] + i[5] + i[1]) * 9633;
    const int64_t p0 = -20996 * i[7] - 7373 * i[1] - 16069 * i[3] + z5;
    const int64_t p1 = -7372 * i[5] - 20995 * i[3] - 3196 * i[1] + z5;
    const int64_t p2 = -11892 * i[3] - 20995 * i[5] - 16069 * i[7] + z5;
    const int64_t p3 = 1730 * i[1] - 7373 * i[7] - 3196 * i[5] + z5;
    const int64_t o[8] = {t10 + p3, t11 + p2, t12 + p1, t13 + p0,
                          t13 - p0, t12 - p1, t11 - p2, t10 - p3};
    for (int k = 0; k < 8; ++k) {
      out[k] = o[k];
      for (int64_t v : {t0, t1, t2, t3, z5, p0, p1, p2, p3, o[k]})
        if (v < INT32_MIN || v > INT32_MAX) *exact = false;
    }
  }
};

inline bool InverseDct(int16_t* block) {
  bool exact = true;
  int64_t g[8][8];
  for (int u = 0; u < 8; ++u) {
    int64_t in[8];
    for (int k = 0; k < 8; ++k) in[k] = block[8 * k + u];
    const Idct1d row(in, &exact);
    for (int x = 0; x < 8; ++x) g[u][x] = Saturate16((row.out[x] + 1024) >> 11);
  }
  for (int x = 0; x < 8; ++x) {
    int64_t in[8];
    for (int u = 0; u < 8; ++u) in[u] = g[u][x];
    const Idct1d column(in, &exact);
    for (int y = 0; y < 8; ++y) block[8 * y + x] = Saturate16((column.out[y] + 131072) >> 18);
  }
  return exact;
}

// The scaled forward DCT (Arai, Agui and Nakajima) in 16-bit lanes: every sum wraps, every
// product is the high half of a signed 16 x 16-bit product.
struct ForwardDctFactors {
  int shiftP, kP, scaleP, shiftQ6, kQ6, shiftQ2, kQ2, shiftQ4, kQ4, scaleQ4, shiftQ3, kQ3;
};
inline int16_t High16(int64_t a, int shift, int64_t k) {
  return Wrap16((int64_t{Wrap16(a * (int64_t{1} << shift))} * k) >> 16);
}
inline void ForwardDct1d(int16_t* x, const ForwardDctFactors& f) {
  auto W = [](int64_t v) { return Wrap16(v); };
  const int16_t s07 = W(x[0] + x[7]), d07 = W(x[0] - x[7]), s16 = W(x[1] + x[6]),
                d16 = W(x[1] - x[6]), s25 = W(x[2] + x[5]), d25 = W(x[2] - x[5]),
                s34 = W(x[3] + x[4]), d34 = W(x[3] - x[4]);
  const int16_t e10 = W(s07 + s34), e13 = W(s07 - s34), e11 = W(s16 + s25), e12 = W(s16 - s25);
  int16_t out[8];
  out[0] = W(e10 + e11);
  out[4] = W(e10 - e11);
  const int16_t z1 = W(f.scaleP * High16(W(e12 + e13), f.shiftP, f.kP));
  out[2] = W(e13 + z1);
  out[6] = W(e13 - z1);
  const int16_t o10 = W(d34 + d25), o11 = W(d25 + d16), o12 = W(d16 + d07);
  const int16_t z5 = High16(W(o10 - o12), f.shiftQ6, f.kQ6);
  const int16_t z2 = W(High16(o10, f.shiftQ2, f.kQ2) + z5);
  const int16_t z4 = W(f.scaleQ4 * High16(o12, f.shiftQ4, f.kQ4) + z5);
  const int16_t z3 = High16(o11, f.shiftQ3, f.kQ3);
  const int16_t z11 = W(d07 + z3), z13 = W(d07 - z3);
  out[5] = W(z13 + z2);
  out[3] = W(z13 - z2);
  out[1] = W(z11 + z4);
  out[7] = W(z11 - z4);
  std::memcpy(x, out, sizeof out);
}

inline void ForwardDct(int16_t* block) {
  const ForwardDctFactors pass1{2, 11585, 1, 2, 6270, 2, 8867, 2, 21407, 1, 2, 11585};
  const ForwardDctFactors pass2{0, 11585, 4, 0, 25080, 1, 17734, 1, 21407, 2, 1, 23170};
  int16_t t[8][8];  // t[k][x]: pass-1 output k of column x
  for (int x = 0; x < 8; ++x) {
    int16_t c[8];
    for (int y = 0; y < 8; ++y) c[y] = block[8 * y + x];
    ForwardDct1d(c, pass1);
    for (int k = 0; k < 8; ++k) t[k][x] = c[k];
  }
  for (int u = 0; u < 8; ++u) {
    int16_t r[8];
    for (int x = 0; x < 8; ++x) r[x] = t[u][x];
    ForwardDct1d(r, pass2);
    for (int v = 0; v < 8; ++v) block[8 * v + u] = r[v];
  }
  block[63] = Wrap16(2 * int64_t{block[63]});
}

// The scaled lifting approximation of the VC-1 transform, 16-bit and wrapping.
inline void ForwardVc1Lifting1d(int16_t* x) {
  auto W = [](int64_t v) { return Wrap16(v); };
  const int16_t s07 = W(x[0] + x[7]), d07 = W(x[0] - x[7]), s16 = W(x[1] + x[6]),
                d16 = W(x[1] - x[6]), s25 = W(x[2] + x[5]), d25 = W(x[2] - x[5]),
                s34 = W(x[3] + x[4]), d34 = W(x[3] - x[4]);
  const int16_t a = W(s07 - s34), b = W(s16 - s25);
  int16_t out[8];
  out[0] = W(s07 + s34 + s16 + s25);
  out[4] = W(s07 + s34 - s16 - s25);
  out[2] = W(2 * a + b - (W(b + 1) >> 2));
  out[6] = W(a - 2 * b - (W(a + 1) >> 2));
  const int16_t p = W(d16 + d25), q = W(d25 - d16);
  const int16_t m3 = W((d34 >> 1) + d34 + q), m4 = W((q >> 1) + q - 2 * d34);
  const int16_t m5 = W((d07 >> 1) + d07 - p), m6 = W((p >> 1) + p + 2 * d07);
  out[1] = W(m6 - (W(m4 + 1) >> 2));
  out[7] = W(m4 + (W(m6 + 1) >> 2));
  out[3] = W(m5 - m3 + (W(m5 + m3 + 1) >> 2));
  out[5] = W(m5 + m3 - (W(m5 - m3 + 1) >> 2));
  std::memcpy(x, out, sizeof out);
}

inline void ForwardVc1(int16_t* block) {
  int16_t t[8][8];
  for (int x = 0; x < 8; ++x) {
    int16_t c[8];
    for (int y = 0; y < 8; ++y) c[y] = block[8 * y + x];
    ForwardVc1Lifting1d(c);
    for (int k = 0; k < 8; ++k) t[k][x] = c[k];
  }
  for (int u = 0; u < 8; ++u) {
    int16_t r[8];
    for (int x = 0; x < 8; ++x) r[x] = t[u][x];
    ForwardVc1Lifting1d(r);
    for (int v = 0; v < 8; ++v) block[8 * v + u] = r[v];
  }
}

// SMPTE 421M 8x8 inverse transform: E = (D·T8 + 4) >> 3, R = (T8ᵀ·E + K + 64) >> 7 with K = 1 in
// rows 4 to 7. The members work in 16-bit lanes without saturation; exact is cleared when a sum
// of magnitudes could leave them (dense blocks of large coefficients that no residual gives).
inline constexpr int kVc1T8[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
    {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
    {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4}};

inline bool InverseVc1(int16_t* block) {
  bool exact = true;
  int64_t e[8][8];  // e[u][x]
  for (int u = 0; u < 8; ++u) {
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0, magnitude = 0;
      for (int v = 0; v < 8; ++v) {
        sum += int64_t{block[8 * v + u]} * kVc1T8[v][x];
        magnitude += std::llabs(int64_t{block[8 * v + u]} * kVc1T8[v][x]);
      }
      if (magnitude + 4 > 32767) exact = false;
      e[u][x] = (sum + 4) >> 3;
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 0, magnitude = 0;
      for (int u = 0; u < 8; ++u) {
        sum += kVc1T8[u][y] * e[u][x];
        magnitude += std::llabs(kVc1T8[u][y] * e[u][x]);
      }
      if (magnitude / 2 + 64 > 32767) exact = false;
      block[8 * y + x] = Wrap16((sum + (y >= 4 ? 1 : 0) + 64) >> 7);
    }
  }
  return exact;
}

// ---------------------------------------------------------------------------------------------
// DC-only fills: the reconstruction of the block holding only the DC level, then the inverse
// transform a decoder applies. For the DCT formats that is the ideal IDCT, f(x, y) = 1/4 ΣΣ
// C(u) C(v) F(v, u) cos((2x + 1)uπ/16) cos((2y + 1)vπ/16), rounded to the nearest integer; the
// block holds F(0, 0) and, after mismatch control, possibly F(7, 7).

inline int16_t IdealIdctOfDcAndLast(int64_t dc, int64_t last, int x, int y) {
  static const struct Basis {
    double product[8][8];  // cos((2x + 1)7π/16) cos((2y + 1)7π/16) / 4
    Basis() {
      const double pi = 4.0 * std::atan(1.0);
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
          product[j][i] = std::cos((2 * i + 1) * 7 * pi / 16) * std::cos((2 * j + 1) * 7 * pi / 16) / 4;
    }
  } basis;
  return Wrap16(static_cast<int64_t>(std::floor(dc / 8.0 + last * basis.product[y][x] + 0.5)));
}

inline void IdealIdct(const int16_t* c, int16_t* b) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b[8 * y + x] = IdealIdctOfDcAndLast(c[0], c[63], x, y);
}

// Mismatch control belongs to the decoders of MPEG-2 and of the first (weighting-matrix) method
// of MPEG-4; MPEG-1 and the H.263 method reconstruct the lone DC alone.
inline void FillDcOnlyIntra(const QuantRows& r, int16_t* b, int32_t blockIndex,
                            bool mismatchControl) {
  int16_t c[64] = {};
  c[0] = b[0];
  if (mismatchControl) {
    DequantIntra(r, c, blockIndex);  // the AC levels are 0: only the DC and mismatch control
  } else {
    // The DC multiplier is 16 x 8 for MPEG-1 and 16 x dc_scaler for the H.263 method.
    c[0] = Saturate12(Trunc(int64_t{b[0]} * DcMultiplier(r, blockIndex), 16));
  }
  IdealIdct(c, b);
}

inline void FillDcOnlyInter(const QuantRows& r, int16_t* b, bool mpeg1) {
  int16_t c[64] = {};
  c[0] = b[0];
  if (mpeg1) {
    DequantMpeg1Inter(r, c);
  } else {
    DequantMpeg2Inter(r, c);
  }
  IdealIdct(c, b);
}

// The DC level times the DC multiplier, as a decoder's intra DC (not limited to 16 bits).
inline void FillDcOnlyVc1(int16_t* b, int32_t dcMultiplier) {
  const int64_t d = int64_t{b[0]} * Low16(dcMultiplier);
  const int64_t e = (d * kVc1T8[0][0] + 4) >> 3;  // every column of the one row
  for (int y = 0; y < 8; ++y) {
    const int16_t v = Wrap16((kVc1T8[0][y] * e + (y >= 4 ? 1 : 0) + 64) >> 7);
    for (int x = 0; x < 8; ++x) b[8 * y + x] = v;
  }
}

// ---------------------------------------------------------------------------------------------
// Half-sample prediction (entries 4·r + 2·h + v) and the bidirectional average; n is the
// horizontal neighbour distance (1 luma, 2 interleaved chroma).

inline int HalfPelSample(const uint8_t* s, int32_t stride, int x, int y, int entry, int n) {
  const int p00 = s[y * stride + x], p01 = s[y * stride + x + n];
  const int p10 = s[(y + 1) * stride + x], p11 = s[(y + 1) * stride + x + n];
  switch (entry) {
    case 1: return (p00 + p10 + 1) >> 1;
    case 2: return (p00 + p01 + 1) >> 1;
    case 3: return (p00 + p01 + p10 + p11 + 2) >> 2;
    case 5: return (p00 + p10) >> 1;
    case 6: return (p00 + p01) >> 1;
    case 7: return (p00 + p01 + p10 + p11 + 1) >> 2;
    default: return p00;  // 0 and 4: the copy
  }
}

inline void HalfPelRows(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                        int32_t rows, int entry, int n) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * dstStride + x] = static_cast<uint8_t>(HalfPelSample(src, srcStride, x, y, entry, n));
}

inline void HalfPelBi(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t srcStride,
                      int32_t dstStride, int32_t rows, int32_t hStep, int entry) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int pa = HalfPelSample(a, srcStride, x, y, entry / 4, hStep);
      const int pb = HalfPelSample(b, srcStride, x, y, entry % 4, hStep);
      dst[y * dstStride + x] = static_cast<uint8_t>((pa + pb + 1) >> 1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SMPTE 421M sub-sample interpolation: the bicubic four-tap filters and the chroma bilinear.

inline constexpr int kBicubicTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
inline constexpr int kBicubicBits[4] = {0, 6, 4, 6};

// The four samples at offsets -1..+2 from (x, y) along a direction (step in bytes).
inline int64_t Taps(const uint8_t* s, int32_t offset, int32_t step, int mode) {
  int64_t sum = 0;
  for (int k = 0; k < 4; ++k) sum += kBicubicTaps[mode][k] * int64_t{s[offset + (k - 1) * step]};
  return sum;
}

// Bicubic table entries 1-3 (RND 0) and 5-7 (RND 1): the half-sample filter.
inline void BicubicHalfPel(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                           int32_t rows, int entry) {
  const int rnd = entry >> 2, phase = entry & 3;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int32_t at = y * srcStride + x;
      int64_t out = src[at];
      if (phase == 1) out = Clip8((Taps(src, at, srcStride, 2) + 7 + rnd) >> 4);
      if (phase == 2) out = Clip8((Taps(src, at, 1, 2) + 8 - rnd) >> 4);
      if (phase == 3) {
        int64_t t[4];
        for (int k = 0; k < 4; ++k) t[k] = (Taps(src, at + k - 1, srcStride, 2) + rnd) >> 1;
        out = Clip8((-t[0] + 9 * t[1] + 9 * t[2] - t[3] + 64 - rnd) >> 7);
      }
      dst[y * dstStride + x] = static_cast<uint8_t>(out);
    }
  }
}

inline void BicubicVertical(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                            int32_t rows, int mode, int rnd) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * dstStride + x] = Clip8((Taps(src, y * srcStride + x, srcStride, mode) + 31 + rnd) >> 6);
}

inline void BicubicHorizontal(const uint8_t* src, uint8_t* dst, int32_t srcStride,
                              int32_t dstStride, int32_t rows, int mode, int rnd) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * dstStride + x] = Clip8((Taps(src, y * srcStride + x, 1, mode) + 32 - rnd) >> 6);
}

// Vertical pass first, kept as 16-bit intermediates, then the horizontal pass.
inline void BicubicHV(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                      int32_t rows, int hMode, int vMode, int rnd) {
  const int shift1 = kBicubicBits[hMode] + kBicubicBits[vMode] - 7;
  const int64_t r1 = (int64_t{1} << (shift1 - 1)) + rnd - 1;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      int64_t sum = 0;
      for (int k = 0; k < 4; ++k) {
        const int64_t t = Wrap16((Taps(src, y * srcStride + x + k - 1, srcStride, vMode) + r1) >> shift1);
        sum += kBicubicTaps[hMode][k] * t;
      }
      dst[y * dstStride + x] = Clip8((sum + 64 - rnd) >> 7);
    }
  }
}

inline void Bilinear(uint32_t weights, const uint8_t* src, uint8_t* dst, int32_t srcStride,
                     int32_t dstStride, int32_t rows, int rnd) {
  const int w0 = weights & 0xFF, w1 = (weights >> 8) & 0xFF, w2 = (weights >> 16) & 0xFF,
            w3 = weights >> 24;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src + y * srcStride + x;
      dst[y * dstStride + x] = static_cast<uint8_t>(
          (w0 * s[0] + w1 * s[2] + w2 * s[srcStride] + w3 * s[srcStride + 2] + 8 - rnd) >> 4);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Block input and output. Sample blocks row-major; a pair is the left (or Cb) block and, 64
// values later, the right (or Cr) block; interleaved chroma has Cb at even, Cr at odd bytes.

// The samples (or current - prediction) of an 8x8 block whose bytes lie `step` apart.
inline void ReadBlock(int16_t* out, const uint8_t* a, int32_t strideA, const uint8_t* b,
                      int32_t strideB, int step, int32_t constant) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      out[8 * y + x] = Wrap16(int64_t{a[y * strideA + step * x]} -
                              (b ? b[y * strideB + step * x] : 0) - Low16(constant));
}

inline int64_t BlockSad(const uint8_t* a, int32_t strideA, const uint8_t* b, int32_t strideB,
                        int step) {
  int64_t sad = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) sad += std::abs(a[y * strideA + step * x] - b[y * strideB + step * x]);
  return sad;
}

// Writes 8 rows of 16 bytes: byte (x, y) from value(x, y), clipped.
template <typename Value>
void WriteRows(uint8_t* dst, int32_t stride, int rows, Value value) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x) dst[y * stride + x] = Clip8(value(x, y));
}

inline void PadEdges(uint8_t* row, int32_t width, int32_t stride, int32_t rows, int unit) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* p = row + r * stride;
    for (int i = 1; i <= 32; ++i) p[-i] = p[(unit - (i - 1) % unit - 1)];
    for (int i = 0; i < 32; ++i) p[width + i] = p[width - unit + i % unit];
  }
}

inline void ReplicateRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows,
                          int32_t skip) {
  for (int r = 0; r < rows; ++r) std::memcpy(dst + r * (width + skip), src, width);
}

inline int32_t LastScanPosition(const int16_t* block, const uint8_t* scan) {
  int32_t last = 0;
  for (int i = 0; i < 64; ++i)
    if (block[i] != 0) last = std::max<int32_t>(last, scan[i]);
  return last;
}

inline uint8_t Average(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

}  // namespace block_model
