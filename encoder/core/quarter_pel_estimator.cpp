// Quarter-sample picture search: median neighbour prediction, frame and field macroblocks.
#include "encoder/core/quarter_pel_estimator.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr int32_t kTypeI = 1;
constexpr int32_t kTypeP = 2;
constexpr int32_t kTypeB = 3;

// The format coders bring their own median with the MPEG-4 vector prediction; the estimator
// needs only this one.
int32_t MedianOf3(int32_t a, int32_t b, int32_t c) {
  // The larger of the lower bound and the capped third value is the middle one: for 5, -3, 2 this
  // is max(-3, min(5, 2)) = 2.
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

bool IsIntra(const MacroblockRecord* r) { return (r->flags & kMbIntra) != 0; }
// Tests the packed word, so x and y are checked together.
bool IsZero(const MacroblockRecord* r) { return r->forwardVector == 0; }

}  // namespace

// Predicts the forward vector from the left (a), above (b) and above-right (cc) macroblocks and
// leaves it in forwardNeighbour_. The row must be at least 1, because the row above is read
// without a check. An intra macroblock still holds the vector its search left in the record, so
// its flag has to be tested before its vector is used.
void QuarterPelMotionEstimator::PredictNeighbour(const MacroblockRecord* records, int32_t row,
                                                 int32_t c) {
  const MacroblockRecord* a = c > 0 ? records + row * mbPerRow_ + c - 1 : nullptr;
  const MacroblockRecord* b = records + (row - 1) * mbPerRow_ + c;
  // The last column has no above-right macroblock and takes the above-left one instead.
  const MacroblockRecord* cc = records + (row - 1) * mbPerRow_ + (c + 1 < mbPerRow_ ? c + 1 : c - 1);
  // In a picture one macroblock wide, c - 1 would point before the row above, so b stands in for
  // cc.
  if (c + 1 >= mbPerRow_ && c == 0) cc = b;
  int32_t v = 0;
  auto median = [](int32_t p, int32_t q, int32_t r) {
    return PackVector(MedianOf3(VectorX(p), VectorX(q), VectorX(r)),
                      MedianOf3(VectorY(p), VectorY(q), VectorY(r)));
  };
  // An intra neighbour counts as a zero vector inside a median, and an inter neighbour a or b that
  // did not move makes the whole prediction zero. With a = (4, 0), b = (8, 0) and cc intra, the
  // result is median(4, 8, 0) = 4 horizontally.
  if (a) {
    if (IsIntra(a)) {
      if (IsIntra(b)) {
        if (!IsIntra(cc)) v = cc->forwardVector;
      } else if (!IsZero(b)) {
        v = IsIntra(cc) ? b->forwardVector : median(0, b->forwardVector, cc->forwardVector);
      }
    } else if (IsIntra(b)) {
      if (!IsZero(a)) v = IsIntra(cc) ? a->forwardVector : median(a->forwardVector, 0, cc->forwardVector);
    } else if (!IsZero(a) && !IsZero(b)) {
      v = IsIntra(cc) ? median(a->forwardVector, b->forwardVector, 0)
                      : median(a->forwardVector, b->forwardVector, cc->forwardVector);
    }
  } else if (!IsIntra(b)) {
    v = b->forwardVector;
  }
  forwardNeighbour_[0] = VectorX(v);
  forwardNeighbour_[1] = VectorY(v);
}

