// Intra reconstruction (ISO/IEC 14496-10 8.3): Intra4x4, Intra16x16 and chroma prediction from
// unfiltered neighbours (inter neighbours excluded under constrained_intra_pred_flag), I_PCM,
// and the residual scaling and 4x4 inverse transform (8.5) shared with inter macroblocks.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_residual_sse2.h"
#include "decoder/kernels/decoder_kernels.h"

namespace {

// Rebuilds one macroblock's samples in place: prediction is written straight into the current
// picture and the scaled, inverse-transformed residual is then added on top, so prediction must
// come first. ReconstructMacroblock drives it, choosing PCM copy, intra prediction or inter
// prediction from the record's type flags. The block writers share mbLuma, mbChroma, lineStep,
// coef and mb, which must already describe the current macroblock. Residuals go to the SSE2
// members when the kernels allow it, and blocks those decline fall through to the plain scaling
// and transform code.
uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// 8.5.12.2: inverse transform of scaled coefficients d (raster), added to the samples at dst
// (kStep bytes between horizontal samples: 1 luma, 2 interleaved chroma).
template <int32_t kStep>
void InverseTransformAdd(const int32_t* d, uint8_t* dst, int32_t stride) {
  // Row pass first, then columns. The halvings below discard a bit, so swapping the passes could
  // change the result.
  int32_t f[16];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t* r = d + 4 * i;
    // Right shifts give the half weights and round downwards: -1 >> 1 stays -1.
    const int32_t e = r[0] + r[2], ff = r[0] - r[2], g = (r[1] >> 1) - r[3], h = r[1] + (r[3] >> 1);
    f[4 * i] = e + h;
    f[4 * i + 1] = ff + g;
    f[4 * i + 2] = ff - g;
    f[4 * i + 3] = e - h;
  }
  int32_t r[16];
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t f0 = f[x], f1 = f[4 + x], f2 = f[8 + x], f3 = f[12 + x];
    const int32_t e = f0 + f2, ff = f0 - f2, g = (f1 >> 1) - f3, h = f1 + (f3 >> 1);
    r[x] = e + h;
    r[4 + x] = ff + g;
    r[8 + x] = ff - g;
    r[12 + x] = e - h;
  }
  for (int32_t y = 0; y < 4; ++y) {
    uint8_t* row = dst + y * stride;
    // The 32 rounds to nearest before the gain of 64 is removed: 95 gives 1, 96 gives 2. Clipping
    // comes after the sum with the prediction, since the residual itself may be negative.
    for (int32_t x = 0; x < 4; ++x) row[x * kStep] = Clip1(row[x * kStep] + ((r[4 * y + x] + 32) >> 6));
  }
}

// A block whose only coefficient is the DC one adds the same value to all 16 samples.
template <int32_t kStep>
void AddDc4x4(int32_t dc, uint8_t* dst, int32_t stride) {
  // With only d[0] set, both transform passes copy it to all 16 positions, so this equals the full
  // transform. Values from -32 to 31 round to 0 and leave the block untouched.
  const int32_t add = (dc + 32) >> 6;
  if (!add) return;
  for (int32_t y = 0; y < 4; ++y) {
    uint8_t* row = dst + y * stride;
    for (int32_t x = 0; x < 4; ++x) row[x * kStep] = Clip1(row[x * kStep] + add);
  }
}

constexpr int32_t kScaledLimit = kH264ScaledLimit;

