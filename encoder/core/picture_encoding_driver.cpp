/*
 * Runs each picture through conversion, cleaning, measuring and coding, in one of two ways.
 * EncodeWholePicture works strip by strip in full planes and calls the estimator's
 * DecidePictureCoding once the picture's statistics are complete. EncodeRowInterleaved keeps a
 * single macroblock row in memory and has the estimator code it before the next row overwrites it.
 * Both fill the frame's macroblock records and motion sums, or copy them from a linked frame
 * instead of measuring. Init must succeed first, since both paths use the estimator without a null
 * check. Filter state and saved lines live in the input stage and carry over between strips and
 * pictures.
 */
#include "encoder/core/picture_encoding_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>

#include "encoder/core/half_pel_estimator.h"
#include "encoder/core/macroblock_pair_measures.h"
#include "encoder/core/picture_deinterlace.h"
#include "encoder/core/picture_padding.h"
#include "encoder/core/picture_prefilter.h"
#include "encoder/core/quarter_pel_estimator.h"

namespace {

// Compared with SumMeasure16x16 in MeasureMacroblock: a result of 8 already selects field DCT, 7
// does not.
constexpr int32_t kFieldDctThreshold = 8;

// Keeps only the field DCT choice of the linked record, and drops even that when this frame is
// restricted to frame DCT. The macroblock starts out as intra whatever the linked one became.
int32_t FlagsFromLink(const EncodeFrame* frame, const MacroblockRecord& linked) {
  const int32_t field = frame->framePredFrameDct == 0 ? (linked.flags & kMbFieldDct) : 0;
  return field | kMbIntra;
}

// Zero means "no value yet", so a real value of 0 would be forgotten at the next call. Callers
// start their sums at 1 for this reason. Example: 0, then 500, 300 and 400 leaves 300.
void KeepSmallest(int32_t* word, int32_t value) {
  if (*word == 0 || *word > value) *word = value;
}

}  // namespace

bool PictureEncodingDriver::Init(EncoderParams* params, PictureCoder* coder) {
  // Makes a repeated Init possible: the input stage and the old estimator are wound down before
  // the estimator is replaced.
  Release();
  params_ = params;
  coder_ = coder;
  if (params->derived.quarterPel) {
    estimator_.reset(new QuarterPelMotionEstimator());
  } else {
    estimator_.reset(new HalfPelMotionEstimator());
  }
  // A failed estimator is dropped, so PlaceInGop and Release see null and skip it. The input stage
  // is initialised last because it is given the estimator's pointer; if that step fails, the
  // estimator stays allocated.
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
  // This is the estimator's own Reset, not that of the unique_ptr: the object lives on until the
  // next Init or the destructor, and a second Release reaches it again.
  if (estimator_) estimator_->Reset();
}

