// Still images of the stream: a decoded (or a caller's) picture as packed YUY2, and packed YUY2
// as a bottom-up 24-bit RGB bitmap with the colour matrix the stream declares.
#include "decoder/portable/still_image.h"

#include <algorithm>

#include "decoder/portable/stream_parser.h"

namespace {
// 16.16 coefficients c0 (v to R), c1 (u to B), c2 (u to G), c3 (v to G) for limited range.
constexpr int32_t kMatrixRows[8][4] = {
    {117504, 138453, 13954, 34903}, {117504, 138453, 13954, 34903},
    {104597, 132201, 25675, 53279}, {104597, 132201, 25675, 53279},
    {104448, 132798, 24759, 53109}, {104597, 132201, 25675, 53279},
    {104597, 132201, 25675, 53279}, {117579, 136230, 16907, 35559}};

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
}  // namespace

// The mask keeps an out-of-range index inside the eight rows.
const int32_t* ColourMatrixRow(int32_t index) { return kMatrixRows[index & 7]; }

bool ConvertPicture(DecoderKernels* k, int32_t width, int32_t height, int32_t stride,
                    int32_t planeHeight, uint8_t* destination, const uint8_t* source,
                    int32_t layout, int32_t fieldFlag) {
  const DecoderKernelsTable& t = *k->table;
  const int32_t dstStride = 2 * width;
  if (layout == 0) {
    t.CopyPackedRows(k, width, height, stride, source, destination);
  } else if (layout == 1 || layout == 2) {
    // With fieldFlag each field is converted alone: doubled strides, half the height and a start
    // one row lower for the second field, so chroma is never mixed between fields.
    const int32_t passes = fieldFlag ? 2 : 1;
    for (int32_t f = 0; f < passes; ++f) {
      const int32_t s = stride * passes, ds = dstStride * passes, h = height / passes;
      const uint8_t* y = source + f * stride;
      uint8_t* dst = destination + f * dstStride;
      if (layout == 1) {
        // V follows planeHeight luma rows and U follows V, both at half the stride. For stride 720
        // and planeHeight 576, V starts at byte 414720 and U at 518400.
        const uint8_t* v = source + int64_t{stride} * planeHeight + f * (stride / 2);
        const uint8_t* u = v + int64_t{stride / 2} * (planeHeight / 2);
        t.PackYuy2Planar(k, width, h, s, ds, y, u, v, dst);
      } else {
        // Interleaved chroma rows are as long as luma rows, so the second field starts a full
        // stride later, not half of one.
        const uint8_t* uv = source + int64_t{stride} * planeHeight + f * stride;
        t.PackYuy2(k, width, h, s, ds, y, uv, dst);
      }
    }
  } else {
    return false;
  }
  if (fieldFlag) t.CombFilterPlane(k, destination, dstStride, dstStride, height - 2);
  return true;
}

// Reads the source from its last row upwards and writes rows of exactly width * 3 bytes, without
// padding. Here sourceStride is in bytes.
bool ConvertToRgb24(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
                    const int32_t* row, int32_t sourceStride) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = source + int64_t{height - 1 - r} * sourceStride;
    uint8_t* out = destination + int64_t{r} * width * 3;
    for (int32_t x = 0; x + 1 < width + 1 && x < width; x += 2) {
      // Two pixels share one U and V. An odd width still reads the V byte of its last pair, so
      // source rows must hold whole pairs.
      const int32_t u = in[2 * x + 1] - 128, v = in[2 * x + 3] - 128;
      for (int32_t i = 0; i < 2 && x + i < width; ++i) {
        // 76309 is 255/219 in 16.16 and stretches limited-range luma: 16 becomes 0 and 235 becomes
        // 255. Adding 32768 before the shift rounds to nearest.
        const int32_t y = (in[2 * x + 2 * i] - 16) * 76309;
        out[3 * (x + i) + 0] = Clamp255((y + row[1] * u + 32768) >> 16);
        out[3 * (x + i) + 1] = Clamp255((y - row[3] * v - row[2] * u + 32768) >> 16);
        out[3 * (x + i) + 2] = Clamp255((y + row[0] * v + 32768) >> 16);
      }
    }
  }
  return true;
}

bool StreamParser::CopyCurrentPicture(int32_t width, int32_t height, int32_t sourceStride,
                                      uint8_t* destination, const uint8_t* source,
                                      int32_t layout, int32_t fieldFlag) {
  if (!decoder_ || !decoder_->kernels || !source) return false;
  int32_t planeHeight = decoder_->codedHeight;
  // This marker value is not a readable address. It selects the decoder's own picture, and the
  // caller's stride and layout are then replaced.
  if (source == kNoOutputDestination) {
    const PictureBuffer* shown = decoder_->outputPicture ? decoder_->outputPicture : current_;
    if (!shown || !shown->luma) return false;
    source = shown->luma;
    sourceStride = decoder_->stride;
    layout = 2;
    // The allocated luma height comes from the distance between the planes, as it may exceed the
    // coded height.
    planeHeight = static_cast<int32_t>((shown->chroma - shown->luma) / decoder_->stride);
  }
  // Rounding the height down to a multiple of four leaves each field an even number of rows, as
  // 4:2:0 chroma needs; 1082 becomes 1080.
  return ConvertPicture(decoder_->kernels, width, height & ~3, sourceStride, planeHeight,
                        destination, source, layout, fieldFlag);
}

bool StreamParser::GetCurrentImageRgb24(uint8_t* destination, const uint8_t* source,
                                        int32_t width, int32_t height, int32_t sourceStride) {
  if (!decoder_ || !decoder_->kernels) return false;
  // The caller's stride counts pixels, and packed YUY2 takes two bytes for each.
  return ConvertToRgb24(destination, source, width, height,
                        ColourMatrixRow(decoder_->colourMatrix), 2 * sourceStride);
}