// Searches the picture row by row, in raster order because each macroblock reads results of its
// left and upper neighbours. Each searched macroblock gets a starting centre, a frame or field
// search and then an intra or inter decision, and the row totals go into the frame's motion
// statistics that rate control reads.
void QuarterPelMotionEstimator::SearchPicture(MacroblockRecord* records) {
  EncodeFrame* f = in_.frame;
  MotionStatistics& s = f->motion;
  // A nonzero settings[2] ends the refinement right after the reduced-plane stage, so the centre
  // prediction kept in the Predictor table is switched off with it.
  const bool reducedOk = in_.settings[2] == 0 && in_.settings[4] != 0;
  const bool usePredictors = reducedOk && (in_.settings[3] & 1);
  const bool temporal = (reducedOk && in_.scaleA != 0) || in_.scaleB != 0;
  centreX_ = centreY_ = 0;
  forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;

  if (in_.pictureType == kTypeI) {
    HalfPelMotionEstimator::SearchPicture(records);
    return;
  }
  const bool fields = params_->format == kFormatH264 && !f->progressiveFrame;
  // Luma lines become macroblock rows, and field pictures use half as many: a borderY of 32 gives
  // 2 rows, or 1 with fields.
  int32_t border = params_->borderY >> 4;
  if (fields) border >>= 1;

  for (int32_t r = 0; r < mbRows_; ++r) {
    const int32_t y = 16 * r;
    MacroblockRecord* row = records + r * mbPerRow_;
    forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;
    // Rows in the top and bottom border are not searched. They get zero vectors and zero cost, and
    // their predictor entries are cleared so that the first searched rows do not pick up values of
    // an earlier picture.
    if (r < border || r >= mbRows_ - border) {
      for (int32_t c = 0; c < mbPerRow_; ++c) {
        MacroblockRecord& mb = row[c];
        mb.forwardVector = 0;
        mb.chosenCost = 0;
        int32_t mode = kMbForward;
        if (in_.pictureType == kTypeB) {
          mb.backwardVector = 0;
          mode = in_.forwardSearch ? kMbForward : kMbBackward;
        }
        mb.flags = (mb.flags & kMbFieldDct) | mode;
        *Predictor(y, c) = PredictorEntry{};
      }
      // The same 1 that a searched row adds to its total, which keeps chosenCostSum above zero;
      // rate control takes a sum below 1 as missing statistics.
      s.chosenCostSum += 1;
      continue;
    }
    // The first searched row has no searched row above it, so its centre is the temporal
    // prediction alone, or zero without one.
    const bool firstActive = r == border;
    int32_t interSum = 0, intraSum = 0, intraCount = 0;
    for (int32_t c = 0; c < mbPerRow_; ++c) {
      const int32_t x = 16 * c;
      MacroblockRecord* mb = row + c;
      // RefineFrame and RefineField read the intra cost through record_, so it must be set before
      // the search.
      record_ = mb;
      if (r > 0) PredictNeighbour(records, r, c);
      if (usePredictors) {
        int32_t tx = 0, ty = 0;
        if (temporal) TemporalPrediction(r * mbPerRow_ + c, &tx, &ty);
        if (firstActive) {
          centreX_ = tx;
          centreY_ = ty;
        } else {
          // At the first and last column these reads go one entry beyond the picture, so the
          // Predictor table must have a margin on both sides.
          const PredictorEntry* left = Predictor(y, c - 1);
          const PredictorEntry* ul = Predictor(y - 16, c - 1);
          const PredictorEntry* up = Predictor(y - 16, c);
          const PredictorEntry* ur = Predictor(y - 16, c + 1);
          if (temporal) {
            // Weights add up to 16: eight for the temporal vector and one for each neighbour's
            // centre and stored vector. With tx = 4 and all neighbour values 2 the sum is 32 + 7 +
            // 16 = 55, and 55 >> 4 = 3.
            int32_t sx = 8 * tx + 7, sy = 8 * ty + 7;
            for (const PredictorEntry* e : {left, ul, up, ur}) {
              sx += e->centreX + e->storedX;
              sy += e->centreY + e->storedY;
            }
            centreX_ = sx >> 4;
            centreY_ = sy >> 4;
          } else {
            // Four vectors divided by eight give half their mean, which pulls the centre towards
            // zero: four neighbours at 8 give 35 >> 3 = 4.
            int32_t sx = 3, sy = 3;
            for (const PredictorEntry* e : {ul, up, ur, left}) {
              sx += e->storedX;
              sy += e->storedY;
            }
            centreX_ = sx >> 3;
            centreY_ = sy >> 3;
          }
        }
        Predictor(y, c)->centreX = centreX_;
        Predictor(y, c)->centreY = centreY_;
      }
      const int32_t fieldDct = mb->flags & kMbFieldDct;
      int32_t result;
      if (fields && fieldDct) {
        // Field macroblocks share a vertical pair of rows: the even row takes the pair's even
        // lines and the odd row its odd lines. For r = 3, y is 48 and the first line is 33,
        // followed by 35, 37 and so on to 63.
        const int32_t first = (r & 1) ? y - 15 : y;
        currentLuma_ = in_.currentLuma + static_cast<std::ptrdiff_t>(first) * pitch_ + x;
        result = SearchFieldMacroblock(x, first, mb);
      } else {
        currentLuma_ = in_.currentLuma + static_cast<std::ptrdiff_t>(y) * pitch_ + x;
        result = SearchFrameMacroblock(x, y, mb);
      }
      mb->flags = (mb->flags & ~kMbFieldDct) | fieldDct;
      if (usePredictors) {
        const int32_t v = in_.storedVectorSelector ? mb->backwardVector : mb->forwardVector;
        Predictor(y, c)->storedX = VectorX(v);
        Predictor(y, c)->storedY = VectorY(v);
      }
      const int32_t cost = mb->chosenCost;
      // Intra wins when the inter cost with its vector penalty exceeds the intra cost by more than
      // the allowance, or when a large inter cost passes three quarters of the intra cost. A cost
      // of 8000 against 10000 is intra by the second test, since 32000 > 30000. The 64-bit
      // products avoid overflow.
      const bool intra =
          !in_.mpeg4B && (result - penalty_ + cost > lambda_ + mb->intraCost ||
                          (cost >= 7169 && 4 * int64_t{cost} > 3 * int64_t{mb->intraCost}));
      if (intra) {
        // Only the flags change here; the vectors and chosenCost stay as the search left them.
        mb->flags = (mb->flags & ~(kMbForward | kMbBackward | kMbForwardFieldSelect |
                                   kMbBackwardFieldSelect)) | kMbIntra;
        forwardNeighbour_[0] = forwardNeighbour_[1] = backwardNeighbour_[0] = backwardNeighbour_[1] = 0;
        intraSum += mb->intraCost;
        ++intraCount;
      } else {
        interSum += cost;
        UpdateMaxima(mb->flags & (kMbForward | kMbBackward | kMbIntra), mb);
      }
    }
    // The extra 1 keeps the total nonzero, so a smallestRowSum2 of 0 can mean that no row has been
    // recorded yet.
    const int32_t total = 1 + interSum + intraSum;
    if (s.smallestRowSum2 == 0 || total < s.smallestRowSum2) s.smallestRowSum2 = total;
    s.intraChosenCostSum += intraSum;
    s.chosenCostSum += total;
    s.intraCount += intraCount;
  }
}

