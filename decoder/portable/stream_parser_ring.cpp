// The input side of the stream parser: samples packed into the ring four bytes to a word (first
// byte most significant) while they are cut into units at every prefix 00 00 01; each unit's
// data end with a word holding the next start code, so readers stop at it without a length test.
#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/portable/stream_parser.h"

StartCodeUnit* StreamParser::TakeUnit() {
  StartCodeUnit* unit = free_;
  if (unit) {
    free_ = unit->next;
  } else {
    unit = new (std::nothrow) StartCodeUnit;
    if (!unit) return nullptr;
  }
  std::memset(unit, 0, sizeof(*unit));
  return unit;
}

void StreamParser::RemoveHeadUnit() {
  StartCodeUnit* unit = head_;
  head_ = unit->next;
  if (unit == tail_) tail_ = nullptr;
  unit->next = free_;
  free_ = unit;
  flags_ &= ~6u;
}

void StreamParser::PopUnit(int32_t passTime) {
  if (!head_) return;
  StartCodeUnit* unit = head_;
  StartCodeUnit* next = unit->next;
  if (unit->timeFlag && next && !next->timeFlag && !passTime) {
    next->timeFlag = 1;
    next->startTime = unit->startTime;
  }
  head_ = next;
  if (unit == tail_) tail_ = nullptr;
  unit->next = free_;
  free_ = unit;
}

int32_t StreamParser::NextUnitOffset() const {
  const int32_t candidate = tail_->wordOffset + (tail_->length + 3) / 4 + 1;
  if (tail_ != head_ && tail_->wordOffset <= head_->wordOffset) return candidate;
  // Units never wrap: start again at word 0 when the space before the head is the larger.
  return head_->wordOffset > kRingWords - candidate ? 0 : candidate;
}

void StreamParser::AppendByte(uint8_t byte) {
  uint32_t& word = ring_[tail_->wordOffset + tail_->length / 4];
  const int32_t position = tail_->length & 3;
  word = position == 0 ? uint32_t{byte} << 24 : word | uint32_t{byte} << (24 - 8 * position);
  ++tail_->length;
}

void StreamParser::AppendBytes(const uint8_t* bytes, int32_t count) {
  int32_t length = tail_->length;
  uint32_t* words = ring_ + tail_->wordOffset;
  int32_t k = 0;
  for (; k < count && (length & 3); ++k, ++length) {
    words[length / 4] |= uint32_t{bytes[k]} << (24 - 8 * (length & 3));
  }
  for (; k + 4 <= count; k += 4, length += 4) {
    words[length / 4] = uint32_t{bytes[k]} << 24 | uint32_t{bytes[k + 1]} << 16 |
                        uint32_t{bytes[k + 2]} << 8 | bytes[k + 3];
  }
  tail_->length = length;
  for (; k < count; ++k) AppendByte(bytes[k]);
}

int32_t StreamParser::Feed(const uint8_t* bytes, int32_t count, int32_t timeFlag,
                           int64_t startTime) {
  if (timeFlag) {
    pendingTimeFlag_ = 1;
    pendingTime_ = startTime;
  }
  pendingOwnSample_ = timeFlag ? 1 : 0;
  sampleConsumed_ = 0;
  // A sample larger than the ring's limit goes in in pieces instead of being dropped.
  for (int32_t done = 0; done < count;) {
    const int32_t piece = std::min(count - done, kFeedPieceBytes);
    const int32_t result = FeedPiece(bytes + done, piece);
    if (result) return result;
    done += piece;
  }
  return 0;
}

int32_t StreamParser::FeedPiece(const uint8_t* bytes, int32_t count) {
  int32_t i = 0;
  while (i < count) {
    if (!tail_) {
      StartCodeUnit* unit = TakeUnit();
      if (!unit) return 6;
      head_ = tail_ = unit;
    }
    const bool tailBeforeHead = tail_ != head_ && tail_->wordOffset <= head_->wordOffset;
    const int64_t freeBytes = tailBeforeHead ? 4 * int64_t{head_->wordOffset - tail_->wordOffset - 1}
                                             : 4 * int64_t{kRingWords - 1 - tail_->wordOffset};
    if (freeBytes <= int64_t{tail_->length} + (count - i)) {
      // Full: bytes before the first start code go first, then the oldest units.
      if (tail_->code == 0 && tail_->length > 0) {
        tail_->length = 0;
      } else {
        RemoveHeadUnit();
      }
      continue;
    }
    if (!prefixPending_) {
      while (i < count) {
        if (zeroCount_ == 0) {
          // Only a byte after two zeros can end a unit or be dropped: the bytes up to the next
          // zero go in as they are.
          const void* zero = std::memchr(bytes + i, 0, static_cast<size_t>(count - i));
          const int32_t run = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes) - i
                                   : count - i;
          AppendBytes(bytes + i, run);
          i += run;
          sampleConsumed_ += run;
          if (i == count) break;
        }
        const uint8_t b = bytes[i++];
        ++sampleConsumed_;
        if (b == 0) {
          AppendByte(0);
          ++zeroCount_;
        } else if (zeroCount_ >= 2 && b == 1) {
          prefixPending_ = 1;
          break;
        } else if (zeroCount_ >= 2 && b == 3 && removeEmulation_) {
          zeroCount_ = 0;
        } else {
          AppendByte(b);
          zeroCount_ = 0;
        }
      }
      continue;
    }
    const uint8_t code = bytes[i++];
    ++sampleConsumed_;
    prefixPending_ = 0;
    // The prefix's two zero bytes belong to the next unit.
    tail_->length = std::max(0, tail_->length - 2);
    const int32_t partial = tail_->length & 3;
    if (partial) ring_[tail_->wordOffset + tail_->length / 4] &= ~0u << (32 - 8 * partial);
    ring_[tail_->wordOffset + (tail_->length + 3) / 4] = 0x100u + code;
    if (tail_->code != 0) {
      StartCodeUnit* unit = TakeUnit();
      if (!unit) return 6;
      unit->wordOffset = NextUnitOffset();
      tail_->next = unit;
      tail_ = unit;
    }
    tail_->code = 0x100u + code;
    tail_->length = 0;
    tail_->timeFlag = 0;
    // A time goes to the first picture start code that begins within its sample.
    if (pendingTimeFlag_ && IsPictureStart(tail_->code) &&
        (!pendingOwnSample_ || sampleConsumed_ >= 4)) {
      tail_->timeFlag = 1;
      tail_->startTime = pendingTime_;
      pendingTimeFlag_ = 0;
    }
    zeroCount_ = code == 0 ? 1 : 0;
  }
  return 0;
}

int32_t StreamParser::EndOfStream() {
  if (!decoder_) return 0;
  const uint8_t end[4] = {0, 0, 1, static_cast<uint8_t>(GetEndCode() & 0xFF)};
  return Feed(end, 4, 0, 0);
}

void StreamParser::SetFormatExtradata(const uint8_t* bytes, int32_t length) {
  if (!bytes || length <= 0) return;
  length = std::min(length, kExtradataMaxBytes);
  extradataLength_ = length;
  uint32_t* words = reinterpret_cast<uint32_t*>(extradata_);
  std::memset(words, 0, ((length + 3) / 4) * 4);
  for (int32_t k = 0; k < length; ++k) words[k / 4] |= uint32_t{bytes[k]} << (24 - 8 * (k & 3));
}
