// Inter prediction of P and B macroblocks (ISO/IEC 14496-10 8.4.2.2, 8.4.2.3): each block fetched
// from the frame or field its reference index names, one list or both combined, with default,
// explicit or implicit weights.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_inter_fetch.h"

namespace {

// Whole 8x8 blocks (64 luma or 32 interleaved chroma bytes, compact) are weighted in
// fixed-length passes over local arrays, which the compiler turns into vector code, and then
// put into the picture line by line. Pairs of lanes alternate the two weights (Cb and Cr).
template <int32_t Count>
void WeightOneCompact(const uint8_t* __restrict src, uint8_t* __restrict out, const int32_t (&weight)[2],
                      const int32_t (&offset)[2], int32_t logWD) {
  const int32_t round = logWD >= 1 ? 1 << (logWD - 1) : 0;
  for (int32_t i = 0; i < Count; i += 2) {
    out[i] = static_cast<uint8_t>(std::clamp(((src[i] * weight[0] + round) >> logWD) + offset[0], 0, 255));
    out[i + 1] = static_cast<uint8_t>(std::clamp(((src[i + 1] * weight[1] + round) >> logWD) + offset[1], 0, 255));
  }
}

template <int32_t Count>
void WeightTwoCompact(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                      const int32_t (&w0)[2], const int32_t (&w1)[2], const int32_t (&offset)[2], int32_t logWD) {
  const int32_t round = 1 << logWD;
  for (int32_t i = 0; i < Count; i += 2) {
    out[i] = static_cast<uint8_t>(
        std::clamp(((a[i] * w0[0] + b[i] * w1[0] + round) >> (logWD + 1)) + offset[0], 0, 255));
    out[i + 1] = static_cast<uint8_t>(
        std::clamp(((a[i + 1] * w0[1] + b[i + 1] * w1[1] + round) >> (logWD + 1)) + offset[1], 0, 255));
  }
}

void PutCompactRows(uint8_t* dst, int32_t pitch, const uint8_t* src, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) std::memcpy(dst + y * pitch, src + 8 * y, 8);
}

}  // namespace

void H264PictureDecoder::Impl::ReconstructInter() { PredictInterBiQuadrants(); }

