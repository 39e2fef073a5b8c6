// Plain H.264 residual path: 4x4 residuals, the forward core transform with the encoder's
// dead-zone quantiser, the Intra 16x16 and chroma DC transforms, dequantisation, the inverse
// transform and reconstruction. Dequantisation and the inverse transforms are the decoder's
// arithmetic, so the reconstruction equals a conforming decoder's. The record at quantRow holds
// the multipliers (words 0-15), thresholds (16-31) and dequantisation scales (32-47).
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using P = BlockKernelsPlain;

inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The core transform down the columns, then along the rows, into the transposed store.
void CoreTransform(const int16_t* residual, int32_t y[16]) {
  int32_t t[16];
  for (int c = 0; c < 4; ++c) {
    const int32_t x0 = residual[c], x1 = residual[4 + c], x2 = residual[8 + c],
                  x3 = residual[12 + c];
    t[c] = x0 + x1 + x2 + x3;
    t[4 + c] = 2 * (x0 - x3) + (x1 - x2);
    t[8 + c] = (x0 + x3) - (x1 + x2);
    t[12 + c] = (x0 - x3) - 2 * (x1 - x2);
  }
  for (int v = 0; v < 4; ++v) {
    const int32_t x0 = t[4 * v], x1 = t[4 * v + 1], x2 = t[4 * v + 2], x3 = t[4 * v + 3];
    y[v] = x0 + x1 + x2 + x3;
    y[4 + v] = 2 * (x0 - x3) + (x1 - x2);
    y[8 + v] = (x0 + x3) - (x1 + x2);
    y[12 + v] = (x0 - x3) - 2 * (x1 - x2);
  }
}

// Rounds the signed product half up; a coefficient at or below the threshold is in the dead zone.
inline int16_t QuantiseAt(const int16_t* record, int p, int32_t y) {
  const int32_t magnitude = y < 0 ? -y : y;
  if (magnitude <= record[16 + p]) return 0;
  return Wrap16((record[p] * y + 65536) >> 17);
}

// Transforms and quantises positions first..15; returns their non-zero count.
int32_t TransformQuant(const int16_t* record, const int16_t* residual, int16_t* out,
                       int32_t first) {
  int32_t y[16];
  CoreTransform(residual, y);
  int32_t count = 0;
  for (int p = 0; p < 16; ++p) {
    if (p < first) {
      out[p] = Wrap16(y[p]);
      continue;
    }
    out[p] = QuantiseAt(record, p, y[p]);
    count += out[p] != 0;
  }
  return count;
}

// The butterfly of the inverse core transform, in the arithmetic T gives it.
template <typename T>
void InverseButterfly(T d0, T d1, T d2, T d3, T out[4]) {
  const T e0 = static_cast<T>(d0 + d2), e1 = static_cast<T>(d0 - d2);
  const T e2 = static_cast<T>((d1 >> 1) - d3), e3 = static_cast<T>(d1 + (d3 >> 1));
  out[0] = static_cast<T>(e0 + e3);
  out[1] = static_cast<T>(e1 + e2);
  out[2] = static_cast<T>(e1 - e2);
  out[3] = static_cast<T>(e0 - e3);
}

// Inverse transform of the natural-order matrix d (d[4v + u]) into residuals r[4y + x]: rows in
// 16 bits, then columns in 32 bits (luma) or in 16 bits that wrap (chroma).
template <bool kWrapColumns>
void InverseTransform(const int16_t d[16], int32_t r[16]) {
  int16_t f[16];
  for (int v = 0; v < 4; ++v) InverseButterfly<int16_t>(d[4 * v], d[4 * v + 1], d[4 * v + 2], d[4 * v + 3], f + 4 * v);
  for (int x = 0; x < 4; ++x) {
    if (kWrapColumns) {
      int16_t g[4];
      InverseButterfly<int16_t>(f[x], f[4 + x], f[8 + x], f[12 + x], g);
      for (int y = 0; y < 4; ++y) r[4 * y + x] = Wrap16(g[y] + 32) >> 6;
    } else {
      int32_t g[4];
      InverseButterfly<int32_t>(f[x], f[4 + x], f[8 + x], f[12 + x], g);
      for (int y = 0; y < 4; ++y) r[4 * y + x] = (g[y] + 32) >> 6;
    }
  }
}

}  // namespace

