// The SSE2 plane copy: with a 16-byte aligned destination, 64 bytes a step through unaligned
// loads and non-temporal stores, then 16-byte steps, then the last bytes singly; otherwise the
// integer SSE member.
#include <emmintrin.h>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

// Copies row by row through three loops that share x, each picking up where the wider one stopped.
// Non-positive rows copy nothing.
void VideoProcKernelsSse2::CopyPlane(const VideoProcKernels* self, uint8_t* destination,
                                     const uint8_t* source, int32_t bytesPerRow,
                                     int32_t destinationStride, int32_t sourceStride,
                                     int32_t rows) {
  if (bytesPerRow <= 0) return;
  // The streaming store faults on an address that is not 16-byte aligned, so both the first row
  // and the stride must be multiples of 16 to keep each row start aligned. The source needs no
  // such test because it is read with unaligned loads.
  if ((reinterpret_cast<uintptr_t>(destination) & 15) != 0 || (destinationStride & 15) != 0) {
    VideoProcKernelsIsse::CopyPlane(self, destination, source, bytesPerRow, destinationStride,
                                    sourceStride, rows);
    return;
  }
  // For 100 bytes, blocks is 64 and groups is 96: one 64-byte step, two 16-byte steps, then 4
  // single bytes.
  const int32_t blocks = bytesPerRow & ~63, groups = bytesPerRow & ~15;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = source + r * sourceStride;
    uint8_t* out = destination + r * destinationStride;
    int32_t x = 0;
    for (; x < blocks; x += 64) {
      // Near the row's end this address passes the source row, which is harmless because a
      // prefetch does not fault.
      _mm_prefetch(reinterpret_cast<const char*>(in + x + 512), _MM_HINT_NTA);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 32));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x + 48), e);
    }
    for (; x < groups; x += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    }
    for (; x < bytesPerRow; ++x) out[x] = in[x];
  }
  // Non-temporal stores are weakly ordered; the fence puts them ahead of any store that follows
  // the copy.
  _mm_sfence();
}