int32_t PictureEncodingDriver::MeasureMacroblock(const EncodeFrame* frame, const uint8_t* luma,
                                                 int32_t pitch, MacroblockRecord* record,
                                                 int32_t* fieldCount, int32_t* fieldCost) {
  const PictureKernels* k = input_.kernels();
  uint32_t minimum = 0;
  // Field DCT needs both a frame that allows it and a large enough measure. The sum measure is not
  // computed at all when framePredFrameDct is set.
  if (frame->framePredFrameDct == 0 &&
      k->table->SumMeasure16x16(k, luma, pitch) >= kFieldDctThreshold) {
    // Doubling the pitch separates the fields: the first pointer walks rows 0, 2, ... 14 and the
    // second rows 1, 3, ... 15. The frame case below passes rows 0 to 7 and 8 to 15 instead.
    const uint32_t cost = k->table->BlockMeasures16x16(k, luma, luma + pitch, 2 * pitch, &minimum, luma);
    record->flags = kMbIntra | kMbFieldDct;
    record->intraCost = static_cast<int32_t>(cost);
    // Only field macroblocks enter the count and the cost; the frame branch leaves both untouched.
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

void PictureEncodingDriver::ConvertStrip(const InputDescription& desc, EncodeFrame* frame,
                                         int32_t r, bool lookAhead) {
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  const int32_t pitch = d.pitch;
  // Coded rows [top, end) of this strip's conversion: 4 rows ahead of the strip when the
  // filters need the rows below it.
  int32_t top = 16 * r, end = 16 * r + 16;
  if (lookAhead) {
    // Strip 0 converts 20 rows, middle strips 16 and the last one 12, so the ranges join without
    // gap or overlap. With three strips they are 0 to 19, 20 to 35 and 36 to 47. Strips must
    // therefore be converted in order, starting from 0.
    top = r == 0 ? 0 : 16 * r + 4;
    end = r == d.mbHeight - 1 ? 16 * d.mbHeight : 16 * r + 20;
  }
  const int32_t rows = end - top;
  uint8_t* luma = frame->sourceLuma + static_cast<std::ptrdiff_t>(top) * pitch;
  uint8_t* chroma = frame->sourceChroma + static_cast<std::ptrdiff_t>(top / 2) * pitch;
  // Coded rows are scaled to source rows by verticalSampling / 16. With verticalSampling 32, coded
  // row 20 starts 40 source rows below offsetY and 16 coded rows take 32 source rows.
  const int32_t y = p.offsetY + top * desc.verticalSampling / 16;
  const int32_t width = d.codedWidth * desc.horizontalSampling / 16;
  const int32_t sourceRows = rows * desc.verticalSampling / 16;
  // A decimateV of 1 still converts straight into the planes; only a value of 2, or any horizontal
  // decimation, takes the detour through the row buffers.
  if (desc.decimateH == 0 && desc.decimateV != 2) {
    PlaneSet planes{luma, chroma};
    input_.ConvertPicture(desc, &planes, p.offsetX, y, width, sourceRows, pitch);
    return;
  }
  // Halved pictures go through the row buffers, whose rows lie one after another.
  PlaneSet buffers{input_.lumaRowBuffer(), input_.chromaRowBuffer()};
  input_.ConvertPicture(desc, &buffers, p.offsetX, y, width, sourceRows, width);
  input_.PostProcess(desc, luma, chroma, d.codedWidth, rows, pitch - d.codedWidth, 0, r);
}

void PictureEncodingDriver::MeasureStrip(EncodeFrame* frame, int32_t r, int32_t* fieldCount,
                                         int32_t* fieldCost, int32_t* measured) {
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  const int32_t mbw = d.mbWidth, mbh = d.mbHeight, pitch = d.pitch;
  const PictureKernels* k = input_.kernels();
  MotionStatistics& s = frame->motion;
  // Strips wholly inside the blanked top or bottom border are black: nothing to measure.
  const int32_t blankStrips = p.borderY >> 4;
  // Strips that touch no border row enter the smallest-row sums.
  const int32_t touchedStrips = (p.borderY + 15) >> 4;
  auto blank = [&](int32_t q) { return q < blankStrips || q >= mbh - blankStrips; };
  auto lumaOf = [&](int32_t q, int32_t c) {
    return frame->sourceLuma + static_cast<ptrdiff_t>(16) * q * pitch + 16 * c;
  };
  auto sumRow = [&](int32_t q) {
    const MacroblockRecord* row = frame->macroblocks + q * mbw;
    // Starting at 1 keeps the sum of an entirely flat row from being 0, which KeepSmallest would
    // take for "no value yet".
    int32_t activitySum = 1, costSum = 1;
    for (int32_t c = 0; c < mbw; ++c) {
      activitySum += row[c].activity;
      costSum += row[c].intraCost;
    }
    *measured += mbw;
    s.activitySum += activitySum;
    s.intraCostSum += costSum;
    // With borderY 24, blankStrips is 1 and touchedStrips 2: strip 0 is not measured, while strip
    // 1, half border, counts in the picture sums but may not become the smallest row.
    if (q >= touchedStrips && q < mbh - touchedStrips) {
      KeepSmallest(&s.smallestRowSum1, activitySum);
      KeepSmallest(&s.smallestRowSum2, costSum);
    }
  };
  // Blank strips still need valid records, but they add nothing to the sums or to measured, so
  // averages and limits taken from measured cover real content only.
  auto fillBlank = [&](int32_t q) {
    MacroblockRecord* row = frame->macroblocks + q * mbw;
    for (int32_t c = 0; c < mbw; ++c) {
      row[c].flags = kMbIntra;
      row[c].intraCost = 0;
      row[c].activity = 0;
    }
  };
  if (p.format != kFormatH264) {
    if (blank(r)) {
      fillBlank(r);
      return;
    }
    MacroblockRecord* row = frame->macroblocks + r * mbw;
    for (int32_t c = 0; c < mbw; ++c) MeasureMacroblock(frame, lumaOf(r, c), pitch, &row[c], fieldCount, fieldCost);
    sumRow(r);
    return;
  }
  // H.264: frame macroblocks by their 4x4 activity; in interlaced sequences vertical pairs,
  // measured once the lower strip of the pair is there.
  const bool pairs = p.progressiveSequence == 0;
  // The upper strip of a pair waits: r = 0 returns here and r = 1 measures both. With an odd
  // number of strips the last one has no partner, so it goes on and is measured alone.
  if (pairs && (r & 1) == 0 && r + 1 < mbh) return;
  const int32_t top = pairs && (r & 1) ? r - 1 : r;
  // A pair is measured jointly only if neither strip is blank. Otherwise the loop below treats the
  // two separately, for example filling strip 0 and measuring strip 1 when borderY is 16.
  if (pairs && top != r && !blank(top) && !blank(r)) {
    for (int32_t c = 0; c < mbw; ++c) {
      MeasureMacroblockPair(k, lumaOf(top, c), pitch, &frame->macroblocks[top * mbw + c],
                            &frame->macroblocks[r * mbw + c], fieldCount, fieldCost);
    }
    sumRow(top);
    sumRow(r);
    return;
  }
  for (int32_t q = top; q <= r; ++q) {
    if (blank(q)) {
      fillBlank(q);
      continue;
    }
    for (int32_t c = 0; c < mbw; ++c) MeasureActivityMacroblock(k, lumaOf(q, c), pitch, &frame->macroblocks[q * mbw + c]);
    sumRow(q);
  }
}

void PictureEncodingDriver::EncodeWholePicture(EncodeFrame* frame) {
  EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  InputDescription desc;
  input_.DescribeInput(&desc, frame, p.offsetX, p.offsetY);
  // Set before any macroblock is measured or copied, so that MeasureMacroblock and FlagsFromLink
  // no longer choose field DCT for a picture whose rows are not two plain fields.
  if (desc.fieldMode != 0 || p.decimateV != 0) frame->framePredFrameDct = 1;
  estimator_->BeginRowInterleavedPicture(frame);

  const int32_t mbw = d.mbWidth, mbh = d.mbHeight, pitch = d.pitch;
  const PrefilterState state = prefilterState();
  const PrefilterPlan plan = PlanPrefilter(p, state, frame->frameNumber);
  const uint8_t* previousLuma = nullptr;
  const uint8_t* previousChroma = nullptr;
  // Without a usable previous picture both pointers stay null and PrefilterStrip filters within
  // the current picture only. The picture's own buffer is refused because conversion is about to
  // overwrite it.
  if (plan.blend > 0 && frame->pool && input_.previousSourceBuffer >= 0 &&
      input_.previousSourceBuffer != frame->sourceBuffer) {
    const PicturePlanes previous = frame->pool->GetPlanes(input_.previousSourceBuffer);
    previousLuma = previous.luma;
    previousChroma = previous.chroma;
  }
  int32_t noiseSum = 0, noiseCount = 0;
  // A duplicate is neither converted nor measured: records and statistics come from the linked
  // frame, with the intra cost standing in as the chosen cost until the estimator decides.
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
    // Filtering and de-interlacing both read rows below the strip. On field pictures the filter
    // reaches row 16 * r + 17 and reads 2 rows further, which is exactly the last converted row,
    // 16 * r + 19.
    const bool lookAhead = p.filterStrength > 0 || desc.fieldMode != 0;
    const bool frameFiltered = (frame->progressiveFrame && desc.fieldMode == 0) || p.decimateV != 0;
    const StripPlanes planes{frame->sourceLuma, frame->sourceChroma, pitch, mbh};
    const int32_t keptChromaMode = desc.fieldMode == 2 ? desc.chromaModeB : desc.chromaModeA;
    for (int32_t r = 0; r < mbh; ++r) {
      uint8_t* luma = frame->sourceLuma + static_cast<ptrdiff_t>(16) * r * pitch;
      uint8_t* chroma = frame->sourceChroma + static_cast<ptrdiff_t>(8) * r * pitch;
      ConvertStrip(desc, frame, r, lookAhead);
      const bool inContent = 16 * r >= p.borderY && 16 * r + 16 <= d.codedHeight - p.borderY;
      int32_t level = 0;
      // The noise is taken before this strip's own filter pass. Strips touching the border are
      // left out, as black rows would pull the average down.
      if (plan.estimate && inContent &&
          EstimateStripNoise(input_.kernels(), p, planes, frameFiltered, r, &level)) {
        noiseSum += level;
        ++noiseCount;
      }
      int32_t x0 = 0, x1 = 0;
      if (plan.threshold > 0 && PrefilterStripWindow(p, r, &x0, &x1)) {
        PrefilterStrip(input_.kernels(), plan, planes, previousLuma, previousChroma, frameFiltered,
                       r, x0, x1);
      }
      // De-interlacing follows the filter, which relies on the two fields still being separate:
      // for such pictures it compares rows 2 apart.
      if (desc.fieldMode != 0) {
        DeinterlaceStrip(input_.kernels(), planes, d.codedWidth, desc.fieldMode, keptChromaMode > 1,
                         r, input_.savedLumaLine(), input_.savedChromaLine());
      }
      // Blended after the strip has been filtered and de-interlaced, but before padding and
      // measuring, so the margins and the costs include the overlay.
      if (frame->overlay) input_.BlendOverlay(luma, chroma, 0, 16 * r, d.codedWidth, 16, pitch, *frame->overlay);
      if ((d.padH > 0 || d.padV > 0) && coder_ && coder_->kernels()) {
        PadLumaStrip(coder_->kernels(), frame->sourceLuma, pitch, d.codedWidth, d.padH, d.padV, r, mbh);
      }
      MeasureStrip(frame, r, &fieldCount, &fieldCost, &measured);
    }
    // Until the estimator has run, every measured macroblock counts as intra, so the chosen sums
    // equal the intra sum.
    s.chosenCostSum = s.intraCostSum;
    s.intraChosenCostSum = s.intraCostSum;
    s.intraCount = measured;
    s.fieldMeasure1 = fieldCount;
    s.fieldMeasure2 = fieldCost;
    if (p.format <= 2 && frame->framePredFrameDct == 0) {
      // Field DCT must win in more than 1/16 or 1/8 of the measured macroblocks to be kept. With
      // 1350 measured, the limit is 84 for pictureType 1 and 168 otherwise; a count equal to the
      // limit still switches the picture to frame DCT.
      const int32_t limit = measured / (frame->pictureType == 1 ? 16 : 8);
      if (fieldCount <= limit) {
        frame->framePredFrameDct = 1;
        for (int32_t i = 0; i < mbw * mbh; ++i) {
          MacroblockRecord& m = frame->macroblocks[i];
          if (m.flags & kMbFieldDct) {
            m.flags = kMbIntra;
            // The cost was measured on separated fields, so it is raised to a floor derived from
            // the activity. Activity 100 gives 3 * 410 = 1230: a cost of 900 becomes 1230, one of
            // 1500 stays.
            m.intraCost = std::max(m.intraCost, 3 * (m.activity + 310));
          }
        }
        s.fieldMeasure1 = 0;
      }
    }
    // If no strip gave an estimate, gainB and the frame number stay as they were, so the wait for
    // the next estimate does not restart.
    if (plan.estimate && noiseCount > 0) {
      input_.gainB = static_cast<double>(noiseSum) / noiseCount;
      input_.lastNoiseEstimateFrame = frame->frameNumber;
    }
  }
  // Read before the estimator gets the frame, so the filter adapts to the measured sum whatever
  // happens to frame->motion afterwards.
  const int32_t activitySum = frame->motion.activitySum;
  estimator_->DecidePictureCoding(frame);
  // Must follow the gainB update above, because it moves gainA towards gainB. The results take
  // effect in the next picture's PlanPrefilter.
  AdaptPrefilter(p, state, frame->frameNumber, plan.threshold, activitySum);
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
      // Without a link only the flags are set; the costs in the record keep their earlier values.
      out[c].flags = kMbIntra;
    }
  }
}

