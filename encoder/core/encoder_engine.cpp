/*
 * Drives an encoding run: it checks the parameters, builds the coder, rate controller and frame
 * pool, and turns an input picture into one or more records. Init must succeed before Start, and
 * the stages must be attached by then, as EncodeFrame fails without them. A record goes through
 * Get, FillRecord, PlaceInGop and then the coding stage, in that order. The pool, rate controller,
 * coder and stages are all given a pointer to params_, so it is their common state and must
 * outlive them.
 */
#include "encoder/core/encoder_engine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/coders/mpeg2_variant/mpeg2_variant_picture_coder.h"
#include "encoder/coders/mpeg4/mpeg4_picture_coder.h"
#include "encoder/coders/vc1/vc1_interlaced_picture_coder.h"
#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/core/codec_private_data.h"
#include "encoder/core/frame_rate_table.h"
#include "encoder/core/mpeg_picture_coder.h"
#include "encoder/core/param_validation.h"
#include "module/portable/cpu_features.h"

bool CreateEncoderEngine(EncoderEngine** out) {
  if (!out) return false;
  *out = new (std::nothrow) EncoderEngine;
  return *out != nullptr;
}

EncoderEngine::~EncoderEngine() {
  ReleaseObjects();
  delete stages_;
}

// The destructor is protected, so this is how an engine from CreateEncoderEngine is deleted; the
// pointer is dead afterwards.
void EncoderEngine::Destroy() { delete this; }

void EncoderEngine::AttachStages(EncoderPictureStages* stages) {
  delete stages_;
  stages_ = stages;
}

bool EncoderEngine::Init(const EncoderParams* in) {
  // The derived block belongs to the engine, so a new Init must not overwrite it with the caller's
  // copy.
  const EncoderDerivedParams kept = params_.derived;
  params_ = *in;
  params_.derived = kept;
  EncoderParams& p = params_;
  EncoderDerivedParams& d = p.derived;
  d.constraintFlags = 0;
  d.profileLevel = 0;
  if (p.decimateH < 0 || p.decimateH > 1 || p.decimateV < 0 || p.decimateV > 2 || p.fieldMode < 0 ||
      p.fieldMode > 2) {
    p.decimateH = p.decimateV = p.fieldMode = 0;
  }
  // A size below 1 asks for a default, counted in units of 16384 bits. Without rateMode 1 the cap
  // is half a second of data: 6000000 bit/s gives 3000000 / 16384 = 183.
  if (p.vbvBufferSize < 1) {
    const double r = p.bitRate;
    int32_t cap = (p.rateMode == 1 && r <= 5000000) ? static_cast<int32_t>(r * 0.7281555555555556 / 16384.0)
                                                     : static_cast<int32_t>(r * 0.5 / 16384.0);
    cap = std::min(cap, 488);
    int32_t size = cap;
    switch (p.format) {
      case kFormatMpeg1:
        size = r <= 1856000 ? 20 : static_cast<int32_t>(r * 1.2392241379310346e-5) - 3;
        break;
      case kFormatMpeg4:
        size = 32 + static_cast<int32_t>(r * 3 / 65536);
        // Doubles a small cap but not past 192. MPEG-4 at 1000000 bit/s without rateMode 1 has
        // size 32 + 45 = 77 and cap 30, doubled to 60, so the result is 60.
        if (cap < 192) cap = std::min(2 * cap, 192);
        break;
      case kFormatVc1:
        // The 64-bit product matters, as three times a rate above about 715 million no longer fits
        // in 32 bits.
        size = static_cast<int32_t>((3LL * p.bitRate) / 65536 + 60);
        cap = 2 * cap;
        break;
      default:
        break;
    }
    p.vbvBufferSize = std::min(size, cap);
  }
  if (p.decimateV != 0) p.progressiveSequence = 1;
  d.advancedClass = (p.format == kFormatMpeg4 || p.format == kFormatVc1) ? 0 : 1;
  // Cleared first, so the test after validation sees only what ValidateEncoderParams has set.
  d.quarterPel = 0;
  const bool ok = ValidateEncoderParams(&p, p.quiet != 0);
  if (d.quarterPel && !(GetCpuFeatureFlags() & kCpuSse2)) {
    p.motionIP[5] = 0;
    p.motionB[5] = 0;
  }
  initialised_ = ok;
  return ok;
}

