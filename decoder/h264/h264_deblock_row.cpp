// The in-loop filter of one macroblock row of a frame (ISO/IEC 14496-10 8.7), run one row behind
// reconstruction. Each edge takes disable_deblocking_filter_idc and the filter offsets of the
// slice of its q macroblock; idc 2 leaves the slice's own boundary unfiltered.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_motion_strength.h"

namespace {

constexpr uint32_t kAll3 = 0x03030303u;
constexpr uint32_t kAll4 = 0x04040404u;

// The chroma kernels filter Cb and Cr, interleaved, with one threshold record. When the two
// components have their own QP offsets each is filtered in its own pass: the bytes the filter
// may change (p0 and q0) are kept from the Cb pass for Cb and from the Cr pass for Cr.
template <typename Filter>
void FilterChromaPerComponent(uint8_t* q0, int32_t stride, bool vertical, const Filter& filter,
                              const H264DeblockParams& cb, const H264DeblockParams& cr) {
  // Vertical edge: 8 lines of p0 (2 bytes left) and q0; horizontal: the lines above and at q0.
  const int32_t lines = vertical ? 8 : 2, bytes = vertical ? 4 : 16;
  uint8_t* origin = vertical ? q0 - 2 : q0 - stride;
  uint8_t before[8][16], afterCb[8][16];
  for (int32_t y = 0; y < lines; ++y) std::memcpy(before[y], origin + y * stride, bytes);
  filter(cb);
  for (int32_t y = 0; y < lines; ++y) {
    std::memcpy(afterCb[y], origin + y * stride, bytes);
    std::memcpy(origin + y * stride, before[y], bytes);
  }
  filter(cr);
  for (int32_t y = 0; y < lines; ++y)
    for (int32_t x = 0; x < bytes; x += 2) origin[y * stride + x] = afterCb[y][x];
}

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
  const int32_t bx0 = 4 * x, by0 = 4 * y;

