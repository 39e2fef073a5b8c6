/*
 * Decides for each field pair whether it contains a pulldown repeat. Analyse measures differences
 * between the four buffers, pushes the same-parity one into a twelve-entry history and classifies
 * the picture. In VIDEO it then looks for a low in every fifth history entry; in FILM it compares
 * the newest difference with learned match and mismatch levels. Finish turns the decision into the
 * reported result and the next state. Each call depends on what earlier calls left behind, so Init
 * must come first and pairs must arrive in order.
 */
#include "filters/video_encoder/portable/cadence_detector.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "encoder/core/enc_debug_print.h"
#include "filters/video_encoder/portable/input_format.h"

bool CreateCadenceDetector(CadenceDetector** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) CadenceDetector();
  return *out != nullptr;
}

namespace {

bool IsPacked(uint32_t fourcc) { return fourcc == kFourccYuy2 || fourcc == kFourccUyvy; }

}  // namespace

uint32_t CadenceDetector::FieldDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int32_t rows,
                                          int32_t stride) {
  const int step = IsPacked(fourcc) ? 2 : 1;
  const int first = fourcc == kFourccUyvy ? 1 : 0;
  uint32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int i = 0; i < 16; ++i) {
      const int d = std::abs(static_cast<int>(a[first + step * i]) - static_cast<int>(b[first + step * i]));
      if (d > 2) sum += static_cast<uint32_t>(d - 2);
    }
    a += stride;
    b += stride;
  }
  return sum;
}

// Strips 16 pixels wide across the picture, each starting one line lower than the one before
// (cycling over ten), compared on every tenth line: a sparse grid that sees motion anywhere.
double CadenceDetector::SumStripDifferences(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int32_t height,
                                            int32_t stride) const {
  // The margins keep each strip inside the picture. For 720 by 240 there are 22 rows and 43
  // strips: the lowest line read is 8 + 9 + 210 = 227 and the rightmost pixel is 703. Pictures too
  // small for one strip measure as zero.
  const int32_t rows = (height - 16) / 10;
  const int32_t strips = (width_ >> 4) - 2;
  if (rows <= 0 || strips <= 0) return 0.0;
  const int32_t bytesPerPixel = IsPacked(fourcc) ? 2 : 1;
  uint64_t sum = 0;
  for (int32_t k = 0; k < strips; ++k) {
    const intptr_t offset = static_cast<intptr_t>(8 + k % 10) * stride + (16 + 16 * k) * bytesPerPixel;
    sum += FieldDifference(a + offset, b + offset, fourcc, rows, 10 * stride);
  }
  return static_cast<double>(sum);
}

bool CadenceDetector::Init(int32_t width, int32_t height, bool fiftyHertz, bool verbose) {
  *this = CadenceDetector();
  width_ = width;
  fieldHeight_ = height >> 1;
  fiftyHertz_ = fiftyHertz ? 1 : 0;
  verbose_ = verbose ? 1 : 0;
  return true;
}

void CadenceDetector::PrintSwitchToFilm(double xmin, double xmax, double x0) const {
  if (!verbose_) return;
  EncDebugPrint("Switching to FILM: xmin=%5.1f xmax=%5.1f frame_act=%5.1f field_act=%5.1f x[0]=%5.1f\n", xmin, xmax,
                frameActivity_, fieldActivity_, x0);
}

