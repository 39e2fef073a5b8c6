// NAL units, picture boundaries and the decoder of H.264 streams.
#include "decoder/h264/h264_stream_parser.h"

#include "decoder/h264/h264_picture_decoder_factory.h"
#include "module/portable/cpu_features.h"

namespace {
uint32_t TypeOf(const StartCodeUnit* unit) { return unit->code & 31; }
int32_t RefIdcOf(const StartCodeUnit* unit) { return int32_t((unit->code >> 5) & 3); }
bool EndsSequence(const StartCodeUnit* unit) {
  return unit->code >= 0x100 && (TypeOf(unit) == 10 || TypeOf(unit) == 11);
}
}  // namespace

H264StreamParser::H264StreamParser() {
  // Units hold RBSP bytes: emulation-prevention bytes are dropped as the ring fills.
  removeEmulation_ = 1;
  // Samples may carry times in decoding order (an AVI's chunks): each picture that leaves
  // takes the earliest time still waiting, so that times rise in presentation order.
  earliestTimeFirst_ = true;
}

bool H264StreamParser::CreateDecoder() {
  const uint32_t word = featureWord == 0xFFFFFFFFu ? GetCpuFeatureFlags() : featureWord;
  h264_ = config_.acceleratorMode
              ? CreateH264AccelPictureDecoder(word, static_cast<const AcceleratorConfig*>(config_.acceleratorConfig))
              : CreateH264PictureDecoder(word);
  if (h264_ && !h264_->kernels) {
    delete h264_;
    h264_ = nullptr;
  }
  decoder_ = h264_;
  return h264_ != nullptr;
}

void H264StreamParser::HandleParameterSet(uint32_t type) {
  if (type == 7) {
    SeqParamSet sps;
    if (!h264_->ParseSps(&sps)) return;
    h264_->StoreSps(sps);
    // The first set gives the stream's format before any slice activates one.
    if (h264_->activeSpsId < 0) h264_->ActivateSps(sps);
    BeginSequence();
  } else if (type == 8) {
    PicParamSet pps;
    if (h264_->ParsePps(&pps)) h264_->StorePps(pps);
  }
}

bool H264StreamParser::StartSlicePicture(StartCodeUnit* unit) {
  SliceHeader& t = h264_->sliceTemplate;
  t.nalUnitType = int32_t(TypeOf(unit));
  t.nalRefIdc = RefIdcOf(unit);
  t.weightTable = h264_->weightTable;
  headerFailed_ = 1;
  if (!h264_->ParseSliceHeaderStart(&t) || !h264_->ParseSliceHeaderRest(&t)) return false;
  // A redundant slice never opens a picture: its primary slices were there before it.
  if (t.redundantPicCnt != 0) return false;
  headerFailed_ = 0;
  h264_->ApplySliceHeader(t);
  ComputePoc(t.nalUnitType, t.nalRefIdc);
  h264_->currentFrameNumAbs = absFrameNum_;
  const int32_t reference = (t.nalUnitType == 5 || t.nalRefIdc != 0) ? 1 : 0;
  completeKnown_ = 0;
  flushing_ = 0;
  // A frame is keyed by the order count of its first field: a bottom field that begins a
  // frame has not set TopFieldOrderCnt, which still holds the previous picture's.
  const int32_t structure = h264_->pictureStructure;
  // A frame shows its top field first unless its bottom field comes earlier in order.
  if (structure == 3) h264_->topFieldFirst = topFieldOrderCnt_ <= bottomFieldOrderCnt_;
  const bool second = PairsWithWaitingField(structure, reference);
  const int32_t order = structure == 2 && !second ? bottomFieldOrderCnt_ : topFieldOrderCnt_;
  if (!StartPicture(unit, reference, order, bottomFieldOrderCnt_, absFrameNum_)) return false;
  if (!second && current_->index >= 0 && current_->index < kFrameStorePictures) unusedFields_[current_->index] = 0;
  RecordFieldOrderKeys(structure, second);
  return true;
}

bool H264StreamParser::PairsWithWaitingField(int32_t structure, int32_t reference) const {
  // StartPicture's pairing rule: a field of the other parity and the same reference status.
  if (structure == 3 || !current_ || !current_->secondFieldAwaited) return false;
  const bool waitingTop = current_->topFieldFirst != 0;
  return (waitingTop ? structure == 2 : structure == 1) && (reference != 0) == (current_->state != 0);
}

void H264StreamParser::RecordFieldOrderKeys(int32_t structure, bool second) {
  if (!current_ || current_->index < 0 || current_->index >= kFrameStorePictures) return;
  int32_t* keys = h264_->fieldOrderKey[current_->index];
  const int32_t top = topFieldOrderCnt_ + orderBase_, bottom = bottomFieldOrderCnt_ + orderBase_;
  if (structure == 3) {
    keys[0] = top;
    keys[1] = bottom;
  } else if (second) {
    keys[structure - 1] = structure == 1 ? top : bottom;
  } else {
    keys[0] = keys[1] = structure == 1 ? top : bottom;
  }
}

