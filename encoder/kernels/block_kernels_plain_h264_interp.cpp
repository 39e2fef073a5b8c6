// Plain H.264 sub-sample interpolation: the luma six-tap filter with its quarter-sample averages
// (slot 77) and the chroma bilinear filter on the interleaved Cb/Cr plane (slot 73). The luma
// member works in 32-bit integers, one 4x4 quarter of the 8x8 block at a time, and forms every
// quarter sample as the average of two half- or full-sample blocks in the kernel scratch area.
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using P = BlockKernelsPlain;

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The six-tap filter over a, b, c, d, e, f (taps 1, -5, 20, 20, -5, 1).
inline int32_t SixTap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

inline int32_t HorizontalSum(const uint8_t* s) { return SixTap(s[-2], s[-1], s[0], s[1], s[2], s[3]); }
inline int32_t VerticalSum(const uint8_t* s, int32_t stride) {
  return SixTap(s[-2 * stride], s[-stride], s[0], s[stride], s[2 * stride], s[3 * stride]);
}

// One 4x4 block (rows 4 bytes apart) of the full samples G (selector 0), the horizontal half
// samples b (bit 1), the vertical half samples h (bit 3) or the centre samples j (both).
void H264LumaSixTapRows(int32_t stride, const uint8_t* src, uint8_t* dst, int32_t selector) {
  const bool horizontal = (selector & 2) != 0, vertical = (selector & 8) != 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* s = src + y * stride + x;
      int32_t value;
      if (horizontal && vertical) {
        int32_t column[6];
        for (int k = 0; k < 6; ++k) column[k] = HorizontalSum(s + (k - 2) * stride);
        value = Clip255((SixTap(column[0], column[1], column[2], column[3], column[4], column[5]) + 512) >> 10);
      } else if (horizontal) {
        value = Clip255((HorizontalSum(s) + 16) >> 5);
      } else if (vertical) {
        value = Clip255((VerticalSum(s, stride) + 16) >> 5);
      } else {
        value = *s;
      }
      dst[4 * y + x] = static_cast<uint8_t>(value);
    }
  }
}

// The two terms of each quarter-sample position: selector and source step (0 none, 1 one sample
// right, 2 one row down); a position with one term names it twice.
struct SixTapTerms {
  uint8_t first, firstStep, second, secondStep;
};
constexpr uint8_t kG = 0, kB = 2, kH = 8, kJ = 10;
constexpr SixTapTerms kSixTapTerms[16] = {
    {kG, 0, kG, 0}, {kG, 0, kB, 0}, {kB, 0, kB, 0}, {kB, 0, kG, 1},
    {kG, 0, kH, 0}, {kB, 0, kH, 0}, {kB, 0, kJ, 0}, {kB, 0, kH, 1},
    {kH, 0, kH, 0}, {kH, 0, kJ, 0}, {kJ, 0, kJ, 0}, {kJ, 0, kH, 1},
    {kH, 0, kG, 2}, {kH, 0, kB, 2}, {kJ, 0, kB, 2}, {kH, 1, kB, 2},
};

}  // namespace

void P::H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                       int32_t stride, int32_t frac) {
  const SixTapTerms& terms = kSixTapTerms[frac & 15];
  const int32_t steps[3] = {0, 1, stride};
  uint8_t* first = self->scratch;
  uint8_t* second = self->scratch + 16;
  for (int quarter = 0; quarter < 4; ++quarter) {
    const int32_t qx = 4 * (quarter & 1), qy = 4 * (quarter >> 1);
    const uint8_t* src = source + qy * stride + qx;
    H264LumaSixTapRows(stride, src + steps[terms.firstStep], first, terms.first);
    if (terms.first == terms.second && terms.firstStep == terms.secondStep) {
      for (int i = 0; i < 16; ++i) second[i] = first[i];
    } else {
      H264LumaSixTapRows(stride, src + steps[terms.secondStep], second, terms.second);
    }
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        destination[8 * (qy + y) + qx + x] = static_cast<uint8_t>((first[4 * y + x] + second[4 * y + x] + 1) >> 1);
      }
    }
  }
}

void P::H264ChromaMc(BlockKernels*, uint8_t* destination, const uint8_t* source, int32_t stride,
                     int32_t frac) {
  const int32_t dx = frac & 0xFFFF, dy = (frac >> 16) & 0xFFFF;
  const int32_t w00 = (8 - dx) * (8 - dy), w10 = dx * (8 - dy), w01 = (8 - dx) * dy, w11 = dx * dy;
  for (int y = 0; y < 4; ++y) {
    const uint8_t* s = source + y * stride;
    for (int b = 0; b < 8; ++b) {
      destination[8 * y + b] = static_cast<uint8_t>(
          (w00 * s[b] + w10 * s[b + 2] + w01 * s[b + stride] + w11 * s[b + stride + 2] + 32) >> 6);
    }
  }
}
