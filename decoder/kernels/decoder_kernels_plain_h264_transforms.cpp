// Plain members of the H.264 inverse transforms and residual adds (ISO/IEC 14496-10 8.5, 8-bit
// samples, 4:2:0). Coefficients are column-major (row i, column j at 4j + i or 8j + i); a pair
// holds two horizontally adjacent 4x4 blocks interleaved (left at 2k, right at 2k + 1). The scale
// rows hold LevelScale values, pre-multiplied by 2^(QP/6 - 4) (4x4) or 2^(QP/6 - 6) (8x8) at the
// QPs that only multiply.
#include <algorithm>
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// 8.5.12.1: (c w + 2^(s - 1)) >> s below QP 24, else c w (low 16 bits).
int16_t Scale4x4(int32_t c, int32_t w, int32_t qp) {
  if (qp < 24) {
    const DequantShift& s = kDequantShift4x4[qp];
    return static_cast<int16_t>((c * w - s.negatedRounding[0]) >> s.shift);
  }
  return static_cast<int16_t>(c * w);
}

// 8.5.12.2 on one block d (column-major 4x4) into r (row-major 4x4).
void Inverse4x4(const int32_t* d, int32_t* r) {
  int32_t f[16];  // f[4 i + x]: row i after the horizontal pass
  for (int i = 0; i < 4; ++i) {
    const int32_t d0 = d[i], d1 = d[4 + i], d2 = d[8 + i], d3 = d[12 + i];
    const int32_t e = d0 + d2, ff = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
    f[4 * i] = e + h;
    f[4 * i + 1] = ff + g;
    f[4 * i + 2] = ff - g;
    f[4 * i + 3] = e - h;
  }
  for (int x = 0; x < 4; ++x) {
    const int32_t f0 = f[x], f1 = f[4 + x], f2 = f[8 + x], f3 = f[12 + x];
    const int32_t e = f0 + f2, ff = f0 - f2, g = (f1 >> 1) - f3, h = f1 + (f3 >> 1);
    r[x] = (e + h + 32) >> 6;
    r[4 + x] = (ff + g + 32) >> 6;
    r[8 + x] = (ff - g + 32) >> 6;
    r[12 + x] = (e - h + 32) >> 6;
  }
}

// The pair residual (4 rows of 8: left block, then right) of a scaled or DC-only pair.
void PairResidual(const DecoderKernels* k, const int16_t* pair, int32_t start, bool dcOnly,
                  int32_t* residual) {
  for (int b = 0; b < 2; ++b) {
    int32_t r[16];
    if (dcOnly) {
      for (int32_t& v : r) v = (pair[b] + 32) >> 6;
    } else {
      int32_t d[16];
      for (int kk = 0; kk < 16; ++kk) {
        d[kk] = kk < start ? pair[2 * kk + b] : Scale4x4(pair[2 * kk + b], k->dequantRow[2 * kk + b], k->dequantQp);
      }
      Inverse4x4(d, r);
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) residual[8 * y + 4 * b + x] = r[4 * y + x];
  }
}

void AddPair(const int32_t* residual, uint8_t* dst, const uint8_t* pred, int32_t stride) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip1(pred[8 * y + x] + residual[8 * y + x]);
}

// 8.5.13.2, one dimension.
void Inverse8(const int32_t* d, int32_t* out) {
  const int32_t a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int32_t a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  out[0] = b0 + b7; out[1] = b2 + b5; out[2] = b4 + b3; out[3] = b6 + b1;
  out[4] = b6 - b1; out[5] = b4 - b3; out[6] = b2 - b5; out[7] = b0 - b7;
}

}  // namespace

void DecoderKernelsPlain::InverseTransform4x4Pair(DecoderKernels* self, int16_t* pair,
                                                  int32_t start, int32_t coded) {
  int32_t residual[32];
  PairResidual(self, pair, start, coded == 0, residual);
  for (int i = 0; i < 32; ++i) pair[i] = static_cast<int16_t>(residual[i]);
}

void DecoderKernelsPlain::InverseTransform8x8(DecoderKernels* self, int16_t* block, int32_t) {
  const int32_t qp = self->dequantQp;
  int32_t d[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t p = block[i] * self->dequantRow[i];
    if (qp < 36) {
      const DequantShift& s = kDequantShift8x8[qp];
      d[i] = static_cast<int16_t>((p - s.negatedRounding[0]) >> s.shift);
    } else {
      d[i] = static_cast<int16_t>(p);
    }
  }
  int32_t rows[64];  // rows[8 i + x]
  for (int i = 0; i < 8; ++i) {
    int32_t in[8], out[8];
    for (int j = 0; j < 8; ++j) in[j] = d[8 * j + i];
    Inverse8(in, out);
    for (int x = 0; x < 8; ++x) rows[8 * i + x] = out[x];
  }
  for (int x = 0; x < 8; ++x) {
    int32_t in[8], out[8];
    for (int i = 0; i < 8; ++i) in[i] = rows[8 * i + x];
    Inverse8(in, out);
    for (int y = 0; y < 8; ++y) block[8 * y + x] = static_cast<int16_t>((out[y] + 32) >> 6);
  }
}

