// The search steps shared by the half- and quarter-sample estimators: full-sample window or
// cross step, half- and quarter-sample refinement, and the coarse searches on reduced planes.
// Every cost comes from the estimator's MotionSearchKernels object, whose current block and
// stride the caller has set.
#include <algorithm>
#include <cstddef>

#include "encoder/core/half_pel_estimator.h"

namespace {

// Each step moves pos only for a strictly lower cost, so ties keep the earlier position. The
// reduced-plane searches give a start in full samples but no cost, so a cost for the moved
// position has to be measured before the next step. SearchIntegerWindow stays in full samples, and
// either RefineHalfSample or RefineQuarterSample follows it: both expect full samples and leave
// pos in half or quarter samples, so they cannot be chained. They share kernels_, penalty_ and the
// settings in in_.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Picks between an exhaustive window and a cross of direct neighbours by the top byte of
// settings[4]. Returns the lowest cost found, or the given cost with pos untouched.
int32_t HalfPelMotionEstimator::SearchIntegerWindow(int32_t pos[2], const SearchWindow& w,
                                                    int32_t cost, const uint8_t* ref) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  const int32_t stride = kernels_->stride;
  auto at = [&](int32_t x, int32_t y) { return ref + static_cast<std::ptrdiff_t>(y) * stride + x; };
  // Read as unsigned so that the top bit is not spread by the shift. A top byte of 0x21 gives a
  // reach of 1 across and 2 down, at most 3 by 5 positions.
  const uint32_t s4 = static_cast<uint32_t>(in_.settings[4]);
  const int32_t hx = (s4 >> 24) & 15, hy = (s4 >> 28) & 15;
  int32_t best = cost;
  if ((s4 >> 24) != 0) {
    const int32_t xa = std::max(pos[0] - hx, w.x0), xb = std::min(pos[0] + hx, w.x1);
    const int32_t ya = std::max(pos[1] - hy, w.y0), yb = std::min(pos[1] + hy, w.y1);
    // A position far outside the window leaves no candidates, so the input stands.
    if (ya > yb || xa > xb) return cost;
    int32_t bx = pos[0], by = pos[1];
    for (int32_t y = ya; y <= yb; ++y) {
      for (int32_t x = xa; x <= xb; ++x) {
        const int32_t c = t.Sad16x16Any(kernels_, at(x, y));
        if (c < best) {
          best = c;
          bx = x;
          by = y;
        }
      }
    }
    pos[0] = bx;
    pos[1] = by;
    return best;
  }

  const int32_t x = pos[0], y = pos[1];
  if (x - 1 >= w.x0) {
    const int32_t c = t.Sad16x16Any(kernels_, at(x - 1, y));
    if (c < best) {
      best = c;
      pos[0] = x - 1;
    }
  }
  // Still measured from the entry column, so the step moves at most one sample across, and right
  // must beat left as well as the start.
  if (x + 1 <= w.x1) {
    const int32_t c = t.Sad16x16Any(kernels_, at(x + 1, y));
    if (c < best) {
      best = c;
      pos[0] = x + 1;
    }
  }
  // The vertical step starts from the column just chosen, which makes the result depend on this
  // order.
  const int32_t ux = pos[0];
  // The probe is kept for rows with a neighbour inside the window on both sides. At an edge, each
  // permitted neighbour is measured alone.
  if (y <= w.y0 || y >= w.y1) {
    if (y - 1 >= w.y0) {
      const int32_t c = t.Sad16x16Any(kernels_, at(ux, y - 1));
      if (c < best) {
        best = c;
        pos[1] = y - 1;
      }
    }
    if (y + 1 <= w.y1) {
      const int32_t c = t.Sad16x16Any(kernels_, at(ux, y + 1));
      if (c < best) {
        best = c;
        pos[1] = y + 1;
      }
    }
  } else {
    int32_t direction = -1;
    const int32_t c = t.ProbeFullPelVertical(kernels_, at(ux, y), &direction);
    if (c < best) {
      best = c;
      pos[1] = y + direction;
    }
  }
  return best;
}