void H264PictureDecoder::Impl::PredictInterBiQuadrants() {
  DecoderKernels* k = d->kernels;
  const int32_t gw = 4 * w;
  const int32_t width = d->codedWidth;
  const H264SliceWeights& wt = weights;
  const H264MbView view = CurrentMbView();
  const int32_t pitch = view.lineStep;
  const bool field = view.parity != 0;
  // Explicit weights of a field macroblock in a frame are those of its frame (8.4.2.3).
  const int32_t weightShift = field && d->pictureStructure == 3 ? 1 : 0;
  const int32_t lumaLines = view.lumaLines, chromaLines = view.lumaLines / 2;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
    const bool whole = ((mb->subShapes >> (2 * q)) & 3) == 0;
    const int32_t step = whole ? 2 : 1;
    for (int32_t by = qy; by < qy + 2; by += step)
      for (int32_t bx = qx; bx < qx + 2; bx += step) {
        const int32_t at = (4 * mbY + by) * gw + 4 * mbX + bx;
        const int32_t n = whole ? 8 : 4;
        const int32_t cn = n / 2;
        const int32_t px = view.x0 + 4 * bx, py = view.y0 + 4 * by;
        uint8_t* dst = view.luma + 4 * by * pitch + 4 * bx;
        uint8_t* cdst = view.chroma + 2 * by * pitch + 4 * bx;
        // Predictions per list: luma n x n and chroma cn x cn (Cb/Cr interleaved), stride 8,
        // the compact layout the averaging kernels read.
        alignas(16) uint8_t luma[2][8 * 8];
        alignas(16) uint8_t chroma[2][8 * 4];
        int32_t refs[2] = {refIdx[0][at], refIdx[1][at]};
        if (refs[0] < 0 && refs[1] < 0) refs[0] = 0;  // concealment guard: never without motion
        const int32_t used = (refs[0] >= 0) + (refs[1] >= 0);
        // One list without explicit weights: an 8x8 block is predicted into the picture itself.
        const bool straight = used == 1 && wt.mode != 1 && whole;
        for (int32_t list = 0; list < 2; ++list) {
          if (refs[list] < 0) continue;
          const int32_t packed = mvs[list][at];
          const int32_t mvx = static_cast<int16_t>(packed & 0xFFFF);
          int32_t mvy = static_cast<int16_t>(packed >> 16), cmvy = mvy;
          const H264RefView ref = ReferenceView(list, refs[list]);
          if (field) {
            // The grid keeps the vectors of MBAFF field macroblocks in frame units, those of
            // a field picture in its own. Chroma sits a quarter chroma line higher in a
            // bottom field than in a top field (8.4.1.4).
            if (d->pictureStructure == 3) {
              mvy >>= 1;
              cmvy >>= 1;
            }
            if (view.parity == 1 && ref.parity == 2) cmvy -= 2;
            if (view.parity == 2 && ref.parity == 1) cmvy += 2;
          }
          const H264FetchPlane lumaPlane{ref.luma, pitch, lumaLines, width, field};
          const H264FetchPlane chromaPlane{ref.chroma, pitch, chromaLines, width / 2, field};
          if (straight) {
            H264FetchLuma(k, lumaPlane, px, py, mvx, mvy, n, dst, pitch);
            H264FetchChroma(k, chromaPlane, px / 2, py / 2, mvx, cmvy, cn, cdst, pitch);
          } else {
            H264FetchLuma(k, lumaPlane, px, py, mvx, mvy, n, luma[list], 8);
            H264FetchChroma(k, chromaPlane, px / 2, py / 2, mvx, cmvy, cn, chroma[list], 8);
          }
        }
        if (straight) continue;
        alignas(16) uint8_t weighted[64];
        if (used == 1) {
          const int32_t list = refs[0] >= 0 ? 0 : 1;
          const int32_t r = (refs[list] >> weightShift) & 31;
          if (whole) {  // not straight, so explicit weights
            const H264Weight& lw = wt.luma[list][r];
            const H264Weight(&cw)[2] = wt.chroma[list][r];
            WeightOneCompact<64>(luma[list], weighted, {lw.weight, lw.weight}, {lw.offset, lw.offset}, wt.lumaLogWD);
            PutCompactRows(dst, pitch, weighted, 8);
            WeightOneCompact<32>(chroma[list], weighted, {cw[0].weight, cw[1].weight}, {cw[0].offset, cw[1].offset},
                                 wt.chromaLogWD);
            PutCompactRows(cdst, pitch, weighted, 4);
            continue;
          }
          for (int32_t y = 0; y < n; ++y) {
            const uint8_t* s = luma[list] + 8 * y;
            uint8_t* o = dst + y * pitch;
            if (wt.mode != 1) std::memcpy(o, s, n);
            else for (int32_t x = 0; x < n; ++x) o[x] = H264WeightOne(s[x], wt.luma[list][r], wt.lumaLogWD);
          }
          for (int32_t y = 0; y < cn; ++y) {
            const uint8_t* s = chroma[list] + 8 * y;
            uint8_t* o = cdst + y * pitch;
            if (wt.mode != 1) std::memcpy(o, s, 2 * cn);
            else
              for (int32_t x = 0; x < 2 * cn; ++x)
                o[x] = H264WeightOne(s[x], wt.chroma[list][r][x & 1], wt.chromaLogWD);
          }
          continue;
        }
        if (wt.mode == 0 && whole) {
          k->table->AverageToPicture8x8(k, dst, luma[0], luma[1], pitch);
          k->table->AverageToPicture8x4(k, cdst, chroma[0], chroma[1], pitch);
          continue;
        }
        const int32_t r0 = (refs[0] >> weightShift) & 31, r1 = (refs[1] >> weightShift) & 31;
        // Implicit weights come from the distances of the fields a field block reads.
        const int32_t w1Implicit = wt.mode == 2 ? wt.implicit[view.parity][refs[0] & 31][refs[1] & 31] : 32;
        if (whole) {
          if (wt.mode == 2) {
            const int32_t w0 = 64 - w1Implicit;
            WeightTwoCompact<64>(luma[0], luma[1], weighted, {w0, w0}, {w1Implicit, w1Implicit}, {0, 0}, 5);
            PutCompactRows(dst, pitch, weighted, 8);
            WeightTwoCompact<32>(chroma[0], chroma[1], weighted, {w0, w0}, {w1Implicit, w1Implicit}, {0, 0}, 5);
            PutCompactRows(cdst, pitch, weighted, 4);
          } else {
            const H264Weight &l0 = wt.luma[0][r0], &l1 = wt.luma[1][r1];
            const H264Weight(&c0)[2] = wt.chroma[0][r0];
            const H264Weight(&c1)[2] = wt.chroma[1][r1];
            const int32_t lumaOffset = (l0.offset + l1.offset + 1) >> 1;
            WeightTwoCompact<64>(luma[0], luma[1], weighted, {l0.weight, l0.weight}, {l1.weight, l1.weight},
                                 {lumaOffset, lumaOffset}, wt.lumaLogWD);
            PutCompactRows(dst, pitch, weighted, 8);
            WeightTwoCompact<32>(chroma[0], chroma[1], weighted, {c0[0].weight, c0[1].weight},
                                 {c1[0].weight, c1[1].weight},
                                 {(c0[0].offset + c1[0].offset + 1) >> 1, (c0[1].offset + c1[1].offset + 1) >> 1},
                                 wt.chromaLogWD);
            PutCompactRows(cdst, pitch, weighted, 4);
          }
          continue;
        }
        for (int32_t y = 0; y < n; ++y) {
          const uint8_t* a = luma[0] + 8 * y;
          const uint8_t* b = luma[1] + 8 * y;
          uint8_t* o = dst + y * pitch;
          if (wt.mode == 0) {
            for (int32_t x = 0; x < n; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
          } else if (wt.mode == 2) {
            for (int32_t x = 0; x < n; ++x) o[x] = H264WeightTwo(a[x], b[x], 64 - w1Implicit, w1Implicit, 0, 0, 5);
          } else {
            const H264Weight &w0 = wt.luma[0][r0], &w1 = wt.luma[1][r1];
            for (int32_t x = 0; x < n; ++x)
              o[x] = H264WeightTwo(a[x], b[x], w0.weight, w1.weight, w0.offset, w1.offset, wt.lumaLogWD);
          }
        }
        for (int32_t y = 0; y < cn; ++y) {
          const uint8_t* a = chroma[0] + 8 * y;
          const uint8_t* b = chroma[1] + 8 * y;
          uint8_t* o = cdst + y * pitch;
          if (wt.mode == 0) {
            for (int32_t x = 0; x < 2 * cn; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
          } else if (wt.mode == 2) {
            for (int32_t x = 0; x < 2 * cn; ++x) o[x] = H264WeightTwo(a[x], b[x], 64 - w1Implicit, w1Implicit, 0, 0, 5);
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
  // A field picture copies the first reference field.
  const PlaneSet& ref = structure != 3 ? fieldRefs[structure - 1][0][0].planes : refPlanes[0][0];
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
