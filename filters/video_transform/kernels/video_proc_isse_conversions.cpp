// The integer SSE plane copy: 32 bytes a step, source prefetched, written past the caches; the
// bytes of a row beyond its last whole 8-byte group are copied singly.
#include "filters/video_transform/kernels/mmx_transpose.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

void VideoProcKernelsIsse::CopyPlane(const VideoProcKernels*, uint8_t* destination,
                                     const uint8_t* source, int32_t bytesPerRow,
                                     int32_t destinationStride, int32_t sourceStride,
                                     int32_t rows) {
  if (bytesPerRow <= 0) return;
  const int32_t blocks = bytesPerRow & ~31, groups = bytesPerRow & ~7;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = source + r * sourceStride;
    uint8_t* out = destination + r * destinationStride;
    int32_t x = 0;
    for (; x < blocks; x += 32) {
      MmxPrefetchNonTemporal(in + x + 256);
      const __m64 a = MmxLoad8(in + x), b = MmxLoad8(in + x + 8);
      const __m64 c = MmxLoad8(in + x + 16), e = MmxLoad8(in + x + 24);
      MmxStreamStore8(out + x, a);
      MmxStreamStore8(out + x + 8, b);
      MmxStreamStore8(out + x + 16, c);
      MmxStreamStore8(out + x + 24, e);
    }
    for (; x < groups; x += 8) MmxStreamStore8(out + x, MmxLoad8(in + x));
    for (; x < bytesPerRow; ++x) out[x] = in[x];
  }
  StoreFence();
  _mm_empty();
}
