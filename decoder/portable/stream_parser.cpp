// Picture start, references, display order and output times of the stream parser.
#include "decoder/portable/stream_parser.h"

#include <cstring>
#include <new>
#include <utility>

StreamParser::StreamParser() {
  ring_ = new uint32_t[kRingBytes / 4]();
  // The unit words fill 0x140000 of the 0x142000 bytes. The remaining 8192 hold the extradata,
  // which starts 32 bytes in.
  extradata_ = reinterpret_cast<uint8_t*>(ring_ + kRingWords) + 32;
  store_ = new FrameStore();
  std::memset(refIndex_, 0xFF, sizeof(refIndex_));
}

// Virtual calls made from here reach this class's own versions, so a derived parser's overrides of
// Shutdown or DeleteDecoder do not run. Shutdown comes first because it still uses store_.
StreamParser::~StreamParser() {
  Shutdown();
  while (head_) PopUnit(1);
  while (free_) {
    StartCodeUnit* next = free_->next;
    delete free_;
    free_ = next;
  }
  delete store_;
  delete[] ring_;
}

bool StreamParser::Init(const StreamParserConfig* config) {
  // A null config keeps the settings already held.
  if (config) config_ = *config;
  // A decoder that cannot be made is reported instead of being used.
  if (!CreateDecoder() || !decoder_) return false;
  decoder_->Init();
  decoder_->postFilterMask = config_.postFilterMask;
  decoder_->rowWorkerSwitch = config_.rowWorkerSwitch;
  Reset();
  return true;
}

// Can be called repeatedly, since decoder_ is null after the first call. Clearing the laid-out
// size makes the next StartPicture allocate the store again.
void StreamParser::Shutdown() {
  if (decoder_) {
    decoder_->Free();
    DeleteDecoder();
  }
  store_->Release();
  laidOutWidth_ = laidOutHeight_ = 0;
  pictureCount_ = 0;
}

void StreamParser::DeleteDecoder() {
  delete decoder_;
  decoder_ = nullptr;
}

void StreamParser::Reset() {
  // Must come before the laid-out size is cleared, which is the record that a sequence is open in
  // the decoder.
  if (laidOutWidth_ && decoder_) decoder_->EndSequence();
  orderBase_ = largestOrderKey_ = -2;
  laidOutWidth_ = laidOutHeight_ = 0;
  pictureCount_ = 0;
  flags_ = 0;
  pendingTimeFlag_ = 0;
  runningTime_ = 0;
  closedGopWaiting_ = 0;
  current_ = output_ = nullptr;
  for (PictureBuffer*& p : table_) p = nullptr;
  while (head_) PopUnit(1);
  prefixPending_ = 0;
  zeroCount_ = 0;
}

// References stay in the table so that they can still be output, but state 3 stops SetupReferences
// from predicting from them. The sequence bit survives; only the picture bits are cleared.
void StreamParser::Discontinuity() {
  for (PictureBuffer* p : table_) {
    if (p && p->state != 0) p->state = 3;
  }
  flags_ &= ~6u;
  EndOfStream();
}

bool StreamParser::GetStreamFormat(StreamFormat* f) const {
  if (!decoder_ || decoder_->displayWidth <= 0 || decoder_->displayHeight <= 0) return false;
  const PictureDecoder& d = *decoder_;
  *f = StreamFormat{d.cropLeft,        d.cropTop,    d.displayWidth,
                    d.displayHeight,   d.aspectX,    d.aspectY,
                    d.bitRate,         d.progressiveSequence,
                    d.colourMatrix,    d.streamKind, d.frameDuration};
  return true;
}

// Reports the display size; GetAlignedSize reports the coded one. Both write their results even
// when a zero dimension makes them return false.
bool StreamParser::GetCodedSize(int32_t* width, int32_t* height) const {
  if (!decoder_) return false;
  *width = decoder_->displayWidth;
  *height = decoder_->displayHeight;
  return *width && *height;
}

