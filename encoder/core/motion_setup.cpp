// Per-picture preparation of the motion analysis (references, settings, search ranges, temporal
// vector predictors, f_codes) and the row-interleaved path, which searches no vectors.
#include "encoder/core/gop_decision.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kTypeI = 1;
constexpr int32_t kTypeP = 2;
constexpr int32_t kTypeB = 3;

// A record covers 16x16 luma samples, so the area is divided by 256: 720x480 gives 345600 >> 8 =
// 1350, which is 45 * 30.
int32_t RecordCount(const EncoderParams* p) {
  return (p->derived.codedWidth * p->derived.codedHeight) >> 8;
}

void ClearCopyStatistics(EncodeFrame* f) {
  f->motion.intraCount = 0;
  f->motion.intraChosenCostSum = 0;
  f->motion.smallestRowSum2 = 0;
}

}  // namespace

// Only the vector chosen by vectorIndex is cleared; the other one keeps its old value. The flags
// are overwritten, not merged, so bits from an earlier analysis are gone afterwards.
void FillMacroblockModes(MacroblockRecord* records, int32_t vectorIndex, int32_t count,
                         int32_t mode) {
  for (int32_t i = 0; i < count; ++i) {
    if (vectorIndex == 0) {
      records[i].forwardVector = 0;
    } else {
      records[i].backwardVector = 0;
    }
    records[i].intraCost = 0;
    records[i].chosenCost = 0;
    records[i].flags = mode;
  }
}

// Picks the smallest f whose limit 8 << f is strictly above the range: 15 gives 1, 16 gives 2, 40
// gives 3. From 2048 upwards the answer stays 9.
int32_t FCodeForRange(int32_t range) {
  for (int32_t f = 1; f <= 9; ++f) {
    if (range < (8 << f)) return f;
  }
  return 9;
}

// Without an earlier reference the ranges keep the zeros that the callers stored just before. A P
// picture gets half the configured width at d = 1 and the full width at d = 3. For a B picture the
// anchor distance decides: a width of 64 becomes 32 for m = 3 or m = 2, and 21 for m = 1.
void MotionEstimator::ScaleSearchRange(EncodeFrame* f) {
  if (!lastReference_) return;
  const int32_t d = std::min(std::max(f->frameNumber - lastReference_->frameNumber, 1), 3);
  const int32_t m = params_->anchorDistance;
  const int32_t rh = params_->searchWidthH;
  const int32_t rv = params_->searchWidthV;
  int32_t h, v;
  if (f->pictureType == kTypeP) {
    h = rh * (d + 1) / 4;
    v = rv * (d + 1) / 4;
  } else {
    h = rh * (m + 1) / 4;
    v = rv * (m + 1) / 4;
    if (m >= 3) {
      h >>= 1;
      v >>= 1;
    } else {
      h = 2 * h / 3;
      v = 2 * v / 3;
    }
  }
  const int32_t width = params_->derived.codedWidth;
  const int32_t height = params_->derived.codedHeight;
  // Limits the range to d eighths of the picture, at most a quarter of it: for a width of 720 that
  // is 90 at d = 1 and 180 at d = 2, while the 270 at d = 3 is cut to 180.
  int32_t lh = (width * d) >> 3;
  if (4 * lh > width) lh = width >> 2;
  int32_t lv = (height * d) >> 3;
  if (4 * lv > height) lv = height >> 2;
  in_.rangeH = std::min(h, lh);
  in_.rangeV = std::min(v, lv);
}

// Reads the ranges from the frame's own estimator words, not from in_, and both callers run it
// after the analysis. With backward false, fCode[1] keeps the value the caller gave it.
void MotionEstimator::SetFCodes(EncodeFrame* f, bool backward) {
  const int32_t* w = f->motion.estimatorWords;
  const int32_t format = params_->format;
  for (int32_t dir = 0; dir < (backward ? 2 : 1); ++dir) {
    const int32_t rx = w[kForwardRangeXWord + 2 * dir];
    const int32_t ry = w[kForwardRangeYWord + 2 * dir];
    // One code serves both components here, so it must cover the larger range: 40 and 20 give 3
    // for both, where the other formats store 3 and 2.
    if (format == kFormatMpeg1 || format == kFormatMpeg4) {
      int32_t fc = FCodeForRange(std::max(rx, ry));
      // MPEG-4 codes one vop_fcode of at most 7 (f_code 8) for both components.
      if (format == kFormatMpeg4) fc = std::clamp(fc, 2, 8);
      f->fCode[dir][0] = f->fCode[dir][1] = fc;
    } else {
      f->fCode[dir][0] = FCodeForRange(rx);
      f->fCode[dir][1] = FCodeForRange(ry);
    }
  }
}

