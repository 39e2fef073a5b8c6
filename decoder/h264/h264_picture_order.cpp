// The picture store of H.264 streams: its size, which buffer a new picture takes, sliding-window
// reference marking (8.2.5.3), the reference table of each picture and output order by picture
// order count.
#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_stream_parser.h"

namespace {
// Table A-1: MaxDpbMbs by level_idc (level 1b, coded as 11 with the constraint flag, shares 1.1).
int32_t MaxDpbMbs(int32_t levelIdc) {
  switch (levelIdc) {
    case 9: case 10: return 396;
    case 11: return 900;
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    default: return 184320;  // 5.1 and above, or unknown: the largest
  }
}
}  // namespace

int32_t H264StreamParser::GetPictureCount() const {
  const H264HeaderDecoder& d = *h264_;
  const int32_t width = 16 * d.widthMbs, height = 16 * d.heightMbs;
  const int32_t kb = int32_t((int64_t{width} * height * 3) >> 11);
  int32_t count = kb ? std::clamp(12288 / kb, 4, 8) : 4;
  const int32_t refs = std::max(d.numRefFrames, 1);
  if (count < refs) count = refs + 1;
  // The store holds every reference, the picture being decoded and the pictures that wait
  // for output behind it (C.4.5.3): the VUI's max_dec_frame_buffering, else the level's
  // decoded picture buffer.
  int32_t reorder = d.maxDecFrameBuffering;
  if (reorder < 0) {
    const int32_t frameMbs = std::max(d.widthMbs * d.heightMbs, 1);
    reorder = std::min(MaxDpbMbs(d.levelIdc) / frameMbs, 16);
  }
  const int32_t needed = std::min(refs + 1 + reorder, kFrameStorePictures);
  return std::max(count, needed);
}

PictureBuffer* H264StreamParser::AcquirePicture(const StartCodeUnit*, int32_t reference,
                                                int32_t order) {
  const int32_t key = order + orderBase_;
  const int32_t count = std::min(pictureCount_ ? pictureCount_ : GetPictureCount(),
                                 kFrameStorePictures);
  for (;;) {
    int32_t free = -1;
    for (int32_t i = 0; i < count && free < 0; ++i) {
      bool held = false;
      for (PictureBuffer* p : table_) held = held || (p && p->index == i);
      if (!held) free = i;
    }
    if (free >= 0) {
      current_ = store_->GetPicture(free);
      break;
    }
    // Full: a picture that is neither a reference nor waiting for output goes first; only
    // when there is none does the oldest picture leave.
    int32_t victim = -1;
    for (int32_t pass = 0; pass < 2 && victim < 0; ++pass) {
      for (int32_t s = 0; s < kFrameStorePictures; ++s) {
        PictureBuffer* p = table_[s];
        if (!p) continue;
        const bool idle = !p->awaitingOutput && (p->state == 0 || p->state == 3);
        if (pass == 0 && !idle) continue;
        if (victim < 0 || p->orderKey <= table_[victim]->orderKey) victim = s;
      }
    }
    if (victim < 0) {
      current_ = store_->GetPicture(0);
      break;
    }
    table_[victim] = nullptr;
  }
  // Every picture is kept until it is output: with a reorder depth even a non-reference
  // picture of the smallest order may have to wait.
  for (PictureBuffer*& p : table_) {
    if (!p) {
      p = current_;
      break;
    }
  }
  return current_;
}

void H264StreamParser::SelectOutputPicture(PictureBuffer** output) {
  // C.4.5.3 bumping: the picture of the smallest order leaves once more pictures wait than the
  // reorder depth allows (max_num_reorder_frames, else max_dec_frame_buffering, else what the
  // store holds beside the references); without a current picture (flushing) one leaves per
  // call.
  PictureBuffer* smallest = nullptr;
  int32_t waiting = 0;
  bool currentSeen = false;
  auto consider = [&](PictureBuffer* p) {
    if (!p || !p->awaitingOutput) return;
    ++waiting;
    if (!smallest || p->orderKey < smallest->orderKey) smallest = p;
  };
  for (PictureBuffer* p : table_) {
    if (p == current_) {
      if (currentSeen) continue;
      currentSeen = true;
    }
    consider(p);
  }
  if (current_ && !currentSeen) consider(current_);
  if (!current_) {
    *output = smallest;
    return;
  }
  *output = waiting > ReorderDepth() ? smallest : nullptr;
}

