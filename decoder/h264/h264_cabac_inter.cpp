// CABAC inter-prediction syntax (ISO/IEC 14496-10 7.3.5.1, 7.3.5.2 with 9.3.3.1.1.6-7):
// sub_mb_type, ref_idx and mvd with their neighbour-dependent increments. All ref_idx of a
// macroblock come before its mvds; each mvd's magnitude is kept per 4x4 block for later
// neighbours.
#include <algorithm>
#include <cstdlib>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_mb_types.h"
#include "decoder/h264/h264_neighbour_locate.h"

int32_t H264PictureDecoder::Impl::DecodeRefIdxCabac(int32_t list, int32_t bx, int32_t by) {
  // condN: the 4x4 block's partition uses a reference index above 0 in the list; skipped,
  // intra and direct neighbours count 0. (bx, by) in 4x4 units of the current macroblock.
  // Records keep reference indices in field units (a frame macroblock's doubled): above 0 in
  // the current macroblock's units is above 1 for a frame macroblock, above 0 for a field one.
  const int32_t above = mbaff && fieldMb ? 0 : 1;
  auto cond = [&](int32_t x, int32_t y) -> int32_t {
    const MbRecord* n = mb;
    int32_t nx = x, ny = y;
    if (mbaff && (x < 0 || y < 0)) {
      const NeighbourGridLoc loc = LocateNeighbour(x < 0 ? -1 : 4 * x, y < 0 ? -1 : 4 * y, false);
      if (loc.addr < 0) return 0;
      n = records + loc.addr;
      nx = loc.x >> 2;
      ny = loc.y >> 2;
    } else if (x < 0 || y < 0) {
      n = NeighbourRecord(mbX + (x < 0 ? -1 : 0), mbY + (y < 0 ? -1 : 0));
      if (!n) return 0;
      nx = x & 3;
      ny = y & 3;
    }
    if (n->typeFlags & (kMbSkipped | kMbIntra | kMbDirect)) return 0;
    const int32_t q = (ny >> 1) * 2 + (nx >> 1);
    if (n->directMask & (1 << q)) return 0;
    return n->refIdx[list][q] > above;
  };
  const int32_t count = numRefIdxActive[list] << (mbaff && fieldMb ? 1 : 0);
  int32_t ref = 0;
  if (CabacBin(cabac_ctx::kRefIdx + cond(bx - 1, by) + 2 * cond(bx, by - 1))) {
    ref = 1;
    int32_t context = cabac_ctx::kRefIdx + 4;
    // A value at or past the active count is corrupt; stopping there also bounds the code.
    while (ref < count && CabacBin(context)) {
      context = cabac_ctx::kRefIdx + 5;
      ++ref;
    }
  }
  if (ref >= count) return -1;
  return ref;
}

uint32_t H264PictureDecoder::Impl::DecodeExpGolombBypass(int32_t k) {
  uint32_t value = 0;
  while (cabac.DecodeBypass()) {
    value += 1u << k;
    if (++k > 16) {
      error = true;
      return 0;
    }
  }
  while (k--) value += cabac.DecodeBypass() << k;
  return value;
}

int32_t H264PictureDecoder::Impl::DecodeMvdComponentCabac(int32_t component, int32_t sum, int32_t list) {
  (void)list;
  const int32_t inc = sum < 3 ? 0 : (sum <= 32 ? 2 : 3);
  // A local copy of the engine: its fields stay in registers across the context stores.
  H264CabacEngine e = cabac;
  if (!e.DecodeDecision(&cabacContexts[cabac_ctx::kMvdFirst[component] + inc])) {
    cabac = e;
    return 0;
  }
  // Bins 1-8 of the truncated unary prefix (cMax 9), then a third-order Exp-Golomb suffix.
  uint8_t* rest = &cabacContexts[cabac_ctx::kMvdRest[component]];
  int32_t magnitude = 1;
  static constexpr uint8_t kRestInc[8] = {0, 1, 2, 3, 3, 3, 3, 3};
  while (magnitude < 9 && e.DecodeDecision(rest + kRestInc[magnitude - 1])) ++magnitude;
  if (magnitude >= 9) {
    cabac = e;
    magnitude += static_cast<int32_t>(DecodeExpGolombBypass(3));
    e = cabac;
  }
  const int32_t mvd = e.DecodeBypass() ? -magnitude : magnitude;
  cabac = e;
  return mvd;
}

