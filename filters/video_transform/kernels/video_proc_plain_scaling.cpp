// The plain scaling row filters: the vertical polyphase and horizontal 4-tap filters, bilinear
// and the box means with exact rounding. A sample whose weight is zero is not read, so a row's
// last output at a whole position reads nothing past the samples it uses.
#include "filters/video_transform/kernels/scaling_row_walk.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

using scaling_walk::WalkRows;

// Each output row uses its own entry, whose offset is the byte distance from plane to the first of
// four source rows, one sourceStride apart. The table must therefore hold at least rows entries.
void VideoProcKernelsPlain::FilterRowsVertical4Tap(const VideoProcKernels*, int32_t widthBytes,
                                                   int32_t rows, int32_t destinationStride,
                                                   int32_t sourceStride,
                                                   const PolyphaseEntry* entry,
                                                   const uint8_t* plane, uint8_t* destination,
                                                   int32_t) {
  for (int32_t i = 0; i < rows; ++i, ++entry) {
    const uint8_t* r0 = plane + entry->offset;
    const int16_t taps[4] = {entry->tapFirst, entry->tapSecond, entry->tapThird, entry->tapFourth};
    uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destinationStride;
    for (int32_t x = 0; x < widthBytes; ++x) {
      // The taps are in units of 1/128, and 64 is the half that makes the shift by 7 round. A
      // single tap of 128 on sample 200 gives (64 + 25600) >> 7 = 200.
      int sum = 64;
      for (int j = 0; j < 4; ++j) {
        if (taps[j] != 0) sum += taps[j] * r0[static_cast<ptrdiff_t>(j) * sourceStride + x];
      }
      // Negative taps can push the result out of range either way. Taps -8, 72, 72, -8 on 0, 255,
      // 255, 0 give 287, which is stored as 255.
      out[x] = Clamp255(sum >> 7);
    }
  }
}

// Empty because the plain horizontal filters read the taps in natural order. A reordering added
// here would need the matching index function in FilterRowsHorizontal4Tap.
void VideoProcKernelsPlain::PrepareHorizontalTaps(const VideoProcKernels*, int16_t*, int32_t) {}
void VideoProcKernelsPlain::PrepareHorizontalTapsChroma(const VideoProcKernels*, int16_t*,
                                                        int32_t) {}

// Output byte k has its own four taps at 4 * k and its own start offset in the row; the same
// tables serve all rows.
void VideoProcKernelsPlain::FilterRowsHorizontal4Tap(const VideoProcKernels*,
                                                     const uint8_t* source, uint8_t* destination,
                                                     const int16_t* taps,
                                                     const uint16_t* offsets, int32_t widthBytes,
                                                     int32_t destinationStride,
                                                     int32_t sourceStride, int32_t rows,
                                                     int32_t mode, int32_t) {
  const bool pairs = (mode & kHorizontalPreAverage) != 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    for (int32_t k = 0; k < widthBytes; ++k) {
      const uint8_t* o = s + offsets[k];
      int sum = 64;
      for (int j = 0; j < 4; ++j) {
        const int t = taps[TapIndexNatural(k, j)];
        if (t == 0) continue;
        // With pre-averaging, each tap weighs the rounded mean of two neighbouring bytes, so four
        // taps span eight source bytes instead of four. Bytes 10 and 13 count as 12.
        sum += t * (pairs ? ByteAvg(o[2 * j], o[2 * j + 1]) : o[j]);
      }
      out[k] = Clamp255(sum >> 7);
    }
  }
}

