// The slice-data loop of CAVLC I and P slices (ISO/IEC 14496-10 7.3.4) and the macroblock layer
// (7.3.5): mb_skip_run, mb_type, prediction syntax, coded_block_pattern, mb_qp_delta, residual.
#include <cstring>

#include "decoder/h264/h264_neighbour_locate.h"
#include "decoder/h264/h264_mb_types.h"
#include "decoder/h264/h264_tables.h"
#include "encoder/coders/h264/h264_cavlc_tables.h"

namespace {

constexpr uint8_t kChromaDcScan[4] = {0, 1, 2, 3};

// Byte k of a unit whose data are big-endian packed 32-bit words.
uint32_t UnitByte(const uint32_t* words, int64_t k) {
  return (words[k >> 2] >> (24 - 8 * (k & 3))) & 0xFF;
}

}  // namespace

void H264PictureDecoder::Impl::ComputeStopBit() {
  const BitReader& r = d->reader;
  int64_t k = r.totalBits / 8 - 1;
  while (k >= 0 && UnitByte(r.start, k) == 0) --k;
  if (k < 0) {
    stopBit = -1;
    return;
  }
  const uint32_t last = UnitByte(r.start, k);
  stopBit = 8 * k + 7 - __builtin_ctz(last);
}

bool H264PictureDecoder::Impl::MoreRbspData() const {
  return d->reader.BitsConsumed() < stopBit;
}

namespace {

// Zeroes kBytes (a multiple of 16) with 16-byte stores: the library's memset of these sizes
// becomes a string store whose start-up costs more than the few stores it replaces.
template <size_t kBytes>
__attribute__((always_inline)) inline void ZeroBytes(void* p) {
  static_assert(kBytes % 16 == 0, "whole 16-byte stores");
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  const Bytes16 zero = {};
  uint8_t* b = static_cast<uint8_t*>(p);
#pragma GCC unroll 16
  for (size_t i = 0; i < kBytes; i += 16) std::memcpy(b + i, &zero, 16);
}

}  // namespace

// The residual decoders write only the blocks that the coded block pattern names and the DC
// block of an Intra16x16 macroblock; clearing those after each macroblock keeps every level of
// the next one zero without clearing the whole array.
static void ClearCodedCoefficients(const MbRecord& m, H264MbCoefficients* coef) {
  for (int32_t q = 0; q < 4; ++q)
    if (m.cbp & (1 << q)) ZeroBytes<sizeof(coef->luma[0]) * 4>(coef->luma[4 * q]);
  if (m.typeFlags & kMbIntra16x16) ZeroBytes<sizeof(coef->lumaDc)>(coef->lumaDc);
  if (m.cbp & 0x30) std::memset(coef->chromaDc, 0, sizeof(coef->chromaDc));
  if (m.cbp & 0x20) ZeroBytes<sizeof(coef->chroma)>(coef->chroma);
}

void H264PictureDecoder::Impl::StartMacroblock(int32_t decodingAddr) {
  SetMbPosition(decodingAddr);
  const int32_t addr = mbAddr;
  // The top macroblock of an MBAFF pair is started again once the pair's field flag is known
  // (its skip flag is decoded before). Nothing has written its grid entries or coefficients
  // since, so only what depends on the field flag is set up again.
  const bool restart = !coefDirty && mb == records + addr;
  if (coefDirty) {
    std::memset(&coef, 0, sizeof(coef));
    coefDirty = false;
  } else if (!restart) {
    ClearCodedCoefficients(*mb, &coef);  // mb: the macroblock started last, in this slice
  }
  mb = records + addr;
  std::memset(mb, 0, sizeof(MbRecord));
  std::memset(mb->refIdx, 0xFF, sizeof(mb->refIdx));
  mb->mvBase = static_cast<uint32_t>(16 * (fieldBase + addr));
  sliceOf[addr] = sliceIndex;
  decodedBlocks = 0;
  bool left, up;
  if (mbaff) {
    // The pair's field flag is known before either of its macroblocks is parsed.
    if (fieldMb) mb->typeFlags = kMbField;
    left = LocateNeighbour(-1, 0, false).addr >= 0;
    up = LocateNeighbour(0, -1, false).addr >= 0;
  } else {
    left = MbAvailable(mbX - 1, mbY);
    up = MbAvailable(mbX, mbY - 1);
  }
  mb->predInfo = static_cast<uint8_t>((left ? 0x10 : 0) | (up ? 0x20 : 0));
  SetMbDestination();
  // The motion grids are written once the macroblock's motion is known (CompleteMotionGrids);
  // its own entries are read before that only where motionBlocks names them written.
  if (!restart) ResetCodingGrids();
  motionBlocks[0] = motionBlocks[1] = 0;
}