bool H264PictureDecoder::Impl::DecodeMvdCabac(int32_t list, int32_t bx, int32_t by, int32_t bw,
                                             int32_t bh, int32_t* mvdx, int32_t* mvdy) {
  const int32_t gw = 4 * w;
  const std::vector<uint16_t>& grid = absMvd[list];
  auto absAt = [&](int32_t x, int32_t y) -> uint32_t {
    if (mbaff && (x < 0 || y < 0)) {
      // The vertical magnitude of a neighbour of the other kind in the current one's units.
      const NeighbourGridLoc loc = LocateNeighbour(x < 0 ? -1 : 4 * x, y < 0 ? -1 : 4 * y, false);
      if (loc.addr < 0) return 0;
      const uint32_t v = grid[(4 * (loc.addr / w) + (loc.y >> 2)) * gw + 4 * (loc.addr % w) + (loc.x >> 2)];
      const bool neighbourField = (records[loc.addr].typeFlags & kMbField) != 0;
      if (neighbourField == fieldMb) return v;
      const uint32_t vertical = fieldMb ? (v >> 8) / 2 : std::min<uint32_t>(2 * (v >> 8), 255);
      return (v & 0xFF) | vertical << 8;
    }
    if (x < 0 || y < 0) {
      if (!NeighbourRecord(mbX + (x < 0 ? -1 : 0), mbY + (y < 0 ? -1 : 0))) return 0;
    }
    return grid[(4 * mbY + y) * gw + 4 * mbX + x];
  };
  const uint32_t a = absAt(bx - 1, by), b = absAt(bx, by - 1);
  *mvdx = DecodeMvdComponentCabac(0, static_cast<int32_t>((a & 0xFF) + (b & 0xFF)), list);
  *mvdy = DecodeMvdComponentCabac(1, static_cast<int32_t>((a >> 8) + (b >> 8)), list);
  if (error || *mvdx <= -32768 || *mvdx >= 32768 || *mvdy <= -32768 || *mvdy >= 32768) return false;
  const uint32_t ax = std::abs(*mvdx) > 255 ? 255 : std::abs(*mvdx);
  const uint32_t ay = std::abs(*mvdy) > 255 ? 255 : std::abs(*mvdy);
  const uint16_t packed = static_cast<uint16_t>(ax | ay << 8);
  std::vector<uint16_t>& out = absMvd[list];
  for (int32_t y = by; y < by + bh; ++y)
    for (int32_t x = bx; x < bx + bw; ++x) out[(4 * mbY + y) * gw + 4 * mbX + x] = packed;
  return true;
}

int32_t H264PictureDecoder::Impl::DecodeBSubMbTypeCabac() {
  using namespace cabac_ctx;
  if (!CabacBin(kSubMbTypeB)) return 0;  // B_Direct_8x8
  if (!CabacBin(kSubMbTypeB + 1)) return 1 + static_cast<int32_t>(CabacBin(kSubMbTypeB + 3));
  int32_t type = 3;
  if (CabacBin(kSubMbTypeB + 2)) {
    if (CabacBin(kSubMbTypeB + 3)) return 11 + static_cast<int32_t>(CabacBin(kSubMbTypeB + 3));
    type += 4;
  }
  type += 2 * static_cast<int32_t>(CabacBin(kSubMbTypeB + 3));
  type += static_cast<int32_t>(CabacBin(kSubMbTypeB + 3));
  return type;
}

int32_t H264PictureDecoder::Impl::DecodePSubMbTypeCabac() {
  using namespace cabac_ctx;
  if (CabacBin(kSubMbTypeP)) return 0;
  if (!CabacBin(kSubMbTypeP + 2)) return 1;
  return CabacBin(kSubMbTypeP + 3) ? 2 : 3;
}

