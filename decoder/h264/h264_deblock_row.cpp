// The in-loop filter of one macroblock row of a frame (ISO/IEC 14496-10 8.7), run one row behind
// reconstruction. Each edge takes disable_deblocking_filter_idc and the filter offsets of the
// slice of its q macroblock; idc 2 leaves the slice's own boundary unfiltered.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_deblock_chroma_components.h"
#include "decoder/h264/h264_deblock_strength.h"
#include "decoder/h264/h264_decoder_state.h"

namespace {

constexpr uint32_t kAll3 = 0x03030303u;
constexpr uint32_t kAll4 = 0x04040404u;

}  // namespace

void H264PictureDecoder::Impl::DeblockRow(int32_t row) {
  for (int32_t x = 0; x < w; ++x) DeblockMacroblock(x, row);
}

void H264PictureDecoder::Impl::DeblockMacroblock(int32_t x, int32_t y) {
  const int32_t addr = y * w + x;
  const int32_t slice = sliceOf[addr];
  static const H264SliceFilter kDefault{};
  const H264SliceFilter& f = slice >= 0 && slice < static_cast<int32_t>(sliceFilters.size())
                                 ? sliceFilters[slice] : kDefault;
  if (f.disable == 1) return;
  DecoderKernels* k = d->kernels;
  const int32_t stride = lineStride;
  const MbRecord* q = records + addr;
  const bool intraQ = (q->typeFlags & kMbIntra) != 0;
  uint8_t* luma = LumaAt(16 * x, 16 * y);
  uint8_t* chroma = ChromaAt(8 * x, 8 * y);
  const int32_t gw = 4 * w;
  const int32_t qBlock = 4 * y * gw + 4 * x;  // grid index of the macroblock's first block
  deblockThresholds.Select(f.alphaOffset, f.betaOffset);
  const H264DeblockThresholds& thresholds = deblockThresholds;
  const H264MotionGrid grid{{refPic[0].data(), refPic[1].data()}, {mvs[0].data(), mvs[1].data()}, structure != 3};
  auto codedMask = [&](int32_t block, int32_t a) {
    return H264CodedBlockMask(&lumaCount[block], gw, records[a].transform8x8 != 0);
  };
  const uint32_t ownCoded = intraQ ? 0 : codedMask(qBlock, addr);

  const bool split = f.chromaQpOffset[0] != f.chromaQpOffset[1];
  auto chromaQp = [&](const MbRecord* m, int32_t c) {
    return kH264ChromaQp[std::clamp(m->qp + f.chromaQpOffset[c], 0, 51)];
  };
  const uint32_t chromaQpQ[2] = {chromaQp(q, 0), chromaQp(q, 1)};
  auto chromaParams = [&](const MbRecord* p, int32_t c) -> const H264DeblockParams& {
    return thresholds.At((chromaQp(p, c) + chromaQpQ[c] + 1) >> 1);
  };
  auto filterChroma = [&](const MbRecord* p, uint8_t* q0, bool vertical, uint32_t bS) {
    auto run = [&](const H264DeblockParams& r) {
      if (vertical) CallShared(k->table->FilterChromaVerticalEdge, q0 - 2, q0, stride, bS, r.bytes, 8);
      else CallShared(k->table->FilterChromaHorizontalEdge, q0 - stride, q0, stride, bS, r.bytes);
    };
    if (!split) run(chromaParams(p, 0));
    else FilterChromaPerComponent(q0, stride, vertical, 8, run, chromaParams(p, 0), chromaParams(p, 1));
  };
  // Internal edges: 3 when intra, else from the own mask and, where partitions meet, motion.
  const bool inference = d->direct8x8InferenceFlag != 0;
  const uint32_t innerMotion = intraQ ? 0 : H264InnerMotionEdges(*q, inference);
  const int32_t runVertical = H264MotionRun(*q, true, inference), runHorizontal = H264MotionRun(*q, false, inference);
  auto innerVertical = [&](int32_t e) -> uint32_t {
    if (intraQ) return kAll3;
    const uint32_t coded = H264MaskColumn(ownCoded, e) | H264MaskColumn(ownCoded, e - 1);
    return H264InterEdgeStrengths(grid, coded, (innerMotion >> e) & 1, qBlock + e - 1, qBlock + e, gw, runVertical);
  };
  auto innerHorizontal = [&](int32_t e) -> uint32_t {
    if (intraQ) return kAll3;
    const uint32_t coded = H264MaskRow(ownCoded, e) | H264MaskRow(ownCoded, e - 1);
    return H264InterEdgeStrengths(grid, coded, (innerMotion >> (4 + e)) & 1, qBlock + (e - 1) * gw,
                                  qBlock + e * gw, 1, runHorizontal);
  };

  // Vertical edges: the left macroblock edge, then 4, 8 and 12.
  const bool leftEdge = x > 0 && (f.disable != 2 || sliceOf[addr - 1] == slice);
  if (leftEdge) {
    const MbRecord* p = q - 1;
    uint32_t bS = kAll4;
    if (!intraQ && !(p->typeFlags & kMbIntra)) {
      const uint32_t coded = H264MaskColumn(ownCoded, 0) | H264MaskColumn(codedMask(qBlock - 4, addr - 1), 3);
      bS = H264InterEdgeStrengths(grid, coded, true, qBlock - 1, qBlock, gw,
                                  H264EdgeMotionRun(*p, *q, true, inference));
    }
    if (bS) {
      const H264DeblockParams& l = thresholds.At((p->qp + q->qp + 1) >> 1);
      CallShared(k->table->FilterLumaVerticalEdge, luma - 1, luma, stride, bS, l.bytes, 16);
      filterChroma(p, chroma, true, bS);
    }
  }
  // With the 8x8 transform the luma edges 4 and 12 lie inside transform blocks: not filtered.
  const H264DeblockParams& own = thresholds.At(q->qp);
  // An inter macroblock of one partition without coefficients has no internal edge to filter.
  const bool innerQuiet = !intraQ && innerMotion == 0 && ownCoded == 0;
  const int32_t edgeStep = innerQuiet ? 4 : q->transform8x8 ? 2 : 1;
  for (int32_t e = edgeStep; e < 4; e += edgeStep) {
    const uint32_t bS = innerVertical(e);
    if (!bS) continue;
    CallShared(k->table->FilterLumaVerticalEdge, luma + 4 * e - 1, luma + 4 * e, stride, bS, own.bytes, 16);
    if (e == 2) filterChroma(q, chroma + 8, true, bS);
  }

  // Horizontal edges: the top macroblock edge, then rows 4, 8 and 12.
  const bool topEdge = y > 0 && (f.disable != 2 || sliceOf[addr - w] == slice);
  if (topEdge) {
    const MbRecord* p = q - w;
    // Between the macroblocks of a field picture an intra edge has bS 3 (8.7.2.1).
    uint32_t bS = structure == 3 ? kAll4 : kAll3;
    if (!intraQ && !(p->typeFlags & kMbIntra)) {
      const uint32_t coded = H264MaskRow(ownCoded, 0) | H264MaskRow(codedMask(qBlock - 4 * gw, addr - w), 3);
      bS = H264InterEdgeStrengths(grid, coded, true, qBlock - gw, qBlock, 1,
                                  H264EdgeMotionRun(*p, *q, false, inference));
    }
    if (bS) {
      const H264DeblockParams& l = thresholds.At((p->qp + q->qp + 1) >> 1);
      CallShared(k->table->FilterLumaHorizontalEdge, luma - stride, luma, stride, bS, l.bytes);
      filterChroma(p, chroma, false, bS);
    }
  }
  for (int32_t e = edgeStep; e < 4; e += edgeStep) {
    const uint32_t bS = innerHorizontal(e);
    if (!bS) continue;
    uint8_t* line = luma + 4 * e * stride;
    CallShared(k->table->FilterLumaHorizontalEdge, line - stride, line, stride, bS, own.bytes);
    if (e == 2) filterChroma(q, chroma + 4 * stride, false, bS);
  }
}