void H264PictureDecoder::Impl::ResetCodingGrids() {
  // Intra 4x4 and 8x8 modes are read only from macroblocks whose records name them coded
  // that way, which write all sixteen: the mode grid needs no reset here.
  const int32_t gw = 4 * w;
  uint8_t* counts = lumaCount.data() + mbGrid;
  const uint32_t zero = 0;
  for (int32_t y = 0; y < 4; ++y) std::memcpy(counts + y * gw, &zero, 4);
  ClearChromaCounts(mbX, mbY);
}

void H264PictureDecoder::Impl::ClearChromaCounts(int32_t x0, int32_t y0) {
  const int32_t cw = 2 * w, chromaFirst = 2 * y0 * cw + 2 * x0;
  const uint16_t zero = 0;
  for (int32_t c = 0; c < 2; ++c) {
    uint8_t* chroma = chromaCount[c].data() + chromaFirst;
    std::memcpy(chroma, &zero, 2);
    std::memcpy(chroma + cw, &zero, 2);
  }
}

void H264PictureDecoder::Impl::CompleteMotionGrids() {
  // An inter macroblock of a B slice writes every block of both lists, one of a P slice every
  // block of list 0; an intra macroblock none. The rest holds no motion: reference -1, no
  // picture, zero vector.
  const int32_t gw = 4 * w;
  for (int32_t list = 0; list < 2; ++list) {
    const uint32_t written = motionBlocks[list];
    if (written == 0xFFFF) continue;
    int8_t* ref = refIdx[list].data() + mbGrid;
    uint8_t* picture = refPic[list].data() + mbGrid;
    int32_t* mv = mvs[list].data() + mbGrid;
    if (written == 0) {
      for (int32_t y = 0; y < 4; ++y) {
        const int32_t at = y * gw;
        std::memset(ref + at, 0xFF, 4);
        std::memset(picture + at, 0xFF, 4);
        std::memset(mv + at, 0, 4 * sizeof(int32_t));
      }
      continue;
    }
    for (uint32_t m = ~written & 0xFFFF; m; m &= m - 1) {
      const int32_t blk = __builtin_ctz(m);
      const int32_t at = kBlkY[blk] * gw + kBlkX[blk];
      ref[at] = -1;
      picture[at] = 0xFF;
      mv[at] = 0;
    }
  }
  motionBlocks[0] = motionBlocks[1] = 0xFFFF;
}

void H264PictureDecoder::Impl::ResetGrids(int32_t x0, int32_t y0, uint8_t picture) {
  // Fresh grid entries: no coefficients, DC intra mode, no motion. The rows are written through
  // local pointers with fixed-size stores (the grids could alias for the compiler).
  const int32_t gw = 4 * w;
  const int32_t first = 4 * y0 * gw + 4 * x0;
  uint8_t* counts = lumaCount.data() + first;
  uint8_t* modes = intraModes.data() + first;
  int8_t* ref0 = refIdx[0].data() + first;
  int8_t* ref1 = refIdx[1].data() + first;
  uint8_t* pic0 = refPic[0].data() + first;
  uint8_t* pic1 = refPic[1].data() + first;
  int32_t* mv0 = mvs[0].data() + first;
  int32_t* mv1 = mvs[1].data() + first;
  const uint8_t ref0Value = picture == 0xFF ? 0xFF : 0;
  for (int32_t y = 0; y < 4; ++y) {
    const int32_t at = y * gw;
    std::memset(counts + at, 0, 4);
    std::memset(modes + at, 2, 4);
    std::memset(ref0 + at, ref0Value, 4);
    std::memset(pic0 + at, picture, 4);
    std::memset(ref1 + at, 0xFF, 4);
    std::memset(pic1 + at, 0xFF, 4);
    std::memset(mv0 + at, 0, 4 * sizeof(int32_t));
    std::memset(mv1 + at, 0, 4 * sizeof(int32_t));
  }
  ClearChromaCounts(x0, y0);
}

