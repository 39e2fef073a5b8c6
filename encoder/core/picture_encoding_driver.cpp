#include "encoder/core/picture_encoding_driver.h"

#include <algorithm>

#include "encoder/core/half_pel_estimator.h"
#include "encoder/core/quarter_pel_estimator.h"

namespace {

constexpr int32_t kFieldDctThreshold = 8;

int32_t FlagsFromLink(const EncodeFrame* frame, const MacroblockRecord& linked) {
  const int32_t field = frame->framePredFrameDct == 0 ? (linked.flags & kMbFieldDct) : 0;
  return field | kMbIntra;
}

void KeepSmallest(int32_t* word, int32_t value) {
  if (*word == 0 || *word > value) *word = value;
}

}  // namespace

bool PictureEncodingDriver::Init(EncoderParams* params, PictureCoder* coder) {
  Release();
  // Decimation, field modes and the pre-filter have no strip pass here yet: the strips would be
  // converted at the wrong size or left unfiltered, so such settings refuse the start.
  if (params->decimateH != 0 || params->decimateV == 2 || params->fieldMode != 0 ||
      params->filterStrength > 0) {
    return false;
  }
  params_ = params;
  coder_ = coder;
  if (params->derived.quarterPel) {
    estimator_.reset(new QuarterPelMotionEstimator());
  } else {
    estimator_.reset(new HalfPelMotionEstimator());
  }
  if (!estimator_->Init(params, coder)) {
    estimator_.reset();
    return false;
  }
  return input_.Init(params, estimator_.get());
}

void PictureEncodingDriver::PlaceInGop(EncodeFrame* frame, int32_t last) {
  if (estimator_) estimator_->PlaceInGop(frame, last);
}

void PictureEncodingDriver::Release() {
  input_.Release();
  if (estimator_) estimator_->Reset();
}

int32_t PictureEncodingDriver::MeasureMacroblock(const EncodeFrame* frame, const uint8_t* luma,
                                                 int32_t pitch, MacroblockRecord* record,
                                                 int32_t* fieldCount, int32_t* fieldCost) {
  const PictureKernels* k = input_.kernels();
  uint32_t minimum = 0;
  if (frame->framePredFrameDct == 0 &&
      k->table->SumMeasure16x16(k, luma, pitch) >= kFieldDctThreshold) {
    const uint32_t cost = k->table->BlockMeasures16x16(k, luma, luma + pitch, 2 * pitch, &minimum, luma);
    record->flags = kMbIntra | kMbFieldDct;
    record->intraCost = static_cast<int32_t>(cost);
    ++*fieldCount;
    *fieldCost += static_cast<int32_t>(cost);
  } else {
    const uint32_t cost = k->table->BlockMeasures16x16(k, luma, luma + 8 * pitch, pitch, &minimum, luma);
    record->flags = kMbIntra;
    record->intraCost = static_cast<int32_t>(cost);
  }
  record->activity = static_cast<int32_t>(minimum);
  return record->flags;
}

void PictureEncodingDriver::EncodeWholePicture(EncodeFrame* frame) {
  EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  InputDescription desc;
  input_.DescribeInput(&desc, frame, p.offsetX, p.offsetY);
  if (desc.fieldMode != 0 || p.decimateV != 0) frame->framePredFrameDct = 1;
  estimator_->BeginRowInterleavedPicture(frame);

  const int32_t mbw = d.mbWidth, mbh = d.mbHeight, pitch = d.pitch;
  if (frame->duplicateIndex > 0 && frame->link) {
    const EncodeFrame* linked = frame->link;
    for (int32_t i = 0; i < mbw * mbh; ++i) {
      MacroblockRecord& r = frame->macroblocks[i];
      const MacroblockRecord& l = linked->macroblocks[i];
      r.intraCost = l.intraCost;
      r.chosenCost = l.intraCost;
      r.activity = l.activity;
      r.flags = FlagsFromLink(frame, l);
    }
    frame->motion = linked->motion;
  } else {
    MotionStatistics& s = frame->motion;
    int32_t fieldCount = 0, fieldCost = 0, measured = 0;
    // Strips wholly inside the blanked top or bottom border are black: nothing to measure.
    const int32_t blankStrips = p.borderY >> 4;
    // Strips that touch no border row enter the smallest-row sums.
    const int32_t touchedStrips = (p.borderY + 15) >> 4;
    for (int32_t r = 0; r < mbh; ++r) {
      uint8_t* luma = frame->sourceLuma + static_cast<ptrdiff_t>(16) * r * pitch;
      uint8_t* chroma = frame->sourceChroma + static_cast<ptrdiff_t>(8) * r * pitch;
      PlaneSet planes{luma, chroma};
      input_.ConvertPicture(desc, &planes, p.offsetX, p.offsetY + r * desc.verticalSampling,
                            d.codedWidth * desc.horizontalSampling / 16, desc.verticalSampling,
                            pitch);
      if (frame->overlay) input_.BlendOverlay(luma, chroma, 0, 16 * r, d.codedWidth, 16, pitch, *frame->overlay);
      MacroblockRecord* row = frame->macroblocks + r * mbw;
      if (r < blankStrips || r >= mbh - blankStrips) {
        for (int32_t c = 0; c < mbw; ++c) {
          row[c].flags = kMbIntra;
          row[c].intraCost = 0;
          row[c].activity = 0;
        }
        continue;
      }
      int32_t activitySum = 1, costSum = 1;
      for (int32_t c = 0; c < mbw; ++c) {
        MeasureMacroblock(frame, luma + 16 * c, pitch, &row[c], &fieldCount, &fieldCost);
        activitySum += row[c].activity;
        costSum += row[c].intraCost;
        ++measured;
      }
      s.activitySum += activitySum;
      s.intraCostSum += costSum;
      if (r >= touchedStrips && r < mbh - touchedStrips) {
        KeepSmallest(&s.smallestRowSum1, activitySum);
        KeepSmallest(&s.smallestRowSum2, costSum);
      }
    }
    s.chosenCostSum = s.intraCostSum;
    s.intraChosenCostSum = s.intraCostSum;
    s.intraCount = measured;
    s.fieldMeasure1 = fieldCount;
    s.fieldMeasure2 = fieldCost;
    if (p.format <= 2 && frame->framePredFrameDct == 0) {
      const int32_t limit = measured / (frame->pictureType == 1 ? 16 : 8);
      if (fieldCount <= limit) {
        frame->framePredFrameDct = 1;
        for (int32_t i = 0; i < mbw * mbh; ++i) {
          MacroblockRecord& m = frame->macroblocks[i];
          if (m.flags & kMbFieldDct) {
            m.flags = kMbIntra;
            m.intraCost = std::max(m.intraCost, 3 * (m.activity + 310));
          }
        }
        s.fieldMeasure1 = 0;
      }
    }
  }
  estimator_->DecidePictureCoding(frame);
  input_.previousSourceBuffer = frame->sourceBuffer;
  estimator_->EndRowInterleavedPicture(frame);
}

