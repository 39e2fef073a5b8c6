// The CABAC macroblock layer of I and P macroblocks (ISO/IEC 14496-10 7.3.5 with the
// binarizations and context increments of 9.3.2 and 9.3.3.1): mb_type, intra modes,
// coded_block_pattern, mb_qp_delta and I_PCM. The record, grids and coefficients are those the
// CAVLC layer fills, so reconstruction is shared.
#include <cstring>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_mb_types.h"
#include "decoder/h264/h264_neighbour_locate.h"

namespace {

bool IsIntraNxN(const MbRecord& r) {
  return (r.typeFlags & (kMbIntra | kMbIntra16x16 | kMbPcm)) == kMbIntra;
}

// The chroma bins of coded_block_pattern after the luma ones (cbp): the neighbours' chroma
// values decide the increments (an unavailable neighbour counts 0).
int32_t ChromaCodedBlockPattern(H264PictureDecoder::Impl& s, const MbRecord* a, const MbRecord* b, int32_t cbp) {
  const int32_t chromaA = a ? a->cbp >> 4 : 0, chromaB = b ? b->cbp >> 4 : 0;
  if (s.CabacBin(cabac_ctx::kCbpChroma0 + (chromaA != 0) + 2 * (chromaB != 0)))
    cbp |= s.CabacBin(cabac_ctx::kCbpChroma1 + (chromaA == 2) + 2 * (chromaB == 2)) ? 0x20 : 0x10;
  return cbp;
}

}  // namespace

int32_t H264PictureDecoder::Impl::DecodeIntraMbTypeCabac(int32_t firstBinContext, int32_t suffixContext) {
  // Intra mb_type in the I-slice numbering: 0 I_NxN, 1-24 Intra16x16, 25 I_PCM. The first bin
  // was 1 when the caller reached here through a prefix; firstBinContext < 0 means it is read here.
  if (firstBinContext >= 0 && !CabacBin(firstBinContext)) return 0;
  if (cabac.DecodeTerminate()) return 25;
  // Bins 2-6: luma coded, chroma non-zero, chroma is 2, two prediction-mode bits.
  const bool iSlice = suffixContext == cabac_ctx::kMbTypeI + 4;
  const int32_t lumaCtx = suffixContext;
  const int32_t chromaCtx = suffixContext + 1;
  const int32_t chroma2Ctx = iSlice ? suffixContext + 2 : suffixContext + 1;
  const int32_t predCtx0 = iSlice ? suffixContext + 3 : suffixContext + 2;
  const int32_t predCtx1 = iSlice ? suffixContext + 4 : suffixContext + 2;
  int32_t value = 1;
  if (CabacBin(lumaCtx)) value += 12;
  if (CabacBin(chromaCtx)) value += CabacBin(chroma2Ctx) ? 8 : 4;
  value += 2 * static_cast<int32_t>(CabacBin(predCtx0));
  value += static_cast<int32_t>(CabacBin(predCtx1));
  return value;
}

int32_t H264PictureDecoder::Impl::DecodeMbTypeCabac() {
  using namespace cabac_ctx;
  if (slice.sliceType == 2) {
    const MbRecord* a = MbNeighbourA();
    const MbRecord* b = MbNeighbourB();
    const int32_t inc = (a && !IsIntraNxN(*a)) + (b && !IsIntraNxN(*b));
    return DecodeIntraMbTypeCabac(kMbTypeI + inc, kMbTypeI + 4);
  }
  if (slice.sliceType == 1) {
    // B slices: 0-22 the inter types, 23-48 the intra types. condN: N is neither B_Skip nor
    // B_Direct_16x16.
    const MbRecord* a = MbNeighbourA();
    const MbRecord* b = MbNeighbourB();
    const int32_t inc = (a && !(a->typeFlags & (kMbSkipped | kMbDirect))) + (b && !(b->typeFlags & (kMbSkipped | kMbDirect)));
    if (!CabacBin(kMbTypeB + inc)) return 0;
    if (!CabacBin(kMbTypeB + 4)) return 1 + static_cast<int32_t>(CabacBin(kMbTypeB + 6));
    int32_t code = static_cast<int32_t>(CabacBin(kMbTypeB + 5)) << 3;
    code |= static_cast<int32_t>(CabacBin(kMbTypeB + 6)) << 2;
    code |= static_cast<int32_t>(CabacBin(kMbTypeB + 6)) << 1;
    code |= static_cast<int32_t>(CabacBin(kMbTypeB + 6));
    if (code < 8) return 3 + code;
    if (code == 13) return 23 + DecodeIntraMbTypeCabac(kMbTypeB + 6, kMbTypeIntraSuffix + 1);
    if (code == 14) return 11;
    if (code == 15) return 22;
    return 12 + (((code - 8) << 1) | static_cast<int32_t>(CabacBin(kMbTypeB + 6)));
  }
  // P slices: 0-3 the inter types (no P_8x8ref0 in CABAC), 5-30 the intra types.
  if (!CabacBin(kMbTypeP)) {
    if (!CabacBin(kMbTypeP + 1)) return CabacBin(kMbTypeP + 2) ? 3 : 0;
    return CabacBin(kMbTypeP + 3) ? 1 : 2;
  }
  return 5 + DecodeIntraMbTypeCabac(kMbTypeIntraSuffix, kMbTypeIntraSuffix + 1);
}