bool StreamParser::GetAlignedSize(int32_t* width, int32_t* height) const {
  if (!decoder_) return false;
  *width = decoder_->codedWidth;
  *height = decoder_->codedHeight;
  return *width && *height;
}

void StreamParser::SetPictureCallbacks(PictureCallbacks* callbacks) {
  if (decoder_) decoder_->pictureCallbacks = callbacks;
}

// Only the first call after flags_ was cleared has an effect, so a repeated sequence header does
// not lose the references.
void StreamParser::BeginSequence() {
  if (flags_ & 1) return;
  for (PictureBuffer*& p : table_) p = nullptr;
  current_ = output_ = nullptr;
  flags_ |= 1;
}

void StreamParser::ResetReferences(int32_t dropReferences, int32_t closedGop) {
  if (dropReferences) {
    for (PictureBuffer* p : table_) {
      if (p && p->state != 0) p->state = 3;
    }
  }
  closedGopWaiting_ = closedGop;
  // Order numbers may restart at 0 in the next group, so the base moves past every key used. After
  // a largest key of 10 the base is 12; from the initial -2 it is 0.
  orderBase_ = largestOrderKey_ + 2;
  current_ = nullptr;
}

void StreamParser::DropCurrentPicture() { current_ = nullptr; }

// Clears only the table entry. The picture itself stays in the store, so a pointer to it remains
// usable after the call.
bool StreamParser::ReleasePicture(PictureBuffer* picture) {
  for (PictureBuffer*& p : table_) {
    if (p == picture) {
      p = nullptr;
      return true;
    }
  }
  return false;
}

PictureBuffer* StreamParser::AcquirePicture(const StartCodeUnit*, int32_t reference, int32_t) {
  PictureBuffer* picture;
  if (reference) {
    // References alternate between slots 0 and 1. The new one takes the slot the newest does not
    // hold, which overwrites the older reference.
    const int32_t slot = (table_[0] && table_[0]->index == 0) ? 1 : 0;
    picture = store_->GetPicture(slot);
    table_[1] = table_[0];
    table_[0] = picture;
    bSlotCounter_ = 0;
  } else {
    // With four pictures, non-reference ones alternate between slots 2 and 3, starting again at 2
    // after each reference. With fewer they all use slot 2.
    const int32_t slot = pictureCount_ < 4 ? 2 : 2 + (bSlotCounter_++ & 1);
    picture = store_->GetPicture(slot);
  }
  current_ = picture;
  return picture;
}

// Runs after AcquirePicture. For a reference picture, table_[0] is therefore the picture itself
// and table_[1] the one it predicts from; for a non-reference picture they are its two references.
// Clearing current_ tells StartPicture that a needed reference is missing.
void StreamParser::SetupReferences(const StartCodeUnit*, int32_t reference, int32_t, int32_t) {
  std::memset(refIndex_, 0xFF, sizeof(refIndex_));
  PictureBuffer* newest = table_[0];
  PictureBuffer* older = table_[1];
  const auto usable = [](const PictureBuffer* p) { return p && p->state != 3; };
  if (!reference) {
    // State 2 marks an intra picture that opened a closed group. The pictures after it can do with
    // that reference alone.
    if (!(usable(newest) && (usable(older) || newest->state == 2))) {
      current_ = nullptr;
      return;
    }
  } else if (decoder_->codingType != 1 && !usable(older)) {
    ReleasePicture(current_);
    current_ = nullptr;
    return;
  }
  // Slot numbers are stored doubled, so slot 1 becomes 2, and 0xFF remains where there is no
  // reference.
  if (older) refIndex_[0] = static_cast<uint8_t>(2 * older->index);
  if (newest) refIndex_[1] = static_cast<uint8_t>(2 * newest->index);
}