// Here k counts Cb Cr pairs: both components share one offset and one set of taps, and c shifts
// the start to Cb or Cr.
void VideoProcKernelsPlain::FilterRowsHorizontal4TapChroma(
    const VideoProcKernels*, const uint8_t* source, uint8_t* destination, const int16_t* taps,
    const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride, int32_t sourceStride,
    int32_t rows, int32_t mode, int32_t) {
  const bool pairs = (mode & kHorizontalPreAverage) != 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    for (int32_t k = 0; k < widthBytes / 2; ++k) {
      for (int c = 0; c < 2; ++c) {
        const uint8_t* o = s + offsets[k] + c;
        int sum = 64;
        for (int j = 0; j < 4; ++j) {
          // The table holds eight words per pair, the four taps twice, and only the first copy is
          // read here.
          const int t = taps[TapIndexNaturalChroma(k, j)];
          if (t == 0) continue;
          // Steps of two bytes stay on the same component. Pre-averaging joins that component of
          // two neighbouring pairs: for Cb, tap 1 uses bytes 4 and 6.
          sum += t * (pairs ? ByteAvg(o[4 * j], o[4 * j + 2]) : o[2 * j]);
        }
        out[2 * k + c] = Clamp255(sum >> 7);
      }
    }
  }
}

namespace {

// Bilinear between columns m, m + next and rows n, n + 1 with the top 8 bits of the fractions;
// a negative position reads row 0 twice.
uint8_t Bilinear(const uint8_t* row, int32_t stride, int32_t m, int32_t next, uint32_t fx,
                 int32_t y) {
  const int wx = static_cast<int>(fx >> 8) & 255, wy = (y >> 8) & 255;
  // With both rows the same, the vertical weight has no effect, whatever fraction the negative y
  // yields.
  const uint8_t* below = y < 0 ? row : row + stride;
  auto across = [&](const uint8_t* r) {
    return r[m] * (256 - wx) + (wx != 0 ? r[m + next] * wx : 0);
  };
  const int top = across(row), bottom = wy != 0 ? across(below) : 0;
  // Each direction has weights summing to 256, so the product is scaled by 65536 and 32768 rounds
  // it. Samples 10, 20 over 30, 40 with wx 64 and wy 128 give 3200 and 8320 across, then 22.5,
  // stored as 23.
  return static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
}

// The sum of `across` samples of `down` rows from (m, row).
int Sum(const uint8_t* row, int32_t stride, int32_t m, int32_t next, int across, int down) {
  // next is the byte distance between neighbouring samples in a row, so the same sum works for
  // single bytes and for interleaved pairs.
  int sum = 0;
  for (int i = 0; i < down; ++i)
    for (int j = 0; j < across; ++j) sum += row[static_cast<ptrdiff_t>(i) * stride + m + j * next];
  return sum;
}

// The box filters share Bilinear's signature so that WalkRows can take any of them, but they
// ignore both fractions. Their n is the horizontal distance that Sum calls next, not a row number.
// Samples 1, 2, 3, 4 give (10 + 2) >> 2 = 3.
uint8_t Box2x2(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return static_cast<uint8_t>((Sum(r, s, m, n, 2, 2) + 2) >> 2);
}
uint8_t Box2x1(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return static_cast<uint8_t>((Sum(r, s, m, n, 2, 1) + 1) >> 1);
}
uint8_t Box1x2(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return static_cast<uint8_t>((Sum(r, s, m, n, 1, 2) + 1) >> 1);
}
// Approximates a division by 9 with a shift. The weights add up to 6 * 227 + 3 * 228 = 2046 of
// 2048, and the rounding term covers the gap on flat areas: nine samples of 255 give 522754 >> 11
// = 255.
uint8_t Box3x3(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  const int middle = Sum(r, s, m + n, n, 1, 3);
  const int sides = Sum(r, s, m, n, 1, 3) + Sum(r, s, m + 2 * n, n, 1, 3);
  return static_cast<uint8_t>((227 * sides + 228 * middle + 1024) >> 11);
}
// A sixth is 170 or 171 of 1024, with the larger weight on the middle column. The total is 1022,
// and six samples of 255 give 261122 >> 10, still 255.
uint8_t Box3x2(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  const int middle = Sum(r, s, m + n, n, 1, 2);
  const int sides = Sum(r, s, m, n, 1, 2) + Sum(r, s, m + 2 * n, n, 1, 2);
  return static_cast<uint8_t>((170 * sides + 171 * middle + 512) >> 10);
}
// 21845 is 65535 / 3, so the product with the sum is a third in 16-bit fixed point. A sum of 5
// gives 141993 >> 16 = 2.
uint8_t Box3x1(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  return static_cast<uint8_t>((Sum(r, s, m, n, 3, 1) * 21845 + 32768) >> 16);
}
// The weights 171, 171 and 170 add up to exactly 512, with the smaller one on the third row. It
// reads a single column, so the sample distance is not needed. Rows 10, 20, 40 give 12186 >> 9 =
// 23.
uint8_t Box1x3(const uint8_t* r, int32_t s, int32_t m, int32_t, uint32_t, int32_t) {
  return static_cast<uint8_t>((171 * (r[m] + r[s + m]) + 170 * r[2 * s + m] + 256) >> 9);
}
// The weights of Box3x2 turned on their side: 171 goes to the middle row and 170 to the rows above
// and below it.
uint8_t Box2x3(const uint8_t* r, int32_t s, int32_t m, int32_t n, uint32_t, int32_t) {
  const int middle = Sum(r + s, s, m, n, 2, 1);
  const int outer = Sum(r, s, m, n, 2, 1) + Sum(r + 2 * s, s, m, n, 2, 1);
  return static_cast<uint8_t>((171 * middle + 170 * outer + 512) >> 10);
}

}  // namespace

