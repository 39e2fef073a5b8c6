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

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_motion_strength.h"

namespace {

constexpr uint32_t kAll3 = 0x03030303u;
constexpr uint32_t kAll4 = 0x04040404u;

uint32_t PackBytes(const uint32_t* v, int32_t step) {
  return v[0] | v[step] << 8 | v[2 * step] << 16 | v[3 * step] << 24;
}

}  // namespace

void H264PictureDecoder::Impl::DeblockRowMbaff(int32_t pairRow) {
  DecoderKernels* k = d->kernels;
  const int32_t stride = d->stride;
  const int32_t gw = 4 * w;
  static const H264SliceFilter kDefault{};

  for (int32_t x = 0; x < w; ++x)
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t mbRow = 2 * pairRow + half;
      const int32_t addr = mbRow * w + x;
      const int32_t sliceQ = sliceOf[addr];
      const H264SliceFilter& f = sliceQ >= 0 && sliceQ < static_cast<int32_t>(sliceFilters.size())
                                     ? sliceFilters[sliceQ] : kDefault;
      if (f.disable == 1) continue;
      const MbRecord* q = records + addr;
      const bool field = (q->typeFlags & kMbField) != 0;
      const bool intraQ = (q->typeFlags & kMbIntra) != 0;
      const int32_t step = field ? 2 * stride : stride;
      const int32_t lumaRow = field ? 32 * pairRow + half : 16 * mbRow;
      const int32_t chromaRow = field ? 16 * pairRow + half : 8 * mbRow;
      uint8_t* luma = d->currentPlanes.luma + lumaRow * stride + 16 * x;
      uint8_t* chroma = d->currentPlanes.chroma + chromaRow * stride + 16 * x;

      auto chromaQp = [&](const MbRecord* m, int32_t c) {
        return kH264ChromaQp[std::clamp(m->qp + f.chromaQpOffset[c], 0, 51)];
      };
      auto params = [&](int32_t qpAverage) {
        return MakeH264DeblockParams(std::clamp(qpAverage + f.alphaOffset, 0, 51),
                                     std::clamp(qpAverage + f.betaOffset, 0, 51));
      };
      // Grid index of block (bx, by) of the macroblock at record a, in its own rows.
      auto at = [&](int32_t a, int32_t bx, int32_t by) { return (4 * (a / w) + by) * gw + 4 * (a % w) + bx; };
      auto coded = [&](int32_t a, int32_t bx, int32_t by) -> bool {
        if (!records[a].transform8x8) return lumaCount[at(a, bx, by)] != 0;
        const int32_t corner = at(a, bx & ~1, by & ~1);
        return (lumaCount[corner] | lumaCount[corner + 1] | lumaCount[corner + gw] | lumaCount[corner + gw + 1]) != 0;
      };
      // bS of one segment between block (pbx, pby) of record pa and (qbx, qby) of this
      // macroblock, neither intra; a frame/field mix is 1 without coefficients.
      auto strength = [&](int32_t pa, int32_t pbx, int32_t pby, int32_t qbx, int32_t qby) -> uint32_t {
        if (coded(pa, pbx, pby) || coded(addr, qbx, qby)) return 2;
        if (((records[pa].typeFlags ^ q->typeFlags) & kMbField) != 0) return 1;
        const int32_t p = at(pa, pbx, pby), qq = at(addr, qbx, qby);
        const H264BlockMotion mp{{refPic[0][p], refPic[1][p]}, {mvs[0][p], mvs[1][p]}};
        const H264BlockMotion mq{{refPic[0][qq], refPic[1][qq]}, {mvs[0][qq], mvs[1][qq]}};
        // Field vectors are kept in frame units: 4 is two quarter field lines, as 8.7.2.1 asks.
        return H264MotionStrength(mp, mq);
      };
      auto intra = [&](int32_t pa) { return intraQ || (records[pa].typeFlags & kMbIntra) != 0; };
      const bool split = f.chromaQpOffset[0] != f.chromaQpOffset[1];
      auto chromaParams = [&](const MbRecord* p, int32_t c) {
        return params((chromaQp(p, c) + chromaQp(q, c) + 1) >> 1);
      };
      auto lumaVertical = [&](uint8_t* q0, int32_t lineStep, uint32_t bS, const MbRecord* p, int32_t rows) {
        if (!bS) return;
        const H264DeblockParams l = params((p->qp + q->qp + 1) >> 1);
        CallShared(k->table->FilterLumaVerticalEdge, q0 - 1, q0, lineStep, bS, l.bytes, rows);
      };
      auto lumaHorizontal = [&](uint8_t* q0, int32_t lineStep, uint32_t bS, const MbRecord* p) {
        if (!bS) return;
        const H264DeblockParams l = params((p->qp + q->qp + 1) >> 1);
        CallShared(k->table->FilterLumaHorizontalEdge, q0 - lineStep, q0, lineStep, bS, l.bytes);
      };
      auto chromaEdge = [&](uint8_t* q0, int32_t lineStep, bool vertical, uint32_t bS, const MbRecord* p,
                            int32_t rows) {
        if (!bS) return;
        auto run = [&](const H264DeblockParams& r) {
          if (vertical) CallShared(k->table->FilterChromaVerticalEdge, q0 - 2, q0, lineStep, bS, r.bytes, rows);
          else CallShared(k->table->FilterChromaHorizontalEdge, q0 - lineStep, q0, lineStep, bS, r.bytes);
        };
        if (!split) {
          run(chromaParams(p, 0));
          return;
        }
        // Cb and Cr with their own offsets: each from its own pass (p0 and q0 bytes only).
        const int32_t lines = vertical ? rows : 2, bytes = vertical ? 4 : 16;
        uint8_t* origin = vertical ? q0 - 2 : q0 - lineStep;
        uint8_t before[8][16], afterCb[8][16];
        for (int32_t y = 0; y < lines; ++y) std::memcpy(before[y], origin + y * lineStep, bytes);
        run(chromaParams(p, 0));
        for (int32_t y = 0; y < lines; ++y) {
          std::memcpy(afterCb[y], origin + y * lineStep, bytes);
          std::memcpy(origin + y * lineStep, before[y], bytes);
        }
        run(chromaParams(p, 1));
        for (int32_t y = 0; y < lines; ++y)
          for (int32_t i = 0; i < bytes; i += 2) origin[y * lineStep + i] = afterCb[y][i];
      };
      // Same-kind macroblock edge against record pa: per-segment strengths.
      auto edgeWord = [&](bool vertical, int32_t e, int32_t pa, bool isIntra, uint32_t intraValue) -> uint32_t {
        if (isIntra) return intraValue;
        uint32_t word = 0;
        for (int32_t s = 0; s < 4; ++s) {
          const int32_t qbx = vertical ? e : s, qby = vertical ? s : e;
          const int32_t pbx = vertical ? (e ? e - 1 : 3) : s, pby = vertical ? s : (e ? e - 1 : 3);
          word |= strength(pa, pbx, pby, qbx, qby) << (8 * s);
        }
        return word;
      };
      auto slicePasses = [&](int32_t pa) { return f.disable != 2 || sliceOf[pa] == sliceQ; };

      // Left macroblock edge.
      if (x > 0) {
        const int32_t leftTop = 2 * pairRow * w + x - 1, leftBottom = leftTop + w;
        const bool leftField = (records[leftTop].typeFlags & kMbField) != 0;
        if (leftField == field) {
          const int32_t pa = addr - 1;
          if (slicePasses(pa)) {
            const uint32_t bS = edgeWord(true, 0, pa, intra(pa), kAll4);
            lumaVertical(luma, step, bS, records + pa, 16);
            chromaEdge(chroma, step, true, bS, records + pa, 8);
          }
        } else if (slicePasses(leftTop)) {
          // Strengths per two lines i of the passes: a frame macroblock meets the left top field
          // macroblock on its even lines and the bottom one on its odd lines; a field macroblock
          // meets the left top frame macroblock with its first 8 lines, the bottom with the rest.
          uint32_t bS[8];
          for (int32_t i = 0; i < 8; ++i) {
            const int32_t pa = field ? (i < 4 ? leftTop : leftBottom) : ((i & 1) ? leftBottom : leftTop);
            const int32_t pby = field ? (i & 3) : 2 * half + (i >> 2);
            bS[i] = intra(pa) ? 4 : strength(pa, 3, pby, 0, i >> 1);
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
      // Internal vertical edges; with the 8x8 transform luma edges 1 and 3 lie inside blocks.
      const int32_t edgeStep = q->transform8x8 ? 2 : 1;
      for (int32_t e = edgeStep; e < 4; e += edgeStep) {
        const uint32_t bS = edgeWord(true, e, addr, intraQ, kAll3);
        lumaVertical(luma + 4 * e, step, bS, q, 16);
        if (e == 2) chromaEdge(chroma + 8, step, true, bS, q, 8);
      }

      // Top macroblock edge. Any edge that touches a field macroblock takes 3 for intra.
      if (half == 1 && !field) {
        const int32_t pa = addr - w;  // the pair's own top macroblock
        const uint32_t bS = edgeWord(false, 0, pa, intra(pa), kAll4);
        lumaHorizontal(luma, step, bS, records + pa);
        chromaEdge(chroma, step, false, bS, records + pa, 8);
      } else if (pairRow > 0) {
        const int32_t upperTop = 2 * (pairRow - 1) * w + x, upperBottom = upperTop + w;
        const bool upperField = (records[upperTop].typeFlags & kMbField) != 0;
        if (!field && !upperField) {
          if (slicePasses(upperBottom)) {
            const uint32_t bS = edgeWord(false, 0, upperBottom, intra(upperBottom), kAll4);
            lumaHorizontal(luma, step, bS, records + upperBottom);
            chromaEdge(chroma, step, false, bS, records + upperBottom, 8);
          }
        } else if (field) {
          // The lines above of this parity: the upper field macroblock of the same parity, or
          // the upper pair's bottom frame macroblock.
          const int32_t pa = (upperField && half == 0) ? upperTop : upperBottom;
          if (slicePasses(pa)) {
            const uint32_t bS = edgeWord(false, 0, pa, intra(pa), kAll3);
            lumaHorizontal(luma, step, bS, records + pa);
            chromaEdge(chroma, step, false, bS, records + pa, 8);
          }
        } else if (slicePasses(upperTop)) {
          // A frame macroblock under a field pair: one pass per field with field lines.
          for (int32_t parity = 0; parity < 2; ++parity) {
            const int32_t pa = parity ? upperBottom : upperTop;
            const uint32_t bS = edgeWord(false, 0, pa, intra(pa), kAll3);
            lumaHorizontal(luma + parity * stride, 2 * stride, bS, records + pa);
            chromaEdge(chroma + parity * stride, 2 * stride, false, bS, records + pa, 8);
          }
        }
      }
      // Internal horizontal edges.
      for (int32_t e = edgeStep; e < 4; e += edgeStep) {
        const uint32_t bS = edgeWord(false, e, addr, intraQ, kAll3);
        lumaHorizontal(luma + 4 * e * step, step, bS, q);
        if (e == 2) chromaEdge(chroma + 4 * step, step, false, bS, q, 8);
      }
    }
}
