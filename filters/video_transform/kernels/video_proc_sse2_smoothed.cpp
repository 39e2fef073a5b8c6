// The SSE2 smoothed bilinear scalers: when source and output are equally wide and the
// destination is 16-byte aligned, only the vertical blend remains and runs 16 bytes at a time
// (the plain member's bytes); everything else is the integer SSE member.
#include <emmintrin.h>

#include "filters/video_transform/kernels/smoothed_scaling_rules.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

using smoothed_scaling::SourceRows;

// Unaligned, because OwnPath checks the alignment of the destination only.
inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Computes (upper * weightUpper + lower * weightLower + 128) >> 8 per byte. The weights must add
// up to 256: the largest sum is then 255 * 256 + 128 = 65408, which fits 16 unsigned bits but not
// signed ones, so the shift has to be the logical one. With 100, 200 and a lower weight of 64:
// (19200 + 12800 + 128) >> 8 = 125.
inline __m128i Blend(__m128i upper, __m128i lower, __m128i weightUpper, __m128i weightLower) {
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
  auto half = [&](__m128i u, __m128i l) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u, weightUpper), _mm_mullo_epi16(l, weightLower)),
                      round),
        8);
  };
  return _mm_packus_epi16(half(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero)),
                          half(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero)));
}

// Each output row averages source rows r0 with r1 and r1 with r2, then blends the two averages by
// the vertical fraction. No byte depends on its neighbours in the row, so luma and chroma pairs
// run through the same loop; next, the bytes per sample, only turns the width into samples for the
// walk. The destination must meet the OwnPath conditions.
int32_t VerticalOnly(const uint8_t* source, int32_t sourceHeight, int32_t widthBytes,
                     int32_t sourceStride, uint8_t* destination, int32_t outputHeight,
                     int32_t destinationStride, int32_t alignmentMode, int32_t next) {
  const smoothed_scaling::Walk walk = smoothed_scaling::SmoothedWalk(
      widthBytes / next, sourceHeight, widthBytes / next, outputHeight, alignmentMode, false);
  const int32_t groups = widthBytes & ~15;
  int32_t y = walk.start;
  for (int32_t r = 0; r < outputHeight; ++r, y += walk.stepY) {
    const smoothed_scaling::Rows rows = SourceRows(source, sourceStride, sourceHeight, y);
    // These rows serve only as prefetch addresses; no pixel of this output row is computed from
    // them.
    const smoothed_scaling::Rows coming =
        SourceRows(source, sourceStride, sourceHeight, y + walk.stepY);
    // The top 8 bits of the 16-bit fraction, 0 to 255, so the upper weight is 1 to 256. For y =
    // 0x18000, wy is 128 and both averages count equally.
    const int wy = (y >> 8) & 255;
    const __m128i weightUpper = _mm_set1_epi16(static_cast<int16_t>(256 - wy));
    const __m128i weightLower = _mm_set1_epi16(static_cast<int16_t>(wy));
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    int32_t x = 0;
    for (; x < groups; x += 16) {
      // The next output row's last source row, 64 bytes on (prefetches never fault).
      _mm_prefetch(reinterpret_cast<const char*>(coming.r2 + x + 64), _MM_HINT_T0);
      const __m128i middle = Load(rows.r1 + x);
      // _mm_avg_epu8 rounds halves up: 10 and 13 give 12. Averaging before the blend is part of
      // the result, since merging the two roundings would change some bytes.
      const __m128i upper = _mm_avg_epu8(Load(rows.r0 + x), middle);
      const __m128i lower = _mm_avg_epu8(middle, Load(rows.r2 + x));
      // An aligned store, which faults on an unaligned address. It goes through the cache, so no
      // fence is needed afterwards.
      _mm_store_si128(reinterpret_cast<__m128i*>(out + x),
                      Blend(upper, lower, weightUpper, weightLower));
    }
    // The last widthBytes % 16 bytes, with the same averages, weights and rounding as the vector
    // loop. At 40 bytes these are bytes 32-39.
    for (; x < widthBytes; ++x) {
      const int u = ByteAvg(rows.r0[x], rows.r1[x]), l = ByteAvg(rows.r1[x], rows.r2[x]);
      out[x] = static_cast<uint8_t>((u * (256 - wy) + l * wy + 128) >> 8);
    }
  }
  return smoothed_scaling::After(walk.start, outputHeight, walk.stepY);
}

// Both widths are in bytes, for chroma too. Equal widths leave no horizontal scaling to do, and an
// aligned destination and stride let each row use aligned stores. Zero or negative sizes are
// refused here and go to the integer member.
bool OwnPath(int32_t sourceWidthBytes, int32_t outputWidth, int32_t sourceHeight,
             int32_t outputHeight, const uint8_t* destination, int32_t destinationStride) {
  return sourceWidthBytes == outputWidth && sourceWidthBytes > 0 && sourceHeight > 0 &&
         outputHeight > 0 && (reinterpret_cast<uintptr_t>(destination) & 15) == 0 &&
         (destinationStride & 15) == 0;
}

}  // namespace

int32_t VideoProcKernelsSse2::ScaleSmoothed(const VideoProcKernels* self, const uint8_t* source,
                                            int32_t sourceHeight, int32_t sourceWidthBytes,
                                            int32_t sourceStride, uint8_t* destination,
                                            int32_t outputWidth, int32_t outputHeight,
                                            int32_t destinationStride, int32_t alignmentMode) {
  if (!OwnPath(sourceWidthBytes, outputWidth, sourceHeight, outputHeight, destination,
               destinationStride)) {
    return VideoProcKernelsIsse::ScaleSmoothed(self, source, sourceHeight, sourceWidthBytes,
                                               sourceStride, destination, outputWidth,
                                               outputHeight, destinationStride, alignmentMode);
  }
  // One byte per sample, so the walk gets the width in bytes unchanged.
  return VerticalOnly(source, sourceHeight, sourceWidthBytes, sourceStride, destination,
                      outputHeight, destinationStride, alignmentMode, 1);
}

int32_t VideoProcKernelsSse2::ScaleSmoothedChroma(const VideoProcKernels* self,
                                                  const uint8_t* source, int32_t sourceHeight,
                                                  int32_t sourceWidthBytes, int32_t sourceStride,
                                                  uint8_t* destination, int32_t outputWidth,
                                                  int32_t outputHeight, int32_t destinationStride,
                                                  int32_t alignmentMode) {
  if (!OwnPath(sourceWidthBytes, outputWidth, sourceHeight, outputHeight, destination,
               destinationStride)) {
    return VideoProcKernelsIsse::ScaleSmoothedChroma(
        self, source, sourceHeight, sourceWidthBytes, sourceStride, destination, outputWidth,
        outputHeight, destinationStride, alignmentMode);
  }
  // Two bytes per sample: the walk gets the width in pairs, while the loops still run over all the
  // bytes.
  return VerticalOnly(source, sourceHeight, sourceWidthBytes, sourceStride, destination,
                      outputHeight, destinationStride, alignmentMode, 2);
}
