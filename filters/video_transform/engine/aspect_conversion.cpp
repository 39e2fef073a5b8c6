// Target ratio r = X/Y against the input's ratio f: equal ratios, mode 0 (stretch and label) and
// "keep the input's aspect" change nothing; otherwise the height q the input would need at its
// width, or the width p it would need at its height, gives the crop (input larger) or the pad
// (input smaller), on one axis or shared between both.
#include "filters/video_transform/engine/aspect_conversion.h"

namespace {

int32_t DownTo4(int64_t v) { return static_cast<int32_t>(v & ~int64_t{3}); }
// To the nearest multiple of 16, a value halfway going to the lower one.
int32_t Nearest16(int64_t v) { return static_cast<int32_t>((v + 7) / 16 * 16); }

void Vertical(int64_t d, int64_t q, int32_t outputHeight, AspectMargins* m) {
  if (d >= 0) {
    m->verticalCrop = DownTo4(d);
  } else {
    m->verticalPad = DownTo4(-(d * outputHeight / q));
  }
}

void Horizontal(int64_t e, int64_t p, int32_t outputWidth, AspectMargins* m) {
  if (e >= 0) {
    m->horizontalCrop = Nearest16(e);
  } else {
    m->horizontalPad = Nearest16(-(e * outputWidth / p));
  }
}

}  // namespace

int32_t ComputeAspectConversion(const AspectRequest& r, AspectMargins* m) {
  *m = AspectMargins{};
  if (!r.videoInfo2) return 1;
  // Many sources leave the picture aspect at 0:0; their pictures show at the visible ratio.
  uint64_t xi = r.pictureAspectX, yi = r.pictureAspectY;
  if (xi == 0 || yi == 0) {
    xi = r.inputWidth > 0 ? static_cast<uint64_t>(r.inputWidth) : 0;
    yi = r.inputHeight > 0 ? static_cast<uint64_t>(r.inputHeight) : 0;
  }
  const float target = r.aspectY >= 1 ? static_cast<float>(r.aspectX) / static_cast<float>(r.aspectY) : 1.0f;
  const float input = yi != 0 ? static_cast<float>(xi) / static_cast<float>(yi) : 1.0f;
  if (target == input || (r.mode & kAspectKeepInput) != 0) {
    m->active = 0;
    return 0;
  }
  if ((r.mode & (kAspectCrop | kAspectPad)) == 0) return 0;
  const uint64_t a = r.aspectX > 0 ? static_cast<uint64_t>(r.aspectX) : 0;
  const uint64_t b = r.aspectY > 0 ? static_cast<uint64_t>(r.aspectY) : 0;
  const uint64_t h = r.inputHeight > 0 ? static_cast<uint64_t>(r.inputHeight) : 0;
  const uint64_t w = r.inputWidth > 0 ? static_cast<uint64_t>(r.inputWidth) : 0;
  if (a == 0 || b == 0 || xi == 0 || yi == 0 || h == 0 || w == 0 || r.outputWidth <= 0 ||
      r.outputHeight <= 0) {
    m->active = 0;
    return 0;
  }
  const int64_t q = static_cast<int64_t>(xi * b * h / (yi * a));
  const int64_t p = static_cast<int64_t>(yi * a * w / (xi * b));
  if (q == 0 || p == 0) {
    m->active = 0;
    return 0;
  }
  const int64_t height = r.inputHeight, width = r.inputWidth;
  const bool crop = (r.mode & kAspectCrop) != 0, pad = (r.mode & kAspectPad) != 0;
  if (crop && pad) {
    Vertical((height - q) >> 2, q, r.outputHeight, m);
    Horizontal((width - p) >> 2, p, r.outputWidth, m);
  } else if ((input > target && pad) || (input < target && crop)) {
    Vertical((height - q) >> 1, q, r.outputHeight, m);
  } else {
    Horizontal((width - p) >> 1, p, r.outputWidth, m);
  }
  return 0;
}