bool H264PictureDecoder::Impl::DecodeTransform8x8FlagCabac() {
  const MbRecord* a = MbNeighbourA();
  const MbRecord* b = MbNeighbourB();
  const int32_t inc = (a && a->transform8x8) + (b && b->transform8x8);
  return CabacBin(cabac_ctx::kTransform8x8 + inc) != 0;
}

void H264PictureDecoder::Impl::DecodeIntra8x8PredModesCabac() {
  // The neighbours of a quadrant are the 4x4 blocks left of and above its first block, as for
  // a 4x4 block there (an Intra8x8 neighbour keeps its mode in all four of its blocks).
  const int32_t gw = 4 * w;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t bx = 4 * mbX + 2 * (q & 1), by = 4 * mbY + 2 * (q >> 1);
    const int32_t predicted = PredictedIntra4x4Mode(bx, by);
    int32_t mode = predicted;
    if (!CabacBin(cabac_ctx::kPrevIntraMode)) {
      int32_t rem = static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode));
      rem |= static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode)) << 1;
      rem |= static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode)) << 2;
      mode = rem < predicted ? rem : rem + 1;
    }
    for (int32_t y = 0; y < 2; ++y) std::memset(&intraModes[(by + y) * gw + bx], mode, 2);
  }
}

void H264PictureDecoder::Impl::DecodeIntraPredModesCabac() {
  const int32_t gw = 4 * w;
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t bx = 4 * mbX + kBlkX[blk], by = 4 * mbY + kBlkY[blk];
    const int32_t predicted = PredictedIntra4x4Mode(bx, by);
    int32_t mode = predicted;
    if (!CabacBin(cabac_ctx::kPrevIntraMode)) {
      int32_t rem = static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode));
      rem |= static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode)) << 1;
      rem |= static_cast<int32_t>(CabacBin(cabac_ctx::kRemIntraMode)) << 2;
      mode = rem < predicted ? rem : rem + 1;
    }
    intraModes[by * gw + bx] = static_cast<uint8_t>(mode);
  }
}

int32_t H264PictureDecoder::Impl::DecodeIntraChromaPredModeCabac() {
  // Inter and I_PCM neighbours keep chroma mode 0 in their records.
  const MbRecord* a = MbNeighbourA();
  const MbRecord* b = MbNeighbourB();
  const int32_t inc = (a && (a->predInfo & 3)) + (b && (b->predInfo & 3));
  if (!CabacBin(cabac_ctx::kIntraChroma + inc)) return 0;
  if (!CabacBin(cabac_ctx::kIntraChroma + 3)) return 1;
  return CabacBin(cabac_ctx::kIntraChroma + 3) ? 3 : 2;
}

int32_t H264PictureDecoder::Impl::DecodeCodedBlockPatternCabac() {
  // MBAFF: the 8x8 blocks left of quadrants 0 and 2 and above quadrants 0 and 1 are bits of
  // the neighbouring records' cbp, found once: the left ones may lie in different macroblocks
  // of the left pair, the upper ones lie in one macroblock (A and B of the chroma bins too).
  const MbRecord* a;
  const MbRecord* b;
  if (mbaff) {
    const NeighbourGridLoc left0 = LocateNeighbour(-1, 0, false);
    const NeighbourGridLoc left8 = LocateNeighbour(-1, 8, false);
    const NeighbourGridLoc up = LocateNeighbour(0, -1, false);
    a = left0.addr < 0 ? nullptr : records + left0.addr;
    b = up.addr < 0 ? nullptr : records + up.addr;
    const MbRecord* left8Record = left8.addr < 0 ? nullptr : records + left8.addr;
    const int32_t leftBit[2] = {2 * (left0.y >> 3) + 1, 2 * (left8.y >> 3) + 1};
    const int32_t upBit[2] = {2 * (up.y >> 3), 2 * (up.y >> 3) + 1};
    auto cond = [](const MbRecord* n, int32_t bit) { return n ? !((n->cbp >> bit) & 1) : 0; };
    int32_t cbp = 0;
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t condA = (q & 1) ? !((cbp >> (q - 1)) & 1) : cond(q ? left8Record : a, leftBit[q >> 1]);
      const int32_t condB = (q & 2) ? !((cbp >> (q - 2)) & 1) : cond(b, upBit[q]);
      if (CabacBin(cabac_ctx::kCbpLuma + condA + 2 * condB)) cbp |= 1 << q;
    }
    return ChromaCodedBlockPattern(*this, a, b, cbp);
  }
  a = MbNeighbourA();
  b = MbNeighbourB();
  int32_t cbp = 0;
  for (int32_t q = 0; q < 4; ++q) {
    // The 8x8 block left of and above quadrant q: inside this macroblock while it is decoded,
    // else the neighbour's (a skipped neighbour has no bits, I_PCM all).
    int32_t condA, condB;
    if (q & 1) condA = !((cbp >> (q - 1)) & 1);
    else condA = a ? !((a->cbp >> (q + 1)) & 1) : 0;
    if (q & 2) condB = !((cbp >> (q - 2)) & 1);
    else condB = b ? !((b->cbp >> (q + 2)) & 1) : 0;
    if (CabacBin(cabac_ctx::kCbpLuma + condA + 2 * condB)) cbp |= 1 << q;
  }
  return ChromaCodedBlockPattern(*this, a, b, cbp);
}