int32_t PictureEncodingDriver::ConvertMacroblock(const InputDescription& desc, EncodeFrame* frame,
                                                int32_t r, int32_t c) {
  const EncoderParams& p = *params_;
  const int32_t mbw = p.derived.mbWidth;
  // The buffer holds one row: all luma blocks of 256 bytes, then all chroma blocks of 128. With 45
  // macroblocks, macroblock 2 has its luma at 512 and its chroma at 11520 + 256. The row number r
  // is not part of the address, so each row replaces the one before.
  uint8_t* luma = frame->sourceLuma + 256 * c;
  uint8_t* chroma = frame->sourceLuma + 256 * mbw + 128 * c;
  const int32_t x = p.offsetX + c * desc.horizontalSampling;
  const int32_t y = p.offsetY + r * desc.verticalSampling;
  if (desc.decimateH == 0 && desc.decimateV != 2) {
    PlaneSet planes{luma, chroma};
    return input_.ConvertPicture(desc, &planes, x, y, desc.horizontalSampling,
                                 desc.verticalSampling, 16);
  }
  // A halved macroblock is converted at its source size into the row buffers first.
  PlaneSet buffers{input_.lumaRowBuffer(), input_.chromaRowBuffer()};
  const int32_t blank = input_.ConvertPicture(desc, &buffers, x, y, desc.horizontalSampling,
                                              desc.verticalSampling, desc.horizontalSampling);
  input_.PostProcess(desc, luma, chroma, 16, 16, 0, 16 * c, r);
  return blank;
}