int32_t CadenceDetector::Analyse(const CadenceInput& in) {
  // 1. Entry: 50 Hz material has no 3:2 cadence; in VIDEO only every second pair is measured.
  if (fiftyHertz_) return kCadenceVideo;
  if (state_ == 0) {
    // The toggle starts at zero, so the first call is measured and the second is skipped. Skipped
    // calls add nothing to the history.
    videoToggle_ ^= 1;
    if (videoToggle_ == 0) return kCadenceVideo;
  }
  // After a kept pair, a missing field1 is answered with a drop without measuring; this return and
  // the next one bypass Finish, so its counters and lastDrop_ stay unchanged.
  if (in.field1 == nullptr && (state_ == 1 || state_ == 3)) {
    result_ = state_ = kCadenceFilmUncertainDrop;
    return result_;
  }
  if (in.field0 == nullptr || in.field1 == nullptr || in.field2 == nullptr || in.field3 == nullptr) {
    result_ = state_ = state_ != 0 ? kCadenceFilmUncertainKeep : kCadenceVideo;
    return result_;
  }

  // 2. Measures.
  const uint32_t fourcc = in.fourcc;
  // The pitch is in pixels, and packed formats use two bytes for each.
  const int32_t p = IsPacked(fourcc) ? 2 * in.pitch : in.pitch;
  const int32_t h = fieldHeight_;
  const uint8_t* f0 = in.field0;
  const uint8_t* f1 = in.field1;
  const uint8_t* f2 = in.field2;
  const uint8_t* f3 = in.field3;
  const double a = SumStripDifferences(f1, f3, fourcc, h, p);  // same parity, two fields apart
  history_[historyWrite_] = a;
  historyWrite_ = (historyWrite_ + 1) % 12;
  historyCount_ = std::min(historyCount_ + 1, 12);
  // Doubling the stride and halving the height makes each sum compare a line with its neighbour,
  // on alternate lines of the buffer. These sums measure vertical detail inside one field, the
  // yardstick for the differences between fields that follow.
  const double b = SumStripDifferences(f3, f3 + p, fourcc, h / 2, 2 * p);  // line to line in a field
  const double c = SumStripDifferences(f2, f2 + p, fourcc, h / 2, 2 * p);
  const double d = SumStripDifferences(f2 + p, f3 + p, fourcc, h / 2, 2 * p);  // field to field
  const double e = SumStripDifferences(f2, f3, fourcc, h / 2, 2 * p);
  frameActivity_ = d + e;
  fieldActivity_ = b + c;
  const double x = frameActivity_, y = fieldActivity_;
  // Tested against the average before this call updates it: with an average of 100, anything above
  // 125 or below 75 counts as a change. A change also doubles the speed at which both averages
  // follow.
  const bool chg = y > 1.25 * averageFieldActivity_ || y < 0.75 * averageFieldActivity_;
  const bool previousChg = activityChanged_ != 0;
  activityChanged_ = chg ? 1 : 0;
  const double k = chg ? 0.4 : 0.2;
  averageFrameActivity_ += (x - averageFrameActivity_) * k;
  averageFieldActivity_ += (y - averageFieldActivity_) * k;
  // A noise threshold that grows with the sampled area: 720 by 240 gives 20 * 224 / 10 = 448.
  const double floor = static_cast<double>(((width_ >> 5) - 2) * (h - 16) / 10);
  int32_t t;
  // Negative types mark pictures whose two fields differ far more than their own lines do, or
  // whose fields have very unequal detail. With a floor of 448, x = 1000 and y = 460 gives -2.
  if (x > 2 * y && (y > floor || x > 5 * floor)) {
    t = -2;
  } else if (2 * x > 3 * y && y > 2 * floor) {
    t = -1;
  } else if ((c > 2 * b || b > 2 * c) && b > floor && c > floor) {
    t = -1;
  } else {
    t = 0;
  }
  frameType_ = t;

  // 3. The history must be full.
  if (historyCount_ < 12) return Finish(kCadenceVideo, t, in);

  // 4. History newest first and its falling edges.
  double xs[12];
  // historyWrite_ points one past the newest entry; adding 24 keeps the dividend positive, as in 0
  // - 1 - 11 + 24 = 12, which selects entry 0.
  for (int i = 0; i < 12; ++i) xs[i] = history_[(historyWrite_ - 1 - i + 24) % 12];
  bool bs[12] = {};
  for (int i = 0; i < 11; ++i) bs[i] = xs[i] < xs[i + 1];
  double x0 = xs[0];
  const double x1 = xs[1];
  bool r;
  int32_t n = filmCalls_;
  double& m = matchAverage_;
  double& nn = mismatchAverage_;

  if (state_ == 0) {
    // 5. VIDEO: the small difference must fall every fifth position, and only there.
    const double xmax = std::max({xs[0], xs[5], xs[10]});
    const double xmin = std::min({xs[1], xs[2], xs[3], xs[4], xs[6], xs[7], xs[8], xs[9]});
    const bool separated = xmin > 1.5 * xmax && 0.8 * x > xmax;
    const bool edge = bs[0] && !bs[1];
    const bool activity = t == 0 && (chg || previousChg) && 4 * y >= 5 * x;
    if (separated && edge && activity) fieldsWithoutRepeat_ = 0;
    // The three lows must be alike, none under three quarters of the largest, unless all of them
    // lie within the noise floor.
    const bool evenLows = !((xs[0] < 0.75 * xmax || xs[5] < 0.75 * xmax || xs[10] < 0.75 * xmax) && floor < xmax);
    const bool plausible = evenLows && !(xmax > 20 * floor && xmin < 10 * xmax) && xmax <= 40 * floor;
    if (!(separated && edge && activity && plausible)) return Finish(kCadenceVideo, t, in);
    PrintSwitchToFilm(xmin, xmax, xs[0]);
    r = bs[0];
  } else {
    // 6. FILM.
    if (n < 12) {
      // a. Learning the match and mismatch levels.
      r = bs[0];
      // The call before this one made the switch on a low difference, so x1 is a sample of a match
      // and x0 of a mismatch.
      if (n == 0) {
        m = x1;
        nn = x0;
      } else if (r) {
        m += (x0 - m) / 4;
      } else {
        nn += (x0 - nn) / 4;
      }
    } else {
      // b. Deciding: the earlier decisions take the place of the history's edges.
      for (int i = 1; i <= 10; ++i) bs[i] = decisions_[i - 1] != 0;
      const double z = SumStripDifferences(f1, f1 + p, fourcc, h / 2, 2 * p);
      const double mc = std::max(m, floor / 2);
      // Two matches in a row do not fit the cadence, so a second one needs strong evidence: a low
      // and falling difference, and line detail in f1 between two thirds and three halves of that
      // in f3.
      if (bs[1]) {
        r = x0 < x1 && x0 < 1.25 * mc && x0 < nn && x1 >= 1.5 * mc && 2 * z < 3 * b && 3 * z > 2 * b &&
            (!lastDrop_ || 0.2 * x1 > x0 + floor);
        if (0.5 * x1 > x0) safeCounter_ = 12;
      } else {
        const double w = SumStripDifferences(f0, f2, fourcc, h, p);
        const double least = std::min(x, y);
        // After a mismatch a match is assumed. It is withdrawn when the difference rises and the
        // line detail changes too, unless the difference is still small in absolute terms.
        if (x0 > x1 && (x0 > 0.1 * nn || x0 > 1.25 * x1) && (7 * z > 8 * b || 8 * z < 7 * b) && w < 2 * a) {
          r = false;
          if (t >= 0 && (least >= 4 * x0 || x0 < 2 * floor || x0 < 1.1 * m)) {
            r = true;
            safeCounter_ = 15;
          }
        } else {
          r = true;
          if (10 * mc < x0 && (0.75 * x1 < x0 || safeCounter_ != 0 || 0.75 * nn < x0)) {
            r = false;
            safeCounter_ = 15;
          }
        }
        if (x0 > 30 * floor) x0 = 0;  // a burst of motion says nothing about the cadence
        if (x0 >= x1 || 2 * mc < x0 || a > 5 * floor) safeCounter_ = 15;
      }
    }
    // c. Running averages of the match and mismatch levels.
    if (r) {
      // An unusually large match moves the average less: with m = 100 and x0 = 500 it becomes 140
      // instead of 200, so one outlier cannot spoil the level.
      if (x0 > 3 * m && m > floor / 2) {
        m += (x0 - m) * 0.1;
        safeCounter_ = 12;
      } else {
        m += (x0 - m) * 0.25;
      }
    } else if (bs[1]) {
      nn += (x0 - nn) * 0.25;
    } else {
      nn += (x0 - nn) * 0.1;
      m += (x0 - m) * 0.01;
    }
    // d. Fields since the last repeat.
    if (x0 < floor / 2 || (r && x0 < nn / 4 && x0 < 30 * floor && n > 12)) {
      fieldsWithoutRepeat_ = 0;
    } else if (!r && x0 > nn / 4) {
      ++fieldsWithoutRepeat_;
    }
    // When the two levels lie this close they no longer separate matches from mismatches, so the
    // coming results are reported as uncertain.
    if (0.75 * nn < m) safeCounter_ = 15;
    // e. Has the cadence been lost?
    if (n >= 12) {
      bool seq[11];
      seq[0] = r;
      for (int i = 1; i <= 10; ++i) seq[i] = bs[i];
      int32_t reps = (r || x0 <= x1) ? 1 : 0;
      for (int i = 1; i <= 10; ++i) reps += seq[i] ? 1 : 0;
      int32_t runs = 0, lastChange = 0;
      // Counts stretches of at least two equal decisions. One match in every five gives two
      // stretches over the eleven entries, within the limit of three; pairs of matches alternating
      // with pairs of mismatches give five and count as lost.
      for (int i = 1; i <= 10; ++i) {
        if (seq[i] == seq[i - 1]) continue;
        if (i >= 2 && i - lastChange > 1) ++runs;
        lastChange = i;
      }
      bool anyRecent = r;
      for (int i = 1; i <= 5; ++i) anyRecent = anyRecent || seq[i];
      const bool lost = !anyRecent || runs > 3;
      const bool stay = !chg && 0.1 * averageFieldActivity_ > m && reps > 0;
      // A broken pattern alone does not end FILM: there must also be 24 fields without a repeat,
      // or at least as many uncertain results as certain ones.
      if (!stay && lost && (fieldsWithoutRepeat_ >= 24 || safeResults_ >= filmResults_)) {
        if (verbose_)
          EncDebugPrint(
              "Switching to VIDEO (scene_change=%d, frame_type=%d, avg_match=%5.1f, avg_mismatch=%5.1f "
              "safe_mode=%d/%d)\n",
              chg ? 1 : 0, t, m, nn, safeResults_, safeResults_ + filmResults_);
        return Finish(kCadenceVideo, t, in);
      }
    }
  }

  // f. Result of the decision.
  int32_t result = r ? (bs[1] ? kCadenceFilmUncertainDrop : kCadenceFilmDrop)
                     : (bs[1] ? kCadenceFilmKeep : kCadenceFilmUncertainKeep);
  if (t < 0) {
    // Combed pictures make the match unreliable, so a drop is not followed by another, and the
    // cleared r is also what the next call sees as its history.
    if (state_ == kCadenceFilmDrop || state_ == kCadenceFilmUncertainDrop) {
      r = false;
      result = kCadenceFilmUncertainKeep;
    } else {
      result = kCadenceFilmUncertainKeep + (r ? 1 : 0);
    }
  }
  if (previousFrameType_ < 0) result = kCadenceFilmUncertainKeep + (r ? 1 : 0);
  decisions_[0] = r ? 1 : 0;
  for (int i = 1; i <= 10; ++i) decisions_[i] = bs[i] ? 1 : 0;
  lastRepeat_ = r ? 1 : 0;
  // Zero on the switching call, so the twelve calls after it are learning calls. The cap only has
  // to stay above the thresholds of 12.
  filmCalls_ = state_ == 0 ? 0 : std::min(n + 1, 16);
  return Finish(result, t, in);
}

