/*
 * Turns a requested input size into the coded picture size, its centred offset, end and border,
 * and turns a display aspect ratio into the code each format writes. ComputeGeometry works only
 * from the request and its output pointers. ComputeAspectCode reads the size and macroblock counts
 * in the encoder parameters, so these must be set before it runs.
 */
#include "encoder/core/stream_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/core/enc_debug_print.h"
#include "encoder/core/frame_rate_table.h"
#include "module/portable/reduce_fraction.h"

namespace {

int32_t RoundHalfUp(double v) { return static_cast<int32_t>(v + 0.5); }

// MPEG-1 pel_aspect_ratio values of codes 1..14 (height / width of a sample).
const float kMpeg1PelAspect[14] = {1.0f,    0.6735f, 0.7031f, 0.7615f, 0.8055f, 0.8437f, 0.8935f,
                                   0.9157f, 0.9815f, 1.0255f, 1.0695f, 1.0950f, 1.1575f, 1.2015f};

// Sample aspect ratios of MPEG-4 pixel_aspect_ratio (first 5) and H.264 aspect_ratio_idc (13).
const int32_t kSampleAspect[13][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                      {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11},
                                      {15, 11}, {64, 33}, {160, 99}};

// With w and h in macroblocks and x:y the display ratio, r is sample height over width. 22x18 at
// 4:3 gives 66/72 = 0.917, nearest to 0.9157, so code 8.
int32_t Mpeg1AspectCode(int32_t w, int32_t h, int32_t x, int32_t y) {
  const double r = static_cast<double>(w * y) / static_cast<double>(h * x);
  double best = 1000;
  int32_t code = 1;
  for (int32_t i = 0; i < 14; ++i) {
    const double d = std::fabs(r - kMpeg1PelAspect[i]);
    if (d < best) {
      best = d;
      code = i + 1;
    }
  }
  return code;
}

int32_t SampleAspectCode(int32_t format, int32_t w, int32_t h, int32_t x, int32_t y) {
  int32_t a = h * x;
  int32_t b = w * y;
  for (;;) {
    ReduceFraction(&a, &b);
    // Both terms must fit the 8-bit fields packed below. Halving can also reach a table entry:
    // 120x68 at 16:9 reduces to 136:135, halves to 68:68, then reduces to 1:1, code 1.
    if (a < 100 && b < 100) break;
    a = (a + 1) >> 1;
    b = (b + 1) >> 1;
  }
  if (a < 1) a = 1;
  if (b < 1) b = 1;
  const int32_t entries = format == kFormatMpeg4 ? 5 : 13;
  for (int32_t i = 0; i < entries; ++i) {
    if (kSampleAspect[i][0] == a && kSampleAspect[i][1] == b) return i + 1;
  }
  // No table entry matches, so the ratio itself travels above the escape code: 45x36 at 4:3 gives
  // 16:15.
  return (b << 16) | (a << 8) | (format == kFormatMpeg4 ? 15 : 255);
}

int32_t DisplayAspectCode(int32_t codedWidth, int32_t codedHeight, int32_t x, int32_t y) {
  const float r = static_cast<float>(y) / static_cast<float>(x);
  const float square = static_cast<float>(codedHeight) / static_cast<float>(codedWidth);
  // Code 1, square samples, starts with a handicap of 0.05, so a listed display ratio wins even
  // when samples are square: 640x480 at 4:3 gets code 2.
  float best = std::fabs(r - square) + 0.05f;
  int32_t code = 1;
  const float ratios[3] = {0.75f, 0.5625f, 0.4524887f};
  for (int32_t i = 0; i < 3; ++i) {
    const float d = std::fabs(r - ratios[i]);
    if (d <= best) {
      best = d;
      code = i + 2;
    }
  }
  return code;
}

}  // namespace

