/*
 * Walks the queue of start-code units, hands header units to the picture decoder's parse methods
 * and starts a picture for each VOP that parses. Step handles the head unit only once another
 * follows it, the sequence end code excepted. A started VOP stays at the head until a later pass
 * ends it through FinishPicture. Extradata is parsed late, when a GOV or VOP arrives while bit 0
 * of flags_ is still clear.
 */
#include "decoder/portable/mpeg4_stream_parser.h"

#include <new>

#include "module/portable/cpu_features.h"

bool Mpeg4StreamParser::CreateDecoder() {
  const uint32_t word = featureWord == 0xFFFFFFFFu ? GetCpuFeatureFlags() : featureWord;
  mpeg4_ = new (std::nothrow) Mpeg4PictureDecoder(word);
  // A decoder without kernels counts as a failed creation: it is deleted, so mpeg4_ and decoder_
  // both end up null.
  if (mpeg4_ && !mpeg4_->kernels) {
    delete mpeg4_;
    mpeg4_ = nullptr;
  }
  decoder_ = mpeg4_;
  return mpeg4_ != nullptr;
}

void Mpeg4StreamParser::DropPictureUnits() {
  if (head_ && head_->code == 0x1B6) PopUnit(1);
}

bool Mpeg4StreamParser::IsPictureComplete() {
  return (flags_ & 1) && (flags_ & 2) && head_ && head_->code == 0x1B6 && head_->next;
}

void Mpeg4StreamParser::ParseExtradata() {
  BitReader& r = mpeg4_->reader;
  r.Init(reinterpret_cast<const uint32_t*>(extradata_), extradataLength_);
  bool accepted = false;
  while (r.BitsLeft() >= 32) {
    if (r.PeekBitsAligned(24) == 1) {
      r.AlignToByte();
      // The mask keeps the prefix's 1 with the byte after it, so 00 00 01 B5 becomes 0x1B5.
      const uint32_t code = r.ReadBits(32) & 0x1FF;
      if (code == 0x1B0 && r.BitsLeft() >= 8) mpeg4_->profileLevel = int32_t(r.ReadBits(8));
      if (code == 0x1B5) mpeg4_->ParseVisualObject();
      // ParseVol stands first so that it runs for each VOL; one success is enough, even if a later
      // VOL fails.
      if (IsVol(code)) accepted = mpeg4_->ParseVol() || accepted;
      r.AlignToByte();
    } else {
      r.AlignToByte();
      r.SkipBits(8);
    }
  }
  if (accepted) BeginSequence();
}

StepResult Mpeg4StreamParser::Step(int64_t* startTime) {
  while (head_ && head_->next) {
    StartCodeUnit* unit = head_;
    const uint32_t code = unit->code;
    if (code == 0x1B6 && (flags_ & 3) == 3 && current_) {
      if (!IsPictureComplete()) return kStepNeedData;
      return FinishPicture(startTime);
    }
    flags_ &= ~2u;
    // The end code is handled after the loop, where it needs no unit behind it.
    if (code == 0x1B1) break;
    // The first VOP of a new size lays out the store again: the last reference of the old
    // size is output first, while its planes and geometry still exist.
    if (code == 0x1B6 && laidOutWidth_ &&
        (mpeg4_->displayWidth != laidOutWidth_ || mpeg4_->displayHeight != laidOutHeight_) &&
        table_[0] && table_[0]->awaitingOutput) {
      // The VOP is not popped here, so it is still at the head for the next call.
      current_ = nullptr;
      return FinishPicture(startTime);
    }
    mpeg4_->reader.Init(ring_ + unit->wordOffset, unit->length);
    bool started = false;
    switch (code) {
      case 0x1B0:
        if (mpeg4_->reader.BitsLeft() >= 8) mpeg4_->profileLevel = int32_t(mpeg4_->reader.ReadBits(8));
        break;
      case 0x1B3:
        if (mpeg4_->ParseGov()) ResetReferences(0, mpeg4_->closedGov);
        if (!(flags_ & 1) && extradataLength_) ParseExtradata();
        break;
      case 0x1B5:
        mpeg4_->ParseVisualObject();
        break;
      case 0x1B6:
        if (!(flags_ & 1) && extradataLength_) ParseExtradata();
        // ParseExtradata uses the same reader and leaves it in the extradata, so it must be
        // pointed back at the VOP.
        mpeg4_->reader.Init(ring_ + unit->wordOffset, unit->length);
        if ((flags_ & 1) && mpeg4_->ParseVop()) {
          // The order value only ranks the VOPs of one GOV; its low bits are enough.
          const int32_t order = int32_t(mpeg4_->vopTime & 0x3FFFFFFF);
          started = StartPicture(unit, mpeg4_->codingType != 3, order, order, 0);
        }
        break;
      default:
        if (IsVol(code) && mpeg4_->ParseVol()) BeginSequence();
        break;
    }
    if (started) continue;  // the VOP stays at the head until its picture is complete
    PopUnit(code == 0x1B6 ? 1 : 0);
  }
  if (head_ && head_->code == 0x1B1) {
    current_ = nullptr;
    PopUnit(0);
    return FinishPicture(startTime);
  }
  return kStepNeedData;
}