void DecoderKernelsPlain::InverseTransformAdd4x4Pair(DecoderKernels* self, const int16_t* pair,
                                                     uint8_t* dst, const uint8_t* pred,
                                                     int32_t stride, int32_t start) {
  int32_t residual[32];
  PairResidual(self, pair, start, false, residual);
  AddPair(residual, dst, pred, stride);
}

// 8.5.11.2: f (2x2 Hadamard) scaled by LevelScale(QP % 6, 0, 0) << (QP / 6) >> 5, which with the
// row's pre-shifted scale w is (f w) >> (5 - QP / 6) below QP 24 and (f w) >> 1 from 24 on.
void DecoderKernelsPlain::ChromaDcTransform(DecoderKernels* self, const int16_t* dc,
                                            int16_t* area) {
  const int32_t w = self->dequantRow[0], qp = self->dequantQp;
  const int32_t shift = qp < 24 ? 5 - qp / 6 : 1;
  for (int component = 0; component < 2; ++component) {
    const int32_t c0 = dc[component], c1 = dc[2 + component], c2 = dc[4 + component],
                  c3 = dc[6 + component];
    const int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3,
                          c0 - c1 - c2 + c3};
    for (int b = 0; b < 4; ++b) {
      area[64 * component + 32 * (b / 2) + (b % 2)] = static_cast<int16_t>((f[b] * w) >> shift);
    }
  }
}

// 8.5.10: 4x4 Hadamard of the Intra 16x16 DC levels, then the DC scale.
void DecoderKernelsPlain::LumaDcTransform(DecoderKernels* self, const int16_t* dc,
                                          int16_t* area) {
  auto hadamard = [](int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t* y) {
    y[0] = x0 + x1 + x2 + x3;
    y[1] = x0 + x1 - x2 - x3;
    y[2] = x0 - x1 - x2 + x3;
    y[3] = x0 - x1 + x2 - x3;
  };
  int32_t rows[16], f[16];  // rows[4 i + j]; f column-major like the input
  for (int i = 0; i < 4; ++i) hadamard(dc[i], dc[4 + i], dc[8 + i], dc[12 + i], rows + 4 * i);
  for (int j = 0; j < 4; ++j) {
    int32_t y[4];
    hadamard(rows[j], rows[4 + j], rows[8 + j], rows[12 + j], y);
    for (int i = 0; i < 4; ++i) f[4 * j + i] = y[i];
  }
  const int32_t qp = self->dequantQp, scale = self->dcScale;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int32_t p = f[4 * bx + by] * scale;
      int32_t v;
      if (qp < 36) {
        const DequantShift& s = kDequantShift8x8[qp];
        v = (p - s.negatedRounding[0]) >> s.shift;
      } else {
        v = p;
      }
      const int pairIndex = 2 * (bx / 2 + 2 * (by / 2)) + by % 2;
      area[32 * pairIndex + bx % 2] = static_cast<int16_t>(v);
    }
}

void DecoderKernelsPlain::AddLumaResidual8x8(DecoderKernels* self, int16_t* quadrant,
                                             uint8_t* dst, const uint8_t* pred, int32_t stride,
                                             uint32_t counts, int32_t start) {
  for (int half = 0; half < 2; ++half) {
    const int16_t* pair = quadrant + 32 * half;
    uint8_t* out = dst + 4 * half * stride;
    const uint8_t* p = pred + 32 * half;
    if (((counts >> (8 * half)) & 0xFF) == 0) {
      int32_t residual[32];
      PairResidual(self, pair, start, true, residual);
      AddPair(residual, out, p, stride);
    } else {
      self->table->InverseTransformAdd4x4Pair(self, pair, out, p, stride, start);
    }
  }
}

void DecoderKernelsPlain::AddChromaResidual(DecoderKernels*, uint8_t* dst,
                                            const int16_t* residual, const uint8_t* pred,
                                            int32_t stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = pred + 32 * (2 * (y / 4) + x / 4) + 8 * (y % 4) + 2 * (x % 4);
      dst[y * stride + 2 * x] = Clip1(p[0] + residual[8 * y + x]);
      dst[y * stride + 2 * x + 1] = Clip1(p[1] + residual[64 + 8 * y + x]);
    }
}
