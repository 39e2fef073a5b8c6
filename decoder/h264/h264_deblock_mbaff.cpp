// The in-loop filter of one row of macroblock pairs of an MBAFF frame (ISO/IEC 14496-10 8.7
// with MbaffFrameFlag 1), top then bottom macroblock of each pair, pairs left to right.
//
// A field macroblock filters its own lines (every other frame line). An edge between a frame
// and a field macroblock is split into passes that each meet one macroblock on the other side:
// a left edge in two passes of 8 lines (every other line, or the upper and lower halves of a
// field macroblock), the top edge of a frame macroblock under a field pair in one pass per
// field. Each pass hands the kernels a strength word that is all 4 or holds no 4.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_deblock_chroma_components.h"
#include "decoder/h264/h264_deblock_strength.h"
#include "decoder/h264/h264_decoder_state.h"

namespace {

constexpr uint32_t kAll3 = 0x03030303u;
constexpr uint32_t kAll4 = 0x04040404u;

uint32_t PackBytes(const uint32_t* v, int32_t step) {
  return v[0] | v[step] << 8 | v[2 * step] << 16 | v[3 * step] << 24;
}

// Cb and Cr with their own offsets (see FilterChromaPerComponent). Rare (the two offsets differ),
// so kept out of the edge loop.
__attribute__((noinline)) void FilterChromaComponentsApart(const DecoderKernelsTable* table, uint8_t* q0,
                                                           int32_t lineStep, bool vertical, uint32_t bS,
                                                           int32_t rows, const H264DeblockParams& cb,
                                                           const H264DeblockParams& cr) {
  auto run = [&](const H264DeblockParams& r) {
    if (vertical) CallShared(table->FilterChromaVerticalEdge, q0 - 2, q0, lineStep, bS, r.bytes, rows);
    else CallShared(table->FilterChromaHorizontalEdge, q0 - lineStep, q0, lineStep, bS, r.bytes);
  };
  FilterChromaPerComponent(q0, lineStep, vertical, rows, run, cb, cr);
}

}  // namespace