// Searches one frame macroblock and returns the vector penalty of the chosen direction, leaving
// its cost in the record. A B picture takes two passes over the same records: the forward pass
// stores its vector and cost, and the backward pass compares against them.
int32_t QuarterPelMotionEstimator::SearchFrameMacroblock(int32_t x, int32_t y, MacroblockRecord* mb) {
  SetCurrentBlock(currentLuma_, pitch_);
  const int32_t keep = mb->flags & kMbFieldDct;
  int32_t pos[2];
  if (in_.pictureType == kTypeP) {
    const int32_t cost = RefineFrame(in_.forwardReconLuma, x, y, forwardNeighbour_[0], forwardNeighbour_[1], pos);
    const int32_t vx = pos[0] - 4 * x, vy = pos[1] - 4 * y;
    mb->forwardVector = PackVector(vx, vy);
    mb->chosenCost = cost;
    mb->flags = keep | kMbForward;
    return CandidatePenalty(vx, vy, forwardNeighbour_[0], forwardNeighbour_[1]);
  }
  int32_t cf, cb, pb, vf[2] = {0, 0}, vb[2] = {0, 0};
  if (in_.forwardSearch) {
    cf = RefineFrame(in_.forwardReconLuma, x, y, forwardNeighbour_[0], forwardNeighbour_[1], pos);
    vf[0] = pos[0] - 4 * x;
    vf[1] = pos[1] - 4 * y;
    // A 16x16 sum of absolute differences is at most 65280, so these values keep the unsearched
    // backward direction from winning over a forward match with an ordinary penalty.
    cb = 66010;
    pb = 65535;
  } else if (in_.backwardSearch) {
    // The forward pass must already have filled this record; its vector and cost are taken back
    // from there.
    vf[0] = VectorX(mb->forwardVector);
    vf[1] = VectorY(mb->forwardVector);
    cf = mb->chosenCost;
    cb = RefineFrame(in_.backwardReconLuma, x, y, backwardNeighbour_[0], backwardNeighbour_[1], pos);
    vb[0] = pos[0] - 4 * x;
    vb[1] = pos[1] - 4 * y;
    pb = CandidatePenalty(vb[0], vb[1], backwardNeighbour_[0], backwardNeighbour_[1]);
  } else {
    cf = 66014;
    cb = 66010;
    pb = 65535;
  }
  const int32_t pf = CandidatePenalty(vf[0], vf[1], forwardNeighbour_[0], forwardNeighbour_[1]);
  mb->forwardVector = PackVector(vf[0], vf[1]);
  mb->backwardVector = PackVector(vb[0], vb[1]);
  // Backward wins ties and also when it is up to 9 worse: totals of 1000 forward and 1009 backward
  // choose backward, 1010 chooses forward.
  if (cf + pf + 9 >= cb + pb) {
    mb->flags = keep | kMbBackward;
    mb->chosenCost = cb;
    return pb;
  }
  mb->flags = keep | kMbForward;
  mb->chosenCost = cf;
  return pf;
}