// Scales a 4x4 block of levels (raster) at qp with scaling list `list` (dc, when given, is the
// block's scaled DC and replaces position 0) and adds its inverse transform to dst. Blocks
// without levels cost a few loads, DC-only blocks a single add. Out of line: at the SSE2 level
// it serves only the blocks the SSE2 members decline, and inlined it would burden their callers.
template <int32_t kStep>
__attribute__((noinline)) void AddScaledResidual4x4(const H264DequantTables& t, int32_t list, const int16_t* c, int32_t qp,
                          const int32_t* dc, uint8_t* dst, int32_t stride) {
  // The 16 levels fill 32 bytes, read as four words to test them quickly. memcpy keeps this valid
  // for any alignment and for the type change.
  uint64_t words[4];
  std::memcpy(words, c, sizeof(words));
  // words[0] also contains c[0], so c[1] to c[3] are tested one by one and the DC level does not
  // count as AC.
  const bool acOnlyZero = (c[1] | c[2] | c[3]) == 0 && (words[1] | words[2] | words[3]) == 0;
  // qp splits into a table row and a shift: qp 28 uses row 4 and shift 4, so six steps of qp
  // double the scale.
  const int32_t* factors = t.scale4x4[list][qp % 6];
  const int32_t shift = qp / 6;
  if (acOnlyZero) {
    // A given dc is already scaled, so it is only clamped, and c[0] is ignored even if it is not
    // zero.
    const int32_t d0 = dc ? std::clamp(*dc, -kScaledLimit, kScaledLimit)
                          : c[0] ? BoundedScaledLevel4x4(c[0], factors[0], shift) : 0;
    if (d0) AddDc4x4<kStep>(d0, dst, stride);
    return;
  }
  int32_t d[16];
  // Position 0 is scaled along with the rest and then overwritten when a separate dc exists.
  for (int32_t i = 0; i < 16; ++i) d[i] = BoundedScaledLevel4x4(c[i], factors[i], shift);
  if (dc) d[0] = std::clamp(*dc, -kScaledLimit, kScaledLimit);
  InverseTransformAdd<kStep>(d, dst, stride);
}

// Gathers what the SSE2 members take for one block. The factors use the same qp % 6 and qp / 6
// split as the plain code, but the level limit is indexed by the full qp.
H264Residual4x4 Residual4x4(const H264DequantTables& t, int32_t list, const int16_t* c, int32_t qp,
                            const int32_t* dc) {
  return {c, t.factor4x4[list][qp % 6], qp / 6, t.levelLimit4x4[list][qp], dc};
}

// A luma 4x4 block's residual: the SSE2 member where it may run and takes the block, else the
// plain code.
void AddLuma4x4(const H264DequantTables& t, int32_t list, const int16_t* c, int32_t qp,
                const int32_t* dc, uint8_t* dst, int32_t stride, bool sse2) {
  // A false return sends the whole block to the plain code, which relies on nothing having been
  // added to dst yet.
  if (sse2 && H264AddResidual4x4Sse2(Residual4x4(t, list, c, qp, dc), dst, stride)) return;
  AddScaledResidual4x4<1>(t, list, c, qp, dc, dst, stride);
}

// Neighbouring samples of a 4x4 block: corner at index 0, then the row above (top[1..8]) and
// the column to the left (left[1..4]); 128 where a sample is not available.
struct Edges {
  // The samples are copies, so filling dst cannot disturb the inputs of later samples in the same
  // block.
  int32_t top[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128};
  int32_t left[5] = {128, 128, 128, 128, 128};
  // Predict4x4 reads only hasTop and hasLeft, for the DC mode. The other modes use whatever the
  // arrays hold, so the caller must have put substitutes there.
  bool hasTop = false, hasLeft = false, hasCorner = false, hasTopRight = false;
  int32_t T(int32_t x) const { return top[x + 1]; }  // x = -1 is the corner
  // L(-1) is the corner too, so the corner has to be stored in both arrays.
  int32_t L(int32_t y) const { return left[y + 1]; }
};

// Writes f(x, y) over a 4x4 block; one instance per mode keeps the mode choice out of the
// sample loop.
template <typename F>
void Fill4x4(uint8_t* dst, int32_t stride, F f) {
  // f returns samples or rounded averages of samples, which stay within 0 to 255, so the cast
  // needs no clipping.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) dst[y * stride + x] = static_cast<uint8_t>(f(x, y));
}