bool H264PictureDecoder::Impl::DecodeMbQpDeltaCabac() {
  using namespace cabac_ctx;
  int32_t k = 0;
  // A local copy of the engine through the unary code (see DecodeMvdComponentCabac).
  H264CabacEngine e = cabac;
  if (e.DecodeDecision(&cabacContexts[kMbQpDelta + (lastQpDelta != 0)])) {
    k = 1;
    uint8_t* context = &cabacContexts[kMbQpDelta + 2];
    // The standard's range -26..25 needs at most 52 ones; more is corrupt data, and the unary
    // code would otherwise run on without end.
    while (e.DecodeDecision(context)) {
      context = &cabacContexts[kMbQpDelta + 3];
      if (++k > 52) {
        cabac = e;
        return false;
      }
    }
  }
  cabac = e;
  const int32_t delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
  if (delta > 25) return false;
  lastQpDelta = delta;
  qp = (qp + delta + 52) % 52;
  return true;
}

void H264PictureDecoder::Impl::DecodeMacroblockLayerCabac() {
  BitReader& r = d->reader;
  int32_t mbType = DecodeMbTypeCabac();
  if (slice.sliceType != 2) {
    const int32_t interTypes = slice.sliceType == 1 ? kH264BInterMbTypes : kH264PInterMbTypes;
    if (mbType < interTypes) {
      mb->qp = static_cast<uint8_t>(qp);
      if (!DecodeInterPredCabac(mbType)) {
        error = true;
        return;
      }
      const int32_t cbp = DecodeCodedBlockPatternCabac();
      mb->cbp = static_cast<uint8_t>(cbp);
      if ((cbp & 15) && slice.transform8x8Mode && InterTransform8x8Allowed())
        mb->transform8x8 = static_cast<uint8_t>(DecodeTransform8x8FlagCabac());
      if (cbp) {
        if (!DecodeMbQpDeltaCabac() || !DecodeResidualCabac(false, cbp)) error = true;
      } else {
        lastQpDelta = 0;
      }
      mb->qp = static_cast<uint8_t>(qp);
      return;
    }
    mbType -= interTypes;
  }
  mb->typeFlags = kMbIntra;
  mb->vertEdgeMask = mb->horzEdgeMask = 0;
  if (mbType == 25) {  // I_PCM: the samples follow the arithmetic code, byte-aligned
    mb->typeFlags |= kMbPcm;
    r.AlignToByte();
    if (r.BitsLeft() < 384 * 8) {
      error = true;
      return;
    }
    for (uint8_t& s : pcm) s = static_cast<uint8_t>(r.ReadBits(8));
    mb->cbp = 0x2F;
    mb->dcCoded = 7;
    mb->qp = 0;  // the filter takes an I_PCM macroblock's QP as 0; the running QP stays
    lastQpDelta = 0;
    const int32_t gw = 4 * w;
    for (int32_t y = 0; y < 4; ++y) std::memset(&lumaCount[(4 * mbY + y) * gw + 4 * mbX], 16, 4);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t y = 0; y < 2; ++y)
        std::memset(&chromaCount[c][(2 * mbY + y) * 2 * w + 2 * mbX], 16, 2);
    cabac.Start(&r);
    return;
  }
  int32_t cbp = 0;
  if (mbType == 0) {
    if (slice.transform8x8Mode) mb->transform8x8 = static_cast<uint8_t>(DecodeTransform8x8FlagCabac());
    if (mb->transform8x8) DecodeIntra8x8PredModesCabac();
    else DecodeIntraPredModesCabac();
  } else {
    const int32_t k = mbType - 1;
    mb->typeFlags |= kMbIntra16x16;
    mb->predInfo |= static_cast<uint8_t>((k & 3) << 2);
    cbp = ((k / 4) % 3) << 4 | (k >= 12 ? 15 : 0);
  }
  mb->predInfo |= static_cast<uint8_t>(DecodeIntraChromaPredModeCabac());
  if (mbType == 0) cbp = DecodeCodedBlockPatternCabac();
  mb->cbp = static_cast<uint8_t>(cbp);
  const bool i16 = mbType != 0;
  if (cbp || i16) {
    if (!DecodeMbQpDeltaCabac() || !DecodeResidualCabac(i16, cbp)) error = true;
  } else {
    lastQpDelta = 0;
  }
  mb->qp = static_cast<uint8_t>(qp);
}