int32_t P::H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start) {
  int16_t residual[16];
  std::memcpy(residual, block, sizeof residual);
  return TransformQuant(self->quantRow, residual, block, start != 0 ? 1 : 0);
}

void P::H264Residual4x4(BlockKernels*, int16_t* residual, const uint8_t* prediction,
                        const uint8_t* source, int32_t sourceStride) {
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      residual[4 * y + x] = static_cast<int16_t>(source[y * sourceStride + x] - prediction[4 * y + x]);
    }
  }
}

// Each half of the 8x4 prediction becomes a tile in the scratch, then residual and transform.
void P::H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                               const uint8_t* prediction, const uint8_t* source,
                               int32_t sourceStride, int32_t* counts) {
  uint8_t* tiles = self->scratch + 256;
  for (int half = 0; half < 2; ++half) {
    for (int y = 0; y < 4; ++y) std::memcpy(tiles + 16 * half + 4 * y, prediction + 8 * y + 4 * half, 4);
  }
  for (int half = 0; half < 2; ++half) {
    int16_t* block = coefficients + 16 * half;
    H264Residual4x4(self, block, tiles + 16 * half, source + 4 * half, sourceStride);
    counts[half] = H264ForwardTransform4x4(self, block, 0);
  }
}

void P::H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                 const uint8_t* prediction, const uint8_t* source,
                                 int32_t sourceStride, int32_t* counts) {
  for (int k = 0; k < 2; ++k) {
    int16_t residual[16], out[16];
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        residual[4 * y + x] = static_cast<int16_t>(source[y * sourceStride + 2 * x + k] -
                                                   prediction[8 * y + 2 * x + k]);
      }
    }
    counts[k] = TransformQuant(self->quantRow, residual, out, 1);
    for (int j = 0; j < 16; ++j) coefficients[2 * j + k] = out[j];
  }
}

void P::H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                             int32_t* counts) {
  const int16_t* record = self->quantRow;
  const int16_t dcScale = static_cast<int16_t>(record[32] >> 1);
  for (int k = 0; k < 2; ++k) {
    const int16_t c0 = coefficients[k], c1 = coefficients[32 + k], c2 = coefficients[64 + k],
                  c3 = coefficients[96 + k];
    const int16_t f[4] = {Wrap16(c0 + c1 + c2 + c3), Wrap16(c0 - c1 + c2 - c3),
                          Wrap16(c0 + c1 - c2 - c3), Wrap16(c0 - c1 - c2 + c3)};
    int16_t level[4];
    int32_t count = 0;
    for (int i = 0; i < 4; ++i) {
      level[i] = Wrap16((record[0] * f[i] + 131072) >> 18);
      dc[2 * i + k] = level[i];
      count += level[i] != 0;
    }
    counts[k] = count;
    const int16_t sums[4] = {Wrap16(level[0] + level[1] + level[2] + level[3]),
                             Wrap16(level[0] - level[1] + level[2] - level[3]),
                             Wrap16(level[0] + level[1] - level[2] - level[3]),
                             Wrap16(level[0] - level[1] - level[2] + level[3])};
    for (int b = 0; b < 4; ++b) dc[8 + 2 * b + k] = Wrap16(sums[b] * dcScale);
  }
}