// Opens a new picture or joins a second field to the waiting one, then lays out the store again if
// the display size changed. On false there is nothing to decode. Decoder header fields must
// already describe this picture.
bool StreamParser::StartPicture(const StartCodeUnit* unit, int32_t reference, int32_t order,
                                int32_t value4, int32_t value5) {
  PictureDecoder& d = *decoder_;
  const int32_t key = order + orderBase_;
  if (key > largestOrderKey_) largestOrderKey_ = key;
  if (pictureCount_ == 0) pictureCount_ = GetPictureCount();
  const bool field = d.pictureStructure != 3;
  if (current_ && current_->secondFieldAwaited) {
    const bool waitingTop = current_->topFieldFirst != 0;
    // A waiting top field accepts only structure 2 and a waiting bottom field only structure 1.
    // The reference status must match too, otherwise the waiting field is given up.
    const bool opposite = field && (waitingTop ? d.pictureStructure == 2 : d.pictureStructure == 1);
    const bool sameStatus = (reference != 0) == (current_->state != 0);
    if (!opposite || !sameStatus) {
      // A forgotten reference field gives the newest reference back its entry, or the next
      // picture would find no older reference and the one before would never be output. The
      // reference it displaced shared its store slot and is gone.
      if (table_[0] == current_) {
        table_[0] = table_[1];
        table_[1] = nullptr;
      } else {
        ReleasePicture(current_);
      }
      current_ = nullptr;
    }
  }
  // The second field keeps the first one's time, order key and state. Only now is the frame
  // complete and allowed to be output.
  if (field && current_ && current_->secondFieldAwaited) {
    current_->value4 = value4;
    current_->secondFieldAwaited = 0;
    current_->awaitingOutput = 1;
  } else {
    // The order matters: SetupReferences expects a new reference to be in table_[0] already.
    AcquirePicture(unit, reference, order);
    SetupReferences(unit, reference, order, value5);
    if (!current_) return false;
    PictureBuffer* p = current_;
    if (!field) {
      p->progressiveFrame = d.progressiveFrame;
      p->topFieldFirst = d.topFieldFirst;
      p->repeatFirstField = d.repeatFirstField;
      p->secondFieldAwaited = 0;
      p->awaitingOutput = 1;
    } else {
      p->secondFieldAwaited = 1;
      p->topFieldFirst = d.pictureStructure == 1;
      p->progressiveFrame = 0;
      p->repeatFirstField = 0;
      p->awaitingOutput = 0;
    }
    // State is 0 for a non-reference picture, 1 for a reference, 2 for the intra start of a closed
    // group and 3 for a reference no longer usable.
    p->state = reference ? 1 : 0;
    p->decodedMbCount = 0;
    p->timeFlag = unit->timeFlag;
    p->startTime = unit->startTime;
    p->orderKey = key;
    p->value4 = value4;
    p->value5 = value5;
    if (closedGopWaiting_ && reference) {
      // The first reference uses up the mark even if it is not intra.
      closedGopWaiting_ = 0;
      if (d.codingType == 1) p->state = 2;
    }
    std::memset(&p->captions, 0, sizeof(p->captions));
  }
  if (d.displayWidth < 1 || d.displayWidth > 4095 || d.displayHeight < 1 ||
      d.displayHeight > 2047) {
    // Clearing the sequence bit rejects further pictures until BeginSequence is called again.
    flags_ = 0;
    return false;
  }
  if (!(flags_ & 1)) {
    current_ = nullptr;
    return false;
  }
  flags_ |= 2;
  if (d.displayWidth == laidOutWidth_ && d.displayHeight == laidOutHeight_ && pictureCount_) {
    return true;
  }
  if (laidOutWidth_) d.EndSequence();
  // Cleared before the attempt, so a failure below leaves no size recorded and the next sequence
  // lays the store out anew.
  laidOutWidth_ = laidOutHeight_ = 0;
  if (!d.BeginSequence()) {
    d.EndSequence();
    flags_ = 0;
    current_ = nullptr;
    return false;
  }
  pictureCount_ = GetPictureCount();
  const int32_t n = StoreHasPlanes() ? pictureCount_ : 0;
  if (!store_->Allocate(n, d.codedWidth, d.codedHeight, d.stride, d.paddedHeight,
                        d.GetSideInfoSize())) {
    flags_ = 0;
    current_ = nullptr;
    return false;
  }
  laidOutWidth_ = d.displayWidth;
  laidOutHeight_ = d.displayHeight;
  return true;
}