// Takes pos in full samples and returns it in half samples. px and py are compared in half
// samples, and a coordinate that matches its counterpart gets a discount during the stepwise
// search. The exhaustive branch ignores them.
int32_t HalfPelMotionEstimator::RefineHalfSample(int32_t pos[2], int32_t cost,
                                                 const SearchWindow& w, const uint8_t* ref,
                                                 int32_t pitch, int32_t px, int32_t py) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  auto at = [&](int32_t x, int32_t y) { return ref + static_cast<std::ptrdiff_t>(y) * pitch + x; };
  const uint32_t s5 = static_cast<uint32_t>(in_.settings[5]);
  const int32_t x = pos[0], y = pos[1];
  int32_t hx = 2 * x, hy = 2 * y;

  if ((s5 & 2) || (s5 >> 24) != 0) {
    const int32_t rx = (s5 >> 24) & 15, ry = (s5 >> 28) & 15;
    const int32_t xa = std::max(hx - rx, 2 * w.x0), xb = std::min(hx + rx, 2 * w.x1);
    const int32_t ya = std::max(hy - ry, 2 * w.y0), yb = std::min(hy + ry, 2 * w.y1);
    // Converted before the early return, so the caller gets half samples on that path too.
    pos[0] = hx;
    pos[1] = hy;
    if (ya > yb || xa > xb) return cost;
    const bool skipFull = (in_.settings[4] & 1) != 0;
    int32_t best = cost;
    for (int32_t cy = ya; cy <= yb; ++cy) {
      for (int32_t cx = xa; cx <= xb; ++cx) {
        // Two even coordinates are a full-sample position. With a reach of 1 around the start,
        // this leaves 8 of 9 candidates.
        if (skipFull && !(cx & 1) && !(cy & 1)) continue;
        // Shift and mask split negative values correctly too: -3 becomes sample -2 plus a half.
        const int32_t c = t.SadHalfPel(kernels_, at(cx >> 1, cy >> 1), cx & 1, cy & 1);
        if (c < best) {
          best = c;
          pos[0] = cx;
          pos[1] = cy;
        }
      }
    }
    return best;
  }

  // Half the penalty for each matching coordinate: 8 gives 4 for one match and 8 for both.
  const int32_t b = penalty_ >> 1;
  auto bonus = [&](int32_t cx, int32_t cy) { return (cx == px ? b : 0) + (cy == py ? b : 0); };
  // The start gets its discount as well, otherwise the candidates would be compared on unequal
  // terms.
  int32_t best = cost - bonus(hx, hy);
  const uint8_t* p = at(x, y);
  if (x > w.x0 && x < w.x1) {
    int32_t direction = -1;
    // The probe is handed the distance to px and the discount for the horizontal part, so just the
    // vertical part is subtracted here.
    int32_t c = t.ProbeHalfPelHorizontal(kernels_, p, &direction, px - hx, b);
    if (hy == py) c -= b;
    if (c < best) {
      best = c;
      hx += direction;
    }
  } else if (x == w.x0 && x < w.x1) {
    // On the left edge the right half sample is the sole candidate. A window one column wide skips
    // the horizontal step.
    const int32_t c = t.SadHalfPel(kernels_, p, 1, 0) - bonus(hx + 1, hy);
    if (c < best) {
      best = c;
      hx += 1;
    }
  } else if (x == w.x1 && x > w.x0) {
    // Starting one sample to the left with a half phase gives the position half a sample before x.
    const int32_t c = t.SadHalfPel(kernels_, p - 1, 1, 0) - bonus(hx - 1, hy);
    if (c < best) {
      best = c;
      hx -= 1;
    }
  }

  // Follows the horizontal result: from x = 10, a step left gives hx = 19, which is column 9 with
  // phase 1.
  const uint8_t* q = at(hx >> 1, y);
  const int32_t phase = hx & 1;
  if (y > w.y0 && y < w.y1) {
    int32_t direction = -1;
    int32_t c = t.ProbeHalfPelVertical(kernels_, q, phase, &direction, py - hy, b);
    // Uses the updated hx, since the horizontal step may have reached or left px.
    if (hx == px) c -= b;
    if (c < best) {
      best = c;
      hy += direction;
    }
  } else if (y == w.y0 && y < w.y1) {
    const int32_t c = t.SadHalfPel(kernels_, q, phase, 1) - bonus(hx, hy + 1);
    if (c < best) {
      best = c;
      hy += 1;
    }
  } else if (y == w.y1 && y > w.y0) {
    const int32_t c = t.SadHalfPel(kernels_, q - pitch, phase, 1) - bonus(hx, hy - 1);
    if (c < best) {
      best = c;
      hy -= 1;
    }
  }
  pos[0] = hx;
  pos[1] = hy;
  // Adds the discount of the final position back, so the caller receives a cost without it.
  return best + bonus(hx, hy);
}

