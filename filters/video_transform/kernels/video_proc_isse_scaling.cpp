// The integer SSE scaling row filters: 16-bit lanes with saturation and truncating shifts,
// bilinear with 7-bit horizontal and 15-bit vertical weights, the box means as cascades of byte
// averages (a result may be one off the plain member's).
#include "encoder/kernels/mmx_extensions.h"
#include "filters/video_transform/kernels/scaling_row_walk.h"
#include "filters/video_transform/kernels/scaling_simd_rules.h"

using scaling_walk::WalkRows;
namespace rules = scaling_simd;

namespace {

// Eight bytes of a row times one tap as two 4-lane halves of 16-bit products; a zero tap reads
// nothing (the folded edge rows may lie outside the plane).
inline __attribute__((always_inline)) void Products8(const uint8_t* row, int16_t tap, __m64* low, __m64* high) {
  if (tap == 0) {
    *low = *high = _mm_setzero_si64();
    return;
  }
  const __m64 zero = _mm_setzero_si64(), t = _mm_set1_pi16(tap), v = MmxLoad8ToRegister(row);
  *low = _mm_mullo_pi16(_mm_unpacklo_pi8(v, zero), t);
  *high = _mm_mullo_pi16(_mm_unpackhi_pi8(v, zero), t);
}

}  // namespace

void VideoProcKernelsIsse::FilterRowsVertical4Tap(const VideoProcKernels*, int32_t widthBytes,
                                                  int32_t rows, int32_t destinationStride,
                                                  int32_t sourceStride,
                                                  const PolyphaseEntry* entry,
                                                  const uint8_t* plane, uint8_t* destination,
                                                  int32_t) {
  for (int32_t i = 0; i < rows; ++i, ++entry) {
    const uint8_t* r0 = plane + entry->offset;
    const uint8_t* r1 = r0 + sourceStride;
    const uint8_t* r2 = r1 + sourceStride;
    const uint8_t* r3 = r2 + sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destinationStride;
    int32_t x = 0;
    // 8 bytes per step: the products added with signed saturation in the order second, third,
    // first, fourth row, then 64, an arithmetic shift by 7 and an unsigned pack.
    for (; x + 8 <= widthBytes; x += 8) {
      __m64 low, high, l, h;
      Products8(r1 + x, entry->tapSecond, &low, &high);
      Products8(r2 + x, entry->tapThird, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      Products8(r0 + x, entry->tapFirst, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      Products8(r3 + x, entry->tapFourth, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      const __m64 round = _mm_set1_pi16(64);
      low = _mm_srai_pi16(_mm_adds_pi16(low, round), 7);
      high = _mm_srai_pi16(_mm_adds_pi16(high, round), 7);
      MmxStore8(out + x, _mm_packs_pu16(low, high));
    }
    for (; x < widthBytes; ++x) {
      // A row with a zero tap is not read (the folded edge rows may lie outside the plane).
      out[x] = rules::Vertical(*entry, entry->tapFirst ? r0[x] : 0, entry->tapSecond ? r1[x] : 0,
                               entry->tapThird ? r2[x] : 0, entry->tapFourth ? r3[x] : 0);
    }
  }
  _mm_empty();
}

// Each two luma entries A, B become A0 A1 B0 B1 A2 A3 B2 B3 (a last odd entry stays).
void VideoProcKernelsIsse::PrepareHorizontalTaps(const VideoProcKernels*, int16_t* taps,
                                                 int32_t count) {
  for (int32_t k = 0; k + 1 < count; k += 2) {
    int16_t natural[8];
    for (int i = 0; i < 8; ++i) natural[i] = taps[4 * k + i];
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 4; ++j) taps[TapIndexIsse(k + e, j, count)] = natural[4 * e + j];
  }
}

void VideoProcKernelsIsse::PrepareHorizontalTapsChroma(const VideoProcKernels*, int16_t*,
                                                       int32_t) {}

void VideoProcKernelsIsse::FilterRowsHorizontal4Tap(const VideoProcKernels*,
                                                    const uint8_t* source, uint8_t* destination,
                                                    const int16_t* taps, const uint16_t* offsets,
                                                    int32_t widthBytes, int32_t destinationStride,
                                                    int32_t sourceStride, int32_t rows,
                                                    int32_t mode, int32_t) {
  rules::Horizontal4Tap(source, destination, taps, offsets, widthBytes, destinationStride,
                        sourceStride, rows, mode, false, TapIndexIsse);
}

void VideoProcKernelsIsse::FilterRowsHorizontal4TapChroma(
    const VideoProcKernels*, const uint8_t* source, uint8_t* destination, const int16_t* taps,
    const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride, int32_t sourceStride,
    int32_t rows, int32_t mode, int32_t) {
  rules::Horizontal4Tap(source, destination, taps, offsets, widthBytes, destinationStride,
                        sourceStride, rows, mode, true,
                        [](int32_t k, int32_t j, int32_t) { return TapIndexNaturalChroma(k, j); });
}

#define VYX_VP_ISSE_SCALE(name, filter, chroma)                                                 \
  int32_t VideoProcKernelsIsse::name(const VideoProcKernels*, const uint8_t* plane,             \
                                     int32_t sourceStride, uint8_t* destination,                \
                                     int32_t widthBytes, int32_t rows,                          \
                                     int32_t destinationStride, int32_t y, int32_t stepX,       \
                                     int32_t stepY, int32_t) {                                  \
    return WalkRows(plane, sourceStride, destination, widthBytes, rows, destinationStride, y,   \
                    stepX, stepY, chroma, rules::filter);                                       \
  }
VYX_VP_ISSE_SCALE(ScaleBilinear, Bilinear, false)
VYX_VP_ISSE_SCALE(ScaleBox2x2, Box2x2, false)
VYX_VP_ISSE_SCALE(ScaleBox2x1, Box2x1, false)
VYX_VP_ISSE_SCALE(ScaleBox1x2, Box1x2, false)
VYX_VP_ISSE_SCALE(ScaleBox3x3, Box3x3, false)
VYX_VP_ISSE_SCALE(ScaleBox3x2, Box3x2, false)
VYX_VP_ISSE_SCALE(ScaleBox3x1, Box3x1, false)
VYX_VP_ISSE_SCALE(ScaleBox1x3, Box1x3, false)
VYX_VP_ISSE_SCALE(ScaleBox2x3, Box2x3, false)
VYX_VP_ISSE_SCALE(ScaleBilinearChroma, Bilinear, true)
VYX_VP_ISSE_SCALE(ScaleBox2x2Chroma, Box2x2, true)
VYX_VP_ISSE_SCALE(ScaleBox2x1Chroma, Box2x1, true)
VYX_VP_ISSE_SCALE(ScaleBox1x2Chroma, Box1x2, true)
VYX_VP_ISSE_SCALE(ScaleBox3x3Chroma, Box3x3, true)
VYX_VP_ISSE_SCALE(ScaleBox3x2Chroma, Box3x2, true)
VYX_VP_ISSE_SCALE(ScaleBox3x1Chroma, Box3x1, true)
VYX_VP_ISSE_SCALE(ScaleBox1x3Chroma, Box1x3, true)
VYX_VP_ISSE_SCALE(ScaleBox2x3Chroma, Box2x3, true)
#undef VYX_VP_ISSE_SCALE