// Turns coding order into display order. For I0 P3 B1 B2 P6, I0 is chosen when P3 starts, B1 and
// B2 are chosen at once, and P3 waits for P6. Without a current picture the newest reference is
// chosen, which brings out the last one.
void StreamParser::SelectOutputPicture(PictureBuffer** output) {
  if (current_ && current_->secondFieldAwaited) {
    *output = nullptr;
  } else if (current_ && current_->state != 0) {
    *output = table_[1];
  } else if (current_) {
    *output = current_;
  } else {
    *output = table_[0];
  }
}

StepResult StreamParser::FinishPicture(int64_t* startTime) {
  StepResult result;
  if (!current_) {
    SelectOutputPicture(&output_);
    // Releasing the entry keeps a repeated call from choosing the same picture again.
    if (output_) ReleasePicture(output_);
    if (output_ && !output_->awaitingOutput) output_ = nullptr;
    result = output_ ? kStepOutputOnly : kStepNeedData;
  } else if (current_->secondFieldAwaited) {
    output_ = nullptr;
    return kStepFirstField;
  } else {
    SelectOutputPicture(&output_);
    if (output_ && !output_->awaitingOutput) output_ = nullptr;
    result = output_ ? kStepReady : kStepReadyNoOutput;
  }
  *startTime = runningTime_;
  // Example with times 0, 40, 80, 120 in coding order for I0 P3 B1 B2: B1 takes 40 from P3, which
  // gets 80; B2 then takes that 80 and P3 is left with 120.
  if (output_ && output_->timeFlag && earliestTimeFirst_) {
    // Every waiting picture counts: H.264 keeps more than two in the table.
    auto takeEarlier = [&](PictureBuffer* waiting) {
      // A time before the running time belongs to a picture already shown in its place (a
      // picture without a time took the running time).
      if (waiting && waiting != output_ && waiting->awaitingOutput && waiting->timeFlag &&
          waiting->startTime < output_->startTime && waiting->startTime >= runningTime_) {
        std::swap(waiting->startTime, output_->startTime);
      }
    };
    takeEarlier(current_);
    for (PictureBuffer* waiting : table_) takeEarlier(waiting);
  }
  if (output_) {
    if (output_->timeFlag) {
      runningTime_ = output_->startTime;
      *startTime = runningTime_;
    }
    const int64_t duration = decoder_->frameDuration > 0 ? decoder_->frameDuration : 333333;
    // 13818-2 6.3.10: in a progressive sequence repeat_first_field shows the frame twice, or
    // three times with top_field_first; in an interlaced one it adds a field.
    int64_t periods2 = 2;
    if (output_->repeatFirstField) {
      if (decoder_->progressiveSequence) {
        periods2 = output_->topFieldFirst ? 6 : 4;
      } else {
        periods2 = 3;
      }
    }
    // periods2 counts half frame durations: 3 with a duration of 400000 adds 600000. The sum
    // becomes the time of the next output picture that has none of its own.
    runningTime_ += duration * periods2 / 2;
    // Each picture is output once; a later choice of the same one is dropped by the awaitingOutput
    // tests above.
    output_->awaitingOutput = 0;
  }
  return result;
}

