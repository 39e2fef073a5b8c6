// Direct prediction of B slices in frame pictures (ISO/IEC 14496-10 8.4.1.2): the colocated
// picture is list 1's first entry; spatial direct takes the neighbours' smallest references
// and their predicted vectors, zeroed where the colocated block is still; temporal direct
// scales the colocated vector by the picture distances.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_decoder_state.h"

namespace {

constexpr int32_t kRefTableOffsetPerMb = static_cast<int32_t>(sizeof(MbRecord)) + 2 * 64;

int32_t MinPositive(int32_t a, int32_t b) { return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b); }

int32_t PackMv(int32_t x, int32_t y) {
  return (x & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
}
int32_t MvX(int32_t packed) { return static_cast<int16_t>(packed & 0xFFFF); }
int32_t MvY(int32_t packed) { return packed >> 16; }

// The colocated block that stands for block blk (8x8 inference: the quadrant's corner).
int32_t ColocatedBlock(int32_t blk, bool inference) {
  static constexpr uint8_t kCorner[4] = {0, 5, 10, 15};
  return inference ? kCorner[blk >> 2] : blk;
}

}  // namespace

void H264PictureDecoder::Impl::SetupTemporalDirect() {
  H264DirectState& s = direct;
  s.colRecords = nullptr;
  s.colVectors[0] = s.colVectors[1] = nullptr;
  std::memset(s.colToList0, 0, sizeof(s.colToList0));
  for (int32_t& f : s.distScaleFactor) f = kDirectSameOrder;
  const uint8_t code = slice.list1[0];
  const PictureBuffer* col =
      (code != 0xFF && d->currentPicture->owner) ? d->currentPicture->owner->GetPicture(code >> 1) : nullptr;
  if (!col || !col->sideInfo || col == d->currentPicture) return;
  s.colRecords = reinterpret_cast<const MbRecord*>(col->sideInfo);
  s.colVectors[0] = reinterpret_cast<const uint32_t*>(col->sideInfo + mbCount * sizeof(MbRecord));
  s.colVectors[1] = s.colVectors[0] + 16 * mbCount;
  // The colocated picture's own lists, saved with it: frame ref_idx r is row 2r.
  const uint8_t* table = col->sideInfo + mbCount * kRefTableOffsetPerMb;
  // Every stored index 0-31 has an entry.
  for (int32_t list = 0; list < 2; ++list) {
    uint8_t colPictures[32];
    for (int32_t r = 0; r < 32; ++r) {
      const uint8_t colCode = r < 16 ? table[4 * (2 * r) + list] : 0xFF;
      colPictures[r] = colCode == 0xFF ? 0xFF : static_cast<uint8_t>(colCode >> 1);
    }
    H264BuildColToList0(colPictures, refPicOf[0], numRefIdxActive[0], s.colToList0[list]);
  }
  const PictureBuffer* cur = d->currentPicture;
  const int32_t poc1 = col->orderKey;
  for (int32_t i = 0; i < numRefIdxActive[0] && i < 32; ++i) {
    const uint8_t c0 = slice.list0[i];
    const PictureBuffer* p0 = c0 != 0xFF ? cur->owner->GetPicture(c0 >> 1) : nullptr;
    if (!p0) continue;
    s.distScaleFactor[i] = H264DistScaleFactor(cur->orderKey, p0->orderKey, poc1);
  }
}

void H264PictureDecoder::Impl::SetupDirectPrediction() {
  H264DirectState& s = direct;
  if (!slice.directSpatialMvPred) return;
  // The neighbours of the whole macroblock: A left, B above, C above right (D when C is
  // missing), as for a 16x16 partition.
  const int32_t gw = 4 * w;
  auto refAt = [&](int32_t list, int32_t bx, int32_t by) -> int32_t {
    const int32_t nx = mbX + (bx < 0 ? -1 : bx >= 4 ? 1 : 0), ny = mbY + (by < 0 ? -1 : 0);
    if (!MbAvailable(nx, ny)) return -2;  // unavailable
    return refIdx[list][(4 * mbY + by) * gw + 4 * mbX + bx];
  };
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t a = refAt(list, -1, 0), b = refAt(list, 0, -1);
    int32_t c = refAt(list, 4, -1);
    if (c == -2) c = refAt(list, -1, -1);
    s.ref[list] = MinPositive(std::max(a, -1), MinPositive(std::max(b, -1), std::max(c, -1)));
  }
  if (s.ref[0] < 0 && s.ref[1] < 0) {
    s.ref[0] = s.ref[1] = 0;
    s.mv[0] = s.mv[1] = 0;
    s.zero = true;
    return;
  }
  s.zero = false;
  for (int32_t list = 0; list < 2; ++list) {
    s.mv[list] = 0;
    if (s.ref[list] < 0) continue;
    int32_t x, y;
    PredictMv(list, 0, 0, 4, 4, s.ref[list], 0, &x, &y);
    s.mv[list] = PackMv(x, y);
  }
}