void MotionEstimator::SetUpP(EncodeFrame* f) {
  std::copy(params_->motionIP, params_->motionIP + 6, in_.settings);
  in_.rangeH = in_.rangeV = 0;
  in_.backwardSearch = 0;
  f->fCode[1][0] = f->fCode[1][1] = 15;
  in_.storedVectorSelector = in_.sourceASelector = in_.sourceBSelector = 0;
  in_.scaleA = in_.scaleB = 0;
  in_.sourceA = in_.sourceB = f->macroblocks;

  if (f->pictureType == kTypeI) {
    in_.forwardSearch = 0;
    f->fCode[0][0] = f->fCode[0][1] = 15;
  } else {
    in_.forwardSearch = 1;
    f->fCode[0][0] = f->fCode[0][1] = 2;
    if (f->copyMode == 1) {
      FillMacroblockModes(f->macroblocks, 0, RecordCount(params_), 0);
      ClearCopyStatistics(f);
      f->motion.chosenCostSum = 1;
      return;
    }
  }
  if (f->pictureType != kTypeI) ScaleSearchRange(f);

  // Vectors of another picture serve as predictors only when settings[2] is 0. Otherwise, or after
  // a scene change, both sources stay on the picture's own records with a scale of 0.
  if (in_.settings[2] == 0) {
    const int32_t h = heldCount_;
    if (h > 0 && !held_[h - 1]->duplicate) {
      EncodeFrame* b = held_[h - 1];
      if (!SceneChange(b)) {
        in_.sourceA = in_.sourceB = b->macroblocks;
        // Scales are fixed point with 65536 as 1.0. The factor is (h + 1) / h, since this picture
        // lies one step beyond the last of h held ones: h = 2 gives 98304, or 1.5.
        in_.scaleA = static_cast<int32_t>(65536.0 * (1.0 + 1.0 / h));
      }
    } else if (lastReference_ && !lastReference_->duplicate && !SceneChange(lastReference_)) {
      in_.sourceA = lastReference_->macroblocks;
      in_.sourceB = f->macroblocks;
      in_.scaleA = 53084;  // 0.81
    }
    if (f->pictureType == kTypeI) {
      in_.scaleA = (3 * in_.scaleA) >> 2;
      in_.scaleB = (3 * in_.scaleB) >> 2;
    }
  }

  RunPictureAnalysis(f);
  if (f->pictureType == kTypeP) SetFCodes(f, false);
}

void MotionEstimator::SetUpB(EncodeFrame* f) {
  std::copy(params_->motionB, params_->motionB + 6, in_.settings);
  in_.rangeH = in_.rangeV = 0;
  in_.forwardSearch = 1;
  in_.backwardSearch = 0;
  in_.storedVectorSelector = in_.sourceASelector = in_.sourceBSelector = 0;
  in_.scaleA = in_.scaleB = 0;
  in_.sourceA = in_.sourceB = f->macroblocks;
  // In a closed GOP the pictures before the anchor may not refer to the previous GOP, so they lose
  // the forward search.
  if (params_->closedGop && f->frameNumber < gopAnchor_) in_.forwardSearch = 0;
  f->fCode[0][0] = f->fCode[0][1] = f->fCode[1][0] = f->fCode[1][1] = 2;

  if (f->copyMode == 1) {
    FillMacroblockModes(f->macroblocks, 0, RecordCount(params_), kMbForward);
    ClearCopyStatistics(f);
    f->motion.chosenCostSum = 0;
    return;
  }
  // Nothing is filled yet; SetUpBFrame marks these records as backward copies.
  if (f->copyMode == 2) return;

  ScaleSearchRange(f);
  if (f->duplicate) in_.settings[2] = 1;

  if (in_.settings[2] == 0) {
    const int32_t h = heldCount_;
    if (h > 0) {
      EncodeFrame* b = held_[h - 1];
      in_.sourceA = in_.sourceB = b->macroblocks;
      if (!SceneChange(b)) in_.scaleA = static_cast<int32_t>(65536.0 * (1.0 + 1.0 / h));
    } else if (lastReference_ && !lastReference_->duplicate) {
      in_.sourceA = lastReference_->macroblocks;
      in_.sourceB = f->macroblocks;
      if (!SceneChange(lastReference_)) {
        in_.scaleA = static_cast<int32_t>(65536.0 / params_->anchorDistance);
      }
    }
  }
  RunPictureAnalysis(f);
}

