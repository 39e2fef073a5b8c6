// Integer SSE members of the H.264 inter prediction: the averages of two compact 8-wide
// predictions into the picture, rounding up by the byte-average instruction.
#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

VYX_MMX_INLINE void AverageRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t stride,
                                int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) MmxStore8(dst + y * stride, MmxAverageBytes(MmxLoad8(a + 8 * y), MmxLoad8(b + 8 * y)));
}

}  // namespace

void DecoderKernelsIsse::AverageToPicture8x8(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                             const uint8_t* b, int32_t stride) {
  AverageRows(dst, a, b, stride, 8);
}

void DecoderKernelsIsse::AverageToPicture8x4(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                             const uint8_t* b, int32_t stride) {
  AverageRows(dst, a, b, stride, 4);
}
