// The integer SSE smoothed bilinear scalers: the pairwise row averages and the vertical blend
// 8 bytes at a time (byte averages, 16-bit products, + 128 >> 8) into a work row on the stack,
// then the horizontal blend of that row with its own + 128 >> 8 (two roundings, so a result can
// be one off the plain member's). Both luma and chroma take the step samples / outputs.
#include "encoder/kernels/mmx_extensions.h"
#include "filters/video_transform/kernels/smoothed_scaling_rules.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

using smoothed_scaling::SourceRows;

// Bytes [from, to) of the vertical blend of the three rows into out[0..to - from).
void BlendRows(const smoothed_scaling::Rows& rows, int32_t from, int32_t to, int wy,
               uint8_t* out) {
  const __m64 zero = _mm_setzero_si64(), round = _mm_set1_pi16(128);
  const __m64 weightUpper = _mm_set1_pi16(static_cast<int16_t>(256 - wy));
  const __m64 weightLower = _mm_set1_pi16(static_cast<int16_t>(wy));
  int32_t x = from;
  for (; x + 8 <= to; x += 8) {
    const __m64 middle = MmxLoad8ToRegister(rows.r1 + x);
    const __m64 upper = MmxAverageBytes(MmxLoad8ToRegister(rows.r0 + x), middle);
    const __m64 lower = MmxAverageBytes(middle, MmxLoad8ToRegister(rows.r2 + x));
    // 255 x 256 + 128 still fits 16 unsigned bits; the shift is logical.
    const __m64 low = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(_mm_unpacklo_pi8(upper, zero), weightUpper),
                                  _mm_mullo_pi16(_mm_unpacklo_pi8(lower, zero), weightLower)),
                     round),
        8);
    const __m64 high = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(_mm_unpackhi_pi8(upper, zero), weightUpper),
                                  _mm_mullo_pi16(_mm_unpackhi_pi8(lower, zero), weightLower)),
                     round),
        8);
    MmxStore8(out + (x - from), _mm_packs_pu16(low, high));
  }
  for (; x < to; ++x) {
    const int u = ByteAvg(rows.r0[x], rows.r1[x]), l = ByteAvg(rows.r1[x], rows.r2[x]);
    out[x - from] = static_cast<uint8_t>((u * (256 - wy) + l * wy + 128) >> 8);
  }
}

int32_t Smoothed(const uint8_t* source, int32_t sourceHeight, int32_t sourceWidthBytes,
                 int32_t sourceStride, uint8_t* destination, int32_t outputWidthBytes,
                 int32_t outputHeight, int32_t destinationStride, int32_t alignmentMode,
                 int32_t next) {
  const int32_t samples = sourceWidthBytes / next, outputs = outputWidthBytes / next;
  const smoothed_scaling::Walk walk = smoothed_scaling::SmoothedWalk(
      samples, sourceHeight, outputs, outputHeight, alignmentMode, false);
  if (samples <= 0 || sourceHeight <= 0 || outputs <= 0 || outputHeight <= 0) return walk.start;
  // The work row holds a window of the blended source row; the window moves on with the outputs.
  constexpr int32_t kWindowBytes = 1024;
  alignas(8) uint8_t window[kWindowBytes];
  const int32_t windowSamples = kWindowBytes / next;
  int32_t y = walk.start;
  for (int32_t r = 0; r < outputHeight; ++r, y += walk.stepY) {
    const smoothed_scaling::Rows rows = SourceRows(source, sourceStride, sourceHeight, y);
    const int wy = (y >> 8) & 255;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    if (samples == outputs) {
      BlendRows(rows, 0, next * samples, wy, out);
      continue;
    }
    uint32_t x = 0;
    int32_t k = 0;
    while (k < outputs) {
      const int32_t first = static_cast<int32_t>(x >> 16) < samples ? static_cast<int32_t>(x >> 16)
                                                                     : samples - 1;
      const int32_t end = first + windowSamples < samples ? first + windowSamples : samples;
      BlendRows(rows, next * first, next * end, wy, window);
      for (; k < outputs; ++k, x += static_cast<uint32_t>(walk.stepX)) {
        int32_t m = static_cast<int32_t>(x >> 16);
        if (m > samples - 1) m = samples - 1;
        const int wx = static_cast<int>(x >> 8) & 255;
        const int32_t m1 = wx != 0 && m + 1 < samples ? m + 1 : m;
        if (m1 >= end) break;  // the window moves on
        for (int32_t c = 0; c < next; ++c) {
          const int a = window[next * (m - first) + c], b = window[next * (m1 - first) + c];
          out[next * k + c] = static_cast<uint8_t>((a * (256 - wx) + b * wx + 128) >> 8);
        }
      }
    }
  }
  _mm_empty();
  return smoothed_scaling::After(walk.start, outputHeight, walk.stepY);
}

}  // namespace

int32_t VideoProcKernelsIsse::ScaleSmoothed(const VideoProcKernels*, const uint8_t* source,
                                            int32_t sourceHeight, int32_t sourceWidthBytes,
                                            int32_t sourceStride, uint8_t* destination,
                                            int32_t outputWidth, int32_t outputHeight,
                                            int32_t destinationStride, int32_t alignmentMode) {
  return Smoothed(source, sourceHeight, sourceWidthBytes, sourceStride, destination, outputWidth,
                  outputHeight, destinationStride, alignmentMode, 1);
}

int32_t VideoProcKernelsIsse::ScaleSmoothedChroma(const VideoProcKernels*, const uint8_t* source,
                                                  int32_t sourceHeight, int32_t sourceWidthBytes,
                                                  int32_t sourceStride, uint8_t* destination,
                                                  int32_t outputWidth, int32_t outputHeight,
                                                  int32_t destinationStride,
                                                  int32_t alignmentMode) {
  return Smoothed(source, sourceHeight, sourceWidthBytes, sourceStride, destination, outputWidth,
                  outputHeight, destinationStride, alignmentMode, 2);
}
