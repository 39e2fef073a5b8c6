/*
 * Turns a raw format block into what the encoder input needs to know. ReadInputFormatBlock copies
 * the block into plain fields; ComputeInputGeometry derives sizes and interlace bits from them,
 * and ComputeInputTiming builds on that geometry, so the calls go in this order. The aspect ratio
 * comes straight from the fields, and the sample size from a layout, pitch and row count. Frame
 * periods are in units of 100 ns, and the nearest entry of the frame-rate table decides both the
 * rate index and how many rows a field can have.
 */
#include "filters/video_encoder/portable/input_format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "encoder/core/frame_rate_table.h"

namespace {

// Built byte by byte, so the block needs no alignment and the host's byte order does not matter.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }

int64_t ReadI64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32));
}

}  // namespace

// The length is checked before anything is read; the furthest field ends at byte 80 in the first
// layout and 104 in the second, within the minimums of 88 and 112. A refused block keeps kind
// kOther, which later steps test.
InputFormatFields ReadInputFormatBlock(VideoFormatKind kind, const uint8_t* block, uint32_t bytes) {
  InputFormatFields f;
  f.formatBytes = bytes;
  uint32_t bitmap = 0;
  if (kind == VideoFormatKind::kVideoInfo2 && block != nullptr && bytes >= kMinimumVideoInfo2Bytes) {
    f.interlaceFlags = ReadU32(block + kVideoInfo2InterlaceFlagsOffset);
    f.pictAspectX = ReadU32(block + kVideoInfo2PictAspectXOffset);
    f.pictAspectY = ReadU32(block + kVideoInfo2PictAspectYOffset);
    bitmap = kVideoInfo2BitmapOffset;
  } else if (kind == VideoFormatKind::kVideoInfo && block != nullptr && bytes >= kMinimumVideoInfoBytes) {
    bitmap = kVideoInfoBitmapOffset;
  } else {
    return f;
  }
  f.kind = kind;
  f.avgTimePerFrame = ReadI64(block + kFormatAvgTimePerFrameOffset);
  f.targetLeft = ReadI32(block + kFormatTargetOffset);
  f.targetTop = ReadI32(block + kFormatTargetOffset + 4);
  f.targetRight = ReadI32(block + kFormatTargetOffset + 8);
  f.targetBottom = ReadI32(block + kFormatTargetOffset + 12);
  f.biWidth = ReadI32(block + bitmap + kBitmapWidthOffset);
  f.biHeight = ReadI32(block + bitmap + kBitmapHeightOffset);
  f.biXPelsPerMeter = ReadI32(block + bitmap + kBitmapXPelsPerMeterOffset);
  f.biYPelsPerMeter = ReadI32(block + bitmap + kBitmapYPelsPerMeterOffset);
  return f;
}

InputGeometry ComputeInputGeometry(const InputFormatFields& f) {
  InputGeometry g;
  // |biHeight| of the most negative height does not fit; it is no picture height either.
  const int32_t rows = f.biHeight == INT32_MIN ? INT32_MAX : std::abs(f.biHeight);
  const int64_t period = f.avgTimePerFrame;
  if (f.kind == VideoFormatKind::kVideoInfo2) {
    // Only this layout carries interlace flags, so they are taken as given; the branches below
    // infer them from period and height.
    g.interlaceFlags = f.interlaceFlags;
  } else if (period > 0 && period < 250000 && FitsOneField(period, rows)) {
    g.interlaceFlags = kInterlaceIsInterlaced | kInterlaceOneFieldPerSample;  // above 40 per second: fields
  } else if (period > 0 && period < 250000) {
    g.interlaceFlags = 0;  // frames of a field's rate: progressive
  } else if (period > 400000) {
    g.interlaceFlags = 0;  // below 25 per second: progressive
  } else {
    // Reached with no period, or with one from 250000 to 400000: 480 rows at 333667 are taken as
    // interlaced frames, 288 or fewer as progressive.
    g.interlaceFlags = rows > 288 ? kInterlaceIsInterlaced : 0;
  }
  g.pitch = f.biWidth;
  // The rectangle's fields are the sender's: their differences are taken in 64 bits.
  const int64_t targetWidth = static_cast<int64_t>(f.targetRight) - f.targetLeft;
  const int64_t targetHeight = static_cast<int64_t>(f.targetBottom) - f.targetTop;
  // The target rectangle can only shrink the picture; an empty or oversized one leaves the full
  // bitmap width.
  g.pictureWidth = (targetWidth > 0 && targetWidth < f.biWidth) ? static_cast<int32_t>(targetWidth) : f.biWidth;
  g.bufferHeight = rows;
  // A 1080-row target in a 1088-row bitmap gives a picture height of 1080, while bufferHeight
  // stays 1088. Targets of 16 rows or fewer are ignored.
  g.pictureHeight = (targetHeight > 16 && targetHeight < rows) ? static_cast<int32_t>(targetHeight) : rows;
  return g;
}