// Each member only binds a filter and the chroma flag to WalkRows and passes on its return value.
// The streaming argument is dropped.
#define VYX_VP_PLAIN_SCALE(name, filter, chroma)                                                \
  int32_t VideoProcKernelsPlain::name(const VideoProcKernels*, const uint8_t* plane,            \
                                      int32_t sourceStride, uint8_t* destination,               \
                                      int32_t widthBytes, int32_t rows,                         \
                                      int32_t destinationStride, int32_t y, int32_t stepX,      \
                                      int32_t stepY, int32_t) {                                 \
    return WalkRows(plane, sourceStride, destination, widthBytes, rows, destinationStride, y,   \
                    stepX, stepY, chroma, filter);                                              \
  }
// Luma and chroma use the same filter functions and differ only in the flag. A new filter needs
// both lines here and both declarations in VYX_VP_SCALING_MEMBERS, a list the integer SSE level
// also declares.
VYX_VP_PLAIN_SCALE(ScaleBilinear, Bilinear, false)
VYX_VP_PLAIN_SCALE(ScaleBox2x2, Box2x2, false)
VYX_VP_PLAIN_SCALE(ScaleBox2x1, Box2x1, false)
VYX_VP_PLAIN_SCALE(ScaleBox1x2, Box1x2, false)
VYX_VP_PLAIN_SCALE(ScaleBox3x3, Box3x3, false)
VYX_VP_PLAIN_SCALE(ScaleBox3x2, Box3x2, false)
VYX_VP_PLAIN_SCALE(ScaleBox3x1, Box3x1, false)
VYX_VP_PLAIN_SCALE(ScaleBox1x3, Box1x3, false)
VYX_VP_PLAIN_SCALE(ScaleBox2x3, Box2x3, false)
VYX_VP_PLAIN_SCALE(ScaleBilinearChroma, Bilinear, true)
VYX_VP_PLAIN_SCALE(ScaleBox2x2Chroma, Box2x2, true)
VYX_VP_PLAIN_SCALE(ScaleBox2x1Chroma, Box2x1, true)
VYX_VP_PLAIN_SCALE(ScaleBox1x2Chroma, Box1x2, true)
VYX_VP_PLAIN_SCALE(ScaleBox3x3Chroma, Box3x3, true)
VYX_VP_PLAIN_SCALE(ScaleBox3x2Chroma, Box3x2, true)
VYX_VP_PLAIN_SCALE(ScaleBox3x1Chroma, Box3x1, true)
VYX_VP_PLAIN_SCALE(ScaleBox1x3Chroma, Box1x3, true)
VYX_VP_PLAIN_SCALE(ScaleBox2x3Chroma, Box2x3, true)
#undef VYX_VP_PLAIN_SCALE