bool EncoderEngine::CreateObjects() {
  EncoderParams& p = params_;
  EncoderDerivedParams& d = p.derived;
  d.mbWidth = (p.width + 15) / 16;
  d.mbHeight = (p.height + 15) / 16;
  // Interlaced material needs an even number of macroblock rows so that each field has whole rows:
  // a height of 1000 gives 63 rows, raised to 64.
  if (p.progressiveSequence == 0 && p.format != kFormatMpeg4) d.mbHeight = (d.mbHeight + 1) & ~1;
  d.codedWidth = 16 * d.mbWidth;
  d.codedHeight = 16 * d.mbHeight;
  d.pitch = d.codedWidth;
  d.padH = d.padV = 0;
  // Formats are compared by value here, so the order of the format constants decides which ones
  // get padding around the picture.
  if (p.format >= kFormatMpeg4) {
    d.pitch = d.codedWidth + 64;
    d.padH = 32;
    d.padV = 16;
  }
  d.frameRate = kFrameRates[p.frameRateIndex].rate;
  double rate = std::max(p.bitRate, 32000);
  if (p.rateMode == 1 && p.averageBitRate >= 400 && p.averageBitRate < rate) rate = p.averageBitRate;
  // Luma samples per coded bit: 720x576 at 25 frames and 4000000 bit/s gives 10368000 / 4000000 =
  // 2.592.
  d.samplesPerBit = static_cast<double>(d.codedWidth) * d.codedHeight * d.frameRate / rate;
  d.filterLevel3 = 0;
  ComputeAspectCode(p.aspectX, p.aspectY);
  const int32_t m = p.anchorDistance;
  int32_t pictures = std::max(m + 3, 4);
  // The extra buffer is the one PlaceInGop uses at index m + 3 for a B picture's reconstruction.
  // With m = 3, buffers 0 to 5 are the usual set and 6 is the addition.
  if (p.statisticsCallback || (m > 1 && p.format == kFormatH264)) ++pictures;
  const bool rowModeAllowed = (p.motionIP[2] != 0 || m <= 1 || p.motionB[2] != 0) && p.format < kFormatMpeg4 &&
                              p.filterStrength <= 0;
  if (!rowModeAllowed) p.rowInterleaved = 0;
  d.pictureNumber = 0;
  d.duplicateTotal = 0;
  waitingCount_ = 0;

  pool_ = new (std::nothrow) EncodeFramePool;
  rateController_ = new (std::nothrow) RateController;
  switch (p.format) {
    case kFormatMpeg2:
      coder_ = new (std::nothrow) Mpeg2PictureCoder;
      break;
    case kFormatMpeg4:
      // MPEG quantisation only when the engine word is set after Init (engine tests).
      if (d.advancedClass) {
        coder_ = new (std::nothrow) Mpeg4AspPictureCoder;
      } else {
        coder_ = new (std::nothrow) Mpeg4SpPictureCoder;
      }
      break;
    case kFormatH264:
      coder_ = new (std::nothrow) H264PictureCoder;
      break;
    case kFormatMpeg2Variant:
      coder_ = new (std::nothrow) Mpeg2VariantPictureCoder;
      break;
    case kFormatVc1:
      if (p.progressiveSequence) {
        coder_ = new (std::nothrow) Vc1PictureCoder;
      } else {
        coder_ = new (std::nothrow) Vc1InterlacedPictureCoder;
      }
      break;
    default:
      coder_ = new (std::nothrow) Mpeg1PictureCoder;
      break;
  }
  // On failure the objects already built stay in the members, where ReleaseObjects frees them.
  if (!pool_ || !rateController_ || !coder_) return false;
  return pool_->Alloc(&params_, pictures);
}