void H264PictureDecoder::Impl::DecodeSkip() {
  mb->typeFlags = 0x0F40;
  mb->vertEdgeMask = mb->horzEdgeMask = 0x000F;
  mb->mvShift = 0;
  mb->qp = static_cast<uint8_t>(qp);
  for (int32_t q = 0; q < 4; ++q) mb->refIdx[0][q] = 0;
  int32_t mvx, mvy;
  PredictSkipMv(&mvx, &mvy);
  SetMotion(0, 0, 0, 4, 4, 0, mvx, mvy);
  CompleteMotionGrids();
  ReconstructMacroblock();
}

bool H264PictureDecoder::Impl::InferredFieldFlag() const {
  // 7.4.4: a pair without mb_field_decoding_flag takes the left pair's, else the upper pair's
  // (each only within the slice), else frame.
  const int32_t top = 2 * (mbY >> 1) * w + mbX;
  if (mbX > 0 && sliceOf[top - 1] == sliceIndex) return (records[top - 1].typeFlags & kMbField) != 0;
  if (top >= 2 * w && sliceOf[top - 2 * w] == sliceIndex) return (records[top - 2 * w].typeFlags & kMbField) != 0;
  return false;
}

void H264PictureDecoder::Impl::DecodeSliceData() {
  coefDirty = true;
  pairNeighboursOf = -1;  // the slice map changes between slices
  if (slice.entropyCodingMode) {
    DecodeSliceDataCabac();
    return;
  }
  BitReader& r = d->reader;
  ComputeStopBit();
  int32_t addr = slice.firstMb;
  const bool pSlice = slice.sliceType == 0, bSlice = slice.sliceType == 1;
  bool more = true;
  // MBAFF: a skipped top macroblock with a coded bottom one takes the bottom's field flag,
  // which follows the skip run; it is read at the run's end.
  bool flagRead = false;
  while (more && addr < mbCount && !error) {
    bool prevSkipped = false;
    if (pSlice || bSlice) {
      const uint32_t run = r.ReadUE();
      if (run > static_cast<uint32_t>(mbCount - addr) || r.BitsLeft() < 0) {
        error = true;
        break;
      }
      for (uint32_t i = 0; i < run; ++i, ++addr) {
        if (mbaff && !(addr & 1)) {
          flagRead = i + 1 == run && addr + 1 < mbCount && MoreRbspData();
          fieldMb = flagRead ? r.ReadBit() != 0 : (SetMbPosition(addr), InferredFieldFlag());
        }
        StartMacroblock(addr);
        if (bSlice) DecodeBSkip();
        else DecodeSkip();
        ++decodedMbs;
      }
      prevSkipped = run > 0;
      if (addr >= mbCount) break;
      if (run > 0) {
        more = MoreRbspData();
        if (!more) break;
      }
    }
    if (mbaff && (!(addr & 1) || (prevSkipped && !flagRead))) fieldMb = r.ReadBit() != 0;
    flagRead = false;
    StartMacroblock(addr);
    DecodeMacroblockLayer();
    if (error || r.BitsLeft() < 0) {
      // The macroblock's values are unreliable: it is concealed with the rest of the slice.
      sliceOf[mbAddr] = -1;
      error = true;
      CompleteMotionGrids();
      break;
    }
    CompleteMotionGrids();
    ReconstructMacroblock();
    ++decodedMbs;
    ++addr;
    more = MoreRbspData();
  }
}

