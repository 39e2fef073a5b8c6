// Integer SSE member of the two-reference tables: both sources at full-sample positions,
// averaged rounding up by the byte-average instruction.
#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

void DecHalfPelBi00Isse(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst,
                        int32_t srcStride, int32_t dstStride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, srcA += srcStride, srcB += srcStride, dst += dstStride) {
    MmxStore8(dst, MmxAverageBytes(MmxLoad8(srcA), MmxLoad8(srcB)));
    MmxStore8(dst + 8, MmxAverageBytes(MmxLoad8(srcA + 8), MmxLoad8(srcB + 8)));
  }
}