int32_t H264StreamParser::ReorderDepth() const {
  const H264HeaderDecoder& d = *h264_;
  if (d.maxNumReorderFrames >= 0) return d.maxNumReorderFrames;
  if (d.maxDecFrameBuffering >= 0) return d.maxDecFrameBuffering;
  const int32_t count = pictureCount_ ? pictureCount_ : GetPictureCount();
  return std::max(1, count - std::max(d.numRefFrames, 1) - 1);
}

void H264StreamParser::ApplyReferenceLimit(const StartCodeUnit* unit) {
  if (!current_ || current_->state != 1 || (unit && (unit->code & 31) == 5)) return;
  auto unmark = [&](int32_t s) {
    table_[s]->state = 3;
    // An unused picture that was shown already gives its buffer back at once.
    if (!table_[s]->awaitingOutput) table_[s] = nullptr;
  };
  const SliceHeader& h = h264_->sliceTemplate;
  if (h264_->pictureStructure != 3) {
    // A second field: its own commands; the sliding window ran for the pair's first field
    // (8.2.5.3) unless that one carried commands.
    if (h.adaptiveRefPicMarking) ApplyFieldMarking(h);
    if (firstFieldAdaptive_) return;
  } else if (h.adaptiveRefPicMarking) {
    // memory_management_control_operation 1 (8.2.5.4.1): picNumX = CurrPicNum - difference,
    // in absolute frame numbers.
    for (int32_t n = 0; n < h.mmcoCount; ++n) {
      const int32_t picNumX = h264_->currentFrameNumAbs - h.mmcoDifferenceOfPicNums[n];
      for (int32_t s = 0; s < kFrameStorePictures; ++s) {
        PictureBuffer* p = table_[s];
        if (p && p != current_ && (p->state == 1 || p->state == 2) && p->value5 == picNumX) {
          unmark(s);
          break;
        }
      }
    }
    return;
  }
  // Sliding window (8.2.5.3): the short-term reference with the smallest FrameNumWrap, the
  // absolute frame number here, leaves (with reference B pictures it need not be the one of
  // the smallest order).
  int32_t references = 0;
  int32_t oldest = -1;
  for (int32_t s = 0; s < kFrameStorePictures; ++s) {
    PictureBuffer* p = table_[s];
    if (!p || (p->state != 1 && p->state != 2)) continue;
    ++references;
    if (oldest < 0 || p->value5 < table_[oldest]->value5) oldest = s;
  }
  if (references > h264_->numRefFrames && oldest >= 0) unmark(oldest);
}

void H264StreamParser::ApplyFieldMarking(const SliceHeader& h) {
  // memory_management_control_operation 1 of a field (8.2.5.4.1): picNumX is a field picture
  // number, 2 FrameNumWrap + 1 for the current parity, 2 FrameNumWrap for the other one. A
  // frame stops being a reference once neither field is one.
  const int32_t structure = h264_->pictureStructure;
  const int32_t ownParity = structure - 1;
  for (int32_t n = 0; n < h.mmcoCount; ++n) {
    const int32_t picNumX = 2 * h264_->currentFrameNumAbs + 1 - h.mmcoDifferenceOfPicNums[n];
    if (picNumX < 0) continue;
    const int32_t parity = (picNumX & 1) ? ownParity : 1 - ownParity;
    for (int32_t s = 0; s < kFrameStorePictures; ++s) {
      PictureBuffer* p = table_[s];
      if (!p || (p->state != 1 && p->state != 2) || p->value5 != (picNumX >> 1)) continue;
      if (p == current_ && parity == ownParity) continue;  // the field being decoded
      uint8_t& unused = unusedFields_[p->index];
      unused |= uint8_t(1 << parity);
      // The second field of the current frame no longer lists the field.
      if (current_ && current_->secondFieldAwaited) {
        const int32_t column = ownParity == 0 ? 2 : 0;
        const uint8_t code = uint8_t(2 * p->index + parity);
        for (int32_t r = 0; r < 32; ++r)
          for (int32_t c = column; c < column + 2; ++c)
            if (refIndex_[4 * r + c] == code) refIndex_[4 * r + c] = 0xFF;
      }
      if (unused == 3 && p != current_) {
        p->state = 3;
        if (!p->awaitingOutput) table_[s] = nullptr;
      }
      break;
    }
  }
}