// 7. Common end of every measured call.
int32_t CadenceDetector::Finish(int32_t result, int32_t frameType, const CadenceInput& in) {
  previousFrameType_ = frameType;
  if (state_ != 0 && result == kCadenceVideo) {
    // Leaving FILM on the wrong parity: one more field is dropped so that pairs start on
    // field 1 again.
    if (in.nextParityIsFirst == 0) {
      state_ = 0;
      lastDrop_ = 1;
      result_ = kCadenceFilmUncertainDrop;
      return result_;
    }
    if (lastDrop_) {
      state_ = 0;
      lastDrop_ = 0;
      result_ = kCadenceFilmUncertainKeep;
      return result_;
    }
  }
  if (result == kCadenceFilmKeep || result == kCadenceFilmDrop) {
    // Adding 2 maps Keep to UncertainKeep and Drop to UncertainDrop, so it relies on the enum
    // values. VIDEO and uncertain results load the counter with at least 15, which is why the
    // first drop after a switch to FILM is reported as uncertain.
    if (safeCounter_ > 0) {
      --safeCounter_;
      result += 2;
    }
  } else {
    safeCounter_ = std::max(safeCounter_, 15);
  }
  if (lastDrop_ && (result == kCadenceFilmDrop || result == kCadenceFilmUncertainDrop))
    result = kCadenceFilmUncertainKeep;
  lastDrop_ = (result == kCadenceFilmDrop || result == kCadenceFilmUncertainDrop) ? 1 : 0;
  state_ = result;
  result_ = result;
  if (result == kCadenceVideo) {
    // Both counts cover a single stay in FILM, since Analyse compares them to decide whether to
    // leave it.
    safeResults_ = filmResults_ = 0;
  } else if (result == kCadenceFilmUncertainKeep || result == kCadenceFilmUncertainDrop) {
    ++safeResults_;
  } else {
    ++filmResults_;
  }
  return result;
}