// Takes full samples and leaves quarter samples, with px and py in quarters. There is no window
// argument, so nothing here limits the result.
int32_t HalfPelMotionEstimator::RefineQuarterSample(int32_t pos[2], int32_t cost,
                                                    const uint8_t* ref, int32_t pitch,
                                                    int32_t px, int32_t py) {
  const MotionSearchKernelsTable& t = *kernels_->table;
  const int32_t b = penalty_ >> 1;
  auto bonus = [&](int32_t cx, int32_t cy) { return (cx == px ? b : 0) + (cy == py ? b : 0); };
  int32_t qx = 4 * pos[0], qy = 4 * pos[1];
  int32_t best = cost - bonus(qx, qy);
  const uint8_t* p = ref + static_cast<std::ptrdiff_t>(pos[1]) * pitch + pos[0];

  // The kernel works on a copy, so its coordinate is adopted only when the discounted cost is
  // lower.
  int32_t coord = qx;
  int32_t c = t.RefineQuarterHorizontal(kernels_, p, quads_, &coord, px, b);
  if (qy == py) c -= b;
  if (c < best) {
    best = c;
    qx = coord;
  }
  coord = qy;
  // Splits the chosen column into sample and phase: 39 is column 9, phase 3. The vertical step
  // therefore depends on the horizontal one.
  const uint8_t* pv = ref + static_cast<std::ptrdiff_t>(pos[1]) * pitch + (qx >> 2);
  c = t.RefineQuarterVertical(kernels_, pv, qx & 3, quads_, &coord, py, b);
  if (qx == px) c -= b;
  if (c < best) {
    best = c;
    qy = coord;
  }
  pos[0] = qx;
  pos[1] = qy;
  return best + bonus(qx, qy);
}

