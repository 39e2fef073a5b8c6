// GOP placement, picture types, GOP header fields and the coding order of the whole-picture path.
#include "encoder/core/gop_decision.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kTypeI = 1;
constexpr int32_t kTypeP = 2;
// EncoderEngine::Dispatch compares pictureType with a literal 3, so this value must not change
// alone.
constexpr int32_t kTypeB = 3;
// A GOP of the 15-18 picture lengths must fit the 36 fields that a DVD navigation unit spans.
constexpr int32_t kFieldBudget = 36;

int32_t MacroblockCount(const EncoderParams* p) {
  return p->derived.mbWidth * p->derived.mbHeight;
}

// Macroblocks outside the blanked borders.
int32_t ActiveMacroblocks(const EncoderParams* p) {
  const int32_t w = p->derived.mbWidth;
  const int32_t h = p->derived.mbHeight;
  const int32_t bv = p->borderY >> 4;
  const int32_t bh = p->borderX >> 4;
  // The side columns count only the rows between the top and bottom borders, so corners are not
  // taken off twice. For 45x36 with bv = 2 and bh = 1 it is 1620 - 2 * (90 + 32) = 1376.
  return w * h - 2 * (bv * w + (h - 2 * bv) * bh);
}

}  // namespace

int32_t ComputeTimeCode(int32_t frameCount, int32_t repeatCount, double frameRate) {
  // Two repeated fields last as long as one frame. 1510 frames with 4 repeats at 25 fps give 1512,
  // which is 1 minute, 0 seconds and 12 pictures.
  const int32_t n = frameCount + (repeatCount >> 1);
  int32_t fps = static_cast<int32_t>(frameRate + 0.5);
  if (fps < 1) fps = 1;
  const int32_t pictures = n % fps;
  const int32_t s = n / fps;
  const int32_t seconds = s % 60;
  const int32_t minutes = (s / 60) % 60;
  const int32_t hours = (s / 3600) % 24;
  // The layout is that of the MPEG GOP header, with the marker bit at position 12 between minutes
  // and seconds.
  return (hours << 19) | (minutes << 13) | (1 << 12) | (seconds << 6) | pictures;
}

MotionEstimator::~MotionEstimator() { DropHeldFrames(); }

bool MotionEstimator::Init(EncoderParams* params, PictureCoder* coder) {
  params_ = params;
  coder_ = coder;
  DropHeldFrames();
  gopStart_ = gopAnchor_ = gopRepeatFields_ = repeatTotal_ = 0;
  gopPCount_ = gopBCount_ = 0;
  referenceToggle_ = 0;
  return true;
}

void MotionEstimator::DropLeading() {
  for (int32_t i = 0; i < leadingCount_; ++i) leading_[i]->Release();
  leadingCount_ = 0;
}

// Gives back each reference that the estimator took, so the records can return to the pool.
void MotionEstimator::DropHeldFrames() {
  DropLeading();
  for (int32_t i = 0; i < heldCount_; ++i) {
    if (held_[i]) held_[i]->Release();
    held_[i] = nullptr;
  }
  heldCount_ = 0;
  if (lastReference_) lastReference_->Release();
  lastReference_ = nullptr;
  if (newestReference_) newestReference_->Release();
  newestReference_ = nullptr;
}

void MotionEstimator::CodePicture(EncodeFrame* frame, PictureRowObserver* observer) {
  if (coder_) coder_->EncodePicture(frame, observer);
}