int32_t P::H264LumaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients) {
  const int16_t* record = self->quantRow;
  // Along each row of blocks, then down each column with each pair sum halved.
  int16_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t h0 = coefficients[16 * (4 * i)], h1 = coefficients[16 * (4 * i + 1)],
                  h2 = coefficients[16 * (4 * i + 2)], h3 = coefficients[16 * (4 * i + 3)];
    t[4 * i] = Wrap16(h0 + h1 + h2 + h3);
    t[4 * i + 1] = Wrap16(h0 + h1 - h2 - h3);
    t[4 * i + 2] = Wrap16(h0 - h1 - h2 + h3);
    t[4 * i + 3] = Wrap16(h0 - h1 + h2 - h3);
  }
  int32_t count = 0;
  for (int u = 0; u < 4; ++u) {
    const int32_t r0 = t[u], r1 = t[4 + u], r2 = t[8 + u], r3 = t[12 + u];
    const int32_t a = (r0 + r3) >> 1, b = (r1 + r2) >> 1, d = (r0 - r3) >> 1, e = (r1 - r2) >> 1;
    const int32_t z[4] = {a + b, d + e, a - b, d - e};
    for (int v = 0; v < 4; ++v) {
      dc[4 * v + u] = Wrap16((record[0] * z[v] + 131072) >> 18);
      count += dc[4 * v + u] != 0;
    }
  }
  // Inverse: the same row transform on the levels, then whole sums down the columns.
  int32_t l[16];
  for (int v = 0; v < 4; ++v) {
    const int32_t h0 = dc[4 * v], h1 = dc[4 * v + 1], h2 = dc[4 * v + 2], h3 = dc[4 * v + 3];
    l[4 * v] = h0 + h1 + h2 + h3;
    l[4 * v + 1] = h0 + h1 - h2 - h3;
    l[4 * v + 2] = h0 - h1 - h2 + h3;
    l[4 * v + 3] = h0 - h1 + h2 - h3;
  }
  const int32_t scale = record[32];
  for (int j = 0; j < 4; ++j) {
    const int32_t r0 = l[j], r1 = l[4 + j], r2 = l[8 + j], r3 = l[12 + j];
    const int32_t f[4] = {r0 + r1 + r2 + r3, r0 + r1 - r2 - r3, r0 - r1 - r2 + r3,
                          r0 - r1 + r2 - r3};
    for (int i = 0; i < 4; ++i) coefficients[16 * (4 * i + j)] = Wrap16((f[i] * scale) >> 2);
  }
  return count;
}

int32_t P::H264InverseTransformAdd(BlockKernels* self, uint8_t* destination,
                                   const uint8_t* prediction, int16_t* block,
                                   int32_t destinationStride, int32_t start, int32_t coded) {
  int32_t r[16];
  if (coded == 0) {
    const int32_t add = (block[0] + 32) >> 6;
    for (int i = 0; i < 16; ++i) r[i] = add;
  } else {
    const int16_t* scale = self->quantRow + 32;
    int16_t d[16];
    for (int u = 0; u < 4; ++u) {
      for (int v = 0; v < 4; ++v) {
        const int p = 4 * u + v;
        d[4 * v + u] = (p == 0 && start != 0) ? block[0] : Wrap16(block[p] * scale[p]);
      }
    }
    InverseTransform<false>(d, r);
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      destination[y * destinationStride + x] = Clip255(prediction[4 * y + x] + r[4 * y + x]);
    }
  }
  return 1;
}

// Each half of the 8x4 prediction becomes a tile in the scratch, then slot 68 on each block.
void P::H264LumaReconstruct(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                            int16_t* coefficients, int32_t destinationStride, int32_t coded) {
  uint8_t* tiles = self->scratch + 256;
  for (int half = 0; half < 2; ++half) {
    for (int y = 0; y < 4; ++y) std::memcpy(tiles + 16 * half + 4 * y, prediction + 8 * y + 4 * half, 4);
  }
  for (int half = 0; half < 2; ++half) {
    H264InverseTransformAdd(self, destination + 4 * half, tiles + 16 * half,
                            coefficients + 16 * half, destinationStride, 0, coded);
  }
}

void P::H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                              const uint8_t* prediction, int16_t* coefficients,
                              const int16_t* dcPair, int32_t destinationStride, int32_t coded) {
  const int16_t* scale = self->quantRow + 32;
  for (int k = 0; k < 2; ++k) {
    int32_t r[16];
    if (coded == 0) {
      const int32_t add = (dcPair[k] + 32) >> 6;
      for (int i = 0; i < 16; ++i) r[i] = add;
    } else {
      int16_t d[16];
      for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
          const int p = 4 * u + v;
          d[4 * v + u] = p == 0 ? dcPair[k] : Wrap16(coefficients[2 * p + k] * scale[p]);
        }
      }
      InverseTransform<true>(d, r);
    }
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        destination[y * destinationStride + 2 * x + k] =
            Clip255(prediction[8 * y + 2 * x + k] + r[4 * y + x]);
      }
    }
  }
}