void H264PictureDecoder::Impl::DeblockRowMbaff(int32_t pairRow) {
  DecoderKernels* k = d->kernels;
  const int32_t stride = d->stride;
  const int32_t gw = 4 * w;
  static const H264SliceFilter kDefault{};
  // Field vectors are kept in frame units: 4 is two quarter field lines, as 8.7.2.1 asks.
  const H264MotionGrid grid{{refPic[0].data(), refPic[1].data()}, {mvs[0].data(), mvs[1].data()}, false};
  const bool inference = d->direct8x8InferenceFlag != 0;

  // Each macroblock's coded-block mask is read by up to five edges (its own, its right
  // neighbour's, those of the macroblocks below): found once per macroblock. Rows are filtered
  // in order, so the previous pair row's masks are still in their slots.
  if (deblockMasks.size() != 4 * static_cast<size_t>(w)) {
    deblockMasks.assign(4 * static_cast<size_t>(w), 0);
    deblockMaskPairRow = -1;
  }
  auto findMasks = [&](int32_t pr) {
    for (int32_t mbRow = 2 * pr; mbRow < 2 * pr + 2; ++mbRow) {
      uint16_t* out = &deblockMasks[(mbRow & 3) * w];
      const MbRecord* row = records + mbRow * w;
      const uint8_t* counts = &lumaCount[4 * mbRow * gw];
      // Intra macroblocks take their strengths without the mask: never read.
      for (int32_t x = 0; x < w; ++x)
        out[x] = (row[x].typeFlags & kMbIntra)
                     ? 0 : static_cast<uint16_t>(H264CodedBlockMask(counts + 4 * x, gw, row[x].transform8x8 != 0));
    }
  };
  if (pairRow > 0 && deblockMaskPairRow != pairRow - 1) findMasks(pairRow - 1);
  findMasks(pairRow);
  deblockMaskPairRow = pairRow;
  auto maskAt = [&](int32_t mbRow, int32_t x) -> uint32_t { return deblockMasks[(mbRow & 3) * w + x]; };

  for (int32_t x = 0; x < w; ++x)
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t mbRow = 2 * pairRow + half;
      const int32_t addr = mbRow * w + x;
      const int32_t sliceQ = sliceOf[addr];
      const H264SliceFilter& f = sliceQ >= 0 && sliceQ < static_cast<int32_t>(sliceFilters.size())
                                     ? sliceFilters[sliceQ] : kDefault;
      if (f.disable == 1) continue;
      deblockThresholds.Select(f.alphaOffset, f.betaOffset);
      const H264DeblockThresholds& thresholds = deblockThresholds;
      const MbRecord* q = records + addr;
      const bool field = (q->typeFlags & kMbField) != 0;
      const bool intraQ = (q->typeFlags & kMbIntra) != 0;
      const int32_t step = field ? 2 * stride : stride;
      const int32_t lumaRow = field ? 32 * pairRow + half : 16 * mbRow;
      const int32_t chromaRow = field ? 16 * pairRow + half : 8 * mbRow;
      uint8_t* luma = d->currentPlanes.luma + lumaRow * stride + 16 * x;
      uint8_t* chroma = d->currentPlanes.chroma + chromaRow * stride + 16 * x;

      // Grid index of the first block of the macroblock in row my of column x (blocks of a
      // macroblock lie in its own grid rows, frame or field).
      auto firstBlock = [&](int32_t my) { return 4 * my * gw + 4 * x; };
      const int32_t qBlock = firstBlock(mbRow);
      const uint32_t ownCoded = maskAt(mbRow, x);
      auto isIntra = [&](int32_t pa) { return intraQ || (records[pa].typeFlags & kMbIntra) != 0; };
      auto isField = [&](int32_t pa) { return (records[pa].typeFlags & kMbField) != 0; };

      const bool split = f.chromaQpOffset[0] != f.chromaQpOffset[1];
      auto chromaQp = [&](const MbRecord* m, int32_t c) {
        return kH264ChromaQp[std::clamp(m->qp + f.chromaQpOffset[c], 0, 51)];
      };
      const uint32_t chromaQpQ[2] = {chromaQp(q, 0), chromaQp(q, 1)};
      auto chromaParams = [&](const MbRecord* p, int32_t c) -> const H264DeblockParams& {
        return thresholds.At((chromaQp(p, c) + chromaQpQ[c] + 1) >> 1);
      };
      auto lumaParams = [&](const MbRecord* p) -> const H264DeblockParams& {
        return thresholds.At((p->qp + q->qp + 1) >> 1);
      };
      auto lumaVertical = [&](uint8_t* q0, int32_t lineStep, uint32_t bS, const MbRecord* p, int32_t rows) {
        if (!bS) return;
        CallShared(k->table->FilterLumaVerticalEdge, q0 - 1, q0, lineStep, bS, lumaParams(p).bytes, rows);
      };
      auto lumaHorizontal = [&](uint8_t* q0, int32_t lineStep, uint32_t bS, const MbRecord* p) {
        if (!bS) return;
        CallShared(k->table->FilterLumaHorizontalEdge, q0 - lineStep, q0, lineStep, bS, lumaParams(p).bytes);
      };
      auto chromaEdge = [&](uint8_t* q0, int32_t lineStep, bool vertical, uint32_t bS, const MbRecord* p,
                            int32_t rows) __attribute__((always_inline)) {
        if (!bS) return;
        if (split) {
          FilterChromaComponentsApart(k->table, q0, lineStep, vertical, bS, rows, chromaParams(p, 0), chromaParams(p, 1));
          return;
        }
        const H264DeblockParams& r = chromaParams(p, 0);
        if (vertical) CallShared(k->table->FilterChromaVerticalEdge, q0 - 2, q0, lineStep, bS, r.bytes, rows);
        else CallShared(k->table->FilterChromaHorizontalEdge, q0 - lineStep, q0, lineStep, bS, r.bytes);
      };
      // The top macroblock edge against record pa (whose grid row is pm): its bottom block row
      // meets the own top row; a frame/field mix is 1 without coefficients. This lambda and the
      // chroma edge's are inlined: called, their captures would be stored for every macroblock.
      auto topEdgeWord = [&](int32_t pa, int32_t pm, uint32_t intraValue) __attribute__((always_inline)) -> uint32_t {
        if (isIntra(pa)) return intraValue;
        const int32_t pBlock = firstBlock(pm) + 3 * gw;
        const uint32_t coded = H264MaskRow(ownCoded, 0) | H264MaskRow(maskAt(pm, x), 3);
        if (isField(pa) != field) return H264MixedEdgeStrengths(coded);
        return H264InterEdgeStrengths(grid, coded, true, pBlock, qBlock, 1,
                                      H264EdgeMotionRun(records[pa], *q, false, inference));
      };
      auto slicePasses = [&](int32_t pa) { return f.disable != 2 || sliceOf[pa] == sliceQ; };

      // Left macroblock edge.
      if (x > 0) {
        const int32_t leftTop = 2 * pairRow * w + x - 1, leftBottom = leftTop + w;
        const bool leftField = isField(leftTop);
        if (leftField == field) {
          const int32_t pa = addr - 1;
          if (slicePasses(pa)) {
            uint32_t bS = kAll4;
            if (!isIntra(pa)) {
              const uint32_t coded = H264MaskColumn(ownCoded, 0) | H264MaskColumn(maskAt(mbRow, x - 1), 3);
              bS = H264InterEdgeStrengths(grid, coded, true, qBlock - 1, qBlock, gw,
                                          H264EdgeMotionRun(records[pa], *q, true, inference));
            }
            lumaVertical(luma, step, bS, records + pa, 16);
            chromaEdge(chroma, step, true, bS, records + pa, 8);
          }
        } else if (slicePasses(leftTop)) {
          // Strengths per two lines i of the passes: a frame macroblock meets the left top field
          // macroblock on its even lines and the bottom one on its odd lines; a field macroblock
          // meets the left top frame macroblock with its first 8 lines, the bottom with the rest.
          // The kinds differ: 4 for intra, else 2 with coefficients on either side, else 1.
          const bool intraTop = isIntra(leftTop), intraBottom = isIntra(leftBottom);
          const uint32_t codedTop = H264MaskColumn(maskAt(2 * pairRow, x - 1), 3);
          const uint32_t codedBottom = H264MaskColumn(maskAt(2 * pairRow + 1, x - 1), 3);
          const uint32_t ownColumn = H264MaskColumn(ownCoded, 0);
          uint32_t bS[8];
          for (int32_t i = 0; i < 8; ++i) {
            const bool lower = field ? i >= 4 : (i & 1) != 0;
            const int32_t pby = field ? (i & 3) : 2 * half + (i >> 2);
            if (lower ? intraBottom : intraTop) {
              bS[i] = 4;
              continue;
            }
            const uint32_t pCoded = ((lower ? codedBottom : codedTop) >> pby) & 1;
            bS[i] = (pCoded | ((ownColumn >> (i >> 1)) & 1)) ? 2 : 1;
          }
          const MbRecord* upperP = records + leftTop;
          const MbRecord* lowerP = records + leftBottom;
          if (field) {
            lumaVertical(luma, step, PackBytes(bS, 1), upperP, 8);
            lumaVertical(luma + 8 * step, step, PackBytes(bS + 4, 1), lowerP, 8);
            chromaEdge(chroma, step, true, PackBytes(bS, 1), upperP, 4);
            chromaEdge(chroma + 4 * step, step, true, PackBytes(bS + 4, 1), lowerP, 4);
          } else {
            lumaVertical(luma, 2 * stride, PackBytes(bS, 2), upperP, 8);
            lumaVertical(luma + stride, 2 * stride, PackBytes(bS + 1, 2), lowerP, 8);
            chromaEdge(chroma, 2 * stride, true, PackBytes(bS, 2), upperP, 4);
            chromaEdge(chroma + stride, 2 * stride, true, PackBytes(bS + 1, 2), lowerP, 4);
          }
        }
      }
      // Internal edges: 3 when intra, else from the own mask and, where partitions meet, motion.
      const uint32_t innerMotion = intraQ ? 0 : H264InnerMotionEdges(*q, inference);
      const int32_t runVertical = H264MotionRun(*q, true, inference);
      const int32_t runHorizontal = H264MotionRun(*q, false, inference);
      // Internal vertical edges; with the 8x8 transform luma edges 1 and 3 lie inside blocks. An
      // inter macroblock of one partition without coefficients has none to filter.
      const bool innerQuiet = !intraQ && innerMotion == 0 && ownCoded == 0;
      const int32_t edgeStep = innerQuiet ? 4 : q->transform8x8 ? 2 : 1;
      for (int32_t e = edgeStep; e < 4; e += edgeStep) {
        uint32_t bS = kAll3;
        if (!intraQ) {
          const uint32_t coded = H264MaskColumn(ownCoded, e) | H264MaskColumn(ownCoded, e - 1);
          bS = H264InterEdgeStrengths(grid, coded, (innerMotion >> e) & 1, qBlock + e - 1, qBlock + e, gw,
                                      runVertical);
        }
        lumaVertical(luma + 4 * e, step, bS, q, 16);
        if (e == 2) chromaEdge(chroma + 8, step, true, bS, q, 8);
      }

      // Top macroblock edge. Any edge that touches a field macroblock takes 3 for intra.
      if (half == 1 && !field) {
        const uint32_t bS = topEdgeWord(addr - w, mbRow - 1, kAll4);  // the pair's own top macroblock
        lumaHorizontal(luma, step, bS, records + addr - w);
        chromaEdge(chroma, step, false, bS, records + addr - w, 8);
      } else if (pairRow > 0) {
        const int32_t upperTop = 2 * (pairRow - 1) * w + x, upperBottom = upperTop + w;
        const bool upperField = isField(upperTop);
        if (!field && !upperField) {
          if (slicePasses(upperBottom)) {
            const uint32_t bS = topEdgeWord(upperBottom, 2 * pairRow - 1, kAll4);
            lumaHorizontal(luma, step, bS, records + upperBottom);
            chromaEdge(chroma, step, false, bS, records + upperBottom, 8);
          }
        } else if (field) {
          // The lines above of this parity: the upper field macroblock of the same parity, or
          // the upper pair's bottom frame macroblock.
          const bool top = upperField && half == 0;
          const int32_t pa = top ? upperTop : upperBottom;
          if (slicePasses(pa)) {
            const uint32_t bS = topEdgeWord(pa, top ? 2 * pairRow - 2 : 2 * pairRow - 1, kAll3);
            lumaHorizontal(luma, step, bS, records + pa);
            chromaEdge(chroma, step, false, bS, records + pa, 8);
          }
        } else if (slicePasses(upperTop)) {
          // A frame macroblock under a field pair: one pass per field with field lines.
          for (int32_t parity = 0; parity < 2; ++parity) {
            const int32_t pa = parity ? upperBottom : upperTop;
            const uint32_t bS = topEdgeWord(pa, 2 * pairRow - 2 + parity, kAll3);
            lumaHorizontal(luma + parity * stride, 2 * stride, bS, records + pa);
            chromaEdge(chroma + parity * stride, 2 * stride, false, bS, records + pa, 8);
          }
        }
      }
      // Internal horizontal edges.
      for (int32_t e = edgeStep; e < 4; e += edgeStep) {
        uint32_t bS = kAll3;
        if (!intraQ) {
          const uint32_t coded = H264MaskRow(ownCoded, e) | H264MaskRow(ownCoded, e - 1);
          bS = H264InterEdgeStrengths(grid, coded, (innerMotion >> (4 + e)) & 1, qBlock + (e - 1) * gw,
                                      qBlock + e * gw, 1, runHorizontal);
        }
        lumaHorizontal(luma + 4 * e * step, step, bS, q);
        if (e == 2) chromaEdge(chroma + 4 * step, step, false, bS, q, 8);
      }
    }
}