void MotionEstimator::PlaceInGop(EncodeFrame* f, int32_t endOfStream) {
  const int32_t n = params_->gopLength;
  const int32_t m = params_->anchorDistance;
  const int32_t fn = f->frameNumber;
  const int32_t q = m > 0 ? n / m : 0;

  if (fn == 0) {
    gopStart_ = gopAnchor_ = 0;
    gopRepeatFields_ = 0;
    gopPCount_ = m > 0 ? q - 1 : 0;
    gopBCount_ = m > 0 ? n - q - m + 1 : 0;
  } else {
    const int32_t d = fn - gopStart_;
    // The planned counts, not gopLength, end a GOP, because the field budget below may have
    // shortened it.
    if (m > 0 && d >= gopPCount_ + gopBCount_ + 1) {
      previousGop_ = {gopStart_, gopAnchor_, gopRepeatFields_, gopPCount_, gopBCount_};
      gopStart_ = fn;
      gopRepeatFields_ = 0;
      gopPCount_ = q - 1;
      if (params_->format == kFormatH264) {
        gopAnchor_ = fn;  // H.264 GOPs open with their I picture
        gopBCount_ = n - q - m + 1;
      } else {
        gopAnchor_ = fn + m - 1;
        gopBCount_ = n - q;
      }
    } else if (m <= 0 && d >= n) {
      gopStart_ = gopAnchor_ = fn;
      gopRepeatFields_ = 0;
      gopPCount_ = gopBCount_ = 0;
    }
  }

  const int32_t r = fn - gopAnchor_;
  // Leading pictures have a negative r, down to 1 - m, so m is added before the remainder is
  // taken. The last picture may not be B, since no anchor would follow it.
  if (m > 0 && (r + m) % m != 0 && !endOfStream) {
    f->pictureType = kTypeB;
  } else if (m > 0 && (r + n) % n != 0) {
    f->pictureType = kTypeP;
  } else {
    f->pictureType = kTypeI;
  }

  gopRepeatFields_ += f->repeatFirstField;

  if (f->pictureType == kTypeI && fn == gopAnchor_ && n >= 15 && n <= 18 && m > 0) {
    const int32_t a = gopPCount_ + gopBCount_;
    if (((a + 2) >> 1) + 2 * a + 2 > kFieldBudget) {
      const int32_t leading = fn - gopStart_;
      // Counts two fields per picture, one expected repeat for every second picture after the I,
      // and the repeats already seen. With n = 18 and m = 3, a is 17 and leading is 2, giving 36 +
      // 8 = 44. Two rounds of 7 bring it to 30, which leaves 3 P and 8 B pictures.
      int32_t fields = 2 * a + 2 + ((a - leading + 1) >> 1) + gopRepeatFields_;
      while (fields > kFieldBudget) {
        gopPCount_ = std::max(gopPCount_ - 1, 0);
        gopBCount_ = std::max(gopBCount_ - (m - 1), 0);
        fields -= 2 * m + (m >> 1);
      }
    }
  }

  f->copyMode = 0;
  if (f->duplicate) {
    const int32_t index = f->duplicateIndex;
    const int32_t remaining = f->duplicatesRemaining;
    bool restart = false;
    if (n <= 1) {
      // Without a longer GOP every fourth picture of a duplicate run is I: indices 0 to 5 give I P
      // P P I P.
      f->pictureType = (index & 3) == 0 ? kTypeI : kTypeP;
      restart = true;
    } else if (m < 1) {
      f->pictureType = index % n == 0 ? kTypeI : kTypeP;
      restart = true;
    } else if (f->pictureType != kTypeI) {
      if (r >= 0) {
        f->pictureType = kTypeP;
        if (index > 0) f->copyMode = 1;
      } else if (fn == gopStart_) {
        f->pictureType = kTypeI;
        gopAnchor_ = fn;
        gopPCount_ = q - 1;
        gopBCount_ = n - q - m + 1;
      } else if (remaining + r >= 0) {
        f->copyMode = 2;
      }
    }
    if (restart) {
      if (f->pictureType == kTypeI) {
        gopStart_ = gopAnchor_ = fn;
        gopBCount_ = 0;
        if (n <= 1) {
          gopPCount_ = std::min(remaining, 3);
        } else {
          gopPCount_ = remaining < n ? remaining : n - 1;
        }
      } else {
        f->copyMode = 1;
      }
    }
  }

  if (f->pictureType != kTypeB && fn < gopAnchor_) {
    // The stream ends before the new GOP's I picture: its leading pictures and this last one
    // stay in the previous GOP, numbered on from it, as they have no GOP header of their own.
    gopStart_ = previousGop_.start;
    gopAnchor_ = previousGop_.anchor;
    gopRepeatFields_ += previousGop_.repeatFields;
    gopPCount_ = previousGop_.pCount;
    gopBCount_ = previousGop_.bCount;
    // Their temporal references were counted from the abandoned start. If the stream ends at 14 in
    // the 15/3 example, picture 13 changes from 0 to 13.
    for (int32_t i = 0; i < leadingCount_; ++i) SetUpPicture(leading_[i]);
  }
  if (f->pictureType == kTypeB && fn < gopAnchor_) {
    if (leadingCount_ < kMaxLeading) {
      // The extra reference keeps the record valid for the renumbering above, until a non-leading
      // picture drops the list.
      f->AddRef();
      leading_[leadingCount_++] = f;
    }
  } else {
    DropLeading();
  }

  SetUpPicture(f);

  if (f->pictureType == kTypeB) {
    // Buffers 0 and 1 are anchor sources, 2 and 3 their reconstructions, and B sources start at 4.
    // In the whole-picture path heldCount_ gives each waiting B picture its own.
    f->AttachField0(params_->rowInterleaved > 0 ? 4 : 4 + heldCount_);
    const bool keepsReconstruction =
        params_->statisticsCallback != nullptr || params_->format == kFormatH264;
    f->AttachField1(keepsReconstruction ? m + 3 : -1);
  } else {
    // Stepping back makes a copy use the same pair of buffers as the anchor before it, and the
    // increment below restores the toggle.
    if (f->copyMode != 0) --referenceToggle_;
    f->AttachField0(referenceToggle_ & 1);
    f->AttachField1((referenceToggle_ & 1) + 2);
    ++referenceToggle_;
  }
  // Must follow the normal assignment, as it replaces it: a later duplicate reads the source of
  // the first record, which EncodeFrame linked before calling here.
  if (f->duplicate && f->duplicateIndex > 0 && f->link) f->AttachField0(f->link->sourceBuffer);

  // Counted after SetUpPicture, so a picture's own repeat does not shift its time code.
  if (f->repeatFirstField) ++repeatTotal_;
}