// The field counterpart of SearchFrameMacroblock, stepping two lines at a time. It also records,
// for each direction, whether the match came from the reference field of the other parity.
int32_t QuarterPelMotionEstimator::SearchFieldMacroblock(int32_t x, int32_t y, MacroblockRecord* mb) {
  SetCurrentBlock(currentLuma_, 2 * pitch_);
  const int32_t keep = mb->flags & kMbFieldDct;
  const int32_t parity = y & 1;
  const int32_t fieldLine = y >> 1;
  // Position (2 * quarter field line + parity) to record vector and field-select bit.
  auto toVector = [&](const int32_t p[2], int32_t* v, int32_t* select) {
    v[0] = p[0] - 4 * x;
    v[1] = 2 * ((p[1] >> 1) - 4 * fieldLine);
    *select = (p[1] & 1) != parity ? 1 : 0;
  };
  int32_t pos[2], sf = 0, sb = 0;
  if (in_.pictureType == kTypeP) {
    int32_t v[2];
    const int32_t cost = RefineField(in_.forwardReconLuma, x, y, forwardNeighbour_[0], forwardNeighbour_[1], pos);
    toVector(pos, v, &sf);
    mb->forwardVector = PackVector(v[0], v[1]);
    mb->chosenCost = cost;
    mb->flags = keep | kMbForward | (sf ? kMbForwardFieldSelect : 0);
    return CandidatePenalty(v[0], v[1], forwardNeighbour_[0], forwardNeighbour_[1]);
  }
  int32_t cf, cb, pb, vf[2] = {0, 0}, vb[2] = {0, 0};
  if (in_.forwardSearch) {
    cf = RefineField(in_.forwardReconLuma, x, y, forwardNeighbour_[0], forwardNeighbour_[1], pos);
    toVector(pos, vf, &sf);
    cb = 66010;
    pb = 65535;
  } else if (in_.backwardSearch) {
    vf[0] = VectorX(mb->forwardVector);
    vf[1] = VectorY(mb->forwardVector);
    // The flags are rewritten below, so the forward pass's field choice has to be recovered first.
    sf = (mb->flags & kMbForwardFieldSelect) ? 1 : 0;
    cf = mb->chosenCost;
    cb = RefineField(in_.backwardReconLuma, x, y, backwardNeighbour_[0], backwardNeighbour_[1], pos);
    toVector(pos, vb, &sb);
    pb = CandidatePenalty(vb[0], vb[1], backwardNeighbour_[0], backwardNeighbour_[1]);
  } else {
    cf = 66014;
    cb = 66010;
    pb = 65535;
  }
  const int32_t pf = CandidatePenalty(vf[0], vf[1], forwardNeighbour_[0], forwardNeighbour_[1]);
  mb->forwardVector = PackVector(vf[0], vf[1]);
  mb->backwardVector = PackVector(vb[0], vb[1]);
  const int32_t selects = (sf ? kMbForwardFieldSelect : 0) | (sb ? kMbBackwardFieldSelect : 0);
  // Unlike the frame search there is no bias here, and a tie goes to forward.
  if (cf + pf > cb + pb) {
    mb->flags = keep | kMbBackward | selects;
    mb->chosenCost = cb;
    return pb;
  }
  mb->flags = keep | kMbForward | selects;
  mb->chosenCost = cf;
  return pf;
}