void PictureEncodingDriver::CopyLinkedRecords(EncodeFrame* frame, int32_t row) {
  const int32_t mbw = params_->derived.mbWidth;
  MacroblockRecord* out = frame->macroblocks + row * mbw;
  for (int32_t c = 0; c < mbw; ++c) {
    if (frame->link) {
      const MacroblockRecord& l = frame->link->macroblocks[row * mbw + c];
      out[c].intraCost = l.intraCost;
      out[c].activity = l.activity;
      out[c].flags = FlagsFromLink(frame, l);
    } else {
      out[c].flags = kMbIntra;
    }
  }
}

void PictureEncodingDriver::EncodeRowInterleaved(EncodeFrame* frame) {
  EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  if (frame->copyMode != 0 && frame->link) frame->motion = frame->link->motion;
  InputDescription desc;
  input_.DescribeInput(&desc, frame, p.offsetX, p.offsetY);
  if (desc.fieldMode != 0 || p.decimateV != 0) frame->framePredFrameDct = 1;
  estimator_->BeginRowInterleavedPicture(frame);
  const int32_t mbw = d.mbWidth;
  MotionStatistics& s = frame->motion;
  int32_t fieldCount = 0;
  for (int32_t r = 0; r < d.mbHeight; ++r) {
    if (frame->copyMode != 0) {
      CopyLinkedRecords(frame, r);
    } else {
      MacroblockRecord* row = frame->macroblocks + r * mbw;
      int32_t activitySum = 1, costSum = 1, fieldCost = 0, measured = 0;
      for (int32_t c = 0; c < mbw; ++c) {
        uint8_t* luma = frame->sourceLuma + 256 * c;
        uint8_t* chroma = frame->sourceLuma + 256 * mbw + 128 * c;
        PlaneSet planes{luma, chroma};
        const int32_t blank =
            input_.ConvertPicture(desc, &planes, p.offsetX + c * desc.horizontalSampling,
                                  p.offsetY + r * desc.verticalSampling, desc.horizontalSampling,
                                  desc.verticalSampling, 16);
        if (blank) {
          row[c].flags = kMbIntra;
          row[c].intraCost = 0;
          row[c].activity = 0;
          continue;
        }
        if (frame->overlay) input_.BlendOverlay(luma, chroma, 16 * c, 16 * r, 16, 16, 16, *frame->overlay);
        MeasureMacroblock(frame, luma, 16, &row[c], &fieldCount, &fieldCost);
        activitySum += row[c].activity;
        costSum += row[c].intraCost;
        ++measured;
      }
      s.intraCostSum += costSum;
      s.activitySum += activitySum;
      s.fieldMeasure2 += fieldCost;
      if (measured > 0) {
        KeepSmallest(&s.smallestRowSum1, activitySum);
        KeepSmallest(&s.smallestRowSum2, costSum);
      }
    }
    // The coder reads the macroblock-ordered row from where the conversion put it.
    if (coder_) coder_->context().srcLuma = frame->sourceLuma;
    estimator_->EncodeRow(frame, r);
  }
  if (frame->copyMode == 0) s.fieldMeasure1 = fieldCount;
  estimator_->EndRowInterleavedPicture(frame);
}

void AttachPictureEncodingDriver(EncoderEngine* engine) {
  engine->AttachStages(new PictureEncodingDriver());
}
