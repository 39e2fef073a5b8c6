// Chen-Wang integer inverse DCT: W_k = 2048 sqrt(2) cos(k pi / 16), the 1/sqrt(2) stage as
// (181 (a +- b) + 128) >> 8. The row pass keeps 8 fractional bits (x0 = (c0 << 11) + 128,
// outputs >> 8); the column pass works on values << 8 with the products rounded to 3 fewer bits
// and outputs >> 14.
#include "decoder/kernels/chen_wang_idct.h"

#include <algorithm>

namespace chen_wang {
namespace {

constexpr int32_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

int16_t Limit(int32_t v) { return static_cast<int16_t>(std::clamp(v, -256, 255)); }

// The butterfly shared by both passes and the shortcuts. in[k] are the scaled inputs (x0 with
// its rounding already added, x1 = c4 scaled); productRound / productShift are 0 / 0 in the
// row pass and 4 / 3 in the column pass. out[k] receives the eight sums before the final shift.
void Butterfly(int32_t x0, int32_t x1, int32_t c1, int32_t c2, int32_t c3, int32_t c5,
               int32_t c6, int32_t c7, int32_t productRound, int32_t productShift,
               int32_t* out) {
  int32_t x4 = c1, x5 = c7, x6 = c5, x7 = c3, x2 = c6, x3 = c2;
  int32_t x8 = W7 * (x4 + x5) + productRound;
  x4 = (x8 + (W1 - W7) * x4) >> productShift;
  x5 = (x8 - (W1 + W7) * x5) >> productShift;
  x8 = W3 * (x6 + x7) + productRound;
  x6 = (x8 - (W3 - W5) * x6) >> productShift;
  x7 = (x8 - (W3 + W5) * x7) >> productShift;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + productRound;
  x2 = (x1 - (W2 + W6) * x2) >> productShift;
  x3 = (x1 + (W2 - W6) * x3) >> productShift;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  // With legal extreme inputs (±2048 in a row) 181 (x4 ± x5) passes 32 bits: the products wrap
  // as the SIMD members' 32-bit lanes do, in unsigned arithmetic, where wrapping is defined.
  x2 = static_cast<int32_t>(181u * static_cast<uint32_t>(x4 + x5) + 128u) >> 8;
  x4 = static_cast<int32_t>(181u * static_cast<uint32_t>(x4 - x5) + 128u) >> 8;
  out[0] = x7 + x1;
  out[1] = x3 + x2;
  out[2] = x0 + x4;
  out[3] = x8 + x6;
  out[4] = x8 - x6;
  out[5] = x0 - x4;
  out[6] = x3 - x2;
  out[7] = x7 - x1;
}

void Row(int16_t* r) {
  if ((r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7]) == 0) {
    const int16_t dc = static_cast<int16_t>(r[0] * 8);
    for (int k = 0; k < 8; ++k) r[k] = dc;
    return;
  }
  int32_t out[8];
  Butterfly(r[0] * 2048 + 128, r[4] * 2048, r[1], r[2], r[3], r[5], r[6], r[7], 0, 0, out);
  for (int k = 0; k < 8; ++k) r[k] = static_cast<int16_t>(out[k] >> 8);
}

void Column(int16_t* c) {
  if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
    const int16_t v = Limit((c[0] + 32) >> 6);
    for (int k = 0; k < 8; ++k) c[8 * k] = v;
    return;
  }
  int32_t out[8];
  Butterfly((c[0] * 256) + 8192, c[32] * 256, c[8], c[16], c[24], c[40], c[48], c[56], 4, 3,
            out);
  for (int k = 0; k < 8; ++k) c[8 * k] = Limit(out[k] >> 14);
}

}  // namespace

void Inverse(int16_t* block) {
  for (int r = 0; r < 8; ++r) Row(block + 8 * r);
  for (int c = 0; c < 8; ++c) Column(block + c);
}

void InverseFirstColumn(int16_t* block) {
  // The row pass turns each row into c << 3, which the column products (W c << 3 + 4) >> 3
  // undo exactly: so one column transform of the unscaled coefficients.
  int32_t out[8];
  const int16_t* c = block;
  Butterfly((c[0] * 2048) + 8192, c[32] * 2048, c[8], c[16], c[24], c[40], c[48], c[56], 0, 0,
            out);
  for (int y = 0; y < 8; ++y) {
    const int16_t v = Limit(out[y] >> 14);
    for (int x = 0; x < 8; ++x) block[8 * y + x] = v;
  }
}

void InverseFirstRow(int16_t* block) {
  int32_t out[8];
  const int16_t* r = block;
  Butterfly((r[0] * 2048) + 8192, r[4] * 2048, r[1], r[2], r[3], r[5], r[6], r[7], 0, 0, out);
  for (int x = 0; x < 8; ++x) {
    const int16_t v = Limit(out[x] >> 14);
    for (int y = 0; y < 8; ++y) block[8 * y + x] = v;
  }
}

void InverseDcOnly(int16_t* block) {
  const int16_t v = static_cast<int16_t>((block[0] + 4) >> 3);
  for (int k = 0; k < 64; ++k) block[k] = v;
}

}  // namespace chen_wang