// 8.3.1.2: the nine Intra4x4 modes.
void Predict4x4(const Edges& e, int32_t mode, uint8_t* dst, int32_t stride) {
  auto T = [&](int32_t x) { return e.T(x); };
  auto L = [&](int32_t y) { return e.L(y); };
  switch (mode) {
    case 0: Fill4x4(dst, stride, [&](int32_t x, int32_t) { return T(x); }); break;
    case 1: Fill4x4(dst, stride, [&](int32_t, int32_t y) { return L(y); }); break;
    case 2: {
      int32_t st = 0, sl = 0;
      for (int32_t i = 0; i < 4; ++i) st += e.hasTop ? T(i) : 0, sl += e.hasLeft ? L(i) : 0;
      // Two edges average eight samples, one edge four: a top sum of 400 and a left sum of 440
      // give (840 + 4) >> 3 = 105. With no edge the result is mid-grey.
      const int32_t p = e.hasTop && e.hasLeft ? (st + sl + 4) >> 3 : e.hasLeft ? (sl + 2) >> 2 : e.hasTop ? (st + 2) >> 2 : 128;
      Fill4x4(dst, stride, [&](int32_t, int32_t) { return p; });
      break;
    }
    case 3:
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        // The last sample would need T(8), which lies past the array, so T(7) is counted three
        // times instead.
        return (x == 3 && y == 3) ? (T(6) + 3 * T(7) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
      });
      break;
    case 4:
      // Each down-right diagonal has one value. Above the main diagonal it comes from the top row,
      // below it from the left column, and on it from both around the corner.
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        if (x > y) return (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
        if (x < y) return (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
        return (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
      });
      break;
    case 5:
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        // z picks the filter: even values average two top samples, odd ones weight three, -1
        // straddles the corner, and lower ones run down the left column. For x = 0, y = 3, z is -3
        // and L(2), L(1), L(0) are used.
        const int32_t z = 2 * x - y;
        if (z >= 0 && !(z & 1)) return (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
        if (z >= 0) return (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
        if (z == -1) return (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
        return (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
      });
      break;
    case 6:
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        // The mirror of mode 5, with x and y exchanged and the top row and left column swapped.
        const int32_t z = 2 * y - x;
        if (z >= 0 && !(z & 1)) return (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
        if (z >= 0) return (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
        if (z == -1) return (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
        return (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
      });
      break;
    case 7:
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        // Even rows average two samples and odd rows three. The furthest sample read is T(6), at x
        // = y = 3, so the top-right samples are needed here as well.
        if (!(y & 1)) return (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
        return (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
      });
      break;
    default:
      Fill4x4(dst, stride, [&](int32_t x, int32_t y) {
        // Mode 8, and also the branch for any value outside 0 to 7. Only L(0) to L(3) exist, so
        // past z = 5 the last left sample repeats, and at z = 5 it stands in for the missing L(4).
        const int32_t z = x + 2 * y;
        if (z > 5) return L(3);
        if (z == 5) return (L(2) + 3 * L(3) + 2) >> 2;
        if (!(z & 1)) return (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
        return (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
      });
      break;
  }
}

}  // namespace

uint8_t* H264PictureDecoder::Impl::LumaAt(int32_t x, int32_t y) const {
  return d->currentPlanes.luma + y * lineStride + x;
}
// x counts Cb, Cr pairs, hence two bytes each; the result points at the Cb byte and Cr follows it.
uint8_t* H264PictureDecoder::Impl::ChromaAt(int32_t x, int32_t y) const {
  return d->currentPlanes.chroma + y * lineStride + 2 * x;
}

// The kernel set is recognised by the address of its table. A null pointer or any other table
// selects the plain code.
bool H264ResidualSse2Runs(const DecoderKernels* k) {
  return k && (k->table == &kDecoderKernelsSse2 || k->table == &kDecoderKernelsSse3);
}

int32_t H264PictureDecoder::Impl::ChromaQp(int32_t c, int32_t qpY) const {
  // The clamp keeps the table index in range after the offset: qpY 50 with offset 5 looks up entry
  // 51.
  const int32_t index = std::clamp(qpY + slice.chromaQpOffset[c], 0, 51);
  return kH264ChromaQp[index];
}

void H264PictureDecoder::Impl::AddLumaResidual(int32_t blk, uint8_t* dst, int32_t qpY) {
  // Luma uses scaling list 0 for intra and 3 for inter macroblocks. The null dc below means c[0]
  // is scaled as an ordinary level.
  const int32_t list = (mb->typeFlags & kMbIntra) ? 0 : 3;
  AddLuma4x4(dequant, list, coef.luma[blk], qpY, nullptr, dst, lineStep, H264ResidualSse2Runs(d->kernels));
}

void H264PictureDecoder::Impl::ReconstructPcm() {
  // pcm holds 256 luma bytes, then 64 Cb and 64 Cr, which explains the offsets 256 and 320. The
  // two chroma blocks are interleaved while copying.
  for (int32_t y = 0; y < 16; ++y) std::memcpy(mbLuma + y * lineStep, pcm + 16 * y, 16);
  for (int32_t y = 0; y < 8; ++y) {
    uint8_t* row = mbChroma + y * lineStep;
    for (int32_t x = 0; x < 8; ++x) {
      row[2 * x] = pcm[256 + 8 * y + x];
      row[2 * x + 1] = pcm[320 + 8 * y + x];
    }
  }
}

void H264PictureDecoder::Impl::ReconstructIntra4x4() {
  const int32_t stride = lineStep;
  const IntraNeighbours& n = intraNeighbours;
  const bool leftMb = n.left, upMb = n.up, upRightMb = n.upRight, upLeftMb = n.upLeft;
  // Blocks go in decoding order, each one predicted and completed before the next, because later
  // blocks predict from the finished samples of earlier ones.
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t bx = kBlkX[blk], by = kBlkY[blk];
    uint8_t* dst = mbLuma + 4 * by * stride + 4 * bx;
    Edges e;
    e.hasLeft = bx > 0 || leftMb;
    e.hasTop = by > 0 || upMb;
    // The corner sample belongs to this macroblock, the left one, the upper one or the upper-left
    // one, depending on which edges the block touches.
    e.hasCorner = (bx > 0 && by > 0) || (bx == 0 && by > 0 && leftMb) || (bx > 0 && by == 0 && upMb) ||
                  (bx == 0 && by == 0 && upLeftMb);
    if (by == 0) {
      // Along the top edge the samples belong to the macroblock above, except for the last block,
      // which reaches into the upper-right one.
      e.hasTopRight = bx < 3 ? upMb : upRightMb;
    } else {
      // Inside the macroblock the upper-right block counts only if it is already decoded. Block 2
      // may use block 1, but block 3 would need block 4 and may not. At bx = 3 it would lie in the
      // next macroblock.
      e.hasTopRight = bx < 3 && kBlkIdx[by - 1][bx + 1] < blk;
    }
    if (e.hasTop) {
      for (int32_t x = 0; x < 4; ++x) e.top[x + 1] = dst[x - stride];
      // Without upper-right samples T(3) is repeated, so the first four must be loaded before this
      // loop.
      for (int32_t x = 4; x < 8; ++x) e.top[x + 1] = e.hasTopRight ? dst[x - stride] : e.top[4];
    }
    if (e.hasLeft)
      for (int32_t y = 0; y < 4; ++y) e.left[y + 1] = dst[y * stride - 1];
    if (e.hasCorner) e.top[0] = e.left[0] = dst[-stride - 1];
    // The modes form one picture-wide grid of 4x4 blocks with 4 * w entries per row. With w = 10,
    // mbX = 2, mbY = 1, bx = 3 and by = 2 the index is 6 * 40 + 11 = 251.
    const int32_t mode = intraModes[(4 * mbY + by) * 4 * w + 4 * mbX + bx];
    Predict4x4(e, mode, dst, stride);
    // Called whatever the coded block pattern says; a block with no levels returns without
    // changing a sample.
    AddLumaResidual(blk, dst, mb->qp);
  }
}

void H264PictureDecoder::Impl::ReconstructIntra16x16() {
  const int32_t stride = lineStep;
  uint8_t* dst = mbLuma;
  const IntraNeighbours& n = intraNeighbours;
  const bool hasLeft = n.left, hasTop = n.up, hasCorner = n.upLeft;
  const int32_t mode = (mb->predInfo >> 2) & 3;
  int32_t top[16], left[16], corner = 0;
  for (int32_t i = 0; i < 16; ++i) {
    // Missing edges read as 0 here, not 128 as for 4x4 blocks; the DC mode checks availability
    // itself, so its average never includes them.
    top[i] = hasTop ? dst[i - stride] : 0;
    left[i] = hasLeft ? dst[i * stride - 1] : 0;
  }
  if (hasCorner) corner = dst[-stride - 1];
  int32_t dc = 128;
  if (mode == 2) {
    int32_t st = 0, sl = 0;
    for (int32_t i = 0; i < 16; ++i) st += top[i], sl += left[i];
    // Two edges hold 32 samples, one holds 16. A top row of 100s and a left column of 60s give
    // (2560 + 16) >> 5 = 80.
    dc = hasTop && hasLeft ? (st + sl + 16) >> 5 : hasLeft ? (sl + 8) >> 4 : hasTop ? (st + 8) >> 4 : 128;
  }
  int32_t a = 0, b = 0, c = 0;
  if (mode == 3) {
    int32_t hh = 0, vv = 0;
    for (int32_t i = 0; i < 8; ++i) {
      // Sums weighted differences of samples mirrored around index 7. In the last step, i = 7, the
      // partner index would be -1, which is the corner.
      hh += (i + 1) * (top[8 + i] - (6 - i >= 0 ? top[6 - i] : corner));
      vv += (i + 1) * (left[8 + i] - (6 - i >= 0 ? left[6 - i] : corner));
    }
    a = 16 * (left[15] + top[15]);
    // b is the slope per sample in units of 1/32. A top row rising by 2 per sample, corner
    // included, gives hh = 4 * 204 = 816 and b = 64.
    b = (5 * hh + 32) >> 6;
    c = (5 * vv + 32) >> 6;
  }
  if (mode == 3) {
    // At x = y = 7 the plane equals the rounded mean of the two far edge samples. It can overshoot
    // elsewhere, so this mode has to clip.
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) dst[y * stride + x] = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
  } else if (mode == 0) {
    uint8_t row[16];
    for (int32_t x = 0; x < 16; ++x) row[x] = static_cast<uint8_t>(top[x]);
    for (int32_t y = 0; y < 16; ++y) std::memcpy(dst + y * stride, row, 16);
  } else {
    for (int32_t y = 0; y < 16; ++y) std::memset(dst + y * stride, mode == 1 ? left[y] : dc, 16);
  }
  // 8.5.10: the DC levels through the 4x4 Hadamard transform and their scaling.
  const int16_t* cdc = coef.lumaDc;
  // The transform only adds and subtracts, so nothing is rounded until the scaling below.
  int32_t f[16], t[16];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t r0 = cdc[4 * i], r1 = cdc[4 * i + 1], r2 = cdc[4 * i + 2], r3 = cdc[4 * i + 3];
    t[4 * i] = r0 + r1 + r2 + r3;
    t[4 * i + 1] = r0 + r1 - r2 - r3;
    t[4 * i + 2] = r0 - r1 - r2 + r3;
    t[4 * i + 3] = r0 - r1 + r2 - r3;
  }
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t c0 = t[j], c1 = t[4 + j], c2 = t[8 + j], c3 = t[12 + j];
    f[j] = c0 + c1 + c2 + c3;
    f[4 + j] = c0 + c1 - c2 - c3;
    f[8 + j] = c0 - c1 - c2 + c3;
    f[12 + j] = c0 - c1 + c2 - c3;
  }
  const int32_t qpY = mb->qp;
  // All 16 DC values use the factor of position 0 in the intra luma list.
  const int32_t scale = dequant.scale4x4[0][qpY % 6][0];
  const bool sse2 = H264ResidualSse2Runs(d->kernels);
  int32_t dcs[16];
  for (int32_t i = 0; i < 16; ++i) {
    // The product is formed in 64 bits so that large levels cannot overflow before the clamp.
    const int64_t product = int64_t{f[i]} * scale;
    // From qp 36 the scaling grows the value, below that it is a rounded right shift: qp 28 gives
    // (product + 2) >> 2, qp 48 multiplies by 4. Multiplying avoids shifting a negative value
    // left.
    const int64_t wide = qpY >= 36 ? product * (1 << (qpY / 6 - 6))
                                   : (product + (1 << (5 - qpY / 6))) >> (6 - qpY / 6);
    // f is in raster order of blocks, while the coefficients are indexed in decoding order, so
    // each DC moves to its block's index here.
    dcs[kBlkIdx[i >> 2][i & 3]] = static_cast<int32_t>(std::clamp<int64_t>(wide, -kScaledLimit, kScaledLimit));
  }
  // One bit per block still to be done by the plain code. All 16 start set, because a block
  // without AC levels can still have a DC value.
  uint32_t plain = 0xFFFF;
  if (sse2)
    plain = H264AddLumaResiduals4x4Sse2(coef.luma, 0xFFFF, dequant.factor4x4[0][qpY % 6], qpY / 6,
                                        dequant.levelLimit4x4[0][qpY], dcs, dst, stride);
  // Takes the lowest set bit and clears it each round, so a mask of 1010 binary visits blocks 1
  // and 3.
  for (uint32_t rest = plain; rest; rest &= rest - 1) {
    const int32_t blk = __builtin_ctz(rest);
    AddScaledResidual4x4<1>(dequant, 0, coef.luma[blk], qpY, &dcs[blk],
                            dst + 4 * stride * kBlkY[blk] + 4 * kBlkX[blk], stride);
  }
}

namespace {

// Rows of interleaved chroma: a Cb, Cr pair repeated over `pairs` pairs.
void FillPairs(uint8_t* dst, int32_t pairs, int32_t cb, int32_t cr) {
  for (int32_t x = 0; x < pairs; ++x) {
    dst[2 * x] = static_cast<uint8_t>(cb);
    dst[2 * x + 1] = static_cast<uint8_t>(cr);
  }
}

}  // namespace

// The numbering differs from luma: 0 is DC, 1 horizontal, 2 vertical, and the remaining value
// plane.
void H264PictureDecoder::Impl::PredictIntraChroma(int32_t mode) {
  const int32_t stride = lineStep;
  const IntraNeighbours& n = intraNeighbours;
  const bool hasLeft = n.left, hasTop = n.up, hasCorner = n.upLeft;
  uint8_t* const base = mbChroma;
  // Unavailable neighbours read as 0 (a conforming stream never predicts from them).
  if (mode == 2) {  // vertical: the interleaved row above, both components at once
    uint8_t row[16] = {};
    if (hasTop) std::memcpy(row, base - stride, 16);
    for (int32_t y = 0; y < 8; ++y) std::memcpy(base + y * stride, row, 16);
    return;
  }
  if (mode == 1) {  // horizontal
    for (int32_t y = 0; y < 8; ++y) {
      uint8_t* line = base + y * stride;
      // The pair just left of the row supplies Cb and Cr. Filling starts at line[0], so the source
      // bytes are not overwritten.
      FillPairs(line, 8, hasLeft ? line[-2] : 0, hasLeft ? line[-1] : 0);
    }
    return;
  }
  if (mode == 0) {  // DC per 4x4 block, each from the edges 8.3.4.1-8.3.4.3 name
    int32_t dcs[2][4];
    for (int32_t c = 0; c < 2; ++c) {
      int32_t st[2] = {0, 0}, sl[2] = {0, 0};
      for (int32_t i = 0; i < 8; ++i) {
        // i >> 2 splits each edge into two halves of four samples, one sum for each column or row
        // of blocks.
        if (hasTop) st[i >> 2] += base[c + 2 * i - stride];
        if (hasLeft) sl[i >> 2] += base[c + i * stride - 2];
      }
      for (int32_t by = 0; by < 2; ++by)
        for (int32_t bx = 0; bx < 2; ++bx) {
          const int32_t both = (st[bx] + sl[by] + 4) >> 3, t4 = (st[bx] + 2) >> 2, l4 = (sl[by] + 2) >> 2;
          int32_t dc;
          // Blocks on the diagonal average both edges. The upper-right block prefers the top and
          // the lower-left one the left, each the edge it touches: top sum 400 and left sum 200
          // give the upper-right block 100, not 75.
          if (bx == by) dc = hasTop && hasLeft ? both : hasLeft ? l4 : hasTop ? t4 : 128;
          else if (bx == 1) dc = hasTop ? t4 : hasLeft ? l4 : 128;
          else dc = hasLeft ? l4 : hasTop ? t4 : 128;
          dcs[c][2 * by + bx] = dc;
        }
    }
    for (int32_t y = 0; y < 8; ++y) {
      uint8_t* line = base + y * stride;
      // Rows 0 to 3 use DC entries 0 and 1, rows 4 to 7 entries 2 and 3. Byte 8 of a row is where
      // its fifth pair starts.
      const int32_t b = 2 * (y >> 2);
      FillPairs(line, 4, dcs[0][b], dcs[1][b]);
      FillPairs(line + 8, 4, dcs[0][b + 1], dcs[1][b + 1]);
    }
    return;
  }
  // Plane, each component on its own: its samples lie two bytes apart.
  for (int32_t c = 0; c < 2; ++c) {
    uint8_t* dst = base + c;
    int32_t top[8], left[8], corner = 0;
    for (int32_t i = 0; i < 8; ++i) {
      top[i] = hasTop ? dst[2 * i - stride] : 0;
      left[i] = hasLeft ? dst[i * stride - 2] : 0;
    }
    if (hasCorner) corner = dst[-stride - 2];
    int32_t hh = 0, vv = 0;
    for (int32_t i = 0; i < 4; ++i) {
      // The same sums as the 16x16 plane but mirrored around index 3, with the corner as partner
      // at i = 3.
      hh += (i + 1) * (top[4 + i] - (2 - i >= 0 ? top[2 - i] : corner));
      vv += (i + 1) * (left[4 + i] - (2 - i >= 0 ? left[2 - i] : corner));
    }
    const int32_t a = 16 * (left[7] + top[7]);
    // The weight 34 suits the shorter edge: a rise of 2 per sample gives hh = 4 * 30 = 120 and b =
    // 64, the same 1/32 units as for luma.
    const int32_t b = (34 * hh + 32) >> 6;
    const int32_t cc = (34 * vv + 32) >> 6;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) dst[y * stride + 2 * x] = Clip1((a + b * (x - 3) + cc * (y - 3) + 16) >> 5);
  }
}