bool H264PictureDecoder::Impl::DecodeInterPredCabac(int32_t mbType) {
  // mbType: P 0-3 or B 0-22, in the numbering of the CAVLC tables.
  const bool bSlice = slice.sliceType == 1;
  const int32_t lists = bSlice ? 2 : 1;
  const H264InterMbType& type = bSlice ? kH264BMbTypes[mbType] : kH264PMbTypes[mbType];
  mb->typeFlags = type.typeFlags;
  mb->mvShift = 0;
  if (type.typeFlags & kMbDirect) {
    mb->directMask = 0xF;
    PredictBDirectMacroblock();
    mb->vertEdgeMask = mb->horzEdgeMask = d->direct8x8InferenceFlag ? 0x0F0F : 0xFFFF;
    return true;
  }
  H264InterSyntax syntax{};
  // ref_idx is written into the record as it is decoded: later partitions' increments read it.
  auto readRef = [&](int32_t list, int32_t bx, int32_t by, uint8_t quadrants, int32_t* ref) -> bool {
    *ref = (numRefIdxActive[list] << (mbaff && fieldMb ? 1 : 0)) > 1 ? DecodeRefIdxCabac(list, bx, by) : 0;
    if (*ref < 0) return false;
    for (int32_t q = 0; q < 4; ++q)
      if (quadrants & (1 << q)) mb->refIdx[list][q] = static_cast<int8_t>(mbaff && fieldMb ? *ref : 2 * *ref);
    return true;
  };
  const int32_t shape = (type.typeFlags >> 4) & 3;
  if (shape < 3) {
    const int32_t parts = type.partitions;
    for (int32_t list = 0; list < lists; ++list)
      for (int32_t p = 0; p < parts; ++p) {
        if (!(type.pred[p] & (1 << list))) continue;
        const int32_t bx = shape == 2 ? 2 * p : 0, by = shape == 1 ? 2 * p : 0;
        if (!readRef(list, bx, by, h264_mb_types::PartitionQuadrants(shape, p), &syntax.ref[list][p])) return false;
      }
    for (int32_t list = 0; list < lists; ++list)
      for (int32_t p = 0; p < parts; ++p) {
        if (!(type.pred[p] & (1 << list))) continue;
        const int32_t bx = shape == 2 ? 2 * p : 0, by = shape == 1 ? 2 * p : 0;
        const int32_t bw = shape == 2 ? 2 : 4, bh = shape == 1 ? 2 : 4;
        if (!DecodeMvdCabac(list, bx, by, bw, bh, &syntax.mvd[list][p][0], &syntax.mvd[list][p][1])) return false;
      }
    ApplyInterMotion(syntax);
    mb->vertEdgeMask = shape == 2 ? 0x0F0F : 0x000F;
    mb->horzEdgeMask = shape == 1 ? 0x0F0F : 0x000F;
    return true;
  }
  uint16_t listBits = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t v = bSlice ? DecodeBSubMbTypeCabac() : DecodePSubMbTypeCabac();
    subTypes[q] = static_cast<uint8_t>(v);
    ApplySubMbType(q, v, &listBits);
  }
  mb->typeFlags = static_cast<uint16_t>((type.typeFlags & ~(kMbList0Mask | kMbList1Mask)) | listBits);
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t q = 0; q < 4; ++q) {
      const H264SubMbType& sub = bSlice ? kH264BSubMbTypes[subTypes[q]] : kH264PSubMbTypes[subTypes[q]];
      if (!(sub.pred & (1 << list))) continue;
      if (!readRef(list, 2 * (q & 1), 2 * (q >> 1), static_cast<uint8_t>(1 << q), &syntax.ref[list][q])) return false;
    }
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t q = 0; q < 4; ++q) {
      const H264SubMbType& sub = bSlice ? kH264BSubMbTypes[subTypes[q]] : kH264PSubMbTypes[subTypes[q]];
      if (!(sub.pred & (1 << list))) continue;
      const int32_t bw = kH264SubWidth[sub.shape], bh = kH264SubHeight[sub.shape];
      for (int32_t s = 0; s < kH264SubCount[sub.shape]; ++s) {
        const int32_t bx = 2 * (q & 1) + (bw == 1 ? (sub.shape == 3 ? (s & 1) : s) : 0);
        const int32_t by = 2 * (q >> 1) + (bh == 1 ? (sub.shape == 3 ? (s >> 1) : s) : 0);
        int32_t* mvd = syntax.mvd[list][4 * q + s];
        if (!DecodeMvdCabac(list, bx, by, bw, bh, &mvd[0], &mvd[1])) return false;
      }
    }
  ApplyInterMotion(syntax);
  // Direct quadrants without 8x8 inference may carry motion per 4x4 block.
  const bool fine = mb->subShapes || (mb->directMask && !d->direct8x8InferenceFlag);
  mb->vertEdgeMask = mb->horzEdgeMask = fine ? 0xFFFF : 0x0F0F;
  return true;
}