void PictureEncodingDriver::DeinterlaceMacroblock(const InputDescription& desc, uint8_t* luma,
                                                  uint8_t* chroma, int32_t c, int32_t r,
                                                  bool blank) {
  const PictureKernels* k = input_.kernels();
  const PictureKernelsTable& t = *k->table;
  // The row above has already been overwritten in the frame buffer, so its lines survive only
  // here, 16 bytes per macroblock column. Rows must therefore be processed from top to bottom.
  uint8_t* savedLuma = input_.savedLumaLine() + 16 * c;
  uint8_t* savedChroma = input_.savedChromaLine() + 16 * c;
  if (blank) {
    // The macroblock below a blank one sees a black line above it.
    std::fill(savedLuma, savedLuma + 16, uint8_t{0x00});
    std::fill(savedChroma, savedChroma + 16, uint8_t{0x80});
    return;
  }
  if (r == 0) {
    // The top line has no line above: it stands in for itself where it is close to the next.
    t.SnapBlockRows(k, savedLuma, luma);
    t.SnapBlockRows(k, savedChroma, chroma);
  }
  t.DeinterlaceLinesCopy(k, savedLuma, luma, 8);
  if (desc.chromaModeA != 0) t.DeinterlaceLinesCopy(k, savedChroma, chroma, 4);
}