void H264PictureDecoder::Impl::DeriveDirectBlockVectors(int32_t blk) {
  const H264DirectState& s = direct;
  const int32_t q = blk >> 2;
  const bool inference = d->direct8x8InferenceFlag != 0;
  const MbRecord* col = s.colRecords ? s.colRecords + mbAddr : nullptr;
  const bool colIntra = !col || (col->typeFlags & kMbIntra);
  // The colocated vector and reference of one block: list 0's when it used list 0.
  auto colocated = [&](int32_t b, int32_t* mv, int32_t* ref, int32_t* list) {
    *mv = 0;
    *ref = -1;
    *list = 0;
    if (colIntra) return;
    const int32_t cb = ColocatedBlock(b, inference);
    int32_t l = col->refIdx[0][cb >> 2] >= 0 ? 0 : 1;
    const int32_t stored = col->refIdx[l][cb >> 2];
    if (stored < 0) return;
    // A record the colocated picture never wrote (a picture only concealed or of another
    // kind) must not lead the read outside its vector array.
    const uint32_t slot = col->mvBase + (static_cast<uint32_t>(cb) >> (col->mvShift & 3));
    if (slot >= static_cast<uint32_t>(16 * mbCount)) return;
    *list = l;
    *ref = stored >> 1;
    *mv = static_cast<int32_t>(s.colVectors[l][slot]);
  };
  const int32_t step = inference ? 2 : 1;
  if (!inference) mb->subShapes |= static_cast<uint8_t>(3 << (2 * q));
  const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
  for (int32_t by = qy; by < qy + 2; by += step)
    for (int32_t bx = qx; bx < qx + 2; bx += step) {
      const int32_t b = kBlkIdx[by][bx];
      int32_t mvCol, refCol, listCol;
      colocated(b, &mvCol, &refCol, &listCol);
      int32_t ref[2], mv[2];
      if (slice.directSpatialMvPred) {
        // colZeroFlag: a still colocated block that used its first reference.
        const bool still = refCol == 0 && MvX(mvCol) >= -1 && MvX(mvCol) <= 1 && MvY(mvCol) >= -1 &&
                           MvY(mvCol) <= 1;
        for (int32_t list = 0; list < 2; ++list) {
          ref[list] = s.ref[list];
          mv[list] = (s.zero || ref[list] < 0 || (ref[list] == 0 && still)) ? 0 : s.mv[list];
        }
      } else {
        // A colocated reference no longer in list 0 predicts from reference 0, still.
        const int32_t mapped = refCol < 0 ? -1 : s.colToList0[listCol][refCol & 31];
        ref[0] = mapped < 0 ? 0 : mapped;
        ref[1] = 0;
        const int32_t dsf = s.distScaleFactor[ref[0]];
        if (mapped < 0 || dsf == kDirectSameOrder) {
          mv[0] = mapped < 0 ? 0 : mvCol;
          mv[1] = 0;
        } else {
          const int32_t x0 = (dsf * MvX(mvCol) + 128) >> 8, y0 = (dsf * MvY(mvCol) + 128) >> 8;
          mv[0] = PackMv(x0, y0);
          mv[1] = PackMv(x0 - MvX(mvCol), y0 - MvY(mvCol));
        }
      }
      for (int32_t list = 0; list < 2; ++list) {
        SetMotion(list, bx, by, step, step, ref[list], MvX(mv[list]), MvY(mv[list]));
        if (ref[list] >= 0) mb->typeFlags |= static_cast<uint16_t>(0x100 << (4 * list + q));
      }
    }
}

void H264PictureDecoder::Impl::PredictBDirectMacroblock() {
  SetupDirectPrediction();
  for (int32_t blk = 0; blk < 16; blk += 4) DeriveDirectBlockVectors(blk);
  // Temporal direct and spatial direct without 8x8 inference may differ per block.
  const bool perBlock = !d->direct8x8InferenceFlag;
  mb->vertEdgeMask = mb->horzEdgeMask = perBlock ? 0xFFFF : 0x0F0F;
}

void H264PictureDecoder::Impl::DecodeBSkip() {
  mb->typeFlags = kMbSkipped | kMbDirect | 0x30;
  mb->directMask = 0xF;
  mb->mvShift = 0;
  mb->qp = static_cast<uint8_t>(qp);
  PredictBDirectMacroblock();
  ReconstructMacroblock();
}