// Runs the backward search for held picture i once its later reference r is known. Picture i lies
// i + 1 steps after the earlier reference and h - i steps before r, and the scales below are built
// from these distances. The configured ranges are taken whole, without ScaleSearchRange.
void MotionEstimator::SetUpBFrame(int32_t i, EncodeFrame* r) {
  EncodeFrame* f = held_[i];
  const int32_t h = heldCount_;
  std::copy(params_->motionB, params_->motionB + 6, in_.settings);
  in_.rangeH = params_->searchWidthH;
  in_.rangeV = params_->searchWidthV;
  in_.forwardSearch = 0;
  in_.backwardSearch = 1;
  in_.storedVectorSelector = 1;
  in_.sourceASelector = in_.sourceBSelector = 0;
  in_.scaleA = in_.scaleB = 0;
  in_.sourceA = in_.sourceB = f->macroblocks;

  if (f->copyMode == 1) return;
  if (f->copyMode == 2) {
    FillMacroblockModes(f->macroblocks, 1, RecordCount(params_), kMbBackward);
    ClearCopyStatistics(f);
    f->motion.chosenCostSum = 0;
    return;
  }

  if (in_.settings[2] == 0) {
    if (!SceneChange(f)) {
      in_.sourceA = f->macroblocks;
      // Negative because the vector is turned round to point to the other reference; 32768 adds a
      // factor of one half. For h = 2 and i = 0 scaleA is -65536 and, with a P picture as r,
      // scaleB is -21845.
      in_.scaleA = ((i - h) * 32768) / (i + 1);
      if (r->pictureType == kTypeP) {
        in_.sourceB = r->macroblocks;
        in_.scaleB = ((i - h) * 32768) / (h + 1);
        if (SceneChange(r)) in_.scaleA = in_.scaleB = 0;
      } else {
        in_.sourceB = held_[h - 1]->macroblocks;
        in_.scaleB = static_cast<int32_t>((1.0 + 1.0 / h) * (h - i) * -32768.0 / (h + 1));
      }
    } else if (i > 0 && SceneChange(held_[i - 1]) && SceneChange(r)) {
      in_.sourceA = held_[i - 1]->macroblocks;
      in_.sourceASelector = 1;
      in_.scaleA = static_cast<int32_t>(65536.0 * (h - i) / (h - i + 1));
      in_.sourceB = f->macroblocks;
    }
  }
  RunPictureAnalysis(f);
  SetFCodes(f, true);
}

// Expects the settings, ranges, search flags and predictor sources to be in in_ already, and adds
// the planes and picture data.
void MotionEstimator::RunPictureAnalysis(EncodeFrame* f) {
  const EncodeFrame* fw = f->forwardRef;
  const EncodeFrame* bw = f->backwardRef;
  in_.forwardSourceLuma = fw ? fw->sourceLuma : nullptr;
  in_.forwardReconLuma = fw ? fw->reconLuma : nullptr;
  in_.backwardSourceLuma = bw ? bw->sourceLuma : nullptr;
  in_.backwardReconLuma = bw ? bw->reconLuma : nullptr;
  in_.currentLuma = f->sourceLuma;
  in_.width = params_->derived.codedWidth;
  in_.height = params_->derived.codedHeight;
  in_.pitch = params_->derived.pitch;
  in_.pictureType = f->pictureType;
  in_.framePredFrameDct = f->framePredFrameDct;
  in_.mpeg4B = (params_->format == kFormatMpeg4 && f->pictureType == kTypeB) ? 1 : 0;
  in_.frame = f;
  ComputePictureStatistics();
  SearchPicture(f->macroblocks);
  StoreResults();
}

