// Integer-SSE member of slot 0: blocks outside the first row and column take the AP-922
// transform (ap922_idct.h) on the 8-byte registers, four columns at a time in the column pass;
// the mask shortcuts are the plain ones. The SSE2 member gives the same values.
#include "decoder/kernels/ap922_column_pass.h"
#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

struct MmxOps {
  static VYX_MMX_INLINE __m64 Adds(__m64 a, __m64 b) { return _mm_adds_pi16(a, b); }
  static VYX_MMX_INLINE __m64 Subs(__m64 a, __m64 b) { return _mm_subs_pi16(a, b); }
  static VYX_MMX_INLINE __m64 MulHigh(__m64 a, __m64 b) { return _mm_mulhi_pi16(a, b); }
  static VYX_MMX_INLINE __m64 Or(__m64 a, __m64 b) { return _mm_or_si64(a, b); }
  static VYX_MMX_INLINE __m64 Shift6(__m64 a) { return _mm_srai_pi16(a, ap922::kColumnShift); }
  static VYX_MMX_INLINE __m64 Splat(int16_t v) { return _mm_set1_pi16(v); }
};

// Outputs 0 to 7 of one row in place: coefficient pair j broadcast to both 32-bit lanes, times
// the multipliers of two outputs at a time.
VYX_MMX_INLINE void RowPass(int16_t* row, int table) {
  const __m64 lo = MmxLoad8(row), hi = MmxLoad8(row + 4);
  const __m64 p[4] = {MmxShuffleWords(lo, 0x44), MmxShuffleWords(lo, 0xEE), MmxShuffleWords(hi, 0x44),
                      MmxShuffleWords(hi, 0xEE)};
  const __m64 round = _mm_set1_pi32(ap922::kRowRound);
  __m64 out[4];
  for (int q = 0; q < 4; ++q) {
    __m64 s = _mm_madd_pi16(p[0], MmxLoad8(&ap922::kRowWeights.w[table][0][4 * q]));
    for (int j = 1; j < 4; ++j) s = _mm_add_pi32(s, _mm_madd_pi16(p[j], MmxLoad8(&ap922::kRowWeights.w[table][j][4 * q])));
    out[q] = _mm_srai_pi32(_mm_add_pi32(s, round), ap922::kRowShift);
  }
  MmxStore8(row, _mm_packs_pi32(out[0], out[1]));
  MmxStore8(row + 4, _mm_packs_pi32(out[2], out[3]));
}

}  // namespace

void DecoderKernelsIsse::InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask) {
  if (mask == 0 || (mask & 7) == 0 || (mask & 0x38) == 0) {
    DecoderKernelsPlain::InverseDct8x8(self, block, mask);
    return;
  }
  for (int k = 0; k < 8; ++k) RowPass(block + 8 * k, ap922::kRowTable[k]);
  for (int half = 0; half < 2; ++half) {
    __m64 c[8];
    for (int k = 0; k < 8; ++k) c[k] = MmxLoad8(block + 8 * k + 4 * half);
    ap922::ColumnPass<MmxOps>(c);
    for (int k = 0; k < 8; ++k) MmxStore8(block + 8 * k + 4 * half, c[k]);
  }
}
