// Direct prediction of B slices in frame pictures (ISO/IEC 14496-10 8.4.1.2): the colocated
// picture is list 1's first entry; spatial direct takes the neighbours' smallest references
// and their predicted vectors, zeroed where the colocated block is still; temporal direct
// scales the colocated vector by the picture distances.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/h264/h264_neighbour_locate.h"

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

int32_t H264PictureDecoder::Impl::FieldOrder(const PictureBuffer* p, int32_t bottom) const {
  if (p->index < 0 || p->index >= kFrameStorePictures) return p->orderKey;
  return d->fieldOrderKey[p->index][bottom & 1];
}

void H264PictureDecoder::Impl::SetupTemporalDirect() {
  H264DirectState& s = direct;
  s.colRecords = nullptr;
  s.colVectors[0] = s.colVectors[1] = nullptr;
  s.colTable = nullptr;
  std::memset(s.colToList0, 0, sizeof(s.colToList0));
  for (int32_t& f : s.distScaleFactor) f = kDirectSameOrder;
  const uint8_t code = slice.list1[0];
  const PictureBuffer* col =
      (code != 0xFF && d->currentPicture->owner) ? d->currentPicture->owner->GetPicture(code >> 1) : nullptr;
  // The second field of a frame may name its own first field, whose records and vectors are
  // already in place beside the ones being made.
  if (!col || !col->sideInfo) return;
  // The side information is laid out for the frame, whatever the structure being decoded.
  const int32_t frameMbs = w * frameHeightMbs;
  s.colRecords = reinterpret_cast<const MbRecord*>(col->sideInfo);
  s.colVectors[0] = reinterpret_cast<const uint32_t*>(col->sideInfo + frameMbs * sizeof(MbRecord));
  s.colVectors[1] = s.colVectors[0] + 16 * frameMbs;
  // The colocated picture's own lists, saved with it: frame ref_idx r is row 2r.
  const uint8_t* table = col->sideInfo + frameMbs * kRefTableOffsetPerMb;
  s.colTable = table;
  // A frame macroblock over a colocated field pair takes the field closer in order to the
  // current frame, the bottom one on a tie (Table 8-6).
  const PictureBuffer* current = d->currentPicture;
  const int64_t currentOrder = std::min(FieldOrder(current, 0), FieldOrder(current, 1));
  s.colFieldChoice =
      std::llabs(currentOrder - FieldOrder(col, 1)) <= std::llabs(currentOrder - FieldOrder(col, 0)) ? 1 : 0;
  // A field picture reads the rows of the field its list 1 names when that picture was coded
  // as fields; in a frame (MBAFF or not) it reads the rows of its own parity.
  const bool colFields = col->index >= 0 && col->index < kFrameStorePictures && d->codedAsFields[col->index];
  s.colFieldParity = colFields ? code & 1 : structure == 2 ? 1 : 0;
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
  if (mbaff) {
    SpatialDirectPredictorsMbaff();
    return;
  }
  // The neighbours of the whole macroblock: A left, B above, C above right (D when C is
  // missing), as for a 16x16 partition.
  auto refAt = [&](int32_t list, int32_t xN, int32_t yN) -> int32_t {
    const NeighbourGridLoc n = LocateNeighbour(xN, yN, false);
    if (n.addr < 0) return -2;  // unavailable
    return refIdx[list][n.grid + (n.y >> 2) * 4 * w + (n.x >> 2)];
  };
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t a = refAt(list, -1, 0), b = refAt(list, 0, -1);
    int32_t c = refAt(list, 16, -1);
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

namespace {

// Where the colocated blocks of the current macroblock lie: quadrant q's record is first +
// (q >> 1) rowStep; block b's colocated block is quadrantBlocks[q] (one per quadrant) or,
// without that table, b itself, its quadrant's corner under 8x8 inference.
struct ColocatedLayout {
  const MbRecord* first = nullptr;
  int32_t rowStep = 0;
  const uint8_t* quadrantBlocks = nullptr;
};

ColocatedLayout ColocatedLayoutOf(const H264PictureDecoder::Impl& m) {
  static constexpr uint8_t kUpperHalf[4] = {0, 5, 2, 7}, kLowerHalf[4] = {8, 13, 10, 15};
  static constexpr uint8_t kPairBlocks[4] = {0, 5, 8, 13};
  const H264DirectState& s = m.direct;
  ColocatedLayout l;
  if (m.d->frameMbsOnlyFlag) {
    l.first = s.colRecords + m.mbAddr;
    return l;
  }
  const bool fieldPicture = m.structure != 3;
  const int32_t pairRow = fieldPicture ? m.mbY : m.mbY >> 1;
  // Every colocated picture keeps its pairs in rows 2k (top, or the top field) and 2k + 1; a
  // field picture's records move there when the field ends.
  const MbRecord* top = s.colRecords + 2 * pairRow * m.w + m.mbX;
  // A field picture asks the row it reads: when its list 1 names the first field of its own
  // frame, the rows of the other parity are the ones being made.
  const bool colField = ((fieldPicture ? top + s.colFieldParity * m.w : top)->typeFlags & kMbField) != 0;
  if (!fieldPicture && !m.fieldMb) {
    if (!colField) {
      l.first = s.colRecords + m.mbAddr;
      return l;
    }
    l.first = top + s.colFieldChoice * m.w;
    l.quadrantBlocks = (m.mbY & 1) ? kLowerHalf : kUpperHalf;
    return l;
  }
  if (colField) {
    l.first = top + (fieldPicture ? s.colFieldParity : (m.bottomMb ? 1 : 0)) * m.w;
    return l;
  }
  // A field macroblock covers both frame macroblocks of the pair: its upper quadrants lie in
  // the top one, its lower quadrants in the bottom one.
  l.first = top;
  l.rowStep = m.w;
  l.quadrantBlocks = kPairBlocks;
  return l;
}

}  // namespace

const MbRecord* H264PictureDecoder::Impl::ColocatedRecord(int32_t q, int32_t b, int32_t* colBlock) const {
  const ColocatedLayout l = ColocatedLayoutOf(*this);
  *colBlock = l.quadrantBlocks ? l.quadrantBlocks[q] : ColocatedBlock(b, d->direct8x8InferenceFlag != 0);
  return l.first + (q >> 1) * l.rowStep;
}

int32_t H264PictureDecoder::Impl::MapColToList0Fields(const MbRecord* col, int32_t colList,
                                                      int32_t stored) const {
  const H264DirectState& s = direct;
  if (!s.colTable || stored < 0 || stored > 31) return -1;
  const bool colField = (col->typeFlags & kMbField) != 0;
  const int32_t colParity = static_cast<int32_t>((col - s.colRecords) / w) & 1;
  // The colocated picture's table names fields by row (stored index) and parity column.
  const uint8_t code = colField ? s.colTable[4 * stored + 2 * colParity + colList]
                                : s.colTable[4 * (stored & ~1) + colList];
  if (code == 0xFF) return -1;
  const uint8_t* t = d->refLists;
  if (structure == 3 && !fieldMb) {
    // The frame that holds the colocated reference.
    for (int32_t i = 0; i < numRefIdxActive[0] && i < 16; ++i)
      if (t[8 * i] != 0xFF && (t[8 * i] >> 1) == (code >> 1)) return i;
    return -1;
  }
  // A field block refers to the same field, or to the field of its own parity of the
  // colocated frame reference.
  const int32_t parity = structure != 3 ? structure - 1 : (bottomMb ? 1 : 0);
  const uint8_t target = colField ? code : static_cast<uint8_t>((code & ~1) | parity);
  const int32_t count = d->pictureStructure != 3 ? numRefIdxActive[0] : 2 * numRefIdxActive[0];
  for (int32_t i = 0; i < count && i < 32; ++i)
    if (t[4 * i + 2 * parity] == target) return i;
  return -1;
}

int32_t H264PictureDecoder::Impl::DistScaleFactorFields(int32_t ref0) const {
  const PictureBuffer* cur = d->currentPicture;
  const uint8_t* t = d->refLists;
  auto pictureOf = [&](uint8_t code) -> const PictureBuffer* {
    return (code != 0xFF && cur->owner) ? cur->owner->GetPicture(code >> 1) : nullptr;
  };
  if (structure == 3 && !fieldMb) {
    const PictureBuffer* p0 = pictureOf(t[8 * ref0]);
    const PictureBuffer* p1 = pictureOf(t[1]);
    if (!p0 || !p1) return kDirectSameOrder;
    return H264DistScaleFactor(cur->orderKey, p0->orderKey, p1->orderKey);
  }
  // Field distances: the current field, the list-0 field and list 1's first field of the
  // same parity column.
  const int32_t parity = structure != 3 ? structure - 1 : (bottomMb ? 1 : 0);
  const uint8_t c0 = t[4 * ref0 + 2 * parity], c1 = t[2 * parity + 1];
  const PictureBuffer* p0 = pictureOf(c0);
  const PictureBuffer* p1 = pictureOf(c1);
  if (!p0 || !p1) return kDirectSameOrder;
  return H264DistScaleFactor(FieldOrder(cur, parity), FieldOrder(p0, c0 & 1), FieldOrder(p1, c1 & 1));
}

// The colocated block's motion for direct prediction: its list (list 0's when it used list
// 0), stored reference (field units), reference in its own units, vector with the vertical
// component in its own units, and the record (null: intra, unused or no colocated picture).
struct H264PictureDecoder::Impl::DirectCol {
  const MbRecord* record = nullptr;
  bool field = false;
  int32_t list = 0, stored = -1, ref = -1, mvx = 0, mvy = 0;
  // colZeroFlag: a still colocated block that used its first reference.
  bool Still() const { return ref == 0 && mvx >= -1 && mvx <= 1 && mvy >= -1 && mvy <= 1; }
};

namespace {

// The motion of block cb of a colocated record; inlined, so that a caller asking only
// whether it is still keeps no record of it.
__attribute__((always_inline)) inline H264PictureDecoder::Impl::DirectCol MotionOfColocated(const H264PictureDecoder::Impl& m, const MbRecord* col,
                                                      int32_t cb) {
  const H264DirectState& s = m.direct;
  H264PictureDecoder::Impl::DirectCol c;
  if (col->typeFlags & kMbIntra) return c;
  const int32_t l = col->refIdx[0][cb >> 2] >= 0 ? 0 : 1;
  const int32_t stored = col->refIdx[l][cb >> 2];
  if (stored < 0) return c;
  // A record the colocated picture never wrote (a picture only concealed or of another
  // kind) must not lead the read outside its vector array.
  const uint32_t slot = col->mvBase + (static_cast<uint32_t>(cb) >> (col->mvShift & 3));
  if (slot >= static_cast<uint32_t>(16 * m.w * m.frameHeightMbs)) return c;
  const int32_t packed = static_cast<int32_t>(s.colVectors[l][slot]);
  c.record = col;
  c.field = (col->typeFlags & kMbField) != 0;
  c.list = l;
  c.stored = stored;
  c.ref = c.field ? stored : stored >> 1;
  c.mvx = MvX(packed);
  c.mvy = c.field ? MvY(packed) >> 1 : MvY(packed);
  return c;
}

}  // namespace

H264PictureDecoder::Impl::DirectCol H264PictureDecoder::Impl::ColocatedMotion(int32_t q, int32_t b) const {
  if (!direct.colRecords) return DirectCol{};
  int32_t cb = 0;
  const MbRecord* col = ColocatedRecord(q, b, &cb);
  return MotionOfColocated(*this, col, cb);
}

void H264PictureDecoder::Impl::DeriveDirectBlockVectors(int32_t blk) {
  const H264DirectState& s = direct;
  const int32_t q = blk >> 2;
  const bool inference = d->direct8x8InferenceFlag != 0;
  const bool fields = !d->frameMbsOnlyFlag;
  const int32_t step = inference ? 2 : 1;
  if (!inference) mb->subShapes |= static_cast<uint8_t>(3 << (2 * q));
  const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
  for (int32_t by = qy; by < qy + 2; by += step)
    for (int32_t bx = qx; bx < qx + 2; bx += step) {
      const int32_t b = kBlkIdx[by][bx];
      // Spatial direct reads the colocated block only for a list whose reference is 0.
      const bool needCol = !slice.directSpatialMvPred || (!s.zero && (s.ref[0] == 0 || s.ref[1] == 0));
      const DirectCol c = needCol ? ColocatedMotion(q, b) : DirectCol{};
      int32_t ref[2], mv[2];
      if (slice.directSpatialMvPred) {
        const bool still = c.Still();
        for (int32_t list = 0; list < 2; ++list) {
          ref[list] = s.ref[list];
          mv[list] = (s.zero || ref[list] < 0 || (ref[list] == 0 && still)) ? 0 : s.mv[list];
        }
      } else if (!fields) {
        const int32_t mvCol = PackMv(c.mvx, c.mvy);
        // A colocated reference no longer in list 0 predicts from reference 0, still.
        const int32_t mapped = c.ref < 0 ? -1 : s.colToList0[c.list][c.ref & 31];
        ref[0] = mapped < 0 ? 0 : mapped;
        ref[1] = 0;
        const int32_t dsf = s.distScaleFactor[ref[0]];
        if (mapped < 0 || dsf == kDirectSameOrder) {
          mv[0] = mapped < 0 ? 0 : mvCol;
          mv[1] = 0;
        } else {
          const int32_t x0 = (dsf * c.mvx + 128) >> 8, y0 = (dsf * c.mvy + 128) >> 8;
          mv[0] = PackMv(x0, y0);
          mv[1] = PackMv(x0 - c.mvx, y0 - c.mvy);
        }
      } else {
        // The colocated vector in the current macroblock's units: a frame macroblock reading
        // a field block doubles it, a field macroblock reading a frame block halves it.
        int32_t colY = c.mvy;
        const bool fieldBlock = fieldMb || structure != 3;
        if (c.record && !fieldBlock && c.field) colY = c.mvy * 2;
        if (c.record && fieldBlock && !c.field) colY = c.mvy / 2;
        const int32_t mapped = c.record ? MapColToList0Fields(c.record, c.list, c.stored) : -1;
        ref[0] = mapped < 0 ? 0 : mapped;
        ref[1] = 0;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (mapped >= 0) {
          const int32_t dsf = DistScaleFactorFields(ref[0]);
          if (dsf == kDirectSameOrder) {
            x0 = c.mvx;
            y0 = colY;
          } else {
            x0 = (dsf * c.mvx + 128) >> 8;
            y0 = (dsf * colY + 128) >> 8;
            x1 = x0 - c.mvx;
            y1 = y0 - colY;
          }
        }
        mv[0] = PackMv(x0, y0);
        mv[1] = PackMv(x1, y1);
      }
      for (int32_t list = 0; list < 2; ++list) {
        SetMotion(list, bx, by, step, step, ref[list], MvX(mv[list]), MvY(mv[list]));
        if (ref[list] >= 0) mb->typeFlags |= static_cast<uint16_t>(0x100 << (4 * list + q));
      }
    }
}

// Spatial direct with 8x8 inference over the whole macroblock: the four quadrants differ only
// where colZeroFlag differs, so a macroblock whose quadrants agree is written as one 16x16
// partition per list.
void H264PictureDecoder::Impl::SpatialDirectInferred() {
  const H264DirectState& s = direct;
  uint32_t still = 0;
  if (s.colRecords && !s.zero && (s.ref[0] == 0 || s.ref[1] == 0)) {
    // The colocated blocks of all four quadrants from one look at the colocated pair; under
    // 8x8 inference quadrant q reads its corner block.
    const ColocatedLayout l = ColocatedLayoutOf(*this);
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t cb = l.quadrantBlocks ? l.quadrantBlocks[q] : ColocatedBlock(4 * q, true);
      if (MotionOfColocated(*this, l.first + (q >> 1) * l.rowStep, cb).Still()) still |= 1u << q;
    }
  }
  auto vectorOf = [&](int32_t list, bool stillQuadrant) {
    const int32_t ref = s.ref[list];
    return (s.zero || ref < 0 || (ref == 0 && stillQuadrant)) ? 0 : s.mv[list];
  };
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t ref = s.ref[list];
    if (still == 0 || still == 0xF) {
      const int32_t mv = vectorOf(list, still != 0);
      SetMotion(list, 0, 0, 4, 4, ref, MvX(mv), MvY(mv));
    } else {
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t mv = vectorOf(list, (still >> q) & 1);
        SetMotion(list, 2 * (q & 1), 2 * (q >> 1), 2, 2, ref, MvX(mv), MvY(mv));
      }
    }
    if (ref >= 0) mb->typeFlags |= static_cast<uint16_t>(0xF00 << (4 * list));
  }
}

void H264PictureDecoder::Impl::PredictBDirectMacroblock() {
  SetupDirectPrediction();
  if (slice.directSpatialMvPred && d->direct8x8InferenceFlag) {
    SpatialDirectInferred();
  } else {
    for (int32_t blk = 0; blk < 16; blk += 4) DeriveDirectBlockVectors(blk);
  }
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
  CompleteMotionGrids();
  ReconstructMacroblock();
}