int32_t MotionEstimator::BeginRowInterleavedPicture(EncodeFrame* f) {
  f->motion = MotionStatistics{};
  if (params_->rowInterleaved == 0) return 0;
  if (f->pictureType != kTypeB) {
    // The oldest reference is released, the newest moves over with its count unchanged, and f is
    // counted for its new slot. A P picture can then find its reference in lastReference_, as
    // newestReference_ is already f itself.
    if (lastReference_) lastReference_->Release();
    lastReference_ = newestReference_;
    newestReference_ = f;
    f->AddRef();
  }
  // With no vectors to search the smallest f_code is enough; MPEG-4 starts at 2 because its writer
  // subtracts 2 from the code.
  const int32_t first = params_->format == kFormatMpeg4 ? 2 : 1;
  if (f->pictureType == kTypeI) {
    std::copy(params_->motionIP, params_->motionIP + 6, in_.settings);
    in_.forwardSearch = in_.backwardSearch = 0;
    f->forwardRef = f->backwardRef = nullptr;
    f->fCode[0][0] = f->fCode[0][1] = f->fCode[1][0] = f->fCode[1][1] = 15;
  } else if (f->pictureType == kTypeP) {
    // P pictures take the B settings in this mode, unlike in SetUpP.
    std::copy(params_->motionB, params_->motionB + 6, in_.settings);
    in_.forwardSearch = 1;
    in_.backwardSearch = 0;
    f->forwardRef = lastReference_;
    f->backwardRef = nullptr;
    f->fCode[0][0] = f->fCode[0][1] = first;
    f->fCode[1][0] = f->fCode[1][1] = 15;
  } else {
    std::copy(params_->motionB, params_->motionB + 6, in_.settings);
    in_.forwardSearch = (params_->closedGop && f->frameNumber < gopAnchor_) ? 0 : 1;
    in_.backwardSearch = 1;
    f->forwardRef = lastReference_;
    f->backwardRef = newestReference_;
    f->fCode[0][0] = f->fCode[0][1] = f->fCode[1][0] = f->fCode[1][1] = first;
  }
  in_.rangeH = in_.rangeV = 0;
  const EncodeFrame* fw = f->forwardRef;
  const EncodeFrame* bw = f->backwardRef;
  // Both pointers get reconstructed luma, whereas RunPictureAnalysis keeps source and
  // reconstruction apart.
  in_.forwardSourceLuma = in_.forwardReconLuma = fw ? fw->reconLuma : nullptr;
  in_.backwardSourceLuma = in_.backwardReconLuma = bw ? bw->reconLuma : nullptr;
  in_.width = params_->derived.codedWidth;
  in_.height = params_->derived.codedHeight;
  in_.pitch = params_->derived.pitch;
  in_.pictureType = f->pictureType;
  in_.framePredFrameDct = f->framePredFrameDct;
  in_.mpeg4B = (params_->format == kFormatMpeg4 && f->pictureType == kTypeB) ? 1 : 0;
  in_.frame = f;
  in_.sourceA = in_.sourceB = f->macroblocks;
  in_.storedVectorSelector = in_.sourceASelector = in_.sourceBSelector = 0;
  in_.scaleA = in_.scaleB = 0;
  ComputePictureStatistics();
  if (coder_) coder_->BeginPicture(f);
  return 1;
}

void MotionEstimator::EncodeRow(EncodeFrame* f, int32_t row) {
  const int32_t perRow = params_->derived.mbWidth;
  MacroblockRecord* records = f->macroblocks + row * perRow;
  if (f->copyMode == 1) {
    FillMacroblockModes(records, 0, perRow, f->pictureType == kTypeP ? 0 : kMbForward);
  } else if (f->copyMode == 2) {
    FillMacroblockModes(records, 1, perRow, kMbBackward);
  } else {
    in_.currentLuma = f->sourceLuma;
    AnalyseRow(records, row);
  }
  if (coder_) coder_->NextMacroblockRow();
}

// Needs the same mode test as the begin call, which prepares no picture when the mode is off.
// Results are stored after the last row, before the coder finishes.
void MotionEstimator::EndRowInterleavedPicture(EncodeFrame* f) {
  if (params_->rowInterleaved == 0) return;
  StoreResults();
  if (coder_) coder_->EndPicture(f);
}
