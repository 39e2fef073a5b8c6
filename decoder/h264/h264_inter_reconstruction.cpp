// Inter prediction of P and B macroblocks (ISO/IEC 14496-10 8.4.2.2, 8.4.2.3): each block fetched
// from the frame or field its reference index names, one list or both combined, with default,
// explicit or implicit weights.
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_inter_fetch.h"

void H264PictureDecoder::Impl::ReconstructInter() { PredictInterBiQuadrants(); }

void H264PictureDecoder::Impl::PredictInterBiQuadrants() {
  // A 16x16 partition has one vector and reference per list by its syntax.
  if ((mb->typeFlags & (kMbDirect | kMbShapeMask)) == 0) {
    PredictInterBlock(0, 0, 4, 4);
    return;
  }
  const int32_t gw = 4 * w;
  const int32_t corner = 4 * mbY * gw + 4 * mbX;
  // Blocks whose vectors and references agree predict as one: each sample depends only on its
  // own vector and reference, and the whole partition costs one kernel call per list. Quadrant
  // q starts at 4x4 block (2 (q & 1), 2 (q >> 1)).
  auto sameMotion = [&](int32_t qa, int32_t qb) {
    const int32_t a = corner + 2 * (qa >> 1) * gw + 2 * (qa & 1), b = corner + 2 * (qb >> 1) * gw + 2 * (qb & 1);
    return refIdx[0][a] == refIdx[0][b] && refIdx[1][a] == refIdx[1][b] && mvs[0][a] == mvs[0][b] &&
           mvs[1][a] == mvs[1][b];
  };
  if ((mb->subShapes & 0xFF) == 0) {
    const bool rows = sameMotion(0, 1) && sameMotion(2, 3), columns = sameMotion(0, 2) && sameMotion(1, 3);
    if (rows && columns) {
      PredictInterBlock(0, 0, 4, 4);
      return;
    }
    if (rows) {
      PredictInterBlock(0, 0, 4, 2);
      PredictInterBlock(0, 2, 4, 2);
      return;
    }
    if (columns) {
      PredictInterBlock(0, 0, 2, 4);
      PredictInterBlock(2, 0, 2, 4);
      return;
    }
  }
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
    if (((mb->subShapes >> (2 * q)) & 3) == 0) {
      PredictInterBlock(qx, qy, 2, 2);
      continue;
    }
    for (int32_t by = qy; by < qy + 2; ++by)
      for (int32_t bx = qx; bx < qx + 2; ++bx) PredictInterBlock(bx, by, 1, 1);
  }
}