bool EncoderEngine::Start() {
  if (!initialised_) return false;
  if (!CreateObjects()) return false;
  EncoderDerivedParams& d = params_.derived;
  // The order follows the dependencies: the rate controller needs the coder's bit writer, the
  // coder needs the rate controller, and the stages need a coder that is ready.
  rateController_->Init(&params_, &coder_->bitWriter(), &d.vbvUnderflows);
  if (!coder_->InitPictureCoder(&params_, rateController_)) return false;
  if (stages_ && !stages_->Init(&params_, coder_)) return false;
  return true;
}

// captions_ and captionsLeft_ form a cursor over the input's byte pairs, so successive records of
// one input continue where the last one stopped. A record holds at most four pairs.
void EncoderEngine::TakeCaptions(::EncodeFrame* f, int32_t pairs) {
  for (int32_t i = 0; i < pairs && captionsLeft_ > 0 && captions_ && f->captionCount < 4; ++i) {
    f->captions[f->captionCount][0] = captions_[0];
    f->captions[f->captionCount][1] = captions_[1];
    ++f->captionCount;
    captions_ += 2;
    --captionsLeft_;
  }
}

void EncoderEngine::FillRecord(::EncodeFrame* f, const EncoderInputPicture& in, int32_t fieldSelection,
                               int32_t duplicate, int32_t index, int32_t remaining, int64_t time,
                               int32_t progressive, int32_t tff, int32_t rff, int32_t secondBuffer) {
  f->inputData = in.data;
  f->inputSecondBuffer = in.secondField;
  f->inputLayout = in.fourcc;
  f->inputPitch = in.pitch;
  f->inputHeight = in.height;
  f->overlay = in.overlay;
  f->secondBufferFlag = secondBuffer;
  f->progressiveFrame = progressive;
  f->topFieldFirst = tff;
  f->repeatFirstField = rff;
  f->fieldSelection = fieldSelection;
  // Numbers are given out in display order from 0, which CreateObjects restores; PlaceInGop starts
  // its first GOP on number 0. Fill a record once only, or the numbering gets a gap.
  f->frameNumber = params_.derived.pictureNumber++;
  f->forwardRef = f->backwardRef = nullptr;
  f->captionCount = 0;
  f->presentationTime = time;
  f->duplicate = duplicate;
  f->duplicateIndex = index;
  f->duplicatesRemaining = remaining;
}

bool EncoderEngine::Dispatch(::EncodeFrame* f, bool* anchorCoded) {
  if (params_.rowInterleaved == 0) {
    stages_->EncodeWholePicture(f);
    // This drops the engine's own reference; a record that the estimator still holds survives
    // through the reference it took.
    f->Release();
    return true;
  }
  // Type 3 is a B picture. It must wait for the following anchor, since it is predicted from that
  // one too; the record keeps the reference from Get meanwhile.
  if (f->pictureType == 3) {
    if (waitingCount_ >= 2) return false;
    waitingB_[waitingCount_++] = f;
    return true;
  }
  stages_->EncodeRowInterleaved(f);
  // The anchor has just been coded, so the waiting B pictures can follow in display order.
  for (int32_t i = 0; i < waitingCount_; ++i) {
    stages_->EncodeRowInterleaved(waitingB_[i]);
    waitingB_[i]->Release();
    waitingB_[i] = nullptr;
  }
  waitingCount_ = 0;
  f->Release();
  *anchorCoded = true;
  return true;
}

