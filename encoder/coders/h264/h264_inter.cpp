// Inter prediction of the H.264 coder: one 16x16 partition per macroblock with one vector per
// list, the motion vector predictors of subclause 8.4.1.3, the P_Skip decision and the spatial
// direct prediction of B_Direct_16x16 and B_Skip (8.4.1.2.2).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/core/rate_controller.h"

namespace {

bool UsesList(const MacroblockRecord* r, int32_t list) {
  if (r->flags & kMbIntra) return false;
  return list == 0 ? (r->flags & kMbForward) != 0 : (r->flags & kMbBackward) != 0;
}

int32_t VectorOf(const MacroblockRecord* r, int32_t list) { return list == 0 ? r->forwardVector : r->backwardVector; }

}  // namespace

const uint8_t* H264PictureCoder::LumaReferenceBlock(const EncodeFrame* ref, int32_t v, bool opposite, int32_t* frac) {
  const int32_t mvx = VectorX(v);
  if (!field_) {
    const int32_t mvy = VectorY(v);
    if (interlaced_) AskPaddingForm(ref, 16 * mbY_ + (mvy >> 2), 1, 0);
    *frac = (mvx & 3) + 4 * (mvy & 3);
    return ref->reconLuma + (16 * mbY_ + (mvy >> 2)) * pitch_ + 16 * mbX_ + (mvx >> 2);
  }
  // A field macroblock predicts from one field of the reference: every second line, starting
  // on the second line for the bottom field; its vertical vector counts field quarter lines.
  const int32_t parity = mbY_ & 1, refParity = parity ^ (opposite ? 1 : 0);
  const int32_t mvy = VectorY(v) / 2;
  const int32_t fieldRow = 16 * (mbY_ >> 1) + (mvy >> 2);
  AskPaddingForm(ref, 2 * fieldRow + refParity, 2, refParity + 1);
  *frac = (mvx & 3) + 4 * (mvy & 3);
  return ref->reconLuma + refParity * pitch_ + fieldRow * stride_ + 16 * mbX_ + (mvx >> 2);
}

void H264PictureCoder::AskPaddingForm(const EncodeFrame* ref, int32_t firstLine, int32_t lineStep, int32_t field) {
  // The six-tap filter reads 2 lines before and 3 after the 16 lines of the block (chroma
  // stays within that reach). Only the bottom field's lines above the picture and the top
  // field's below it differ between the frame and the field form of the padding.
  const int32_t top = firstLine - 2 * lineStep, bottom = firstLine + 18 * lineStep;
  if (top < 0 && field != 1) SetReferencePadding(ref, 0, field != 0);
  if (bottom >= codedHeight_ && field != 2) SetReferencePadding(ref, 1, field != 0);
}

void H264PictureCoder::SetReferencePadding(const EncodeFrame* ref, int32_t edge, bool fieldForm) {
  const int32_t slot = ref == frame_->forwardRef ? 0 : 1;
  if (paddingForm_[slot][edge] == (fieldForm ? 1 : 0)) return;
  paddingForm_[slot][edge] = fieldForm ? 1 : 0;
  BlockKernels* k = kernels_;
  const int32_t padV = params_->derived.padV;
  const int32_t width = codedWidth_ + 64;
  uint8_t* planes[2] = {ref->reconLuma - 32, ref->reconChroma - 32};
  const int32_t heights[2] = {codedHeight_, codedHeight_ / 2};
  const int32_t pads[2] = {padV, padV / 2};
  for (int32_t c = 0; c < 2; ++c) {
    uint8_t* plane = planes[c];
    const int32_t h = heights[c];
    if (edge == 0) {
      // The odd rows above the picture: the bottom field's first line, or line 0.
      const uint8_t* from = plane + (fieldForm ? 1 : 0) * pitch_;
      for (int32_t row = 1 - pads[c]; row < 0; row += 2) {
        k->table->ReplicateRows(k, plane + row * pitch_, from, width, 1, 0);
      }
    } else {
      // The even rows below: the top field's last line, or the last line.
      const uint8_t* from = plane + (h - (fieldForm ? 2 : 1)) * pitch_;
      for (int32_t row = h; row < h + pads[c]; row += 2) {
        k->table->ReplicateRows(k, plane + row * pitch_, from, width, 1, 0);
      }
    }
  }
}