// 8.5.11: chroma DC through the 2x2 transform, then each 4x4 block's AC levels; each component
// with its own scaling list (Cb and Cr lists may differ). The SSE2 members add both components
// of a block position in one pass over the interleaved samples.
void H264PictureDecoder::Impl::ReconstructChroma(bool intra) {
  if (!(mb->cbp & 0x30)) return;
  const int32_t stride = lineStep;
  const bool sse2 = H264ResidualSse2Runs(d->kernels);
  // Without AC levels (coded_block_pattern chroma 1) each block adds its DC value alone.
  const bool dcOnly = (mb->cbp & 0x30) == 0x10;
  int32_t dcs[2][4] = {};
  int32_t qpcs[2] = {0, 0}, lists[2] = {0, 0};
  bool coded[2] = {false, false};
  for (int32_t c = 0; c < 2; ++c) {
    const int16_t* k = coef.chromaDc[c];
    // A component may be skipped only when there are no AC levels; otherwise its qp and list are
    // needed below even if its DC levels are all zero.
    if (dcOnly && !(k[0] | k[1] | k[2] | k[3])) continue;
    coded[c] = true;
    const int32_t qpc = qpcs[c] = ChromaQp(c, mb->qp);
    // Lists 1 and 2 serve intra Cb and Cr, 4 and 5 inter Cb and Cr.
    const int32_t list = lists[c] = (intra ? 1 : 4) + c;
    const int32_t f[4] = {k[0] + k[1] + k[2] + k[3], k[0] - k[1] + k[2] - k[3],
                          k[0] + k[1] - k[2] - k[3], k[0] - k[1] - k[2] + k[3]};
    const int32_t scale = dequant.scale4x4[list][qpc % 6][0];
    // With f = 10, a scale of 160 and qpc 24 this gives 10 * 160 * 16 >> 5 = 800, which later adds
    // 13 to each sample.
    for (int32_t b = 0; b < 4; ++b)
      dcs[c][b] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{f[b]} * scale * (1 << (qpc / 6))) >> 5, -kScaledLimit, kScaledLimit));
  }
  if (dcOnly) {
    int32_t adds[2][4];
    // Rounds exactly as AddDc4x4 does, so both paths add the same values. A skipped component has
    // zero entries and adds nothing.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t b = 0; b < 4; ++b) adds[c][b] = (dcs[c][b] + 32) >> 6;
    if (sse2 && H264AddChromaDcSse2(adds, mbChroma, stride)) return;
    for (int32_t c = 0; c < 2; ++c)
      if (coded[c])
        for (int32_t b = 0; b < 4; ++b)
          AddDc4x4<2>(dcs[c][b], mbChroma + c + 4 * stride * (b >> 1) + 8 * (b & 1), stride);
    return;
  }
  for (int32_t b = 0; b < 4; ++b) {
    // b runs in raster order over the 2x2 blocks. Four samples across are 8 bytes because Cb and
    // Cr alternate.
    uint8_t* dst = mbChroma + 4 * stride * (b >> 1) + 8 * (b & 1);
    if (sse2) {
      const H264Residual4x4 cb = Residual4x4(dequant, lists[0], coef.chroma[0][b], qpcs[0], &dcs[0][b]);
      const H264Residual4x4 cr = Residual4x4(dequant, lists[1], coef.chroma[1][b], qpcs[1], &dcs[1][b]);
      // The member takes both components or neither; when it declines, the loop below adds Cb and
      // Cr separately.
      if (H264AddChromaResidual4x4Sse2(&cb, &cr, dst, stride)) continue;
    }
    for (int32_t c = 0; c < 2; ++c)
      AddScaledResidual4x4<2>(dequant, lists[c], coef.chroma[c][b], qpcs[c], &dcs[c][b], dst + c, stride);
  }
}

