// SSE3 level: the copy, vertical and horizontal half-sample functions load their sources with
// the unaligned load that tolerates cache-line splits, four rows per step (rows a positive
// multiple of 4). Same bytes as the SSE2 functions they replace.
#include <pmmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

template <typename Row>
inline void FourRowsAtATime(const uint8_t* src, uint8_t* dst, int32_t srcStride,
                            int32_t dstStride, int32_t rows, Row row) {
  for (int32_t y = 0; y < rows; y += 4, src += 4 * srcStride, dst += 4 * dstStride) {
    for (int k = 0; k < 4; ++k) Store(dst + k * dstStride, row(src + k * srcStride));
  }
}

}  // namespace

void EncMcCopy16Sse3(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     int32_t rows) {
  FourRowsAtATime(src, dst, srcStride, dstStride, rows, [](const uint8_t* s) { return Load(s); });
}

void EncHalfPelPut16VSse3(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                          int32_t rows) {
  // Each step loads five rows; the last becomes the first of the next step.
  __m128i above = Load(src);
  for (int32_t y = 0; y < rows; y += 4, src += 4 * srcStride, dst += 4 * dstStride) {
    for (int k = 0; k < 4; ++k) {
      const __m128i below = Load(src + (k + 1) * srcStride);
      Store(dst + k * dstStride, _mm_avg_epu8(above, below));
      above = below;
    }
  }
}

void EncHalfPelPut16HSse3(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                          int32_t rows) {
  FourRowsAtATime(src, dst, srcStride, dstStride, rows,
                  [](const uint8_t* s) { return _mm_avg_epu8(Load(s), Load(s + 1)); });
}

void EncHalfPelPutUv16HSse3(const uint8_t* src, uint8_t* dst, int32_t srcStride,
                            int32_t dstStride, int32_t rows) {
  FourRowsAtATime(src, dst, srcStride, dstStride, rows,
                  [](const uint8_t* s) { return _mm_avg_epu8(Load(s), Load(s + 2)); });
}

void BlockKernelsSse3::InstallMcTables(BlockKernels* self) {
  BlockKernelsSse2::InstallMcTables(self);
  self->halfPelRow = &kHalfPelRowSse3;
  self->halfPelRowUv = &kHalfPelRowUvSse3;
}