int32_t EncoderEngine::EncodeFrame(const EncoderInputPicture* input) {
  if (!stages_ || !pool_ || !input) return kEncodeFailed;
  const EncoderInputPicture& in = *input;
  const EncoderParams& p = params_;
  // Times are in units of 100 ns: 25 frames per second gives 400000.
  const double period = 1e7 / p.derived.frameRate;
  int64_t t = in.startTime;
  int32_t count = in.duplicates;
  const uint32_t flags = in.flags;
  // The input's own field order: a progressive sequence clears top_field_first for the coded
  // pictures, but the fields of a split picture are still shown in the order they were taken.
  const int32_t inputTff = (flags & kInputTopFieldFirst) ? 1 : 0;
  int32_t tff = inputTff;
  int32_t rff = (flags & kInputRepeatFirstField) ? 1 : 0;
  int32_t frame = (flags & kInputProgressiveFrame) ? 1 : 0;
  const int32_t last = (flags & kInputEndOfStream) ? 1 : 0;
  int32_t field = (flags & kInputFieldSelectionOne) ? 1 : 0;
  const int32_t second = ((flags & kInputSecondBufferValid) && in.secondField) ? 1 : 0;
  captionsLeft_ = in.captionCount;
  captions_ = in.captions;
  bool anchorCoded = false;

  if (flags & kInputNoFieldSelection) {
    field = -1;
  } else if (frame == 0 && p.fieldMode != 0) {
    if (field == 0) field = p.fieldMode == 2 ? 3 : 1;
    frame = 1;
  }
  if (p.progressiveSequence) {
    frame = 1;
    tff = 0;
    rff = 0;
  } else if (frame == 0) {
    rff = 0;
  }

  // An interlaced input that is to be repeated is split, so that both fields get shown in turn.
  // With one duplicate and top field first, the whole-picture path codes one record with field
  // selection 1 and leaves count at 0, so the loop below codes one more with selection 2.
  if (count >= 1 && rff == 0 && p.decimateV == 0 && !(flags & kInputProgressiveFrame) && field >= 0) {
    bool split = true;
    ::EncodeFrame* f = nullptr;
    if (p.rowInterleaved == 0) {
      if (!pool_->Get(&f)) return kEncodeFailed;
      FillRecord(f, in, inputTff ? 1 : 2, 0, 0, 0, t, frame, tff, rff, second);
      t += static_cast<int64_t>(std::floor(period + 0.5));
      TakeCaptions(f, 1);
      // End of stream is not passed on here, because at least one more record of this input
      // follows.
      stages_->PlaceInGop(f, 0);
      stages_->EncodeWholePicture(f);
      f->Release();
    } else if (tff && field == 0) {
      if (!pool_->Get(&f)) return kEncodeFailed;
      FillRecord(f, in, 0, 0, 0, 0, t, frame, tff, rff, second);
      t += std::llround(period);
      TakeCaptions(f, 1);
      stages_->PlaceInGop(f, 0);
      if (!Dispatch(f, &anchorCoded)) return kEncodeFailed;
    } else {
      split = false;
    }
    if (split) {
      field = inputTff ? 2 : 1;
      --count;
    }
  }
  // Repeats of an interlaced picture use one field selection throughout; SetUpPicture sets
  // framePredFrameDct for selections above 0.
  if (frame == 0 && field == 0 && count > 0) field = 1;

  ::EncodeFrame* first = nullptr;
  for (int32_t i = 0; i <= count; ++i) {
    ::EncodeFrame* f = nullptr;
    if (!pool_->Get(&f)) return kEncodeFailed;
    if (i == 0) {
      first = f;
      // Dispatch gives up the reference from Get, but later duplicates still link to this record,
      // so the loop needs one of its own.
      first->AddRef();
    } else {
      f->SetLink(first);
    }
    FillRecord(f, in, field, count != 0 ? 1 : 0, i, count - i, t, frame, tff, rff, second);
    t += std::llround(rff ? 1.5 * period : period);
    // Worked out before tff and rff change below. A picture shown for three fields from the top,
    // or a nominal rate of 24 or less, takes two caption pairs.
    const bool secondPair = (tff && rff) || kFrameRates[p.frameRateIndex].nominal1000 <= 24000;
    TakeCaptions(f, secondPair ? 2 : 1);
    // Three fields were shown, so the next picture starts on the opposite field. rff is cleared
    // below because only the first record carries the repeat.
    if (rff) tff = !tff;
    stages_->PlaceInGop(f, last);
    rff = 0;
    if (!Dispatch(f, &anchorCoded)) return kEncodeFailed;
  }
  if (first) first->Release();
  params_.derived.duplicateTotal += count;
  if (waitingCount_ == 0) return kEncodeDone;
  // Both results mean that B records still wait; the second adds that an anchor was coded during
  // this call, which can happen when duplicates follow one another.
  return anchorCoded ? kEncodeBWaitingAnchorCoded : kEncodeBWaiting;
}