void H264PictureCoder::CodeInterLuma(MacroblockRecord* record) {
  BlockKernels* k = kernels_;
  k->quantRow = H264QuantRecordAt(k->quantTables, q_ + 12, 2);
  const bool l0 = UsesList(record, 0);
  const bool l1 = UsesList(record, 1);
  const EncodeFrame* first = l0 ? frame_->forwardRef : frame_->backwardRef;
  const int32_t v0 = l0 ? record->forwardVector : record->backwardVector;
  const bool opposite0 = (record->flags & (l0 ? 0x1000 : 0x4000)) != 0;
  int32_t frac0 = 0;
  const uint8_t* base0 = LumaReferenceBlock(first, v0, opposite0, &frac0);
  const bool bi = l0 && l1;
  const uint8_t* base1 = nullptr;
  int32_t frac1 = 0;
  if (bi) base1 = LumaReferenceBlock(frame_->backwardRef, record->backwardVector, (record->flags & 0x4000) != 0, &frac1);
  for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const int32_t qx = quadrant & 1, qy = quadrant >> 1;
    const int32_t offset = 8 * qy * stride_ + 8 * qx;
    uint8_t* prediction = predictionLuma_ + 64 * quadrant;
    k->table->H264LumaSixTap(k, prediction, base0 + offset, stride_, frac0);
    if (bi) {
      k->table->H264LumaSixTap(k, secondPrediction_ + 64 * quadrant, base1 + offset, stride_, frac1);
      k->table->AverageInPlace64(k, prediction, secondPrediction_ + 64 * quadrant);
    }
    int32_t sum = 0;
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t r = 4 * (2 * qy + half) + 2 * qx;
      int32_t counts[2] = {0, 0};
      k->table->H264LumaTransformQuant(k, coefficients_ + 16 * r, prediction + 32 * half,
                                       srcLuma_ + offset + 4 * half * stride_, stride_, counts);
      for (int32_t b = 0; b < 2; ++b) {
        uint8_t* entry = LumaEntry(4 * mbX_ + 2 * qx + b, 4 * mbY_ + 2 * qy + half);
        entry[0] = 2;
        entry[1] = static_cast<uint8_t>(counts[b]);
        sum += counts[b];
      }
    }
    lumaSums_[quadrant] = sum;
  }
}

