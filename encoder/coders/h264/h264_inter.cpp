// Inter prediction of the H.264 coder: one 16x16 partition per macroblock with one vector per
// list, the motion vector predictors of subclause 8.4.1.3, the P_Skip decision and the spatial
// direct prediction of B_Direct_16x16 and B_Skip (8.4.1.2.2).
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

void H264PictureCoder::CodeInterLuma(MacroblockRecord* record) {
  BlockKernels* k = kernels_;
  k->quantRow = H264QuantRecordAt(k->quantTables, q_ + 12, 2);
  const bool l0 = UsesList(record, 0);
  const bool l1 = UsesList(record, 1);
  const EncodeFrame* first = l0 ? frame_->forwardRef : frame_->backwardRef;
  const int32_t v0 = l0 ? record->forwardVector : record->backwardVector;
  const uint8_t* base0 = first->reconLuma + (16 * mbY_ + (VectorY(v0) >> 2)) * pitch_ + 16 * mbX_ + (VectorX(v0) >> 2);
  const int32_t frac0 = (VectorX(v0) & 3) + 4 * (VectorY(v0) & 3);
  const bool bi = l0 && l1;
  const uint8_t* base1 = nullptr;
  int32_t frac1 = 0;
  if (bi) {
    const int32_t v1 = record->backwardVector;
    base1 = frame_->backwardRef->reconLuma + (16 * mbY_ + (VectorY(v1) >> 2)) * pitch_ + 16 * mbX_ + (VectorX(v1) >> 2);
    frac1 = (VectorX(v1) & 3) + 4 * (VectorY(v1) & 3);
  }
  for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const int32_t qx = quadrant & 1, qy = quadrant >> 1;
    const int32_t offset = 8 * qy * pitch_ + 8 * qx;
    uint8_t* prediction = predictionLuma_ + 64 * quadrant;
    k->table->H264LumaSixTap(k, prediction, base0 + offset, pitch_, frac0);
    if (bi) {
      k->table->H264LumaSixTap(k, secondPrediction_ + 64 * quadrant, base1 + offset, pitch_, frac1);
      k->table->AverageInPlace64(k, prediction, secondPrediction_ + 64 * quadrant);
    }
    int32_t sum = 0;
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t r = 4 * (2 * qy + half) + 2 * qx;
      int32_t counts[2] = {0, 0};
      k->table->H264LumaTransformQuant(k, coefficients_ + 16 * r, prediction + 32 * half,
                                       srcLuma_ + offset + 4 * half * pitch_, pitch_, counts);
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
    const int32_t mvx = VectorX(v), mvy = VectorY(v);
    const uint8_t* base = ref->reconChroma + (8 * mbY_ + (mvy >> 3)) * pitch_ + 2 * (8 * mbX_ + (mvx >> 3));
    const int32_t frac = (mvx & 7) | ((mvy & 7) << 16);
    uint8_t* out = pass == 0 ? predictionChroma_ : secondPrediction_;
    for (int32_t b = 0; b < 4; ++b) {
      k->table->H264ChromaMc(k, out + 32 * b, base + 4 * (b >> 1) * pitch_ + 8 * (b & 1), pitch_, frac);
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
                                       srcChroma_ + 4 * (b >> 1) * pitch_ + 8 * (b & 1), pitch_, counts);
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
      k->table->H264LumaReconstruct(k, reconLuma_ + (8 * qy + 4 * half) * pitch_ + 8 * qx, prediction + 32 * half,
                                    coefficients_ + 16 * r, pitch_, coded);
    }
  }
  k->quantRow = H264QuantRecordAt(k->quantTables, ChromaIndex(q_) + 12, 2);
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
    const int32_t coded = ChromaEntry(cx, cy, 0)[1] + ChromaEntry(cx, cy, 1)[1];
    k->table->H264ChromaReconstruct(k, reconChroma_ + 4 * (b >> 1) * pitch_ + 8 * (b & 1), predictionChroma_ + 32 * b,
                                    coefficients_ + 256 + 32 * b, chromaDc_ + 8 + 2 * b, pitch_, coded);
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