bool EncoderEngine::Flush() { return coder_ ? coder_->FinishSequence() : false; }

bool EncoderEngine::Stop() {
  // The stages must let go of their pictures first, because EncodeFramePool::Free deletes records
  // whatever their use count.
  if (stages_) stages_->Release();
  if (coder_) coder_->ReleaseBuffers();
  ReleaseObjects();
  return true;
}

// Waiting B records are simply forgotten, as Free deletes them with the rest. params_ and
// initialised_ stay, so Start can build a new run without another Init.
void EncoderEngine::ReleaseObjects() {
  waitingCount_ = 0;
  if (pool_) {
    pool_->Free();
    delete pool_;
    pool_ = nullptr;
  }
  delete coder_;
  coder_ = nullptr;
  delete rateController_;
  rateController_ = nullptr;
}

void EncoderEngine::ComputeGeometry(int32_t width, int32_t height, bool fieldsInterleaved, int32_t subMode,
                                    double cropPercentH, double cropPercentV, int32_t decimateH, int32_t decimateV,
                                    int32_t* codedWidth, int32_t* codedHeight, int32_t* offsetX, int32_t* offsetY,
                                    int32_t* endX, int32_t* endY, int32_t* borderX, int32_t* borderY,
                                    int32_t* rateIndex) {
  const GeometryRequest q{width, height, fieldsInterleaved, subMode, cropPercentH, cropPercentV, decimateH, decimateV};
  ::ComputeGeometry(q, params_.quiet != 0, codedWidth, codedHeight, offsetX, offsetY, endX, endY, borderX, borderY,
                    rateIndex);
}

// CreateObjects sets these sizes, so they describe the run only after Start. Either pointer may be
// null.
void EncoderEngine::GetCodedSize(int32_t* width, int32_t* height) {
  if (width) *width = params_.derived.codedWidth;
  if (height) *height = params_.derived.codedHeight;
}

// The counters live in params_, not in the objects of the run, so they can still be read after
// Stop.
int32_t* EncoderEngine::GetRateStatistics(int32_t out[4]) {
  const EncoderDerivedParams& d = params_.derived;
  out[0] = d.vbvUnderflows;
  out[1] = d.stuffingBytes;
  out[2] = d.pictureNumber;
  out[3] = d.duplicateTotal;
  return out;
}

// A negative third level leaves the current one alone. CreateObjects resets that level to 0, so
// set it after Start. A filterStrength changed during a run does not revisit the rowInterleaved
// choice made there.
void EncoderEngine::SetFilterLevels(const int32_t levels[3]) {
  params_.filterStrength = levels[0];
  params_.filterThreshold = levels[1];
  if (levels[2] >= 0) params_.derived.filterLevel3 = levels[2];
}

void EncoderEngine::ComputeAspectCode(int32_t x, int32_t y) { ::ComputeAspectCode(&params_, x, y); }

void EncoderEngine::SetBitRate(int32_t bitsPerSecond) {
  // Before Start there is no rate controller and the call has no effect. An unchanged rate returns
  // early, which leaves the rate model as it is.
  if (!rateController_ || bitsPerSecond == params_.averageBitRate) return;
  rateController_->SetBitRate(&params_, bitsPerSecond);
  rateController_->UpdateModel(&params_);
}

int32_t EncoderEngine::GetCodecPrivateData(const EncoderParams* params, uint8_t* out) {
  // Without the leading :: this would call the member itself and recurse without end.
  return ::GetCodecPrivateData(params, out);
}