void H264PictureCoder::CodeInterChroma(MacroblockRecord* record) {
  BlockKernels* k = kernels_;
  k->quantRow = H264QuantRecordAt(k->quantTables, ChromaIndex(q_) + 12, 2);
  const bool l0 = UsesList(record, 0);
  const bool l1 = UsesList(record, 1);
  const bool bi = l0 && l1;
  for (int32_t pass = 0; pass < (bi ? 2 : 1); ++pass) {
    const bool list0 = pass == 0 && l0;
    const EncodeFrame* ref = list0 ? frame_->forwardRef : frame_->backwardRef;
    const int32_t v = list0 ? record->forwardVector : record->backwardVector;
    const bool opposite = (record->flags & (list0 ? 0x1000 : 0x4000)) != 0;
    const int32_t mvx = VectorX(v);
    int32_t mvy = VectorY(v);
    const uint8_t* plane = ref->reconChroma;
    int32_t row = 8 * mbY_;
    if (field_) {
      // The other field's chroma lines sit a quarter chroma line (two eighths) above (bottom
      // reference for a top macroblock) or below (top reference for a bottom macroblock).
      const int32_t parity = mbY_ & 1, refParity = parity ^ (opposite ? 1 : 0);
      mvy = mvy / 2 + (refParity == parity ? 0 : (parity ? 2 : -2));
      plane += refParity * pitch_;
      row = 8 * (mbY_ >> 1);
    }
    const uint8_t* base = plane + (row + (mvy >> 3)) * stride_ + 2 * (8 * mbX_ + (mvx >> 3));
    const int32_t frac = (mvx & 7) | ((mvy & 7) << 16);
    uint8_t* out = pass == 0 ? predictionChroma_ : secondPrediction_;
    for (int32_t b = 0; b < 4; ++b) {
      k->table->H264ChromaMc(k, out + 32 * b, base + 4 * (b >> 1) * stride_ + 8 * (b & 1), stride_, frac);
    }
  }
  if (bi) {
    for (int32_t b = 0; b < 4; ++b) k->table->AverageInPlace32(k, predictionChroma_ + 32 * b, secondPrediction_ + 32 * b);
  }
  int16_t* chroma = coefficients_ + 256;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
    int32_t counts[2] = {0, 0};
    k->table->H264ChromaTransformQuant(k, chroma + 32 * b, predictionChroma_ + 32 * b,
                                       srcChroma_ + 4 * (b >> 1) * stride_ + 8 * (b & 1), stride_, counts);
    for (int32_t c = 0; c < 2; ++c) {
      ChromaEntry(cx, cy, c)[1] = static_cast<uint8_t>(counts[c]);
      chromaAcSum_[c] += counts[c];
    }
  }
  k->table->H264ChromaDcHadamard(k, chromaDc_, chroma, chromaDcCount_);
}

void H264PictureCoder::ZeroResidual() {
  // The picture is over its budget: the macroblock keeps its prediction.
  std::memset(coefficients_, 0, 384 * sizeof(int16_t));
  std::memset(chromaDc_, 0, sizeof(chromaDc_));
  for (int32_t i = 0; i < 4; ++i) lumaSums_[i] = 0;
  chromaDcCount_[0] = chromaDcCount_[1] = chromaAcSum_[0] = chromaAcSum_[1] = 0;
  for (int32_t by = 0; by < 4; ++by)
    for (int32_t bx = 0; bx < 4; ++bx) LumaEntry(4 * mbX_ + bx, 4 * mbY_ + by)[1] = 0;
  for (int32_t b = 0; b < 4; ++b)
    for (int32_t c = 0; c < 2; ++c) ChromaEntry(2 * mbX_ + (b & 1), 2 * mbY_ + (b >> 1), c)[1] = 0;
}

void H264PictureCoder::ReconstructInterMacroblock() {
  BlockKernels* k = kernels_;
  k->quantRow = H264QuantRecordAt(k->quantTables, q_ + 12, 2);
  for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const int32_t qx = quadrant & 1, qy = quadrant >> 1;
    const uint8_t* prediction = predictionLuma_ + 64 * quadrant;
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t r = 4 * (2 * qy + half) + 2 * qx;
      const int32_t coded = LumaEntry(4 * mbX_ + 2 * qx, 4 * mbY_ + 2 * qy + half)[1] +
                            LumaEntry(4 * mbX_ + 2 * qx + 1, 4 * mbY_ + 2 * qy + half)[1];
      k->table->H264LumaReconstruct(k, reconLuma_ + (8 * qy + 4 * half) * stride_ + 8 * qx, prediction + 32 * half,
                                    coefficients_ + 16 * r, stride_, coded);
    }
  }
  k->quantRow = H264QuantRecordAt(k->quantTables, ChromaIndex(q_) + 12, 2);
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
    const int32_t coded = ChromaEntry(cx, cy, 0)[1] + ChromaEntry(cx, cy, 1)[1];
    k->table->H264ChromaReconstruct(k, reconChroma_ + 4 * (b >> 1) * stride_ + 8 * (b & 1), predictionChroma_ + 32 * b,
                                    coefficients_ + 256 + 32 * b, chromaDc_ + 8 + 2 * b, stride_, coded);
  }
}