StepResult H264StreamParser::Step(int64_t* startTime) {
  while (head_ && head_->next) {
    StartCodeUnit* unit = head_;
    if (IsSlice(unit) && (flags_ & 2)) {
      if ((flags_ & 1) && current_) {
        if (!IsPictureComplete()) return kStepNeedData;
        return FinishPicture(startTime);
      }
      flags_ &= ~2u;
      PopUnit(1);
      continue;
    }
    flags_ &= ~2u;
    if (EndsSequence(unit)) break;
    h264_->reader.Init(ring_ + unit->wordOffset, unit->length);
    const uint32_t type = TypeOf(unit);
    if (type == 1 || type == 5) {
      // A picture of another size lays the store out again: the pictures of the old size are
      // output first, while their planes exist, and none of them stays a reference.
      if ((flags_ & 1) && laidOutWidth_ && ChangesSize(unit)) {
        for (PictureBuffer* p : table_) {
          if (p && p->awaitingOutput) {
            current_ = nullptr;
            return FinishPicture(startTime);
          }
        }
        for (PictureBuffer*& p : table_) p = nullptr;
      }
      h264_->reader.Init(ring_ + unit->wordOffset, unit->length);
      headerFailed_ = 1;
      if ((flags_ & 1) && StartSlicePicture(unit)) continue;  // stays at the head
      // A slice that could not be read hands its time on to the next picture.
      PopUnit(headerFailed_ ? 0 : 1);
      continue;
    }
    HandleParameterSet(type);
    PopUnit(0);
  }
  if (head_ && EndsSequence(head_)) {
    current_ = nullptr;
    flushing_ = 1;
    PopUnit(0);
    return FinishPicture(startTime);
  }
  // After the end of a sequence every waiting picture leaves, one per Step.
  if (flushing_ && !current_) {
    const StepResult result = FinishPicture(startTime);
    if (result == kStepNeedData) flushing_ = 0;
    return result;
  }
  return kStepNeedData;
}

bool H264StreamParser::ChangesSize(const StartCodeUnit* unit) {
  SliceHeader s{};
  h264_->reader.Init(ring_ + unit->wordOffset, unit->length);
  if (!h264_->ParseSliceHeaderStart(&s)) return false;
  const PicParamSet* pps = h264_->PpsOfSlice(s.picParameterSetId);
  if (!pps) return false;
  const SeqParamSet* sps = h264_->FindSps(pps->seqParameterSetId);
  return sps->displayWidth != laidOutWidth_ || sps->displayHeight != laidOutHeight_;
}

bool H264StreamParser::IsPictureComplete() {
  if (!(flags_ & 1) || !(flags_ & 2) || !head_ || !IsSlice(head_) || !head_->next) return false;
  if (completeKnown_) return true;
  int32_t units = 1;
  int32_t position = 1;
  for (const StartCodeUnit* u = head_->next;; u = u->next, ++position) {
    if (u && EndsSequence(u)) break;
    if (!u || !u->next) return false;  // the next unit's length is not known yet
    if (IsSlice(u)) {
      if (IsNewPicture(u)) break;
      units = position + 1;
    }
  }
  // Units between the picture's slices (SEI, filler) are passed over by the decoder.
  h264_->pictureUnitCount = units;
  completeKnown_ = 1;
  flags_ |= 4;
  return true;
}

bool H264StreamParser::IsNewPicture(const StartCodeUnit* unit) {
  SliceHeader s{};
  s.nalUnitType = int32_t(TypeOf(unit));
  s.nalRefIdc = RefIdcOf(unit);
  s.weightTable = nullptr;
  BitReader saved = h264_->reader;
  h264_->reader.Init(ring_ + unit->wordOffset, unit->next ? unit->length : unit->length & ~3);
  const bool parsed =
      h264_->ParseSliceHeaderStart(&s) && h264_->ParseSliceHeaderPictureFields(&s);
  h264_->reader = saved;
  if (!parsed) return false;
  const SliceHeader& t = h264_->sliceTemplate;
  if (s.picParameterSetId != t.picParameterSetId || s.frameNum != t.frameNum ||
      s.fieldPicFlag != t.fieldPicFlag || s.bottomFieldFlag != t.bottomFieldFlag ||
      s.nalRefIdc != t.nalRefIdc) {
    return true;
  }
  if (s.nalUnitType == 5 && t.nalUnitType == 5 && s.idrPicId != t.idrPicId) return true;
  const PicParamSet* pps = h264_->PpsOfSlice(s.picParameterSetId);
  const SeqParamSet* sps = pps ? h264_->FindSps(pps->seqParameterSetId) : nullptr;
  const int32_t pocType = sps ? sps->picOrderCntType : 2;
  if (pocType == 0) {
    return s.picOrderCntLsb != t.picOrderCntLsb ||
           s.deltaPicOrderCntBottom != t.deltaPicOrderCntBottom;
  }
  if (pocType == 1) {
    return s.deltaPicOrderCnt0 != t.deltaPicOrderCnt0 ||
           s.deltaPicOrderCntBottom != t.deltaPicOrderCntBottom;
  }
  return false;
}

void H264StreamParser::DropPictureUnits() {
  if (!head_ || !IsSlice(head_)) return;
  // A reference first field marks at once (8.2.5.1); a frame or second field did in
  // ApplyReferenceLimit.
  if (current_ && current_->secondFieldAwaited && current_->state != 0) {
    const SliceHeader& h = h264_->sliceTemplate;
    firstFieldAdaptive_ = h.adaptiveRefPicMarking;
    if (h.adaptiveRefPicMarking && h.nalUnitType != 5) ApplyFieldMarking(h);
  }
  const int32_t units = completeKnown_ ? h264_->pictureUnitCount : 1;
  // The picture's time was used; a time on a later unit goes on to the next picture.
  PopUnit(1);
  for (int32_t i = 1; i < units && head_ && head_->next; ++i) {
    // A parameter set among the picture's units applies from the next picture on.
    if (!IsSlice(head_)) {
      h264_->reader.Init(ring_ + head_->wordOffset, head_->length);
      HandleParameterSet(TypeOf(head_));
    }
    PopUnit(0);
  }
  completeKnown_ = 0;
}