// Narrows the match in stages: reduced plane around the centre, full-resolution cost, optional
// integer window, the predicted position, then quarter samples. Returns the cost and writes the
// absolute position to pos in quarter samples.
int32_t QuarterPelMotionEstimator::RefineFrame(const uint8_t* ref, int32_t x, int32_t y,
                                               int32_t nx, int32_t ny, int32_t pos[2]) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  const SearchWindow window{std::max(x - rangeH_, xMin_), std::min(x + rangeH_, xMax_),
                            std::max(y - rangeV_, yMin_), std::min(y + rangeV_, yMax_)};
  int32_t s0 = local_[0], s1 = local_[1];
  if (in_.pictureType == kTypeP) {
    // In P pictures a far centre doubles the local radius. The centre is in quarter samples, so
    // with s0 = 4 the limit of 24 means 6 whole samples.
    if (std::abs(centreX_) > 6 * s0) s0 *= 2;
    if (std::abs(centreY_) > 6 * s1) s1 *= 2;
  }
  int32_t k[2] = {std::min(std::max(x + centreX_ / 4, window.x0), window.x1),
                  std::min(std::max(y + centreY_ / 4, window.y0), window.y1)};
  const SearchWindow local{std::max(k[0] - s0, window.x0), std::min(k[0] + s0, window.x1),
                           std::max(k[1] - s1, window.y0), std::min(k[1] + s1, window.y1)};
  if (activeFactor_ == 4) SearchReducedPlane4(local, k);
  int32_t cost = t.Sad16x16Prefetch(kernels_, ref + static_cast<std::ptrdiff_t>(k[1]) * pitch_ + k[0]);
  if (in_.settings[2] != 0) {
    pos[0] = 4 * k[0];
    pos[1] = 4 * k[1];
    return cost;
  }
  if ((in_.settings[4] & 1) && 4 * cost > lambda_) cost = SearchIntegerWindow(k, window, cost, ref);
  const int32_t cx = x + nx / 4, cy = y + ny / 4;
  if ((cx != k[0] || cy != k[1]) && cx >= window.x0 && cx <= window.x1 && cy >= window.y0 &&
      cy <= window.y1) {
    const int32_t c = t.Sad16x16Any(kernels_, ref + static_cast<std::ptrdiff_t>(cy) * pitch_ + cx);
    // The predicted position is preferred even at a slightly higher cost: with cost 900 and
    // penalty_ 50, a cost of 950 is still accepted and replaces the better one.
    if (c <= cost + penalty_) {
      k[0] = cx;
      k[1] = cy;
      cost = c;
    }
  }
  // Quarter samples are skipped for a match that is already very close and for one whose cost,
  // even less a quarter, does not get below the intra cost plus lambda_.
  if (in_.settings[5] != 0 && cost > 128 && cost - (cost >> 2) < record_->intraCost + lambda_) {
    cost = RefineQuarterSample(k, cost, ref, pitch_, 4 * x + nx, 4 * y + ny);
    // RefineQuarterSample leaves k in quarter samples, so it is not multiplied by 4 as in the
    // other branch.
    pos[0] = k[0];
    pos[1] = k[1];
  } else {
    pos[0] = 4 * k[0];
    pos[1] = 4 * k[1];
  }
  return cost;
}