// Derives the fields from the current GOP state, so it can be run again on a waiting picture after
// gopStart_ has moved.
void MotionEstimator::SetUpPicture(EncodeFrame* f) {
  const int32_t fn = f->frameNumber;
  f->temporalReference = fn - gopStart_;
  f->gopStart = fn == gopAnchor_ ? 1 : 0;
  if (f->gopStart) {
    f->closedGop = (fn == 0 || params_->closedGop || f->temporalReference == 0) ? 1 : 0;
    f->timeCode = ComputeTimeCode(params_->timeCodeOffset + gopStart_, repeatTotal_,
                                  params_->derived.frameRate);
    f->gopPCount = gopPCount_;
    f->gopBCount = gopBCount_;
  }
  f->framePredFrameDct =
      (params_->progressiveSequence || f->progressiveFrame || f->fieldSelection > 0) ? 1 : 0;
  if (params_->format == kFormatMpeg4) f->progressiveFrame = params_->progressiveSequence;
  f->intraVlcFormat = f->qScaleType = f->alternateScan = f->intraDcPrecision = 0;

  if (f->pictureType == kTypeB) {
    f->decodeTime = f->presentationTime;
  } else if (lastReference_) {
    f->decodeTime = lastReference_->presentationTime;
  } else {
    const double rate = params_->derived.frameRate > 0 ? params_->derived.frameRate : 25.0;
    f->decodeTime = f->presentationTime - std::llround(1e7 / rate);
  }
}

