// One-list inter prediction of P macroblocks (ISO/IEC 14496-10 8.4.2.2): quarter-sample luma and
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

void H264PictureDecoder::Impl::ReconstructInter() {
  DecoderKernels* k = d->kernels;
  const int32_t stride = d->stride;
  const int32_t gw = 4 * w;
  const int32_t width = d->codedWidth, height = d->codedHeight;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
    const bool whole = ((mb->subShapes >> (2 * q)) & 3) == 0;
    const int32_t step = whole ? 2 : 1;
    for (int32_t by = qy; by < qy + 2; by += step)
      for (int32_t bx = qx; bx < qx + 2; bx += step) {
        const int32_t at = (4 * mbY + by) * gw + 4 * mbX + bx;
        const int32_t packed = mvs[0][at];
        const int32_t mvx = static_cast<int16_t>(packed & 0xFFFF), mvy = static_cast<int16_t>(packed >> 16);
        const int32_t ref = refIdx[0][at] < 0 ? 0 : refIdx[0][at];
        const PlaneSet& planes = refPlanes[0][ref];
        const int32_t n = whole ? 8 : 4;
        const int32_t px = 16 * mbX + 4 * bx, py = 16 * mbY + 4 * by;
        const int32_t sx = LimitLuma(px + (mvx >> 2), n, width);
        const int32_t sy = LimitLuma(py + (mvy >> 2), n, height);
        const int32_t phase = (mvy & 3) * 4 + (mvx & 3);
        const uint8_t* src = planes.luma + sy * stride + sx;
        uint8_t* dst = LumaAt(px, py);
        // Chroma: 4:2:0, the luma vector in eighth chroma samples.
        const int32_t cn = n / 2;
        const int32_t cx = LimitChroma(px / 2 + (mvx >> 3), cn, width / 2);
        const int32_t cy = LimitChroma(py / 2 + (mvy >> 3), cn, height / 2);
        const uint32_t fraction = static_cast<uint32_t>(mvx & 7) | static_cast<uint32_t>(mvy & 7) << 16;
        const uint8_t* csrc = planes.chroma + cy * stride + 2 * cx;
        uint8_t* cdst = ChromaAt(px / 2, py / 2);
        if (whole) {
          k->table->McLumaQpel8x8(k, dst, src, stride, stride, phase);
          k->table->McChroma4x4(k, cdst, csrc, stride, stride, fraction);
        } else {
          alignas(16) uint8_t block[8 * 4];
          k->table->McLumaQpel4x4(k, block, src, stride, phase);
          for (int32_t y = 0; y < 4; ++y) std::memcpy(dst + y * stride, block + 8 * y, 4);
          alignas(16) uint8_t cblock[8 * 2];
          k->table->McChroma2x2(k, cblock, csrc, stride, fraction);
          for (int32_t y = 0; y < 2; ++y) std::memcpy(cdst + y * stride, cblock + 8 * y, 4);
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
  for (int32_t q = 0; q < 4; ++q) r->refIdx[0][q] = 0;
  ResetGrids(x, y, refPicOf[0][0]);
  const int32_t stride = d->stride;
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