void H264PictureDecoder::Impl::DecodeMacroblockLayer() {
  BitReader& r = d->reader;
  uint32_t mbType = r.ReadUE();
  if (slice.sliceType == 0 || slice.sliceType == 1) {
    const uint32_t interTypes = slice.sliceType == 0 ? kH264PInterMbTypes : kH264BInterMbTypes;
    if (mbType < interTypes) {
      mb->qp = static_cast<uint8_t>(qp);
      if (!DecodeInterPrediction(static_cast<int32_t>(mbType))) {
        error = true;
        return;
      }
      const uint32_t code = r.ReadUE();
      if (code > 47) {
        error = true;
        return;
      }
      const int32_t cbp = kH264CbpByCodeNum[code][1];
      mb->cbp = static_cast<uint8_t>(cbp);
      // 8x8 transform (High): transform_size_8x8_flag.
      if ((cbp & 15) && slice.transform8x8Mode && InterTransform8x8Allowed())
        mb->transform8x8 = static_cast<uint8_t>(r.ReadBit());
      if (cbp && !DecodeResidual(false, cbp)) error = true;
      mb->qp = static_cast<uint8_t>(qp);
      return;
    }
    mbType -= interTypes;
  }
  if (mbType > 25) {
    error = true;
    return;
  }
  mb->typeFlags = kMbIntra;
  mb->vertEdgeMask = mb->horzEdgeMask = 0;
  if (mbType == 25) {  // I_PCM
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
    const int32_t gw = 4 * w;
    for (int32_t y = 0; y < 4; ++y) std::memset(&lumaCount[(4 * mbY + y) * gw + 4 * mbX], 16, 4);
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t y = 0; y < 2; ++y)
        std::memset(&chromaCount[c][(2 * mbY + y) * 2 * w + 2 * mbX], 16, 2);
    return;
  }
  int32_t cbp = 0;
  if (mbType == 0) {
    // 8x8 transform (High): transform_size_8x8_flag selects Intra8x8.
    if (slice.transform8x8Mode) mb->transform8x8 = static_cast<uint8_t>(r.ReadBit());
    if (mb->transform8x8) DecodeIntra8x8Modes();
    else DecodeIntraModes();
  } else {
    const int32_t k = static_cast<int32_t>(mbType) - 1;
    mb->typeFlags |= kMbIntra16x16;
    mb->predInfo |= static_cast<uint8_t>((k & 3) << 2);
    cbp = ((k / 4) % 3) << 4 | (k >= 12 ? 15 : 0);
  }
  const uint32_t chromaMode = r.ReadUE();
  if (chromaMode > 3) {
    error = true;
    return;
  }
  mb->predInfo |= static_cast<uint8_t>(chromaMode);
  if (mbType == 0) {
    const uint32_t code = r.ReadUE();
    if (code > 47) {
      error = true;
      return;
    }
    cbp = kH264CbpByCodeNum[code][0];
  }
  mb->cbp = static_cast<uint8_t>(cbp);
  const bool i16 = mbType != 0;
  if ((cbp || i16) && !DecodeResidual(i16, cbp)) error = true;
  mb->qp = static_cast<uint8_t>(qp);
}

int32_t H264PictureDecoder::Impl::PredictedIntra4x4Mode(int32_t bx, int32_t by) const {
  // 8.3.1.1: a neighbour outside the slice (or inter under constrained intra) gives DC; an
  // Intra16x16, I_PCM or inter neighbour otherwise counts as DC.
  const int32_t gw = 4 * w;
  bool dcPredicted = false;
  if (mbaff) {
    // Neighbours through the pair rules; inside the macroblock the grid as usual.
    auto modeAt = [&](int32_t xN, int32_t yN) -> int32_t {
      const NeighbourGridLoc n = LocateNeighbour(xN, yN, false);
      if (n.addr < 0) {
        dcPredicted = true;
        return 2;
      }
      if (n.addr != mbAddr) {
        const MbRecord& m = records[n.addr];
        if (!(m.typeFlags & kMbIntra)) {
          if (slice.constrainedIntraPred) dcPredicted = true;
          return 2;
        }
        if (m.typeFlags & (kMbIntra16x16 | kMbPcm)) return 2;
      }
      return intraModes[n.grid + (n.y >> 2) * gw + (n.x >> 2)];
    };
    const int32_t xN = 4 * (bx - 4 * mbX), yN = 4 * (by - 4 * mbY);
    const int32_t a = modeAt(xN - 1, yN);
    const int32_t b = modeAt(xN, yN - 1);
    return dcPredicted ? 2 : (a < b ? a : b);
  }
  auto modeOf = [&](int32_t x, int32_t y) -> int32_t {
    if ((x >> 2) != mbX || (y >> 2) != mbY) {
      const int32_t nx = x >> 2, ny = y >> 2;
      if (x < 0 || y < 0 || !MbAvailable(nx, ny)) {
        dcPredicted = true;
        return 2;
      }
      const MbRecord& n = records[ny * w + nx];
      if (!(n.typeFlags & kMbIntra)) {
        if (slice.constrainedIntraPred) dcPredicted = true;
        return 2;
      }
      if (n.typeFlags & (kMbIntra16x16 | kMbPcm)) return 2;
    }
    return intraModes[y * gw + x];
  };
  const int32_t a = modeOf(bx - 1, by);
  const int32_t b = modeOf(bx, by - 1);
  return dcPredicted ? 2 : (a < b ? a : b);
}