H264PictureDecoder::Impl::IntraNeighbours H264PictureDecoder::Impl::IntraNeighbourMbs() const {
  if (!mbaff)
    return {MbIntraAvailable(mbX - 1, mbY), MbIntraAvailable(mbX, mbY - 1),
            MbIntraAvailable(mbX + 1, mbY - 1), MbIntraAvailable(mbX - 1, mbY - 1)};
  // A negative address means no such macroblock. Under constrained intra prediction an inter
  // neighbour is refused as well.
  auto usable = [&](int32_t xN, int32_t yN) {
    const int32_t addr = NeighbourAt(xN, yN, false).addr;
    return addr >= 0 && (!slice.constrainedIntraPred || (records[addr].typeFlags & kMbIntra));
  };
  // The positions are in samples relative to this macroblock: x = 16, y = -1 lies just past the
  // right end of the row above.
  return {usable(-1, 0), usable(0, -1), usable(16, -1), usable(-1, -1)};
}

void H264PictureDecoder::Impl::ReconstructMacroblock() {
  // The field bit joins the type flags before anything here reads them.
  if (fieldMb) mb->typeFlags |= kMbField;
  if (mb->typeFlags & kMbPcm) {
    ReconstructPcm();
  } else if (mb->typeFlags & kMbIntra) {
    // Stored once per intra macroblock, because both the luma and the chroma predictors read it;
    // it must be set before either runs.
    intraNeighbours = IntraNeighbourMbs();
    if (mb->typeFlags & kMbIntra16x16) ReconstructIntra16x16();
    else if (mb->transform8x8) ReconstructIntra8x8();
    else ReconstructIntra4x4();
    // Chroma is predicted even when no chroma residual is coded.
    PredictIntraChroma(mb->predInfo & 3);
    if (mb->cbp & 0x30) ReconstructChroma(true);
  } else {
    // Writes the prediction that the residuals below are added to, so it has to come first.
    ReconstructInter();
    if (mb->transform8x8) {
      for (int32_t q = 0; q < 4; ++q)
        if (mb->cbp & (1 << q))
          AddLuma8x8Residual(q, mbLuma + 8 * (q >> 1) * lineStep + 8 * (q & 1), mb->qp, false);
    } else {
      // The 4x4 blocks of the coded 8x8 quadrants.
      uint32_t blocks = 0;
      // Each coded quadrant covers four consecutive blocks in decoding order: luma bits 0101
      // binary become the mask 0x0F0F.
      for (int32_t q = 0; q < 4; ++q)
        if (mb->cbp & (1 << q)) blocks |= 0xFu << (4 * q);
      const int32_t qpY = mb->qp;
      // The returned mask keeps only the blocks left for the plain loop; without SSE2 it stays as
      // built. List 3 is inter luma, and the null DC makes position 0 an ordinary level.
      if (blocks && H264ResidualSse2Runs(d->kernels))
        blocks = H264AddLumaResiduals4x4Sse2(coef.luma, blocks, dequant.factor4x4[3][qpY % 6], qpY / 6,
                                             dequant.levelLimit4x4[3][qpY], nullptr, mbLuma, lineStep);
      for (uint32_t rest = blocks; rest; rest &= rest - 1) {
        const int32_t blk = __builtin_ctz(rest);
        AddScaledResidual4x4<1>(dequant, 3, coef.luma[blk], qpY, nullptr,
                                mbLuma + 4 * kBlkY[blk] * lineStep + 4 * kBlkX[blk], lineStep);
      }
    }
    // Most inter macroblocks carry no chroma residual: no call for them.
    if (mb->cbp & 0x30) ReconstructChroma(false);
  }
  // Reached on every path, PCM included, and only after the macroblock's samples are complete.
  FinishRowIfLast();
}
