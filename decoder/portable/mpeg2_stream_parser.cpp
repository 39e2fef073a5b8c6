/*
 * Walks the queue of start-code units, hands each header to the decoder through its shared bit
 * reader, and returns once a picture can be finished or more data is needed. Slices are not
 * decoded in the walk: they stay queued until a unit of another kind proves the picture complete.
 * In flags_, bits 1 and 2 must both be set before slices are accepted, and bit 4 remembers that
 * completeness was established.
 */
#include "decoder/portable/mpeg2_stream_parser.h"

#include <new>

#include "decoder/portable/mpeg2_dxva_picture_decoder.h"
#include "module/portable/cpu_features.h"

bool Mpeg2StreamParser::CreateDecoder() {
  // All ones means no level was chosen, so the CPU is asked.
  const uint32_t word = featureWord == 0xFFFFFFFFu ? GetCpuFeatureFlags() : featureWord;
  if (config_.acceleratorMode) {
    // The accelerator owns the pictures: no planes are kept here.
    store_->Release();
    mpeg_ = new (std::nothrow) Mpeg2DxvaPictureDecoder(
        word, config_.acceleratorMode, static_cast<const AcceleratorConfig*>(config_.acceleratorConfig));
  } else {
    mpeg_ = new (std::nothrow) MpegPictureDecoder(word);
  }
  // A decoder without kernels cannot work, so it is discarded and creation reports failure.
  if (mpeg_ && !mpeg_->kernels) {
    delete mpeg_;
    mpeg_ = nullptr;
  }
  decoder_ = mpeg_;
  return mpeg_ != nullptr;
}

void Mpeg2StreamParser::DropPictureUnits() {
  while (head_ && IsSlice(head_->code)) PopUnit(1);
}

bool Mpeg2StreamParser::IsPictureComplete() {
  if (flags_ & 4) return true;
  if (!(flags_ & 1) || !(flags_ & 2) || !head_ || !IsSlice(head_->code)) return false;
  // Queued units 0x101, 0x102, 0x100 make a complete picture; 0x101, 0x102 alone do not, as more
  // slices may follow.
  for (const StartCodeUnit* u = head_; u; u = u->next) {
    if (!IsSlice(u->code)) {
      flags_ |= 4;
      return true;
    }
  }
  return false;
}

bool Mpeg2StreamParser::ExtensionsComplete(const StartCodeUnit* unit) const {
  const StartCodeUnit* u = unit->next;
  while (u && u->code == 0x1B5) u = u->next;
  // Asks for one unit more than the first non-extension unit: 0x1B3, 0x1B5, 0x1B8 still waits
  // until something follows 0x1B8.
  return u && u->next;
}

void Mpeg2StreamParser::ParseFollowingExtensions(const StartCodeUnit* from) {
  // Reads ahead without popping, so that the extension values are known before the picture or
  // sequence is started.
  for (const StartCodeUnit* u = from; u && u->code == 0x1B5; u = u->next) {
    mpeg_->reader.Init(ring_ + u->wordOffset, u->length);
    mpeg_->ParseExtension();
  }
}

void Mpeg2StreamParser::ParseExtradata() {
  BitReader& r = mpeg_->reader;
  r.Init(reinterpret_cast<const uint32_t*>(extradata_), extradataLength_);
  bool accepted = false;
  while (r.BitsLeft() >= 32) {
    // Looks for the 00 00 01 prefix one byte at a time; the 32 bits then read include it, so 00 00
    // 01 B3 gives 0x1B3.
    if (r.PeekBitsAligned(24) == 1) {
      r.AlignToByte();
      const uint32_t code = r.ReadBits(32);
      if (code == 0x1B3) accepted = mpeg_->ParseSequenceHeader() || accepted;
      if (code == 0x1B5) mpeg_->ParseExtension();
      r.AlignToByte();
    } else {
      r.AlignToByte();
      r.SkipBits(8);
    }
  }
  // Delayed to the end so that extensions after the sequence header are taken into account.
  if (accepted) BeginSequence();
}

StepResult Mpeg2StreamParser::Step(int64_t* startTime) {
  while (head_ && head_->next) {
    StartCodeUnit* unit = head_;
    const uint32_t code = unit->code;
    if (IsSlice(code)) {
      if ((flags_ & 3) == 3 && current_) {
        if (!IsPictureComplete()) return kStepNeedData;
        return FinishPicture(startTime);
      }
      // Slices with no usable sequence or picture before them are dropped.
      PopUnit(0);
      continue;
    }
    // Only user data and extensions may stand between a picture header and its slices; any other
    // header clears the bit.
    if (code != 0x1B2 && code != 0x1B5) flags_ &= ~2u;
    if (code == 0x1B7) break;
    if ((code == 0x100 || code == 0x1B3) && !ExtensionsComplete(unit)) return kStepNeedData;
    // The first picture of a new size lays out the store again: the last reference of the old
    // size is output first, while its planes and geometry still exist.
    if (code == 0x100 && laidOutWidth_ &&
        (mpeg_->displayWidth != laidOutWidth_ || mpeg_->displayHeight != laidOutHeight_) &&
        table_[0] && table_[0]->awaitingOutput && !(current_ && current_->secondFieldAwaited)) {
      // The picture header stays queued, so a later Step meets it again after the old picture has
      // gone out.
      current_ = nullptr;
      return FinishPicture(startTime);
    }
    mpeg_->reader.Init(ring_ + unit->wordOffset, unit->length);
    bool accepted = false;
    switch (code) {
      case 0x100:
        if (mpeg_->ParsePictureHeader()) {
          ParseFollowingExtensions(unit->next);
          if (!mpeg_->refusedCodingExtension) {
            accepted = true;
            StartPicture(unit, mpeg_->codingType != 3,
                                           mpeg_->temporalReference, mpeg_->temporalReference, 0);
          }
        }
        break;
      case 0x1B2:
        if (current_) mpeg_->ParseUserData(&current_->captions);
        break;
      case 0x1B3:
        if (mpeg_->ParseSequenceHeader()) {
          accepted = true;
          ParseFollowingExtensions(unit->next);
          if (mpeg_->refusedSequence) {
            flags_ = 0;  // no pictures until a sequence that can be decoded
            current_ = nullptr;
          } else {
            BeginSequence();
          }
        }
        break;
      case 0x1B5:
        mpeg_->ParseExtension();
        break;
      case 0x1B8:
        if (mpeg_->ParseGopHeader()) {
          ResetReferences(mpeg_->brokenLink, mpeg_->closedGop);
          // A GOP that arrives before any usable sequence header falls back on the one in the
          // extradata.
          if (!(flags_ & 1) && extradataLength_) ParseExtradata();
        }
        break;
      default:
        break;
    }
    PopUnit(code == 0x100 && accepted ? 1 : 0);
    // These extensions were parsed together with their header, so they are removed rather than
    // parsed twice.
    if (accepted) {
      while (head_ && head_->code == 0x1B5 && head_->next) PopUnit(0);
    }
  }
  // Unlike other units, the end code is handled even when nothing follows it, so the last picture
  // is not held back.
  if (head_ && head_->code == 0x1B7) {
    current_ = nullptr;
    PopUnit(0);
    return FinishPicture(startTime);
  }
  return kStepNeedData;
}