void ComputeGeometry(const GeometryRequest& q, bool quiet, int32_t* codedWidth,
                     int32_t* codedHeight, int32_t* offsetX, int32_t* offsetY, int32_t* endX,
                     int32_t* endY, int32_t* borderX, int32_t* borderY, int32_t* rateIndex) {
  // The input type's size is the sender's: sizes far beyond any codable picture (the
  // parameter check refuses more than 4080) are held where the arithmetic cannot overflow.
  constexpr int32_t kLargestRequest = 1 << 16;
  const int32_t width = std::clamp(q.width, 0, kLargestRequest);
  const int32_t height = std::clamp(q.height, 0, kLargestRequest);
  const int32_t h = q.fieldsInterleaved ? 2 * height : height;
  // Rounds the cropped amount to the nearest multiple of 8: 5% of 720 is 36, which becomes 40.
  const int32_t cropX = (2 * RoundHalfUp(width * q.cropPercentH * 0.005) + 4) & ~7;
  const int32_t cropY = (2 * RoundHalfUp(h * q.cropPercentV * 0.005) + 4) & ~7;
  // Halving follows, so 32 keeps the coded width a multiple of 16.
  const int32_t alignH = q.decimateH == 1 ? 32 : 16;
  // A 218-line picture (a common capture size) is kept whole rather than cut to 208.
  const int32_t alignV = (q.subMode == 0 && h == 218 && q.decimateV == 0) ? 2 : 16;
  int32_t cw = width - width % alignH;
  int32_t ch = h - h % alignV;
  const int32_t ox = (width - cw) / 2;
  const int32_t oy = (h - ch) / 2;
  // End and offset stay in input samples, before any halving: width 720 with alignment 32 gives
  // offset 8 and end 712.
  if (endX) *endX = cw + ox;
  if (endY) *endY = ch + oy;
  // The alignment offset already removes part of the crop; only the remainder becomes border.
  int32_t bx = cropX - ox > 0 ? cropX - ox : 0;
  int32_t by = cropY - oy > 0 ? cropY - oy : 0;
  if (q.decimateH == 1) {
    cw >>= 1;
    bx >>= 1;
  }
  if (q.decimateV != 0) {
    ch >>= 1;
    by >>= 1;
  }
  if (codedWidth) *codedWidth = cw;
  if (codedHeight) *codedHeight = ch;
  if (offsetX) *offsetX = ox;
  if (offsetY) *offsetY = oy;
  if (borderX) *borderX = bx & ~7;
  if (borderY) *borderY = by & ~1;
  if (q.fieldsInterleaved && rateIndex) {
    const int32_t index = *rateIndex;
    // Interleaving two fields halves the picture rate. The index changes only if the table holds
    // that half rate.
    if (index >= 0 && index < kFrameRateCount && kFrameRates[index].rate > 30.1) {
      const double half = kFrameRates[index].rate * 0.5;
      for (int32_t i = 0; i < kFrameRateCount; ++i) {
        if (std::fabs(kFrameRates[i].rate - half) < 0.0001) {
          *rateIndex = i;
          break;
        }
      }
    } else if (!quiet) {
      EncDebugPrint("WARNING: Can't interleave if frame rate <= 30Hz!\n");
    }
  }
}

void ComputeAspectCode(EncoderParams* p, int32_t x, int32_t y) {
  ReduceFraction(&x, &y);
  p->aspectX = x;
  p->aspectY = y;
  EncoderDerivedParams& d = p->derived;
  // A ratio without two positive terms is still stored, but gets code 1 before any division.
  if (x < 1 || y < 1) {
    d.aspectCode = 1;
    return;
  }
  switch (p->format) {
    case kFormatMpeg1:
      d.aspectCode = Mpeg1AspectCode(d.mbWidth, d.mbHeight, x, y);
      break;
    case kFormatMpeg4:
    case kFormatH264:
      d.aspectCode = SampleAspectCode(p->format, d.mbWidth, d.mbHeight, x, y);
      break;
    default:
      d.aspectCode = DisplayAspectCode(p->width, p->height, x, y);
      break;
  }
}