InputTiming ComputeInputTiming(const InputGeometry& g, int64_t period, int32_t currentIndex) {
  InputTiming t;
  const uint32_t fieldBits = kInterlaceIsInterlaced | kInterlaceOneFieldPerSample;
  t.fieldInput = (g.interlaceFlags & fieldBits) == fieldBits;
  // Set before the period test below, so input recognised as fields by its period alone does not
  // claim valid field identities.
  t.fieldIdentitiesValid = t.fieldInput;
  t.frameRateIndex = currentIndex;
  if (period > 0) {
    if (period < 250000 && FitsOneField(period, g.bufferHeight)) t.fieldInput = true;
    t.frameRateIndex = NearestFrameRateIndex(period, currentIndex);
    t.rateToMeasure = false;
  } else {
    t.rateToMeasure = true;
    const int32_t h = g.bufferHeight;
    // With no period the height picks a provisional index: 288 and 576 rows give 6, while 240, 480
    // and 1080 give 7.
    t.frameRateIndex = ((h > 240 && h <= 288) || (h > 480 && h <= 576)) ? 6 : 7;
  }
  return t;
}

int32_t FieldRowsOfLineSystem(int64_t fieldPeriod) {
  // The 9 is only the fallback index, used when the period is a second or more away from every
  // table entry.
  const int32_t nominal = kFrameRates[NearestFrameRateIndex(fieldPeriod, 9)].nominal1000;
  return (nominal == 12500 || nominal == 25000 || nominal == 50000) ? 288 : 243;
}

bool FitsOneField(int64_t period, int32_t rows) { return rows <= FieldRowsOfLineSystem(period); }

int32_t NearestFrameRateIndex(int64_t period, int32_t currentIndex) {
  int32_t best = currentIndex;
  int64_t bestDistance = 10000000;
  for (int32_t i = 0; i < kFrameRateCount; ++i) {
    // Rounded to whole 100 ns units like the sender's period, so a matching rate gives distance 0;
    // 30000/1001 becomes 333667.
    const int64_t p = static_cast<int64_t>(std::nearbyint(10000000.0 / kFrameRates[i].rate));
    const int64_t d = std::llabs(period - p);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

namespace {

// Euclid's method. The result is zero only if both arguments are, which the caller below rules out
// before dividing by it.
int64_t Gcd(int64_t a, int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

void GetInputAspectRatio(const InputFormatFields& f, int32_t* x, int32_t* y) {
  int64_t ax = 0, ay = 0;
  bool fromFormat = false;
  if (f.kind == VideoFormatKind::kVideoInfo2 && f.formatBytes >= kMinimumVideoInfo2Bytes) {
    ax = f.pictAspectX;
    ay = f.pictAspectY;
    fromFormat = true;
  } else if (f.kind == VideoFormatKind::kVideoInfo && f.formatBytes >= kMinimumVideoInfoBytes) {
    // The pixel shape travels in the two resolution fields; products of two 32-bit fields are
    // kept in 64 bits so that large values cannot wrap into a wrong ratio.
    ax = static_cast<int64_t>(f.biWidth) * f.biYPelsPerMeter;
    ay = static_cast<int64_t>(f.biHeight) * f.biXPelsPerMeter;
    fromFormat = true;
  }
  // Missing resolutions make a product zero and end here too. The width decides only if a block
  // was read; otherwise the ratio is 4:3.
  if (!fromFormat || ax <= 0 || ay <= 0) {
    const bool wide = fromFormat && f.biWidth >= 1024;
    ax = wide ? 16 : 4;
    ay = wide ? 9 : 3;
  }
  const int64_t g = Gcd(ax, ay);
  ax /= g;
  ay /= g;
  // Halving both sides keeps the ratio approximately, and rounding up keeps a small side from
  // reaching zero.
  while (ax > INT32_MAX || ay > INT32_MAX) {
    ax = (ax + 1) >> 1;
    ay = (ay + 1) >> 1;
  }
  *x = static_cast<int32_t>(ax);
  *y = static_cast<int32_t>(ay);
}

// For 720x480 the packed layouts need 691200 bytes and the 4:2:0 ones 518400. Zero also answers a
// pitch or row count that is not positive, so test for it before comparing sizes.
int64_t MinimumSampleBytes(uint32_t fourcc, int32_t pitch, int32_t rows) {
  if (pitch <= 0 || rows <= 0) return 0;
  const int64_t luma = static_cast<int64_t>(pitch) * rows;
  if (fourcc == kFourccUyvy || fourcc == kFourccYuy2) return 2 * luma;
  // Odd sizes round the chroma down: at 5x5 NV12 needs 25 + 5 * 2 = 35 bytes, the planar layouts
  // 25 + 2 * 2 * 2 = 33.
  if (fourcc == kFourccNv12) return luma + static_cast<int64_t>(pitch) * (rows / 2);
  if (fourcc == kFourccYv12 || fourcc == kFourccIyuv || fourcc == kFourccI420)
    return luma + 2 * static_cast<int64_t>(pitch / 2) * (rows / 2);
  return 0;
}