void H264PictureDecoder::Impl::DecodeIntraModes() {
  BitReader& r = d->reader;
  const int32_t gw = 4 * w;
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t bx = 4 * mbX + kBlkX[blk], by = 4 * mbY + kBlkY[blk];
    const int32_t predicted = PredictedIntra4x4Mode(bx, by);
    int32_t mode = predicted;
    if (!r.ReadBit()) {
      const int32_t rem = static_cast<int32_t>(r.ReadBits(3));
      mode = rem < predicted ? rem : rem + 1;
    }
    intraModes[by * gw + bx] = static_cast<uint8_t>(mode);
  }
}

void H264PictureDecoder::Impl::ApplySubMbType(int32_t q, int32_t v, uint16_t* listBits) {
  const H264SubMbType& sub = slice.sliceType == 1 ? kH264BSubMbTypes[v] : kH264PSubMbTypes[v];
  mb->subShapes |= static_cast<uint8_t>(sub.shape << (2 * q));
  if (sub.direct) {
    mb->directMask |= static_cast<uint8_t>(1 << q);
    return;
  }
  if (sub.pred & kPredL0) *listBits |= static_cast<uint16_t>(0x100 << q);
  if (sub.pred & kPredL1) *listBits |= static_cast<uint16_t>(0x1000 << q);
}

bool H264PictureDecoder::Impl::DecodeInterPrediction(int32_t mbType) {
  // mbType: P 0-4, or B 0-22 (22 B_8x8). B_Direct_16x16 comes here too.
  BitReader& r = d->reader;
  const bool bSlice = slice.sliceType == 1;
  auto readRef = [&](int32_t list, int32_t* ref) -> bool {
    // A field macroblock of an MBAFF frame chooses among the fields of the frame list.
    const int32_t refCount = numRefIdxActive[list] << (mbaff && fieldMb ? 1 : 0);
    if (refCount <= 1) {
      *ref = 0;
    } else if (refCount == 2) {
      *ref = r.ReadBit() ? 0 : 1;
    } else {
      const uint32_t v = r.ReadUE();
      if (v >= static_cast<uint32_t>(refCount)) return false;
      *ref = static_cast<int32_t>(v);
    }
    return true;
  };
  auto readMvd = [&](int32_t* v) -> bool {
    v[0] = r.ReadSE();
    v[1] = r.ReadSE();
    return v[0] > -32768 && v[0] < 32768 && v[1] > -32768 && v[1] < 32768;
  };
  const H264InterMbType& type = bSlice ? kH264BMbTypes[mbType] : kH264PMbTypes[mbType];
  mb->typeFlags = type.typeFlags;
  mb->mvShift = 0;
  H264InterSyntax syntax{};
  const int32_t lists = bSlice ? 2 : 1;
  if (type.typeFlags & kMbDirect) {
    mb->directMask = 0xF;
    PredictBDirectMacroblock();
    return true;
  }
  const int32_t shape = (type.typeFlags >> 4) & 3;
  if (shape < 3) {
    const int32_t parts = type.partitions;
    for (int32_t list = 0; list < lists; ++list)
      for (int32_t p = 0; p < parts; ++p)
        if ((type.pred[p] & (1 << list)) && !readRef(list, &syntax.ref[list][p])) return false;
    for (int32_t list = 0; list < lists; ++list)
      for (int32_t p = 0; p < parts; ++p)
        if ((type.pred[p] & (1 << list)) && !readMvd(syntax.mvd[list][p])) return false;
    ApplyInterMotion(syntax);
    mb->vertEdgeMask = shape == 2 ? 0x0F0F : 0x000F;
    mb->horzEdgeMask = shape == 1 ? 0x0F0F : 0x000F;
    return true;
  }
  const int32_t subLimit = bSlice ? kH264BSubTypes : kH264PSubTypes;
  uint16_t listBits = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const uint32_t v = r.ReadUE();
    if (v >= static_cast<uint32_t>(subLimit)) return false;
    subTypes[q] = static_cast<uint8_t>(v);
    ApplySubMbType(q, static_cast<int32_t>(v), &listBits);
  }
  mb->typeFlags = static_cast<uint16_t>((type.typeFlags & ~(kMbList0Mask | kMbList1Mask)) | listBits);
  const bool refsCoded = bSlice || mbType != 4;  // P_8x8ref0 codes none
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t q = 0; q < 4; ++q) {
      const H264SubMbType& sub = bSlice ? kH264BSubMbTypes[subTypes[q]] : kH264PSubMbTypes[subTypes[q]];
      if (!(sub.pred & (1 << list))) continue;
      if (refsCoded && !readRef(list, &syntax.ref[list][q])) return false;
    }
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t q = 0; q < 4; ++q) {
      const H264SubMbType& sub = bSlice ? kH264BSubMbTypes[subTypes[q]] : kH264PSubMbTypes[subTypes[q]];
      if (!(sub.pred & (1 << list))) continue;
      for (int32_t s = 0; s < kH264SubCount[sub.shape]; ++s)
        if (!readMvd(syntax.mvd[list][4 * q + s])) return false;
    }
  ApplyInterMotion(syntax);
  // Direct quadrants without 8x8 inference may carry motion per 4x4 block.
  const bool fine = mb->subShapes || (mb->directMask && !d->direct8x8InferenceFlag);
  mb->vertEdgeMask = mb->horzEdgeMask = fine ? 0xFFFF : 0x0F0F;
  return true;
}