H264PictureCoder::Neighbour H264PictureCoder::NeighbourAt(int32_t dx, int32_t dy, int32_t list) const {
  Neighbour n;
  const int32_t x = mbX_ + dx, y = mbY_ + dy;
  if (x < 0 || x >= mbWidth_ || y < 0) return n;
  n.record = frame_->macroblocks + y * mbWidth_ + x;
  if (UsesList(n.record, list)) {
    n.ref = 0;
    const int32_t v = VectorOf(n.record, list);
    n.x = VectorX(v);
    n.y = VectorY(v);
  }
  return n;
}

H264PictureCoder::Neighbour H264PictureCoder::NeighbourRecord(int32_t row, int32_t column, int32_t list) const {
  Neighbour n;
  if (row < 0 || column < 0 || column >= mbWidth_) return n;
  n.record = frame_->macroblocks + row * mbWidth_ + column;
  if (!UsesList(n.record, list)) return n;
  const int32_t v = VectorOf(n.record, list);
  n.x = VectorX(v);
  n.y = VectorY(v);
  n.ref = 0;
  if (field_) {
    // A field macroblock counts field references (0 the same parity) and field vectors: a
    // frame neighbour's vertical component loses its odd part.
    n.ref = (n.record->flags & (list == 0 ? 0x1000 : 0x4000)) ? 1 : 0;
    n.y = n.y / 2 * 2;
  }
  return n;
}

void H264PictureCoder::PredictVector(int32_t list, int32_t* px, int32_t* py, Neighbour* outA, Neighbour* outB,
                                     Neighbour* outC, int32_t ownRef) const {
  Neighbour a, b, c;
  if (!interlaced_) {
    a = NeighbourAt(-1, 0, list);
    b = NeighbourAt(0, -1, list);
    // C is the macroblock above and to the right; D, above and to the left, stands in for it
    // at the right edge.
    if (mbX_ + 1 < mbWidth_) c = NeighbourAt(1, -1, list);
    if (!c.record) c = NeighbourAt(-1, -1, list);
  } else {
    const bool bottom = (mbY_ & 1) != 0;
    auto fieldAt = [&](int32_t row, int32_t column) {
      return row >= 0 && column >= 0 && column < mbWidth_ &&
             (frame_->macroblocks[row * mbWidth_ + column].flags & kMbFieldDct) != 0;
    };
    // A: the left macroblock of the same row, or the left pair's top one when a bottom
    // macroblock meets a pair of the other kind.
    if (mbX_ > 0) {
      const int32_t row = bottom && fieldAt(mbY_, mbX_ - 1) != field_ ? mbY_ - 1 : mbY_;
      a = NeighbourRecord(row, mbX_ - 1, list);
    }
    // B: the macroblock above, one more row up when both it and this one are field
    // macroblocks (the same field of the pair above).
    if (mbY_ > 0) {
      int32_t row = mbY_ - 1;
      if (field_ && fieldAt(row, mbX_)) --row;
      b = NeighbourRecord(row, mbX_, list);
    }
    // C, else D, moved to the macroblock of its pair that holds the neighbouring line.
    auto corner = [&](int32_t column) {
      int32_t row = mbY_ - 1;
      if (row < 0 || column < 0 || column >= mbWidth_) return Neighbour{};
      const bool cornerField = fieldAt(row, column);
      if (!field_ && bottom && cornerField) ++row;
      if (field_ && (bottom || cornerField)) --row;
      return NeighbourRecord(row, column, list);
    };
    // A bottom frame macroblock's upper right neighbour is not coded yet.
    if (mbX_ + 1 < mbWidth_ && (!bottom || field_)) c = corner(mbX_ + 1);
    if (!c.record) c = corner(mbX_ - 1);
  }
  if (outA) *outA = a;
  if (outB) *outB = b;
  if (outC) *outC = c;
  if (!b.record && !c.record && a.record) {
    *px = a.x;
    *py = a.y;
    return;
  }
  // The current reference: 0, or in a field macroblock its own parity bit.
  const int32_t own = ownRef >= 0 ? ownRef : (field_ && (record_->flags & (list == 0 ? 0x1000 : 0x4000)) ? 1 : 0);
  const int32_t matches = (a.ref == own) + (b.ref == own) + (c.ref == own);
  if (matches == 1) {
    const Neighbour& m = a.ref == own ? a : (b.ref == own ? b : c);
    *px = m.x;
    *py = m.y;
    return;
  }
  *px = Median3(a.x, b.x, c.x);
  *py = Median3(a.y, b.y, c.y);
}

