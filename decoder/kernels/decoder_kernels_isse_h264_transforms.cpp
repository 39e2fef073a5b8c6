// Integer SSE member of the H.264 Intra 16x16 luma DC transform (ISO/IEC 14496-10 8.5.10) on the
// 8-byte multimedia registers: both Hadamard passes in 16-bit lanes (exact for the standard's
// levels, whose transform stays within 16 bits), the scaling in 32-bit lanes as the plain member
// computes it, the result cut to 16 bits like the plain member's conversion.
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

// One Hadamard pass over four registers, lane by lane.
VYX_MMX_INLINE void Hadamard(__m64& x0, __m64& x1, __m64& x2, __m64& x3) {
  const __m64 s01 = _mm_add_pi16(x0, x1), d01 = _mm_sub_pi16(x0, x1);
  const __m64 s23 = _mm_add_pi16(x2, x3), d23 = _mm_sub_pi16(x2, x3);
  x0 = _mm_add_pi16(s01, s23);
  x1 = _mm_sub_pi16(s01, s23);
  x2 = _mm_sub_pi16(d01, d23);
  x3 = _mm_add_pi16(d01, d23);
}

// Register i lane k becomes register k lane i.
VYX_MMX_INLINE void Transpose(__m64& a, __m64& b, __m64& c, __m64& d) {
  const __m64 ab0 = _mm_unpacklo_pi16(a, b), ab1 = _mm_unpackhi_pi16(a, b);
  const __m64 cd0 = _mm_unpacklo_pi16(c, d), cd1 = _mm_unpackhi_pi16(c, d);
  a = _mm_unpacklo_pi32(ab0, cd0);
  b = _mm_unpackhi_pi32(ab0, cd0);
  c = _mm_unpacklo_pi32(ab1, cd1);
  d = _mm_unpackhi_pi32(ab1, cd1);
}

VYX_MMX_INLINE void Store4(int16_t* p, __m64 v) {
  const int32_t bits = _mm_cvtsi64_si32(v);
  std::memcpy(p, &bits, 4);
}

}  // namespace

void DecoderKernelsIsse::LumaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area) {
  // Register j holds column j of the DC matrix (the input is column-major).
  __m64 r0 = MmxLoad8(dc), r1 = MmxLoad8(dc + 4), r2 = MmxLoad8(dc + 8), r3 = MmxLoad8(dc + 12);
  Hadamard(r0, r1, r2, r3);  // across the columns of each row
  Transpose(r0, r1, r2, r3);
  Hadamard(r0, r1, r2, r3);  // down each column; register m lane j: output row m, column j
  const int32_t qp = self->dequantQp;
  const __m64 scale = _mm_set1_pi16(static_cast<int16_t>(self->dcScale));
  const __m64 rounding = _mm_set1_pi32(qp < 36 ? -kDequantShift8x8[qp].negatedRounding[0] : 0);
  const __m64 shift = _mm_cvtsi32_si64(qp < 36 ? kDequantShift8x8[qp].shift : 0);
  const __m64 rows[4] = {r0, r1, r2, r3};
  for (int32_t by = 0; by < 4; ++by) {
    const __m64 lo = _mm_mullo_pi16(rows[by], scale), hi = _mm_mulhi_pi16(rows[by], scale);
    __m64 left = _mm_sra_pi32(_mm_add_pi32(_mm_unpacklo_pi16(lo, hi), rounding), shift);
    __m64 right = _mm_sra_pi32(_mm_add_pi32(_mm_unpackhi_pi16(lo, hi), rounding), shift);
    left = _mm_srai_pi32(_mm_slli_pi32(left, 16), 16);
    right = _mm_srai_pi32(_mm_slli_pi32(right, 16), 16);
    const __m64 words = _mm_packs_pi32(left, right);
    // Blocks 0, 1 of the row go to the DC entries of one pair, blocks 2, 3 to the pair two on.
    const int32_t pair = 4 * (by / 2) + by % 2;
    Store4(area + 32 * pair, words);
    Store4(area + 32 * (pair + 2), _mm_srli_si64(words, 32));
  }
}