void H264PictureDecoder::Impl::PredictInterBlock(int32_t bx, int32_t by, int32_t bw, int32_t bh) {
  DecoderKernels* k = d->kernels;
  const DecoderKernelsTable& t = *k->table;
  const int32_t width = d->codedWidth;
  const H264SliceWeights& wt = weights;
  const H264MbView view = CurrentMbView();
  const int32_t pitch = view.lineStep;
  const bool field = view.parity != 0;
  // Explicit weights of a field macroblock in a frame are those of its frame (8.4.2.3).
  const int32_t weightShift = field && d->pictureStructure == 3 ? 1 : 0;
  const int32_t lumaLines = view.lumaLines, chromaLines = view.lumaLines / 2;
  const int32_t at = (4 * mbY + by) * 4 * w + 4 * mbX + bx;
  // Luma lw x lh, chroma (Cb/Cr interleaved) lw bytes x lh / 2 rows.
  const int32_t lw = 4 * bw, lh = 4 * bh, ch = lh / 2;
  const int32_t px = view.x0 + 4 * bx, py = view.y0 + 4 * by;
  uint8_t* dst = view.luma + 4 * by * pitch + 4 * bx;
  uint8_t* cdst = view.chroma + 2 * by * pitch + 4 * bx;
  // Predictions per list in the compact layout (stride 16) the averaging kernels read.
  constexpr int32_t kCompact = 16;
  alignas(16) uint8_t luma[2][16 * 16];
  alignas(16) uint8_t chroma[2][16 * 8];
  int32_t refs[2] = {refIdx[0][at], refIdx[1][at]};
  if (refs[0] < 0 && refs[1] < 0) refs[0] = 0;  // concealment guard: never without motion
  const int32_t used = (refs[0] >= 0) + (refs[1] >= 0);
  // Explicit weights name the entry of each list's reference.
  const int32_t r0 = refs[0] < 0 ? 0 : (refs[0] >> weightShift) & 31;
  const int32_t r1 = refs[1] < 0 ? 0 : (refs[1] >> weightShift) & 31;
  // How each plane combines its lists. A weight of 1 << logWD with offset 0 leaves a sample as
  // it is (8-270), and two of them average it (8-271); equal implicit weights of 32 give
  // ((p0 + p1) 32 + 32) >> 6 = (p0 + p1 + 1) >> 1 too. So only other weights need the
  // weighting kernels; one list without them is predicted into the picture itself.
  enum Combine { kStraight, kAverage, kWeighted };
  Combine lumaCombine = used == 1 ? kStraight : kAverage, chromaCombine = lumaCombine;
  if (wt.mode == 1) {
    auto plain = [](const H264Weight& entry, int32_t logWD) {
      return entry.weight == (1 << logWD) && entry.offset == 0;
    };
    const bool lumaPlain = (refs[0] < 0 || plain(wt.luma[0][r0], wt.lumaLogWD)) &&
                           (refs[1] < 0 || plain(wt.luma[1][r1], wt.lumaLogWD));
    const bool chromaPlain =
        (refs[0] < 0 || (plain(wt.chroma[0][r0][0], wt.chromaLogWD) && plain(wt.chroma[0][r0][1], wt.chromaLogWD))) &&
        (refs[1] < 0 || (plain(wt.chroma[1][r1][0], wt.chromaLogWD) && plain(wt.chroma[1][r1][1], wt.chromaLogWD)));
    if (!lumaPlain) lumaCombine = kWeighted;
    if (!chromaPlain) chromaCombine = kWeighted;
  }
  // Implicit weights come from the distances of the fields a field block reads.
  const int16_t w1 = wt.mode == 2 && used == 2 ? wt.implicit[view.parity][refs[0] & 31][refs[1] & 31] : 32;
  if (w1 != 32) lumaCombine = chromaCombine = kWeighted;
  // Each list's planes and vectors.
  H264FetchPlane lumaPlanes[2], chromaPlanes[2];
  int32_t mvx[2] = {}, mvy[2] = {}, cmvy[2] = {};
  // A plane whose lists all sit at full-sample positions is combined straight from the
  // references (rows pitch apart, as in the picture) without copying the blocks first.
  bool lumaInPlace = lumaCombine != kStraight, chromaInPlace = chromaCombine != kStraight;
  const uint8_t* lumaSrc[2] = {luma[0], luma[1]};
  const uint8_t* chromaSrc[2] = {chroma[0], chroma[1]};
  for (int32_t list = 0; list < 2; ++list) {
    if (refs[list] < 0) continue;
    const int32_t packed = mvs[list][at];
    mvx[list] = static_cast<int16_t>(packed & 0xFFFF);
    mvy[list] = cmvy[list] = static_cast<int16_t>(packed >> 16);
    const H264RefView ref = ReferenceView(list, refs[list]);
    if (field) {
      // The grid keeps the vectors of MBAFF field macroblocks in frame units, those of a field
      // picture in its own. Chroma sits a quarter chroma line higher in a bottom field than in
      // a top field (8.4.1.4).
      if (d->pictureStructure == 3) {
        mvy[list] >>= 1;
        cmvy[list] >>= 1;
      }
      if (view.parity == 1 && ref.parity == 2) cmvy[list] -= 2;
      if (view.parity == 2 && ref.parity == 1) cmvy[list] += 2;
    }
    lumaPlanes[list] = H264FetchPlane{ref.luma, pitch, lumaLines, width, field};
    chromaPlanes[list] = H264FetchPlane{ref.chroma, pitch, chromaLines, width / 2, field};
    if (lumaInPlace) {
      const uint8_t* source = H264LumaInPlace(lumaPlanes[list], px, py, mvx[list], mvy[list], lw, lh);
      lumaInPlace = source != nullptr;
      lumaSrc[list] = source;
    }
    if (chromaInPlace) {
      const uint8_t* source =
          H264ChromaInPlace(chromaPlanes[list], px / 2, py / 2, mvx[list], cmvy[list], lw / 2, ch);
      chromaInPlace = source != nullptr;
      chromaSrc[list] = source;
    }
  }
  // The chroma lines are asked for while the luma work runs; without luma work the chroma
  // reads follow at once and a prefetch would only add its own cost.
  if (!lumaInPlace)
    for (int32_t list = 0; list < 2; ++list)
      if (refs[list] >= 0) H264PrefetchChroma(chromaPlanes[list], px / 2, py / 2, mvx[list], cmvy[list], lw / 2, ch);
  for (int32_t list = 0; list < 2; ++list) {
    if (refs[list] < 0) continue;
    const bool lumaStraight = lumaCombine == kStraight, chromaStraight = chromaCombine == kStraight;
    if (!lumaInPlace) {
      lumaSrc[list] = luma[list];
      H264FetchLuma(k, lumaPlanes[list], px, py, mvx[list], mvy[list], lw, lh, lumaStraight ? dst : luma[list],
                    lumaStraight ? pitch : kCompact);
    }
    if (!chromaInPlace) {
      chromaSrc[list] = chroma[list];
      H264FetchChroma(k, chromaPlanes[list], px / 2, py / 2, mvx[list], cmvy[list], lw / 2, ch,
                      chromaStraight ? cdst : chroma[list], chromaStraight ? pitch : kCompact);
    }
  }
  const int32_t lumaStride = lumaInPlace ? pitch : kCompact, chromaStride = chromaInPlace ? pitch : kCompact;
  if (used == 1) {  // explicit weights of one list
    const int32_t list = refs[0] >= 0 ? 0 : 1;
    const int32_t r = list == 0 ? r0 : r1;
    if (lumaCombine == kWeighted) {
      const H264Weight& l = wt.luma[list][r];
      const H264BlockWeights lumaWeights = H264OneListBlockWeights(l, l, wt.lumaLogWD);
      t.WeightPredH264(k, dst, pitch, lumaSrc[list], lumaStride, lw, lh, &lumaWeights);
    }
    if (chromaCombine == kWeighted) {
      const H264BlockWeights chromaWeights =
          H264OneListBlockWeights(wt.chroma[list][r][0], wt.chroma[list][r][1], wt.chromaLogWD);
      t.WeightPredH264(k, cdst, pitch, chromaSrc[list], chromaStride, lw, ch, &chromaWeights);
    }
    return;
  }
  if (lumaCombine == kAverage) t.AverageToPictureH264(k, dst, pitch, lumaSrc[0], lumaSrc[1], lumaStride, lw, lh);
  if (chromaCombine == kAverage) t.AverageToPictureH264(k, cdst, pitch, chromaSrc[0], chromaSrc[1], chromaStride, lw, ch);
  if (lumaCombine == kAverage && chromaCombine == kAverage) return;
  H264BlockWeights lumaWeights, chromaWeights;
  if (wt.mode == 2) {
    const int16_t w0 = static_cast<int16_t>(64 - w1);
    lumaWeights = H264BlockWeights{{w0, w0}, {w1, w1}, {0, 0}, 5};
    chromaWeights = lumaWeights;
  } else {
    const H264Weight &l0 = wt.luma[0][r0], &l1 = wt.luma[1][r1];
    lumaWeights = H264TwoListBlockWeights(l0, l0, l1, l1, wt.lumaLogWD);
    chromaWeights = H264TwoListBlockWeights(wt.chroma[0][r0][0], wt.chroma[0][r0][1], wt.chroma[1][r1][0],
                                   wt.chroma[1][r1][1], wt.chromaLogWD);
  }
  if (lumaCombine == kWeighted) t.WeightBiPredH264(k, dst, pitch, lumaSrc[0], lumaSrc[1], lumaStride, lw, lh, &lumaWeights);
  if (chromaCombine == kWeighted)
    t.WeightBiPredH264(k, cdst, pitch, chromaSrc[0], chromaSrc[1], chromaStride, lw, ch, &chromaWeights);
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