bool H264PictureCoder::PredictPVectorAndSkip(MacroblockRecord* record) {
  Neighbour a, b;
  int32_t px = 0, py = 0;
  PredictVector(0, &px, &py, &a, &b);
  predictor_[0][0] = px;
  predictor_[0][1] = py;
  int32_t sx = px, sy = py;
  if (!a.record || !b.record || (a.ref == 0 && a.x == 0 && a.y == 0) || (b.ref == 0 && b.x == 0 && b.y == 0)) {
    sx = sy = 0;
  }
  bool skip = NoResidual() && VectorX(record->forwardVector) == sx && VectorY(record->forwardVector) == sy;
  if (skip && interlaced_) {
    // P_Skip predicts from the same parity, and a pair with no coded macroblock takes the
    // inferred field flag.
    if (record->flags & 0x1000) skip = false;
    if (!SkipKeepsFieldFlag()) skip = false;
  }
  return skip;
}

bool H264PictureCoder::SkipKeepsFieldFlag() const {
  // A top macroblock, or a bottom one after a skipped top, leaves its pair's flag unwritten
  // when it is skipped.
  const bool bottom = (mbY_ & 1) != 0;
  const bool topSkipped = bottom && (frame_->macroblocks[(mbY_ - 1) * mbWidth_ + mbX_].flags & 0x100) != 0;
  return !((!bottom || topSkipped) && field_ != InferredFieldFlag());
}

bool H264PictureCoder::InferredFieldFlag() const {
  const int32_t top = mbY_ & ~1;
  if (mbX_ > 0) return (frame_->macroblocks[top * mbWidth_ + mbX_ - 1].flags & kMbFieldDct) != 0;
  if (top > 0) return (frame_->macroblocks[(top - 2) * mbWidth_ + mbX_].flags & kMbFieldDct) != 0;
  return false;
}

bool H264PictureCoder::NoResidual() const {
  return lumaSums_[0] == 0 && lumaSums_[1] == 0 && lumaSums_[2] == 0 && lumaSums_[3] == 0 && chromaAcSum_[0] == 0 &&
         chromaAcSum_[1] == 0 && chromaDcCount_[0] == 0 && chromaDcCount_[1] == 0;
}

void H264PictureCoder::PredictBVectors(MacroblockRecord* record) {
  predictor_[0][0] = predictor_[0][1] = predictor_[1][0] = predictor_[1][1] = 0;
  for (int32_t list = 0; list < 2; ++list) {
    if (UsesList(record, list)) PredictVector(list, &predictor_[list][0], &predictor_[list][1], nullptr, nullptr);
  }
}

H264PictureCoder::DirectPrediction H264PictureCoder::SpatialDirect() const {
  DirectPrediction d;
  int32_t ref[2] = {-1, -1}, vx[2] = {0, 0}, vy[2] = {0, 0};
  for (int32_t list = 0; list < 2; ++list) {
    Neighbour a, b, c;
    PredictVector(list, &vx[list], &vy[list], &a, &b, &c, 0);
    // The smallest reference index A, B and C use (in a field macroblock counted in fields, 0
    // the same parity), and the vector predicted for it.
    for (const Neighbour* n : {&a, &b, &c}) {
      if (n->ref >= 0 && (ref[list] < 0 || n->ref < ref[list])) ref[list] = n->ref;
    }
    if (ref[list] > 0) PredictVector(list, &vx[list], &vy[list], nullptr, nullptr, nullptr, ref[list]);
  }
  if (ref[0] < 0 && ref[1] < 0) {
    d.l0 = d.l1 = true;  // both lists, reference 0, zero vectors
    return d;
  }
  // A field macroblock over a frame pair of the list 1 reference takes its upper 8x8 blocks'
  // co-located vectors from the top frame macroblock and its lower ones' from the bottom one;
  // the halves may then disagree.
  const bool zeroUpper = CoLocatedZero(0), zeroLower = CoLocatedZero(1);
  d.l0 = ref[0] >= 0;
  d.l1 = ref[1] >= 0;
  for (int32_t list = 0; list < 2; ++list) {
    if (ref[list] < 0) continue;
    const bool moving = vx[list] != 0 || vy[list] != 0;
    if (ref[list] == 0 && zeroUpper != zeroLower && moving) d.uniform = false;
    const int32_t v = ref[list] == 0 && zeroUpper ? 0 : PackVector(vx[list], vy[list]);
    (list == 0 ? d.v0 : d.v1) = v;
    if (ref[list] == 1) d.parity |= list == 0 ? 0x1000 : 0x4000;
  }
  return d;
}