void PictureEncodingDriver::EncodeRowInterleaved(EncodeFrame* frame) {
  EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  // Copied ahead of the begin call so the estimator starts with the statistics in place. The
  // measuring branch is skipped in copy mode, so nothing is added to them twice.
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
        const int32_t blank = ConvertMacroblock(desc, frame, r, c);
        if (desc.fieldMode != 0) {
          DeinterlaceMacroblock(desc, luma, chroma, c, r, blank != 0);
        } else if (blank) {
          // Without de-interlacing, a blank macroblock gets a zero record and skips overlay,
          // measuring and the row sums.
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
      // A row of blank macroblocks still has sums of 1 and would always win as the smallest, so it
      // is kept out.
      if (measured > 0) {
        KeepSmallest(&s.smallestRowSum1, activitySum);
        KeepSmallest(&s.smallestRowSum2, costSum);
      }
    }
    // The coder reads the macroblock-ordered row from where the conversion put it.
    if (coder_) coder_->context().srcLuma = frame->sourceLuma;
    // Has to finish before the next pass of the loop, which converts into the same memory.
    estimator_->EncodeRow(frame, r);
  }
  // The count is complete only after the last row has been coded, so this path cannot fall back to
  // frame DCT as EncodeWholePicture does. In copy mode the linked value stays.
  if (frame->copyMode == 0) s.fieldMeasure1 = fieldCount;
  estimator_->EndRowInterleavedPicture(frame);
}

void AttachPictureEncodingDriver(EncoderEngine* engine) {
  // No pointer to the driver is kept here; the engine receives the only one.
  engine->AttachStages(new PictureEncodingDriver());
}