// Must run before output_ is cleared. The caption pointer leads into the picture buffer and holds
// only until StartPicture reuses that buffer.
void StreamParser::FillOutputInfo(PictureOutputInfo* info) const {
  if (!info) return;
  *info = PictureOutputInfo{0, 0, 0, nullptr, 0};
  if (!output_) return;
  if (output_->repeatFirstField && decoder_->progressiveSequence) {
    info->repeatFrames = output_->topFieldFirst ? 2 : 1;
  }
  if (config_.keepFieldFlags) {
    info->interlaced = output_->progressiveFrame ? 0 : 1;
    info->topFieldFirst = output_->topFieldFirst ? 1 : 0;
  }
  info->repeatFirstField = output_->repeatFirstField ? 1 : 0;
  if (output_->captions.length >= 1) info->captions = &output_->captions;
}

// Decodes the current picture and hands over the chosen output, or only outputs when no picture is
// complete. Returns 0 on success and 1 on failure or too many missing macroblocks.
int32_t StreamParser::DecodePicture(uint8_t* destination, int32_t outputFormat, int32_t stride,
                                    int32_t skip, PictureOutputInfo* info) {
  bool ok = false;
  PictureDecoder& d = *decoder_;
  if (current_ && IsPictureComplete()) {
    if (d.codedWidth < 1 || d.codedHeight < 1) {
      DropPictureUnits();
      flags_ &= ~6u;
      return 1;
    }
    if (skip) {
      destination = nullptr;
      stride = 0;
      // A skipped non-reference picture need not be decoded at all. References still are, because
      // later pictures predict from them.
      if (output_ == current_ && current_->state == 0) current_ = nullptr;
      output_ = nullptr;
    }
    if (current_) {
      d.SetDestination(destination, stride, outputFormat, config_.keepFieldFlags);
      PictureBuffer* post =
          (config_.postFilterMask && !config_.suppressPostFilter) ? store_->GetPicture(2) : nullptr;
      ok = d.DecodePicture(ring_, head_, current_, output_, post, refIndex_);
      // Added up, since the two fields of a frame are decoded in separate calls.
      if (ok) current_->decodedMbCount += d.decodedMbCount;
      const bool firstField = d.pictureStructure != 3 && current_->secondFieldAwaited;
      // Waits for the whole frame, and must come before DropPictureUnits because it is passed the
      // head unit.
      if (!firstField) ApplyReferenceLimit(head_);
    }
    DropPictureUnits();
    flags_ &= ~6u;
  } else if (output_ && destination) {
    d.SetDestination(destination, stride, outputFormat, config_.keepFieldFlags);
    // The last picture of a stream is post-filtered as every other one.
    PictureBuffer* post =
        (config_.postFilterMask && !config_.suppressPostFilter) ? store_->GetPicture(2) : nullptr;
    ok = d.DecodePicture(ring_, nullptr, nullptr, output_, post, refIndex_);
  }
  FillOutputInfo(info);
  int32_t result = ok ? 0 : 1;
  const int32_t tolerance = config_.errorTolerance;
  // Only non-reference pictures are checked, and a tolerance outside 0 to 99 turns the check off.
  // At 45x36 macroblocks and tolerance 10, at least 1458 of 1620 must be decoded.
  if (ok && output_ && output_->state == 0 && tolerance >= 0 && tolerance <= 99) {
    const int64_t perPicture = int64_t{d.widthMbs} * d.heightMbs;
    if (int64_t{output_->decodedMbCount} * 100 < (100 - tolerance) * perPicture) result = 1;
  }
  output_ = nullptr;
  return result;
}

// Takes the output information without decoding. Unlike a skip in DecodePicture, a complete
// current picture is dropped even when it is a reference. Returns 1 when no output picture was
// chosen.
int32_t StreamParser::TakeOutputInfo(PictureOutputInfo* info) {
  if (current_ && IsPictureComplete()) {
    DropPictureUnits();
    flags_ &= ~6u;
    current_ = nullptr;
  }
  FillOutputInfo(info);
  const int32_t result = output_ ? 0 : 1;
  output_ = nullptr;
  return result;
}