bool H264PictureCoder::CoLocatedZero(int32_t half) const {
  const EncodeFrame* ref1 = frame_->backwardRef;
  int32_t row = mbY_;
  if (interlaced_) {
    const int32_t top = mbY_ & ~1;
    const bool fieldPair = (ref1->macroblocks[top * mbWidth_ + mbX_].flags & kMbFieldDct) != 0;
    if (field_ && !fieldPair) {
      row = top + half;
    } else if (!field_ && fieldPair) {
      // A frame macroblock over a field pair: the macroblock of the reference field nearer to
      // this picture in order count, the bottom one on a tie. The counts are taken as the
      // decoder reads them from the 4-bit lsb.
      auto bottomDelta = [](const EncodeFrame* f) { return f->progressiveFrame ? 0 : (f->topFieldFirst ? 1 : -1); };
      int32_t distance = (2 * (ref1->temporalReference - frame_->temporalReference)) & 15;
      if (distance >= 8) distance -= 16;
      const int32_t current = std::min(0, bottomDelta(frame_));
      const int32_t topDiff = std::abs(distance - current);
      const int32_t bottomDiff = std::abs(distance + bottomDelta(ref1) - current);
      row = top + (topDiff < bottomDiff ? 0 : 1);
    }
  }
  const MacroblockRecord* col = ref1->macroblocks + row * mbWidth_ + mbX_;
  if (col->flags & kMbIntra) return false;
  const bool l0 = (col->flags & kMbForward) != 0;
  const int32_t v = l0 ? col->forwardVector : col->backwardVector;
  // Reference index 0 of the co-located macroblock: in a field macroblock the field of its own
  // parity; its vertical component then counts field quarter lines.
  const bool colField = interlaced_ && (col->flags & kMbFieldDct);
  if (colField && (col->flags & (l0 ? 0x1000 : 0x4000))) return false;
  const int32_t y = colField ? VectorY(v) / 2 : VectorY(v);
  return VectorX(v) >= -1 && VectorX(v) <= 1 && y >= -1 && y <= 1;
}

int32_t H264PictureCoder::LumaPredictionSad(bool l0, bool l1, int32_t v0, int32_t v1, int32_t parity) {
  BlockKernels* k = kernels_;
  const EncodeFrame* first = l0 ? frame_->forwardRef : frame_->backwardRef;
  int32_t frac0 = 0, frac1 = 0;
  const uint8_t* base0 = LumaReferenceBlock(first, l0 ? v0 : v1, (parity & (l0 ? 0x1000 : 0x4000)) != 0, &frac0);
  const bool bi = l0 && l1;
  const uint8_t* base1 = bi ? LumaReferenceBlock(frame_->backwardRef, v1, (parity & 0x4000) != 0, &frac1) : nullptr;
  int32_t sad = 0;
  for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const int32_t qx = quadrant & 1, qy = quadrant >> 1;
    const int32_t offset = 8 * qy * stride_ + 8 * qx;
    uint8_t* prediction = trialPrediction_ + 64 * quadrant;
    k->table->H264LumaSixTap(k, prediction, base0 + offset, stride_, frac0);
    if (bi) {
      k->table->H264LumaSixTap(k, trialSecond_ + 64 * quadrant, base1 + offset, stride_, frac1);
      k->table->AverageInPlace64(k, prediction, trialSecond_ + 64 * quadrant);
    }
    const uint8_t* src = srcLuma_ + offset;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t e = prediction[8 * y + x] - src[y * stride_ + x];
        sad += e < 0 ? -e : e;
      }
  }
  return sad;
}