// Runs the stages of RefineFrame for a field macroblock. k[1] is a frame line whose low bit names
// the reference field, so moving the start by one line switches fields.
int32_t QuarterPelMotionEstimator::RefineField(const uint8_t* ref, int32_t x, int32_t y,
                                               int32_t nx, int32_t ny, int32_t pos[2]) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  const int32_t stride = 2 * pitch_;
  auto at = [&](int32_t cx, int32_t line) {
    // Frame line `line`; rows of its field follow at twice the pitch.
    return ref + static_cast<std::ptrdiff_t>(line) * pitch_ + cx;
  };
  // Sixteen rows at twice the pitch reach 30 lines below the first instead of 15, so the last
  // allowed start is 16 lines higher.
  const SearchWindow window{std::max(x - rangeH_, xMin_), std::min(x + rangeH_, xMax_),
                            std::max(y - rangeV_, yMin_), std::min(y + rangeV_, yMax_ - 16)};
  const int32_t s0 = local_[0], s1 = local_[1] >> 1;
  int32_t k[2] = {std::min(std::max(x + centreX_ / 4, window.x0), window.x1),
                  std::min(std::max(y + centreY_ / 4, window.y0), window.y1)};
  const SearchWindow local{std::max(k[0] - s0, window.x0), std::min(k[0] + s0, window.x1),
                           std::max(k[1] - s1, window.y0), std::min(k[1] + s1, window.y1)};
  if (activeFactor_ != 0) SearchReducedPlane2(local, k);
  int32_t cost = t.Sad16x16Prefetch(kernels_, at(k[0], k[1]));
  auto fieldPosition = [&](int32_t* p) {
    p[0] = 4 * k[0];
    p[1] = 8 * (k[1] >> 1) + (k[1] & 1);
  };
  if (in_.settings[2] != 0) {
    fieldPosition(pos);
    return cost;
  }
  if ((in_.settings[4] & 1) && 4 * cost > lambda_) {
    const int32_t par = k[1] & 1;
    const SearchWindow fw{window.x0, window.x1, (window.y0 - par + 1) >> 1, (window.y1 - par) >> 1};
    int32_t fp[2] = {k[0], k[1] >> 1};
    if (fw.y0 <= fw.y1) {
      cost = SearchIntegerWindow(fp, fw, cost, ref + static_cast<std::ptrdiff_t>(par) * pitch_);
      k[0] = fp[0];
      k[1] = 2 * fp[1] + par;
    }
  }
  const int32_t cx = x + nx / 4, cy = y + ny / 4;
  if ((cx != k[0] || cy != k[1]) && cx >= window.x0 && cx <= window.x1 && cy >= window.y0 &&
      cy <= window.y1) {
    const int32_t c = t.Sad16x16Any(kernels_, at(cx, cy));
    if (c <= cost + penalty_) {
      k[0] = cx;
      k[1] = cy;
      cost = c;
    }
  }
  if (in_.settings[5] != 0 && cost > 128 && cost - (cost >> 2) < record_->intraCost + lambda_) {
    const int32_t par = k[1] & 1;
    int32_t fp[2] = {k[0], k[1] >> 1};
    cost = RefineQuarterSample(fp, cost, ref + static_cast<std::ptrdiff_t>(par) * pitch_, stride,
                               4 * x + nx, (4 * y + ny) >> 1);
    pos[0] = fp[0];
    pos[1] = 2 * fp[1] + par;
  } else {
    fieldPosition(pos);
  }
  return cost;
}
