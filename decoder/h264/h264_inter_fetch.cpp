#include "decoder/h264/h264_inter_fetch.h"

#include <algorithm>
#include <cstring>

namespace {

// A block of size n whose filter taps lie wholly outside the picture reads only replicated edge
// samples, so positions further out give the same prediction: limit them to just outside.
int32_t LimitLuma(int32_t v, int32_t n, int32_t size) { return std::clamp(v, -n - 3, size + 1); }
int32_t LimitChroma(int32_t v, int32_t n, int32_t size) { return std::clamp(v, -n, size - 1); }

// The padding above and below a reference repeats the frame's edge lines, which a field does
// not share, and lies only 16 chroma lines deep. A field fetch that reaches beyond the field's
// own lines therefore reads a copy of the window in which those rows repeat the field's edge
// line; the interpolation then never touches the padding rows nor anything below them (the
// weight-0 row of a chroma block clamped at the lower edge included).
constexpr int32_t kWindowPitch = 48;
constexpr int32_t kWindowLeft = 8;
const uint8_t* FieldWindow(const uint8_t* block, int32_t lineStep, int32_t row, int32_t first,
                           int32_t count, int32_t lines, uint8_t* window) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t y = std::clamp(row + first + i, 0, lines - 1);
    std::memcpy(window + i * kWindowPitch, block + (y - row) * lineStep - kWindowLeft, kWindowPitch);
  }
  return window - first * kWindowPitch + kWindowLeft;
}

}  // namespace

void H264FetchLuma(DecoderKernels* k, const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx,
                   int32_t mvy, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride) {
  const int32_t wholeX = x + (mvx >> 2);
  // A 16-wide block reads columns x - 2 .. x + 18, which the 16 bytes of padding at each side
  // hold from x = -14 to width - 3; further out its halves are limited each on its own.
  if (width == 16 && (wholeX < -14 || wholeX > plane.width - 3)) {
    H264FetchLuma(k, plane, x, y, mvx, mvy, 8, height, dst, dstStride);
    H264FetchLuma(k, plane, x + 8, y, mvx, mvy, 8, height, dst + 8, dstStride);
    return;
  }
  const int32_t sx = width == 16 ? wholeX : LimitLuma(wholeX, width, plane.width);
  const int32_t sy = LimitLuma(y + (mvy >> 2), height, plane.lines);
  const int32_t phase = (mvy & 3) * 4 + (mvx & 3);
  const uint8_t* src = plane.origin + sy * plane.lineStep + sx;
  int32_t srcStride = plane.lineStep;
  // Rows sy - 2 .. sy + height + 2 feed the taps; one more each side keeps wide loads inside.
  alignas(16) uint8_t window[(16 + 7) * kWindowPitch];
  if (plane.field && (sy - 3 < 0 || sy + height + 3 > plane.lines - 1)) {
    src = FieldWindow(src, plane.lineStep, sy, -3, height + 7, plane.lines, window);
    srcStride = kWindowPitch;
  }
  if (width == 16) {
    k->table->McLumaQpel16Wide(k, dst, src, srcStride, dstStride, phase, height);
    return;
  }
  if (width == 8) {
    for (int32_t row = 0; row < height; row += 8)
      k->table->McLumaQpel8x8(k, dst + row * dstStride, src + row * srcStride, srcStride, dstStride, phase);
    return;
  }
  alignas(16) uint8_t block[8 * 4];
  k->table->McLumaQpel4x4(k, block, src, srcStride, phase);
  for (int32_t r = 0; r < 4; ++r) std::memcpy(dst + r * dstStride, block + 8 * r, 4);
}

void H264FetchChroma(DecoderKernels* k, const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx,
                     int32_t mvy, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride) {
  const int32_t cx = LimitChroma(x + (mvx >> 3), width, plane.width);
  const int32_t cy = LimitChroma(y + (mvy >> 3), height, plane.lines);
  const uint32_t fraction = static_cast<uint32_t>(mvx & 7) | static_cast<uint32_t>(mvy & 7) << 16;
  const uint8_t* src = plane.origin + cy * plane.lineStep + 2 * cx;
  int32_t srcStride = plane.lineStep;
  // Rows cy .. cy + height, the last one weighted 0 when the fraction is 0.
  alignas(16) uint8_t window[(8 + 1) * kWindowPitch];
  if (plane.field && (cy < 0 || cy + height > plane.lines - 1)) {
    src = FieldWindow(src, plane.lineStep, cy, 0, height + 1, plane.lines, window);
    srcStride = kWindowPitch;
  }
  if (width == 8 && height == 8 && dstStride != 8) {  // stride 8 would mean the compact quads
    k->table->McChroma8x8(k, dst, src, srcStride, dstStride, fraction);
    return;
  }
  if (width >= 4) {
    for (int32_t row = 0; row < height; row += 4)
      for (int32_t column = 0; column < 2 * width; column += 8)
        k->table->McChroma4x4(k, dst + row * dstStride + column, src + row * srcStride + column, srcStride,
                              dstStride, fraction);
    return;
  }
  alignas(16) uint8_t block[8 * 2];
  k->table->McChroma2x2(k, block, src, srcStride, fraction);
  for (int32_t r = 0; r < 2; ++r) std::memcpy(dst + r * dstStride, block + 8 * r, 4);
}

void H264PrefetchChroma(const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx, int32_t mvy, int32_t width,
                        int32_t height) {
  const int32_t cx = LimitChroma(x + (mvx >> 3), width, plane.width);
  const int32_t cy = LimitChroma(y + (mvy >> 3), height, plane.lines);
  // Field lines outside the field come from its edge lines; frames read their padding.
  const int32_t first = plane.field ? std::max(cy, 0) : cy;
  const int32_t last = plane.field ? std::min(cy + height, plane.lines - 1) : cy + height;
  const uint8_t* row = plane.origin + first * plane.lineStep + 2 * cx;
  for (int32_t line = first; line <= last; ++line, row += plane.lineStep) {
    __builtin_prefetch(row);
    __builtin_prefetch(row + 2 * width + 1);
  }
}