namespace {

int32_t UeBits(uint32_t v) {
  int32_t bits = 1;
  for (uint32_t n = v + 1; n > 1; n >>= 1) bits += 2;
  return bits;
}

int32_t SeBits(int32_t v) { return UeBits(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

bool InsidePadding(int32_t v, int32_t x, int32_t y, int32_t width, int32_t height, int32_t padH, int32_t padV) {
  // The six-tap filter reads 2 samples before and 3 after the block.
  const int32_t x0 = x + (VectorX(v) >> 2), y0 = y + (VectorY(v) >> 2);
  return x0 - 2 >= -padH && x0 + 19 <= width + padH && y0 - 2 >= -padV && y0 + 19 <= height + padV;
}

}  // namespace

bool H264PictureCoder::ChooseDirect(MacroblockRecord* record) {
  const DirectPrediction d = SpatialDirect();
  if (!d.uniform) return false;
  const EncoderDerivedParams& p = params_->derived;
  auto inside = [&](int32_t v) {
    // A field macroblock reads one field: half the lines and half the padding rows.
    if (!field_) return InsidePadding(v, 16 * mbX_, 16 * mbY_, codedWidth_, codedHeight_, p.padH, p.padV);
    return InsidePadding(PackVector(VectorX(v), VectorY(v) / 2), 16 * mbX_, 16 * (mbY_ >> 1), codedWidth_,
                         codedHeight_ / 2, p.padH, p.padV / 2);
  };
  if ((d.l0 && !inside(d.v0)) || (d.l1 && !inside(d.v1))) return false;
  const bool l0 = UsesList(record, 0), l1 = UsesList(record, 1);
  const int32_t parity = record->flags & (0x1000 | 0x4000);
  const bool same = l0 == d.l0 && l1 == d.l1 && (!l0 || record->forwardVector == d.v0) &&
                    (!l1 || record->backwardVector == d.v1) && parity == d.parity;
  if (!same) {
    // The searched prediction's mb_type, reference fields and vector differences against the
    // direct one's single bit, at about a quarter of the quantiser scale of luma error per bit.
    int32_t bits = UeBits(static_cast<uint32_t>((l0 ? 1 : 0) + (l1 ? 2 : 0))) - 1;
    for (int32_t list = 0; list < 2; ++list) {
      if (!(list == 0 ? l0 : l1)) continue;
      int32_t px = 0, py = 0;
      PredictVector(list, &px, &py, nullptr, nullptr);
      const int32_t v = list == 0 ? record->forwardVector : record->backwardVector;
      bits += SeBits(VectorX(v) - px) + (field_ ? 1 + SeBits((VectorY(v) - py) / 2) : SeBits(VectorY(v) - py));
    }
    const int32_t lambda = (kH264QpToScale[q_] + 2) / 4;
    const int32_t searched = LumaPredictionSad(l0, l1, record->forwardVector, record->backwardVector, parity);
    const int32_t direct = LumaPredictionSad(d.l0, d.l1, d.v0, d.v1, d.parity);
    if (direct > searched + lambda * bits) return false;
  }
  record->flags = (record->flags & ~(kMbForward | kMbBackward | 0x1000 | 0x4000)) | (d.l0 ? kMbForward : 0) |
                  (d.l1 ? kMbBackward : 0) | d.parity | kDirectFlag;
  record->forwardVector = d.l0 ? d.v0 : 0;
  record->backwardVector = d.l1 ? d.v1 : 0;
  return true;
}
