// The plain smoothed bilinear scalers: each output row averages its three source rows pairwise
// (upper = rows n and n + 1, lower = rows n + 1 and n + 2), then blends upper and lower with the
// top 8 bits of the vertical fraction and columns m and m + 1 with the top 8 bits of the
// horizontal one, rounded once. Equal widths leave the vertical blend only.
#include "filters/video_transform/kernels/smoothed_scaling_rules.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

using smoothed_scaling::SourceRows;

// next: 1 for luma pixels, 2 for the same component of the next chroma pair.
int32_t Smoothed(const uint8_t* source, int32_t sourceHeight, int32_t sourceWidthBytes,
                 int32_t sourceStride, uint8_t* destination, int32_t outputWidthBytes,
                 int32_t outputHeight, int32_t destinationStride, int32_t alignmentMode,
                 int32_t next, bool endsCoincide) {
  const int32_t samples = sourceWidthBytes / next, outputs = outputWidthBytes / next;
  const smoothed_scaling::Walk walk = smoothed_scaling::SmoothedWalk(
      samples, sourceHeight, outputs, outputHeight, alignmentMode, endsCoincide);
  if (samples <= 0 || sourceHeight <= 0 || outputs <= 0 || outputHeight <= 0) return walk.start;
  const bool verticalOnly = samples == outputs;
  int32_t y = walk.start;
  for (int32_t r = 0; r < outputHeight; ++r, y += walk.stepY) {
    const smoothed_scaling::Rows rows = SourceRows(source, sourceStride, sourceHeight, y);
    const int wy = (y >> 8) & 255;
    auto upper = [&](int32_t at) { return ByteAvg(rows.r0[at], rows.r1[at]); };
    auto lower = [&](int32_t at) { return ByteAvg(rows.r1[at], rows.r2[at]); };
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    uint32_t x = 0;
    for (int32_t k = 0; k < outputs; ++k, x += static_cast<uint32_t>(walk.stepX)) {
      for (int32_t c = 0; c < next; ++c) {
        if (verticalOnly) {
          const int32_t at = next * k + c;
          out[at] = static_cast<uint8_t>((upper(at) * (256 - wy) + lower(at) * wy + 128) >> 8);
          continue;
        }
        int32_t m = static_cast<int32_t>(x >> 16);
        if (m > samples - 1) m = samples - 1;
        const int wx = static_cast<int>(x >> 8) & 255;
        // The right neighbour is read only with a weight, and never past the last column.
        const int32_t m1 = wx != 0 && m + 1 < samples ? m + 1 : m;
        const int32_t a = next * m + c, b = next * m1 + c;
        const int top = upper(a) * (256 - wx) + upper(b) * wx;
        const int bottom = lower(a) * (256 - wx) + lower(b) * wx;
        out[next * k + c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  }
  return smoothed_scaling::After(walk.start, outputHeight, walk.stepY);
}

}  // namespace

int32_t VideoProcKernelsPlain::ScaleSmoothed(const VideoProcKernels*, const uint8_t* source,
                                             int32_t sourceHeight, int32_t sourceWidthBytes,
                                             int32_t sourceStride, uint8_t* destination,
                                             int32_t outputWidth, int32_t outputHeight,
                                             int32_t destinationStride, int32_t alignmentMode) {
  return Smoothed(source, sourceHeight, sourceWidthBytes, sourceStride, destination, outputWidth,
                  outputHeight, destinationStride, alignmentMode, 1, true);
}

int32_t VideoProcKernelsPlain::ScaleSmoothedChroma(const VideoProcKernels*, const uint8_t* source,
                                                   int32_t sourceHeight, int32_t sourceWidthBytes,
                                                   int32_t sourceStride, uint8_t* destination,
                                                   int32_t outputWidth, int32_t outputHeight,
                                                   int32_t destinationStride,
                                                   int32_t alignmentMode) {
  return Smoothed(source, sourceHeight, sourceWidthBytes, sourceStride, destination, outputWidth,
                  outputHeight, destinationStride, alignmentMode, 2, false);
}