void H264StreamParser::SetupReferences(const StartCodeUnit*, int32_t reference, int32_t, int32_t) {
  std::memset(refIndex_, 0xFF, sizeof(refIndex_));
  h264_->refEntryCount = 0;
  if (!current_) return;
  int32_t rows = 0;
  for (PictureBuffer* p : table_) {
    if (!p || p == current_ || p->state == 0 || p->state == 3 || rows + 2 > 32) continue;
    // A field no longer used for reference (8.2.5.4.1) leaves its bytes empty; a frame lists
    // only frames whose two fields are references.
    const uint8_t unused = p->index >= 0 && p->index < kFrameStorePictures ? unusedFields_[p->index] : 0;
    if (unused && decoder_->pictureStructure == 3) continue;
    const uint8_t top = (unused & 1) ? 0xFF : uint8_t(2 * p->index);
    const uint8_t bottom = (unused & 2) ? 0xFF : uint8_t(2 * p->index + 1);
    uint8_t* row = refIndex_ + 4 * rows;
    row[0] = row[1] = top;
    row[2] = row[3] = bottom;
    row[4] = row[5] = bottom;
    row[6] = row[7] = top;
    rows += 2;
  }
  const int32_t structure = decoder_->pictureStructure;
  if (structure != 3 && reference && rows < 32) rows = AddFirstFieldEntry(rows, structure);
  h264_->refEntryCount = rows;
  const int32_t type = decoder_->codingType;
  if ((type == 2 || type == 3) && (refIndex_[0] == 0xFF || (type == 3 && refIndex_[1] == 0xFF))) {
    ReleasePicture(current_);
    current_ = nullptr;
  }
}

int32_t H264StreamParser::AddFirstFieldEntry(int32_t rows, int32_t structure) {
  // The second field of a reference field pair may refer to its first field: one row for the
  // current frame, in the columns of the second field's parity only (both lists), so the first
  // field's own lists do not see it.
  const uint8_t top = uint8_t(2 * current_->index), bottom = uint8_t(2 * current_->index + 1);
  uint8_t* row = refIndex_ + 4 * rows;
  if (structure == 1) {
    row[2] = row[3] = top;
  } else {
    row[0] = row[1] = bottom;
  }
  ++rows;
  // Sliding window after the first field (8.2.5.3): with num_ref_frames frames stored already,
  // the one of the smallest FrameNumWrap leaves before the second field is decoded; it keeps
  // its rows for the first field only.
  if (rows <= 2 * std::max(h264_->numRefFrames, 1)) return rows;
  int32_t oldest = -1;
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const PictureBuffer* p = store_->GetPicture(refIndex_[4 * r + (structure == 1 ? 0 : 2)] >> 1);
    const PictureBuffer* o = oldest < 0 ? nullptr : store_->GetPicture(refIndex_[4 * oldest + (structure == 1 ? 0 : 2)] >> 1);
    if (p && (!o || p->value5 < o->value5)) oldest = r;
  }
  if (oldest >= 0) {
    const int32_t column = structure == 1 ? 2 : 0;  // the second field's columns
    for (int32_t r = oldest; r < oldest + 2; ++r) refIndex_[4 * r + column] = refIndex_[4 * r + column + 1] = 0xFF;
  }
  return rows;
}
