// The plain conversion members: the packed 4:2:2 dispatch onto the PictureKernels converters,
// the 4:1:0 chroma upsampler, NV12 to YUY2, the plane copy and RGB to YUV.
#include <cstring>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

// The code picks the luma-only member or the member of chroma code 2, 3 or 4; both destination
// planes are padded to the destination stride.
void DispatchPacked(const ConvertLumaOnlyFn lumaOnly, const ConvertWithChromaFn codes[3],
                    const PictureKernels* pk, int32_t rows, int32_t width, int32_t sourcePad,
                    int32_t destinationStride, const uint8_t* source, uint8_t* const planes[2],
                    int32_t code) {
  const int32_t pad = destinationStride - width;
  if (code >= 2 && code <= 4) {
    codes[code - 2](pk, rows, width, sourcePad, pad, pad, source, planes[0], planes[1]);
  } else {
    lumaOnly(pk, rows, width, sourcePad, pad, source, planes[0]);
  }
}

}  // namespace

void VideoProcKernelsPlain::ConvertPackedA(const VideoProcKernels* self, int32_t rows,
                                           int32_t width, int32_t sourcePad,
                                           int32_t destinationStride, const uint8_t* source,
                                           uint8_t* const planes[2], int32_t code) {
  const VideoProcKernelsTable& t = *self->table;
  const ConvertWithChromaFn codes[3] = {t.Yuy2Code2, t.Yuy2Code3, t.Yuy2Code4};
  DispatchPacked(t.Yuy2Luma, codes, t.pictureKernels, rows, width, sourcePad, destinationStride,
                 source, planes, code);
}

void VideoProcKernelsPlain::ConvertPackedB(const VideoProcKernels* self, int32_t rows,
                                           int32_t width, int32_t sourcePad,
                                           int32_t destinationStride, const uint8_t* source,
                                           uint8_t* const planes[2], int32_t code) {
  const VideoProcKernelsTable& t = *self->table;
  const ConvertWithChromaFn codes[3] = {t.UyvyCode2, t.UyvyCode3, t.UyvyCode4};
  DispatchPacked(t.UyvyLuma, codes, t.pictureKernels, rows, width, sourcePad, destinationStride,
                 source, planes, code);
}

// Each source sample gives two output pairs of each of two output rows: the sample, the truncated
// means with its right and lower neighbours, and the rounded mean of the four. The last source
// row and the last sample of a row stand in for their missing neighbours. The source consumed is
// ceil(pairs / 2) samples a row, and exactly pairs pairs are written.
void VideoProcKernelsPlain::UpsampleChromaPacked(const VideoProcKernels*, int32_t rows,
                                                 int32_t pairs, int32_t sourcePad,
                                                 int32_t destinationPad, const uint8_t* cb,
                                                 const uint8_t* cr, uint8_t* destination) {
  const int32_t samples = (pairs + 1) / 2, sourcePitch = samples + sourcePad;
  const int32_t destinationPitch = 2 * pairs + destinationPad;
  const int32_t sourceRows = (rows + 1) / 2;
  for (int32_t s = 0; s < sourceRows; ++s) {
    const int32_t t = s + 1 < sourceRows ? s + 1 : s;
    const uint8_t* planes[2] = {cb, cr};
    uint8_t* upper = destination + 2 * s * destinationPitch;
    uint8_t* lower = upper + destinationPitch;
    const bool hasLower = 2 * s + 1 < rows;
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* row = planes[plane] + s * sourcePitch;
      const uint8_t* next = planes[plane] + t * sourcePitch;
      for (int32_t x = 0; x < samples; ++x) {
        const int32_t right = 2 * x + 2 < pairs ? x + 1 : x;
        const int a = row[x], b = row[right], c = next[x], d = next[right];
        upper[4 * x + plane] = static_cast<uint8_t>(a);
        if (hasLower) lower[4 * x + plane] = static_cast<uint8_t>((a + c) >> 1);
        if (2 * x + 1 < pairs) {
          upper[4 * x + 2 + plane] = static_cast<uint8_t>((a + b) >> 1);
          if (hasLower) lower[4 * x + 2 + plane] = static_cast<uint8_t>((a + b + c + d + 1) >> 2);
        }
      }
    }
  }
}

// Output row r: luma row r byte by byte with the bytes of chroma row r / 2, Y Cb Y Cr.
void VideoProcKernelsPlain::InterleaveRows(const VideoProcKernels*, uint8_t* destination,
                                           const uint8_t* luma, const uint8_t* chroma,
                                           int32_t bytesPerRow, int32_t rows,
                                           int32_t sourceStride, int32_t destinationStride) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* y = luma + r * sourceStride;
    const uint8_t* c = chroma + (r / 2) * sourceStride;
    uint8_t* out = destination + r * destinationStride;
    for (int32_t i = 0; i < bytesPerRow; ++i) {
      out[2 * i] = y[i];
      out[2 * i + 1] = c[i];
    }
  }
}

void VideoProcKernelsPlain::CopyPlane(const VideoProcKernels*, uint8_t* destination,
                                      const uint8_t* source, int32_t bytesPerRow,
                                      int32_t destinationStride, int32_t sourceStride,
                                      int32_t rows) {
  if (bytesPerRow <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(destination + r * destinationStride, source + r * sourceStride,
                static_cast<size_t>(bytesPerRow));
  }
}

namespace {

// BT.601 studio range in 15-bit fixed point, truncated; the offsets carry +16 and +128.
inline uint8_t RgbLuma(int r, int g, int b) {
  return static_cast<uint8_t>((8415 * r + 16520 * g + 3209 * b + 524288) >> 15);
}
inline uint8_t RgbCb(int r, int g, int b) {
  return static_cast<uint8_t>((14392 * b - 9527 * g - 4865 * r + 4194304) >> 15);
}
inline uint8_t RgbCr(int r, int g, int b) {
  return static_cast<uint8_t>((14392 * r - 12061 * g - 2331 * b + 4194304) >> 15);
}
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

}  // namespace

// Each 2 x 2 block: four luma values, and chroma from the mean of its left column only.
void VideoProcKernelsPlain::RgbToYuv420(const VideoProcKernels*, const uint8_t* source,
                                        uint8_t* luma, uint8_t* chroma, int32_t width,
                                        int32_t rows, int32_t, int32_t destinationStride,
                                        int32_t bitsPerPixel, int32_t pairAdvance,
                                        int32_t rowStep) {
  const int32_t bytes = bitsPerPixel == 32 ? 4 : 3;
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const uint8_t* upper = source;
    const uint8_t* lower = source + rowStep;
    uint8_t* y0 = luma;
    uint8_t* y1 = luma + destinationStride;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = upper + x * bytes;
      const uint8_t* q = lower + x * bytes;
      y0[x] = RgbLuma(p[2], p[1], p[0]);
      y1[x] = RgbLuma(q[2], q[1], q[0]);
      if ((x & 1) == 0) {
        const int b = Avg(p[0], q[0]), g = Avg(p[1], q[1]), rr = Avg(p[2], q[2]);
        chroma[x] = RgbCb(rr, g, b);
        if (x + 1 < width) chroma[x + 1] = RgbCr(rr, g, b);
      }
    }
    source += pairAdvance;
    luma += 2 * destinationStride;
    chroma += destinationStride;
  }
}