void H264PictureCoder::PredictVector(int32_t list, int32_t* px, int32_t* py, Neighbour* outA, Neighbour* outB,
                                     Neighbour* outC) const {
  const Neighbour a = NeighbourAt(-1, 0, list);
  const Neighbour b = NeighbourAt(0, -1, list);
  // C is the macroblock above and to the right when it is coded already: not for the bottom
  // macroblock of a pair, whose upper right neighbour comes later.
  const bool bottomOfPair = interlaced_ && (mbY_ & 1);
  Neighbour c;
  if (!bottomOfPair && mbX_ + 1 < mbWidth_) c = NeighbourAt(1, -1, list);
  if (!c.record) c = NeighbourAt(-1, -1, list);
  if (outA) *outA = a;
  if (outB) *outB = b;
  if (outC) *outC = c;
  if (!b.record && !c.record && a.record) {
    *px = a.x;
    *py = a.y;
    return;
  }
  const int32_t matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
  if (matches == 1) {
    const Neighbour& m = a.ref == 0 ? a : (b.ref == 0 ? b : c);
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
  return NoResidual() && VectorX(record->forwardVector) == sx && VectorY(record->forwardVector) == sy;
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
  int32_t vx[2] = {0, 0}, vy[2] = {0, 0};
  bool used[2];
  for (int32_t list = 0; list < 2; ++list) {
    Neighbour a, b, c;
    PredictVector(list, &vx[list], &vy[list], &a, &b, &c);
    // With one reference per list the smallest reference index of A, B and C is 0 exactly
    // when one of them predicts from the list.
    used[list] = a.ref == 0 || b.ref == 0 || c.ref == 0;
  }
  if (!used[0] && !used[1]) {
    d.l0 = d.l1 = true;  // both lists, zero vectors
    return d;
  }
  // The co-located macroblock of the list 1 reference: a vector of at most one quarter sample
  // from its own reference 0 makes the direct vector zero (colZeroFlag).
  const MacroblockRecord* col = frame_->backwardRef->macroblocks + mbY_ * mbWidth_ + mbX_;
  bool colZero = false;
  if (!(col->flags & kMbIntra)) {
    const int32_t v = (col->flags & kMbForward) ? col->forwardVector : col->backwardVector;
    colZero = VectorX(v) >= -1 && VectorX(v) <= 1 && VectorY(v) >= -1 && VectorY(v) <= 1;
  }
  d.l0 = used[0];
  d.l1 = used[1];
  if (d.l0 && !colZero) d.v0 = PackVector(vx[0], vy[0]);
  if (d.l1 && !colZero) d.v1 = PackVector(vx[1], vy[1]);
  return d;
}

int32_t H264PictureCoder::LumaPredictionSad(bool l0, bool l1, int32_t v0, int32_t v1) {
  BlockKernels* k = kernels_;
  const EncodeFrame* first = l0 ? frame_->forwardRef : frame_->backwardRef;
  const int32_t vf = l0 ? v0 : v1;
  const uint8_t* base0 = first->reconLuma + (16 * mbY_ + (VectorY(vf) >> 2)) * pitch_ + 16 * mbX_ + (VectorX(vf) >> 2);
  const int32_t frac0 = (VectorX(vf) & 3) + 4 * (VectorY(vf) & 3);
  const bool bi = l0 && l1;
  const uint8_t* base1 = nullptr;
  if (bi) base1 = frame_->backwardRef->reconLuma + (16 * mbY_ + (VectorY(v1) >> 2)) * pitch_ + 16 * mbX_ + (VectorX(v1) >> 2);
  const int32_t frac1 = (VectorX(v1) & 3) + 4 * (VectorY(v1) & 3);
  int32_t sad = 0;
  for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const int32_t qx = quadrant & 1, qy = quadrant >> 1;
    const int32_t offset = 8 * qy * pitch_ + 8 * qx;
    uint8_t* prediction = trialPrediction_ + 64 * quadrant;
    k->table->H264LumaSixTap(k, prediction, base0 + offset, pitch_, frac0);
    if (bi) {
      k->table->H264LumaSixTap(k, trialSecond_ + 64 * quadrant, base1 + offset, pitch_, frac1);
      k->table->AverageInPlace64(k, prediction, trialSecond_ + 64 * quadrant);
    }
    const uint8_t* src = srcLuma_ + offset;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t e = prediction[8 * y + x] - src[y * pitch_ + x];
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
  const EncoderDerivedParams& p = params_->derived;
  if ((d.l0 && !InsidePadding(d.v0, 16 * mbX_, 16 * mbY_, codedWidth_, codedHeight_, p.padH, p.padV)) ||
      (d.l1 && !InsidePadding(d.v1, 16 * mbX_, 16 * mbY_, codedWidth_, codedHeight_, p.padH, p.padV))) {
    return false;
  }
  const bool l0 = UsesList(record, 0), l1 = UsesList(record, 1);
  const bool same = l0 == d.l0 && l1 == d.l1 && (!l0 || record->forwardVector == d.v0) &&
                    (!l1 || record->backwardVector == d.v1);
  if (!same) {
    // The searched prediction's mb_type and vector differences against the direct one's single
    // bit, at about a quarter of the quantiser scale of luma error per bit.
    int32_t bits = UeBits(static_cast<uint32_t>((l0 ? 1 : 0) + (l1 ? 2 : 0))) - 1;
    for (int32_t list = 0; list < 2; ++list) {
      if (!(list == 0 ? l0 : l1)) continue;
      int32_t px = 0, py = 0;
      PredictVector(list, &px, &py, nullptr, nullptr);
      const int32_t v = list == 0 ? record->forwardVector : record->backwardVector;
      bits += SeBits(VectorX(v) - px) + SeBits(VectorY(v) - py);
    }
    const int32_t lambda = (kH264QpToScale[q_] + 2) / 4;
    const int32_t searched = LumaPredictionSad(l0, l1, record->forwardVector, record->backwardVector);
    const int32_t direct = LumaPredictionSad(d.l0, d.l1, d.v0, d.v1);
    if (direct > searched + lambda * bits) return false;
  }
  record->flags = (record->flags & ~(kMbForward | kMbBackward)) | (d.l0 ? kMbForward : 0) | (d.l1 ? kMbBackward : 0);
  record->forwardVector = d.l0 ? d.v0 : 0;
  record->backwardVector = d.l1 ? d.v1 : 0;
  return true;
}