bool H264PictureDecoder::Impl::DecodeResidual(bool intra16x16, int32_t cbp) {
  BitReader& r = d->reader;
  // mb_qp_delta: the caller reaches here only where the syntax carries it.
  const int32_t delta = r.ReadSE();
  if (delta < -26 || delta > 25) return false;
  qp = (qp + delta + 52) % 52;
  const int32_t gw = 4 * w;
  const uint8_t* scan = FieldCoded() ? h264_tables::kFieldScan4x4 : kH264DcScan4x4;
  if (intra16x16) {
    const int32_t n = DecodeResidualBlock(LumaNc(4 * mbX, 4 * mbY), 16, 0, coef.lumaDc, scan);
    if (n < 0) return false;
    if (n) mb->dcCoded |= 1;
  }
  // 8x8 transform (High): four interleaved lists per coded quadrant.
  if (mb->transform8x8) {
    for (int32_t q = 0; q < 4; ++q)
      if ((cbp & (1 << q)) && !DecodeResidual8x8Cavlc(q)) return false;
  }
  for (int32_t blk = 0; blk < 16 && !mb->transform8x8; ++blk) {
    if (!(cbp & (1 << (blk >> 2)))) continue;
    const int32_t bx = 4 * mbX + kBlkX[blk], by = 4 * mbY + kBlkY[blk];
    const int32_t n = intra16x16
                          ? DecodeResidualBlock(LumaNc(bx, by), 15, 1, coef.luma[blk], scan)
                          : DecodeResidualBlock(LumaNc(bx, by), 16, 0, coef.luma[blk], scan);
    if (n < 0) return false;
    lumaCount[by * gw + bx] = static_cast<uint8_t>(n);
  }
  if (cbp & 0x30) {
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t n = DecodeResidualBlock(-1, 4, 0, coef.chromaDc[c], kChromaDcScan);
      if (n < 0) return false;
    }
  }
  if (cbp & 0x20) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t bx = 2 * mbX + (b & 1), by = 2 * mbY + (b >> 1);
        const int32_t n = DecodeResidualBlock(ChromaNc(c, bx, by), 15, 1, coef.chroma[c][b], scan);
        if (n < 0) return false;
        chromaCount[c][by * 2 * w + bx] = static_cast<uint8_t>(n);
      }
  }
  return r.BitsLeft() >= 0;
}
