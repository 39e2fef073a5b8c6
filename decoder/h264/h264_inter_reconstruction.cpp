// Inter prediction of P and B macroblocks (ISO/IEC 14496-10 8.4.2.2, 8.4.2.3): quarter-sample luma and
// eighth-sample chroma through the decoder kernels, with the reference position limited to
// where the padded reference still gives the samples of the unlimited position.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"

namespace {

// A block of size n whose filter taps lie wholly outside the picture reads only replicated edge
// samples, so positions further out give the same prediction: limit them to just outside.
int32_t LimitLuma(int32_t v, int32_t n, int32_t size) { return std::clamp(v, -n - 3, size + 1); }
int32_t LimitChroma(int32_t v, int32_t n, int32_t size) { return std::clamp(v, -n, size - 1); }

}  // namespace

void H264PictureDecoder::Impl::ReconstructInter() { PredictInterBiQuadrants(); }

void H264PictureDecoder::Impl::PredictInterBiQuadrants() {
  DecoderKernels* k = d->kernels;
  const int32_t stride = lineStride;
  const int32_t gw = 4 * w;
  const int32_t width = d->codedWidth, height = planeHeight;
  const H264SliceWeights& wt = weights;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
    const bool whole = ((mb->subShapes >> (2 * q)) & 3) == 0;
    const int32_t step = whole ? 2 : 1;
    for (int32_t by = qy; by < qy + 2; by += step)
      for (int32_t bx = qx; bx < qx + 2; bx += step) {
        const int32_t at = (4 * mbY + by) * gw + 4 * mbX + bx;
        const int32_t n = whole ? 8 : 4;
        const int32_t cn = n / 2;
        const int32_t px = 16 * mbX + 4 * bx, py = 16 * mbY + 4 * by;
        uint8_t* dst = LumaAt(px, py);
        uint8_t* cdst = ChromaAt(px / 2, py / 2);
        // Predictions per list: luma n x n and chroma cn x cn (Cb/Cr interleaved), stride 16.
        alignas(16) uint8_t luma[2][16 * 8];
        alignas(16) uint8_t chroma[2][16 * 4];
        int32_t refs[2] = {refIdx[0][at], refIdx[1][at]};
        if (refs[0] < 0 && refs[1] < 0) refs[0] = 0;  // concealment guard: never without motion
        const int32_t used = (refs[0] >= 0) + (refs[1] >= 0);
        // One list without explicit weights: an 8x8 block is predicted into the picture itself.
        const bool straight = used == 1 && wt.mode != 1 && whole;
        for (int32_t list = 0; list < 2; ++list) {
          if (refs[list] < 0) continue;
          const int32_t packed = mvs[list][at];
          const int32_t mvx = static_cast<int16_t>(packed & 0xFFFF), mvy = static_cast<int16_t>(packed >> 16);
          const PlaneSet& planes = refPlanes[list][refs[list] & 31];
          const int32_t sx = LimitLuma(px + (mvx >> 2), n, width);
          const int32_t sy = LimitLuma(py + (mvy >> 2), n, height);
          const int32_t phase = (mvy & 3) * 4 + (mvx & 3);
          const uint8_t* src = planes.luma + sy * stride + sx;
          const int32_t cx = LimitChroma(px / 2 + (mvx >> 3), cn, width / 2);
          const int32_t cy = LimitChroma(py / 2 + (mvy >> 3), cn, height / 2);
          const uint32_t fraction = static_cast<uint32_t>(mvx & 7) | static_cast<uint32_t>(mvy & 7) << 16;
          const uint8_t* csrc = planes.chroma + cy * stride + 2 * cx;
          if (straight) {
            k->table->McLumaQpel8x8(k, dst, src, stride, stride, phase);
            k->table->McChroma4x4(k, cdst, csrc, stride, stride, fraction);
          } else if (whole) {
            k->table->McLumaQpel8x8(k, luma[list], src, stride, 16, phase);
            k->table->McChroma4x4(k, chroma[list], csrc, stride, 16, fraction);
          } else {
            alignas(16) uint8_t block[8 * 4];
            k->table->McLumaQpel4x4(k, block, src, stride, phase);
            for (int32_t y = 0; y < 4; ++y) std::memcpy(luma[list] + 16 * y, block + 8 * y, 4);
            alignas(16) uint8_t cblock[8 * 2];
            k->table->McChroma2x2(k, cblock, csrc, stride, fraction);
            for (int32_t y = 0; y < 2; ++y) std::memcpy(chroma[list] + 16 * y, cblock + 8 * y, 4);
          }
        }
        if (straight) continue;
        if (used == 1) {
          const int32_t list = refs[0] >= 0 ? 0 : 1;
          const int32_t r = refs[list] & 31;
          for (int32_t y = 0; y < n; ++y) {
            const uint8_t* s = luma[list] + 16 * y;
            uint8_t* o = dst + y * stride;
            if (wt.mode != 1) std::memcpy(o, s, n);
            else for (int32_t x = 0; x < n; ++x) o[x] = H264WeightOne(s[x], wt.luma[list][r], wt.lumaLogWD);
          }
          for (int32_t y = 0; y < cn; ++y) {
            const uint8_t* s = chroma[list] + 16 * y;
            uint8_t* o = cdst + y * stride;
            if (wt.mode != 1) std::memcpy(o, s, 2 * cn);
            else
              for (int32_t x = 0; x < 2 * cn; ++x)
                o[x] = H264WeightOne(s[x], wt.chroma[list][r][x & 1], wt.chromaLogWD);
          }
          continue;
        }
        const int32_t r0 = refs[0] & 31, r1 = refs[1] & 31;
        for (int32_t y = 0; y < n; ++y) {
          const uint8_t* a = luma[0] + 16 * y;
          const uint8_t* b = luma[1] + 16 * y;
          uint8_t* o = dst + y * stride;
          if (wt.mode == 0) {
            for (int32_t x = 0; x < n; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
          } else if (wt.mode == 2) {
            const int32_t w1 = wt.implicit[r0][r1];
            for (int32_t x = 0; x < n; ++x) o[x] = H264WeightTwo(a[x], b[x], 64 - w1, w1, 0, 0, 5);
          } else {
            const H264Weight &w0 = wt.luma[0][r0], &w1 = wt.luma[1][r1];
            for (int32_t x = 0; x < n; ++x)
              o[x] = H264WeightTwo(a[x], b[x], w0.weight, w1.weight, w0.offset, w1.offset, wt.lumaLogWD);
          }
        }
        for (int32_t y = 0; y < cn; ++y) {
          const uint8_t* a = chroma[0] + 16 * y;
          const uint8_t* b = chroma[1] + 16 * y;
          uint8_t* o = cdst + y * stride;
          if (wt.mode == 0) {
            for (int32_t x = 0; x < 2 * cn; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
          } else if (wt.mode == 2) {
            const int32_t w1 = wt.implicit[r0][r1];
            for (int32_t x = 0; x < 2 * cn; ++x) o[x] = H264WeightTwo(a[x], b[x], 64 - w1, w1, 0, 0, 5);
          } else {
            for (int32_t x = 0; x < 2 * cn; ++x) {
              const H264Weight &w0 = wt.chroma[0][r0][x & 1], &w1 = wt.chroma[1][r1][x & 1];
              o[x] = H264WeightTwo(a[x], b[x], w0.weight, w1.weight, w0.offset, w1.offset, wt.chromaLogWD);
            }
          }
        }
      }
  }
}

void H264PictureDecoder::Impl::ConcealMacroblock(int32_t addr) {
  // A macroblock no slice decoded: a copy of the first reference, or mid grey without one.
  const int32_t x = addr % w, y = addr / w;
  MbRecord* r = records + addr;
  std::memset(r, 0, sizeof(MbRecord));
  std::memset(r->refIdx, 0xFF, sizeof(r->refIdx));
  r->typeFlags = 0x0F40;
  r->qp = static_cast<uint8_t>(qp);
  // A later picture's direct prediction may take this one as colocated: still, first reference.
  r->mvBase = static_cast<uint32_t>(16 * (fieldBase + addr));
  for (uint32_t* vectors : sideVectors)
    if (vectors) std::memset(vectors + r->mvBase, 0, 16 * sizeof(uint32_t));
  for (int32_t q = 0; q < 4; ++q) r->refIdx[0][q] = 0;
  ResetGrids(x, y, refPicOf[0][0]);
  const int32_t stride = lineStride;
  const PlaneSet& ref = refPlanes[0][0];
  const bool copy = ref.luma && ref.luma != d->currentPlanes.luma;
  for (int32_t line = 0; line < 16; ++line) {
    uint8_t* dst = LumaAt(16 * x, 16 * y + line);
    if (copy) std::memcpy(dst, ref.luma + (16 * y + line) * stride + 16 * x, 16);
    else std::memset(dst, 128, 16);
  }
  for (int32_t line = 0; line < 8; ++line) {
    uint8_t* dst = ChromaAt(8 * x, 8 * y + line);
    if (copy) std::memcpy(dst, ref.chroma + (8 * y + line) * stride + 16 * x, 16);
    else std::memset(dst, 128, 16);
  }
}