// Searches the quarter plane first, then a small window of the half plane around that result.
// Without reduced planes pos is left alone.
void HalfPelMotionEstimator::SearchReducedPlane4(const SearchWindow& w, int32_t pos[2]) {
  if (!planes_ || reducedWidth_ <= 0) return;
  const MotionSearchKernelsTable& t = *kernels_->table;
  // Both searches below compare against the reduced block in scratch_, so it must be made first.
  t.Decimate8x8(kernels_, scratch_, kernels_->current, kernels_->stride);

  const int32_t x = pos[0], y = pos[1];
  const int32_t quarterPitch = reducedWidth_ >> 1;
  const uint8_t* quarter = planes_ + quarterOrigin_;
  // Bounds round inwards so that scaled positions stay in the window: -5 to 7 becomes -1 to 1, or
  // -4 to 4 in full samples.
  const int32_t qx0 = (w.x0 + 3) >> 2, qx1 = w.x1 >> 2;
  const int32_t qy0 = (w.y0 + 3) >> 2, qy1 = w.y1 >> 2;
  const int32_t sx = std::min((x + 2) >> 2, qx1), sy = std::min((y + 2) >> 2, qy1);
  int32_t hx = x >> 1, hy = y >> 1;
  if (qx1 - qx0 + 1 >= 2 && qy1 - qy0 + 1 >= 2) {
    int32_t rx = sx - qx0, ry = sy - qy0;
    t.SearchWindowReduced4(kernels_, quarter + static_cast<std::ptrdiff_t>(qy0) * quarterPitch + qx0,
                           scratch_, quarterPitch, qx1 - qx0 + 1, qy1 - qy0 + 1, &rx, &ry, 32);
    // The coarser result replaces the start just when the search moved. For x = 6 the start hx is
    // 3, but doubling the unmoved sx of 2 would shift it to 4.
    if (rx + qx0 != sx || ry + qy0 != sy) {
      hx = 2 * (rx + qx0);
      hy = 2 * (ry + qy0);
    }
  }

  const uint8_t* half = planes_ + halfOrigin_;
  // At most four positions each way, from one before the start to two after it, cut to the window.
  const int32_t wx0 = std::max(hx - 1, (w.x0 + 1) >> 1), wx1 = std::min(hx + 2, w.x1 >> 1);
  const int32_t wy0 = std::max(hy - 1, (w.y0 + 1) >> 1), wy1 = std::min(hy + 2, w.y1 >> 1);
  if (wx1 < wx0 || wy1 < wy0) return;
  int32_t rx = hx - wx0, ry = hy - wy0;
  t.SearchWindow(kernels_, half + static_cast<std::ptrdiff_t>(wy0) * reducedWidth_ + wx0, scratch_,
                 reducedWidth_, wx1 - wx0 + 1, wy1 - wy0 + 1, &rx, &ry);
  const int32_t ox = 2 * (rx + wx0), oy = 2 * (ry + wy0);
  // Ending at the entry position rounded to even counts as no move, so an odd start such as 7 is
  // not lowered to 6.
  if (ox == (x & ~1) && oy == (y & ~1)) return;
  pos[0] = Clamp(ox, w.x0, w.x1);
  pos[1] = Clamp(oy, w.y0, w.y1);
}

// Searches a plane of half width whose neighbouring rows alternate between the fields, so a result
// keeps its line parity.
void HalfPelMotionEstimator::SearchReducedPlane2(const SearchWindow& w, int32_t pos[2]) {
  if (!planes_ || reducedWidth_ <= 0) return;
  const MotionSearchKernelsTable& t = *kernels_->table;
  t.Decimate8x8(kernels_, scratch_, kernels_->current, kernels_->stride);

  const int32_t fieldPitch = (reducedWidth_ + 15) & ~15;
  const int32_t vp = params_->derived.padV, hp = params_->derived.padH;
  // The field plane covers the padded picture: frame line -vp is plane row 0.
  const uint8_t* plane = planes_ + fieldOffset_ + (vp >> 1) * fieldPitch + (hp >> 1);
  auto planeRow = [](int32_t line) { return 2 * (line >> 2) + (line & 1); };
  const int32_t cx0 = (w.x0 + 1) >> 1, cx1 = w.x1 >> 1;
  const int32_t ry0 = (w.y0 + 1) >> 1, ry1 = w.y1 >> 1;
  const int32_t sx = std::min((pos[0] + 1) >> 1, cx1);
  const int32_t sy = std::min(planeRow(pos[1]), ry1);
  // With fewer than two columns or rows to choose from, the start is kept.
  if (cx1 - cx0 + 1 < 2 || ry1 - ry0 + 1 < 2) return;
  int32_t rx = sx - cx0, ry = sy - ry0;
  t.SearchWindowReduced2(kernels_, plane + static_cast<std::ptrdiff_t>(ry0) * fieldPitch + cx0, scratch_,
                         fieldPitch, cx1 - cx0 + 1, ry1 - ry0 + 1, &rx, &ry);
  const int32_t col = rx + cx0, row = ry + ry0;
  // No move in the plane keeps pos at full precision.
  if (col == sx && row == sy) return;
  pos[0] = Clamp(2 * col, w.x0, w.x1);
  pos[1] = Clamp(4 * (row >> 1) + (row & 1), w.y0, w.y1);
}