  auto chromaQp = [&](const MbRecord* m, int32_t c) {
    return kH264ChromaQp[std::clamp(m->qp + f.chromaQpOffset[c], 0, 51)];
  };
  auto params = [&](int32_t qpAverage) {
    return MakeH264DeblockParams(std::clamp(qpAverage + f.alphaOffset, 0, 51),
                                 std::clamp(qpAverage + f.betaOffset, 0, 51));
  };
  // A bit per luma 4x4 block of a macroblock (raster order) whose transform block holds
  // coefficients: with the 8x8 transform that is the whole quadrant. Taken once per macroblock,
  // as every edge segment asks it of both its blocks.
  auto codedMask = [&](int32_t mx, int32_t my) -> uint32_t {
    const uint8_t* count = &lumaCount[4 * my * gw + 4 * mx];
    uint32_t mask = 0;
    if (!records[my * w + mx].transform8x8) {
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
          if (count[r * gw + c]) mask |= 1u << (4 * r + c);
      return mask;
    }
    for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
      const int32_t ox = 2 * (quadrant & 1), oy = 2 * (quadrant >> 1);
      const uint8_t* b = count + oy * gw + ox;
      if (b[0] | b[1] | b[gw] | b[gw + 1]) mask |= 0x33u << (4 * oy + ox);
    }
    return mask;
  };
  uint32_t ownCoded = 0, leftCoded = 0, topCoded = 0;
  bool ownCodedKnown = false;
  // bS of the segment between luma blocks p and q (grid indexes), neither intra.
  auto strength = [&](int32_t p, int32_t qq, bool anyCoded) -> uint32_t {
    if (anyCoded) return 2;
    // Most neighbouring blocks share their motion: bS 0 without the full comparison.
    if (mvs[0][p] == mvs[0][qq] && mvs[1][p] == mvs[1][qq] && refPic[0][p] == refPic[0][qq] &&
        refPic[1][p] == refPic[1][qq])
      return 0;
    // A field picture's vectors are in field units: compared in frame units, 4 quarter frame
    // lines are 2 quarter field lines.
    auto frameUnits = [&](int32_t v) {
      return structure == 3 ? v : (v & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(2 * (v >> 16)) << 16);
    };
    const H264BlockMotion mp{{refPic[0][p], refPic[1][p]}, {frameUnits(mvs[0][p]), frameUnits(mvs[1][p])}};
    const H264BlockMotion mq{{refPic[0][qq], refPic[1][qq]}, {frameUnits(mvs[0][qq]), frameUnits(mvs[1][qq])}};
    return H264MotionStrength(mp, mq);
  };
  // The coefficient bits of p come from q's own mask inside the macroblock, from the left or
  // upper neighbour's at edge 0.
  auto edgeWord = [&](bool vertical, int32_t e, bool intra, uint32_t intraValue) -> uint32_t {
    if (intra) return intraValue;
    if (!ownCodedKnown) {
      ownCoded = codedMask(x, y);
      ownCodedKnown = true;
    }
    uint32_t word = 0;
    for (int32_t s = 0; s < 4; ++s) {
      const int32_t qx = vertical ? bx0 + e : bx0 + s, qy = vertical ? by0 + s : by0 + e;
      const int32_t at = qy * gw + qx;
      const int32_t qBit = vertical ? 4 * s + e : 4 * e + s;
      bool anyCoded = (ownCoded >> qBit) & 1;
      if (e > 0) anyCoded |= (ownCoded >> (vertical ? qBit - 1 : qBit - 4)) & 1;
      else anyCoded |= vertical ? (leftCoded >> (4 * s + 3)) & 1 : (topCoded >> (12 + s)) & 1;
      word |= strength(vertical ? at - 1 : at - gw, at, anyCoded) << (8 * s);
    }
    return word;
  };
  const int32_t qpQ = q->qp;
  const H264DeblockParams own = params(qpQ);
  const bool split = f.chromaQpOffset[0] != f.chromaQpOffset[1];
  auto chromaParams = [&](const MbRecord* p, int32_t c) {
    return params((chromaQp(p, c) + chromaQp(q, c) + 1) >> 1);
  };
  auto filterChroma = [&](const MbRecord* p, uint8_t* q0, bool vertical, uint32_t bS) {
    auto run = [&](const H264DeblockParams& r) {
      if (vertical) CallShared(k->table->FilterChromaVerticalEdge, q0 - 2, q0, stride, bS, r.bytes, 8);
      else CallShared(k->table->FilterChromaHorizontalEdge, q0 - stride, q0, stride, bS, r.bytes);
    };
    if (!split) run(chromaParams(p, 0));
    else FilterChromaPerComponent(q0, stride, vertical, run, chromaParams(p, 0), chromaParams(p, 1));
  };

  // Vertical edges: the left macroblock edge, then 4, 8 and 12.
  const bool leftEdge = x > 0 && (f.disable != 2 || sliceOf[addr - 1] == slice);
  if (leftEdge) {
    const MbRecord* p = q - 1;
    if (!intraQ && !(p->typeFlags & kMbIntra)) leftCoded = codedMask(x - 1, y);
    const uint32_t bS = edgeWord(true, 0, intraQ || (p->typeFlags & kMbIntra), kAll4);
    if (bS) {
      const H264DeblockParams l = params((p->qp + qpQ + 1) >> 1);
      CallShared(k->table->FilterLumaVerticalEdge, luma - 1, luma, stride, bS, l.bytes, 16);
      filterChroma(p, chroma, true, bS);
    }
  }
  // With the 8x8 transform the luma edges 4 and 12 lie inside transform blocks: not filtered.
  const int32_t edgeStep = q->transform8x8 ? 2 : 1;
  for (int32_t e = edgeStep; e < 4; e += edgeStep) {
    const uint32_t bS = edgeWord(true, e, intraQ, kAll3);
    if (!bS) continue;
    CallShared(k->table->FilterLumaVerticalEdge, luma + 4 * e - 1, luma + 4 * e, stride, bS, own.bytes, 16);
    if (e == 2) filterChroma(q, chroma + 8, true, bS);
  }

  // Horizontal edges: the top macroblock edge, then rows 4, 8 and 12.
  const bool topEdge = y > 0 && (f.disable != 2 || sliceOf[addr - w] == slice);
  if (topEdge) {
    const MbRecord* p = q - w;
    if (!intraQ && !(p->typeFlags & kMbIntra)) topCoded = codedMask(x, y - 1);
    // Between the macroblocks of a field picture an intra edge has bS 3 (8.7.2.1).
    const uint32_t bS = edgeWord(false, 0, intraQ || (p->typeFlags & kMbIntra), structure == 3 ? kAll4 : kAll3);
    if (bS) {
      const H264DeblockParams l = params((p->qp + qpQ + 1) >> 1);
      CallShared(k->table->FilterLumaHorizontalEdge, luma - stride, luma, stride, bS, l.bytes);
      filterChroma(p, chroma, false, bS);
    }
  }
  for (int32_t e = edgeStep; e < 4; e += edgeStep) {
    const uint32_t bS = edgeWord(false, e, intraQ, kAll3);
    if (!bS) continue;
    uint8_t* line = luma + 4 * e * stride;
    CallShared(k->table->FilterLumaHorizontalEdge, line - stride, line, stride, bS, own.bytes);
    if (e == 2) {
      filterChroma(q, chroma + 4 * stride, false, bS);
    }
  }
}
