// Intra8x8 reconstruction (ISO/IEC 14496-10 8.3.2): the reference samples filtered before
// prediction, the nine 8x8 modes, and the 8x8 residual scaling and inverse transform (8.5.13)
// shared with inter macroblocks.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_residual_sse2.h"

namespace {

// Saturates to 0..255 before narrowing, since the cast alone would wrap: 260 would become 4
// instead of 255.
uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One-dimensional 8-point inverse transform of 8.5.13.2, in place over v[0], v[step], ...
void Transform8(int32_t* v, int32_t step) {
  // All eight inputs are read before the first write, which is what lets the transform run in
  // place.
  const int32_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
  const int32_t d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
  const int32_t a0 = d0 + d4, a4 = d0 - d4;
  const int32_t a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  // Outputs i and 7 - i share one even term (b0, b2, b4 or b6) and differ only in the sign of the
  // odd one. With v[0] = d as the sole nonzero input, all eight outputs are d.
  const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
  const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
  const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
  const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  v[0] = b0 + b7;
  v[step] = b2 + b5;
  v[2 * step] = b4 + b3;
  v[3 * step] = b6 + b1;
  v[4 * step] = b6 - b1;
  v[5 * step] = b4 - b3;
  v[6 * step] = b2 - b5;
  v[7 * step] = b0 - b7;
}

// Filtered reference samples of an 8x8 block (8.3.2.2.1): top[0] the corner p'[-1,-1],
// top[1 + x] p'[x,-1] for x 0..15, left[y] p'[-1,y].
struct Refs8x8 {
  int32_t top[17];
  int32_t left[8];
  bool hasTop, hasLeft, hasCorner;
  // Valid for x from -1, the corner, to 15. T(-1) and L(-1) are the same sample, so modes 4 to 6
  // can run across the corner.
  int32_t T(int32_t x) const { return top[x + 1]; }
  int32_t L(int32_t y) const { return y < 0 ? top[0] : left[y]; }
};

// Reads the raw neighbours from the picture around dst, so those blocks must be reconstructed
// before the call. A side that is not available stays 0 in the result.
Refs8x8 FilteredRefs(const uint8_t* dst, int32_t stride, bool hasLeft, bool hasTop, bool hasCorner,
                     bool hasTopRight) {
  Refs8x8 r{};
  r.hasTop = hasTop;
  r.hasLeft = hasLeft;
  r.hasCorner = hasCorner;
  int32_t p[16], l[8], c = hasCorner ? dst[-stride - 1] : 0;
  if (hasTop) {
    for (int32_t x = 0; x < 8; ++x) p[x] = dst[x - stride];
    // Without an upper-right block p[7] is repeated, so hasTop alone makes all 16 top samples
    // usable.
    for (int32_t x = 8; x < 16; ++x) p[x] = hasTopRight ? dst[x - stride] : p[7];
  }
  if (hasLeft)
    for (int32_t y = 0; y < 8; ++y) l[y] = dst[y * stride - 1];
  if (hasTop) {
    // Without a corner p[0] takes its place: p[0] = 10 and p[1] = 20 give (30 + 20 + 2) >> 2 = 13.
    r.top[1] = hasCorner ? (c + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
    for (int32_t x = 1; x < 15; ++x) r.top[x + 1] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
    r.top[16] = (p[14] + 3 * p[15] + 2) >> 2;
  }
  if (hasCorner) {
    // Uses the raw p[0] and l[0], not the filtered values just stored; c stands in for a missing
    // side.
    if (hasTop && hasLeft) r.top[0] = (p[0] + 2 * c + l[0] + 2) >> 2;
    else if (hasTop) r.top[0] = (3 * c + p[0] + 2) >> 2;
    else if (hasLeft) r.top[0] = (3 * c + l[0] + 2) >> 2;
    else r.top[0] = c;
  }
  if (hasLeft) {
    r.left[0] = hasCorner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int32_t y = 1; y < 7; ++y) r.left[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    r.left[7] = (l[6] + 3 * l[7] + 2) >> 2;
  }
  return r;
}

// 8.3.2.2.2-8.3.2.2.10.
inline int32_t Predict8x8(const Refs8x8& e, int32_t mode, int32_t x, int32_t y) {
  auto T = [&](int32_t i) { return e.T(i); };
  auto L = [&](int32_t i) { return e.L(i); };
  switch (mode) {
    case 0: return T(x);
    case 1: return L(y);
    case 2: {
      int32_t st = 0, sl = 0;
      // Both sums always run, a missing side adding zeros; the flags then pick the divisor. Top
      // all 100 and left all 50 give (800 + 400 + 8) >> 4 = 75.
      for (int32_t i = 0; i < 8; ++i) st += T(i), sl += L(i);
      if (e.hasTop && e.hasLeft) return (st + sl + 8) >> 4;
      if (e.hasLeft) return (sl + 4) >> 3;
      if (e.hasTop) return (st + 4) >> 3;
      return 128;
    }
    case 3:
      // The general formula would ask for T(16) here, one past the end of top, so T(15) is
      // repeated.
      if (x == 7 && y == 7) return (T(14) + 3 * T(15) + 2) >> 2;
      return (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
    case 4:
      if (x > y) return (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
      if (x < y) return (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
      return (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
    case 5: {
      // z says which edge the sample projects onto: the top row from 0 up, the corner at -1, the
      // left column below that. x = 0, y = 3 gives z = -3 and reads L(2), L(1), L(0).
      const int32_t z = 2 * x - y;
      if (z >= 0 && !(z & 1)) return (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
      if (z >= 0) return (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
      if (z == -1) return (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
      return (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with the roles of top and left swapped: x = 3, y = 0 gives z = -3 and reads T(2),
      // T(1), T(0).
      const int32_t z = 2 * y - x;
      if (z >= 0 && !(z & 1)) return (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
      if (z >= 0) return (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
      return (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
    }
    case 7:
      if (!(y & 1)) return (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
      return (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
    default: {
      const int32_t z = x + 2 * y;
      // From z = 13 on the formulas would need L(8) or beyond, so L(7) is repeated.
      if (z > 13) return L(7);
      if (z == 13) return (L(6) + 3 * L(7) + 2) >> 2;
      if (!(z & 1)) return (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
      return (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
    }
  }
}

// The prediction of one mode over the block; the mode is a constant in each instance, so the
// choice leaves the sample loop.
template <int32_t kMode>
void Fill8x8Mode(const Refs8x8& e, uint8_t* dst, int32_t stride) {
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) dst[y * stride + x] = static_cast<uint8_t>(Predict8x8(e, kMode, x, y));
}

void Fill8x8(const Refs8x8& e, int32_t mode, uint8_t* dst, int32_t stride) {
  switch (mode) {
    case 0: Fill8x8Mode<0>(e, dst, stride); break;
    case 1: Fill8x8Mode<1>(e, dst, stride); break;
    case 2: {
      // DC is one value for the whole block, so its sums are formed once instead of 64 times.
      const uint8_t dc = static_cast<uint8_t>(Predict8x8(e, 2, 0, 0));
      for (int32_t y = 0; y < 8; ++y) std::memset(dst + y * stride, dc, 8);
      break;
    }
    case 3: Fill8x8Mode<3>(e, dst, stride); break;
    case 4: Fill8x8Mode<4>(e, dst, stride); break;
    case 5: Fill8x8Mode<5>(e, dst, stride); break;
    case 6: Fill8x8Mode<6>(e, dst, stride); break;
    case 7: Fill8x8Mode<7>(e, dst, stride); break;
    default: Fill8x8Mode<8>(e, dst, stride); break;
  }
}

}  // namespace

// Adds to what dst already holds, so the prediction must be written first.
void H264PictureDecoder::Impl::AddLuma8x8Residual(int32_t q, uint8_t* dst, int32_t qpY, bool intra) {
  const int16_t* c = coef.Luma8x8(q);
  const int32_t stride = lineStep;
  // Which rows hold levels: zero rows stay zero through the row pass, and a block whose only
  // level is the DC one adds one value to all 64 samples.
  uint32_t rowMask = 0;
  for (int32_t row = 0; row < 8; ++row) {
    uint64_t words[2];
    std::memcpy(words, c + 8 * row, sizeof(words));
    if (words[0] | words[1]) rowMask |= 1u << row;
  }
  if (!rowMask) return;
  // The remainder picks the factor table and the quotient the shift: qpY 28 gives table 4 and
  // shift 4.
  const int32_t* factors = dequant.scale8x8[intra ? 0 : 1][qpY % 6];
  const int32_t shift = qpY / 6;
  if (rowMask == 1 && (c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
    // Equals the full transform for this case: a scaled level of 100 adds (100 + 32) >> 6 = 2
    // everywhere, while 31 adds 0 and leaves the block alone.
    const int32_t add = (BoundedScaledLevel8x8(c[0], factors[0], shift) + 32) >> 6;
    if (!add) return;
    for (int32_t y = 0; y < 8; ++y) {
      uint8_t* line = dst + y * stride;
      for (int32_t x = 0; x < 8; ++x) line[x] = Clip1(line[x] + add);
    }
    return;
  }
  if (H264ResidualSse2Runs(d->kernels)) {
    const int32_t list = intra ? 0 : 1;
    const H264Residual4x4 block{c, dequant.factor8x8[list][qpY % 6], shift, dequant.levelLimit8x8[list][qpY], nullptr};
    // On false the scalar path below does the whole block, starting again from the levels in c.
    if (H264AddResidual8x8Sse2(block, dst, stride)) return;
  }
  int32_t v[64] = {};
  for (int32_t row = 0; row < 8; ++row) {
    if (!(rowMask & (1u << row))) continue;
    for (int32_t i = 8 * row; i < 8 * row + 8; ++i) v[i] = BoundedScaledLevel8x8(c[i], factors[i], shift);
    Transform8(v + 8 * row, 1);
  }
  // No column can be skipped by rowMask, as a single nonzero row may spread into all eight. Rows
  // go first because the shifts drop bits, so swapping the passes could change samples.
  for (int32_t col = 0; col < 8; ++col) Transform8(v + col, 8);
  for (int32_t y = 0; y < 8; ++y) {
    uint8_t* line = dst + y * stride;
    for (int32_t x = 0; x < 8; ++x) line[x] = Clip1(line[x] + ((v[8 * y + x] + 32) >> 6));
  }
}

// Each quadrant is finished, residual included, before the next, whose reference samples may be
// its output.
void H264PictureDecoder::Impl::ReconstructIntra8x8() {
  const int32_t stride = lineStep;
  const IntraNeighbours& n = intraNeighbours;
  const bool leftMb = n.left, upMb = n.up, upRightMb = n.upRight, upLeftMb = n.upLeft;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = q & 1, qy = q >> 1;
    uint8_t* dst = mbLuma + 8 * qy * stride + 8 * qx;
    const bool hasLeft = qx ? true : leftMb;
    const bool hasTop = qy ? true : upMb;
    // Quadrant 1's corner lies in the macroblock above, quadrant 2's in the left one and quadrant
    // 3's in quadrant 0.
    const bool hasCorner = q == 0 ? upLeftMb : q == 1 ? upMb : q == 2 ? leftMb : true;
    // The upper-right 8x8 block is decoded before quadrant 2 only; quadrant 3's lies ahead.
    const bool hasTopRight = q == 0 ? upMb : q == 1 ? upRightMb : q == 2;
    const Refs8x8 refs = FilteredRefs(dst, stride, hasLeft, hasTop, hasCorner, hasTopRight);
    // The grid has one entry per 4x4 block, 4 * w to a row; the quadrant's top-left entry is read.
    // With w = 10, mbX = 2, mbY = 1, quadrant 3 reads 6 * 40 + 8 + 2 = 250.
    const int32_t mode = intraModes[(4 * mbY + 2 * qy) * 4 * w + 4 * mbX + 2 * qx];
    Fill8x8(refs, mode, dst, stride);
    if (mb->cbp & (1 << q)) AddLuma8x8Residual(q, dst, mb->qp, true);
  }
}