void MotionEstimator::DecidePictureCoding(EncodeFrame* f) {
  const int32_t n = params_->gopLength;
  const int32_t m = params_->anchorDistance;
  const int32_t q = m > 0 ? n / m : 0;
  const int32_t total = MacroblockCount(params_);
  const int32_t active = ActiveMacroblocks(params_);
  const int32_t active7 = active - (active >> 3);
  MotionStatistics& s = f->motion;
  SceneChange(f) = 0;

  if (f->pictureType == kTypeB) {
    f->AddRef();
    held_[heldCount_] = f;
    f->backwardRef = nullptr;
    f->forwardRef = lastReference_;
    SetUpB(f);
    ++heldCount_;
    // A scene change needs more than 7/8 of the active macroblocks intra and a chosen cost above
    // 3/4 of the intra cost. Duplicates are left out, as they repeat a picture.
    if (!f->duplicate && s.intraCount > active7 && 4 * s.chosenCostSum > 3 * s.intraCostSum) {
      SceneChange(f) = 1;
    }
    return;
  }

  int32_t allHeldChanged = (lastReference_ && SceneChange(lastReference_)) ? 0 : 1;
  if (allHeldChanged) {
    for (int32_t i = 0; i < heldCount_; ++i) {
      if (!SceneChange(held_[i]) || held_[i]->copyMode == 1) allHeldChanged = 0;
    }
  }
  f->backwardRef = nullptr;
  f->forwardRef = f->pictureType == kTypeI ? nullptr : lastReference_;
  SetUpP(f);

  bool closeGop = false;
  const bool sceneCandidate =
      !f->duplicate && s.intraCount > active7 && 4 * s.chosenCostSum > 3 * s.intraCostSum;
  if (sceneCandidate) {
    if (f->pictureType == kTypeP) {
      SceneChange(f) = 1;
    } else if ((allHeldChanged && heldCount_ > 0) || !lastReference_) {
      SceneChange(f) = 1;
    } else {
      const int64_t rr = int64_t{lastReference_->motion.intraCostSum} + active;
      const int64_t ss = int64_t{s.intraCostSum} + active;
      SceneChange(f) = (4 * rr < 5 * ss && 5 * rr > 4 * ss) ? 0 : 1;
    }

    if (params_->adaptiveGop != 0 && f->pictureType == kTypeP &&
        10 * int64_t{s.chosenCostSum} > 9 * int64_t{s.intraCostSum} + 64 * int64_t{active} &&
        m > 0 && (!params_->closedGop || allHeldChanged) &&
        f->frameNumber - gopAnchor_ > params_->adaptiveGop &&
        // An H.264 GOP opens with an IDR picture, which no held B picture may follow.
        (params_->format != kFormatH264 || heldCount_ == 0)) {
      // Only the field DCT choice survives from the P analysis; the statistics below are also
      // rewritten as those of an all-intra picture.
      for (int32_t i = 0; i < total; ++i) {
        f->macroblocks[i].flags = (f->macroblocks[i].flags & kMbFieldDct) | kMbIntra;
      }
      s.chosenCostSum = s.intraChosenCostSum = s.intraCostSum;
      s.intraCount = total;
      s.smallestRowSum2 = 4 * s.smallestRowSum1;
      f->fCode[0][0] = f->fCode[0][1] = 15;
      f->forwardRef = nullptr;
      f->pictureType = kTypeI;
      gopPCount_ = q - 1;
      // Held B pictures become leading pictures of the new GOP and are added to its count: 2 held
      // with n = 15 and m = 3 give 10, as in a regular GOP.
      gopBCount_ = heldCount_ - q - m + n + 1;
      gopAnchor_ = f->frameNumber;
      gopStart_ = heldCount_ > 0 ? held_[0]->frameNumber : f->frameNumber;
      gopRepeatFields_ = f->repeatFirstField;
      for (int32_t i = 0; i < heldCount_; ++i) gopRepeatFields_ += held_[i]->repeatFirstField;
      // gopStart_ has moved to the first held picture, so their temporal references must be worked
      // out again.
      for (int32_t i = 0; i < heldCount_; ++i) SetUpPicture(held_[i]);
      if (n >= 15 && n <= 18) {
        const int32_t a = gopPCount_ + gopBCount_;
        const int32_t h = heldCount_;
        if (((a + 2) >> 1) + 2 * a + 2 > kFieldBudget) {
          int32_t fields = ((a - h + 1) >> 1) + 2 * (f->frameNumber - gopStart_ + a - h) + 2 +
                           gopRepeatFields_;
          while (fields > kFieldBudget) {
            gopPCount_ = std::max(gopPCount_ - 1, 0);
            gopBCount_ = std::max(gopBCount_ - (m - 1), 0);
            fields -= 2 * m + (m >> 1);
          }
        }
      }
      // Has to come after the trimming, because it copies the final P and B counts into the
      // picture.
      SetUpPicture(f);
      closeGop = allHeldChanged || f->closedGop;
    }
  }

  if (f->pictureType == kTypeI && f->gopStart && !f->closedGop && heldCount_ > 0 &&
      !f->duplicate && allHeldChanged) {
    closeGop = true;
  }
  if (closeGop && f->gopStart) {
    for (int32_t i = 0; i < heldCount_; ++i) {
      EncodeFrame* b = held_[i];
      for (int32_t k = 0; k < total; ++k) {
        MacroblockRecord& mb = b->macroblocks[k];
        mb.flags = (mb.flags & ~kMbForward) | kMbIntra;
        mb.chosenCost = 66014;
        mb.forwardVector = mb.backwardVector = 0;
      }
      b->motion.intraCount = total;
      b->motion.chosenCostSum = b->motion.intraCostSum;
    }
    f->closedGop = 1;
  }

  // The anchor goes first because the held B pictures use it as their backward reference.
  CodePicture(f, n > 1 ? this : nullptr);
  for (int32_t i = 0; i < heldCount_; ++i) {
    EncodeFrame* b = held_[i];
    b->forwardRef = lastReference_;
    b->backwardRef = f;
    SetUpBFrame(i, f);
    CodePicture(b, nullptr);
  }
  for (int32_t i = 0; i < heldCount_; ++i) {
    held_[i]->Release();
    held_[i] = nullptr;
  }
  heldCount_ = 0;
  // The old anchor is released only now, since the B pictures above still used it as forward
  // reference.
  if (lastReference_) lastReference_->Release();
  lastReference_ = f;
  f->AddRef();
}
