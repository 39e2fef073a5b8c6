#include "filters/multiplexer/engine/stream_splitter.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "filters/multiplexer/engine/audio_tables.h"

namespace {

// A frame header found at the newest bytes of the history.
struct AudioHeader {
  int32_t Kind;
  uint32_t FrameLength;
  uint32_t HeaderLength;
  uint32_t Samples;
};

bool MatchAc3(uint64_t history, AudioHeader* h) {
  // 0B 77, CRC (2 bytes), then fscod and frmsizecod in the fifth byte.
  if (((history >> 24) & 0xFFFF) != 0x0B77) return false;
  const uint32_t b = history & 0xFF;
  const uint32_t fscod = b >> 6, frmsizecod = b & 0x3F;
  if (fscod > 2 || frmsizecod >= 38) return false;
  *h = {kSplitAudioAc3, Ac3FrameBytes(fscod, frmsizecod), 5, 1536};
  return true;
}

bool MatchMpegAudio(uint64_t history, AudioHeader* h) {
  const uint32_t w = static_cast<uint32_t>(history);
  if ((w & 0xFFF00000u) != 0xFFF00000u) return false;
  const uint32_t layerBits = (w >> 17) & 3, rateIndex = (w >> 12) & 15, freqIndex = (w >> 10) & 3;
  if (layerBits == 0 || rateIndex < 1 || rateIndex > 14 || freqIndex > 2) return false;
  const bool mpeg1 = ((w >> 19) & 1) != 0;
  const uint32_t layer = 4 - layerBits;
  const uint32_t length =
      MpegAudioFrameLength(mpeg1, layer, MpegAudioBitRateKbps(mpeg1, layer, rateIndex),
                           MpegAudioSampleRate(mpeg1, freqIndex), ((w >> 9) & 1) != 0);
  if (length < 4) return false;
  *h = {layer == 3 ? kSplitAudioMpegLayer3 : kSplitAudioMpegLayer12, length, 4,
        MpegAudioSamplesPerFrame(mpeg1, layer)};
  return true;
}

bool MatchKind(int32_t kind, uint64_t history, AudioHeader* h) {
  if (kind == kSplitAudioAc3) return MatchAc3(history, h);
  if (kind == kSplitAudioMpegLayer12 || kind == kSplitAudioMpegLayer3)
    return MatchMpegAudio(history, h) && h->Kind == kind;
  return MatchMpegAudio(history, h) || MatchAc3(history, h);
}

}  // namespace

bool CreateStreamSplitter(uint32_t stream, StreamSplitter** splitter) {
  if (splitter == nullptr) return false;
  *splitter = new (std::nothrow) StreamSplitter(stream);
  return *splitter != nullptr;
}

void StreamSplitter::Reset(int32_t kind, uint32_t options) {
  kind_ = kind;
  candidateKind_ = kind;
  options_ = options;
  held_ = handedOut_ = 0;
  streamPosition_ = 0;
  frameNumber_ = 0;
  endSeen_ = false;
  std::memset(ring_, 0, sizeof(ring_));
  ringIndex_ = 0;
  lastTimeSet_ = false;
  lastTime_ = 0;
  frameStart_ = -1;
  countdown_ = 0;
  history_ = 0;
  samplesPerFrame_ = candidateSamples_ = 0;
  groupStart_ = pictureStart_ = -1;
  firstSequenceHeader_ = firstExtension_ = firstMpeg4Header_ = -1;
  pendingFlags_ = 0;
  pendingTime_ = 0;
  previousFlags_ = 0;
  previousTime_ = 0;
}

void StreamSplitter::TakeByte(MuxAccessUnit* input) {
  const uint8_t b = *input->Data;
  buffer_[held_++] = b;
  history_ = (history_ << 8) | b;
  ++input->Data;
  if (--input->Length == 0) input->Data = nullptr;
}

const StreamSplitter::TimeEntry* StreamSplitter::EntryAtOrBefore(uint32_t position) const {
  const TimeEntry* best = nullptr;
  for (const TimeEntry& e : ring_) {
    if (e.Used && e.Offset <= position && (best == nullptr || e.Offset >= best->Offset)) best = &e;
  }
  return best;
}

void StreamSplitter::ShiftOffsets(uint32_t n) {
  const int32_t d = static_cast<int32_t>(n);
  for (int32_t* o : {&frameStart_, &groupStart_, &pictureStart_, &firstSequenceHeader_,
                     &firstExtension_, &firstMpeg4Header_}) {
    if (*o >= 0) *o = *o - d < 0 ? -1 : *o - d;
  }
}

void StreamSplitter::Parse(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info) {
  if (handedOut_ > 0) {
    std::memmove(buffer_, buffer_ + handedOut_, held_ - handedOut_);
    held_ -= handedOut_;
    handedOut_ = 0;
  }
  if (input == nullptr) {
    output->Data = buffer_;
    output->Flags = 0;
    output->Time = 0.0;
    output->Length = held_;
    *info = {kind_, -1, -1, frameNumber_};
    const int32_t kind = kind_;
    const uint32_t options = options_;
    // The bytes given out stay in the buffer until the next call; start over without them.
    Reset(kind, options);
    return;
  }
  if (input->Flags & kUnitEndOfStream) endSeen_ = true;
  if (input->Flags & kUnitTimeValid) {
    const TimeEntry& newest = ring_[ringIndex_];
    if (!newest.Used || !(newest.Flags & kUnitTimeValid) || newest.Time != input->Time) {
      ringIndex_ = (ringIndex_ + 1) % 8;
      ring_[ringIndex_] = {streamPosition_ + held_, input->Flags, input->Time, true};
    }
  }
  if (stream_ == 0) {
    ParseAudio(input, output, info);
  } else if (stream_ == 1) {
    ParseVideo(input, output, info);
  } else {
    *output = *input;
    input->Data = nullptr;
    input->Length = 0;
    *info = {kind_, -1, 0, ++frameNumber_};
    return;
  }
  streamPosition_ += output->Length;
  handedOut_ = output->Length;
}

void StreamSplitter::ParseAudio(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info) {
  output->Data = buffer_;
  output->Flags = 0;
  output->Time = 0.0;
  output->Length = 0;
  *info = {kind_, -1, -1, frameNumber_};
  uint32_t cut = 0;
  bool frame = false;
  if (kind_ == kSplitAudioLpcm) {
    // LPCM has no frame headers: every chunk goes on as it came, with its own time.
    while (input->Length > 0 && held_ < kBufferSize) TakeByte(input);
    cut = held_;
    frame = cut > 0;
  } else {
    bool found = false;
    while (!found && input->Length > 0 && held_ < kBufferSize) {
      TakeByte(input);
      if (countdown_ > 0) {
        --countdown_;
        continue;
      }
      AudioHeader h;
      // The pin says only "MPEG audio": until the first header the layer is open, so a Layer III
      // stream reset as Layer I/II (or the reverse) is still cut.
      const bool layerOpen = (kind_ == kSplitAudioMpegLayer12 || kind_ == kSplitAudioMpegLayer3) &&
                             frameStart_ < 0 && frameNumber_ == 0;
      if (layerOpen) {
        if (!MatchMpegAudio(history_, &h)) continue;
        kind_ = h.Kind;
      } else if (!MatchKind(kind_, history_, &h)) {
        continue;
      }
      const int32_t at = static_cast<int32_t>(held_ - h.HeaderLength);
      if (at < 0) continue;  // its first bytes were given out already
      if (kind_ == kSplitKindUnknown && h.Kind != candidateKind_) {
        // A first header of this kind: the next one must follow at the distance it gives.
        candidateKind_ = h.Kind;
        candidateSamples_ = h.Samples;
        countdown_ = h.FrameLength - h.HeaderLength + 2;
        frameStart_ = at;
        if (at > 0) {
          cut = static_cast<uint32_t>(at);
          found = true;
        }
        continue;
      }
      if (kind_ == kSplitKindUnknown) kind_ = h.Kind;
      // A header of the known kind ends the frame before it.
      frame = frameStart_ == 0 && at > 0;
      cut = static_cast<uint32_t>(at);
      samplesPerFrame_ = frame ? (candidateSamples_ ? candidateSamples_ : h.Samples) : 0;
      candidateSamples_ = h.Samples;
      frameStart_ = at;
      countdown_ = h.FrameLength - 2;
      found = true;
    }
    if (!found) {
      if (held_ == kBufferSize) {
        cut = kBufferSize - 4;
      } else if (endSeen_ && input->Length == 0) {
        cut = held_;
        frame = kind_ != kSplitKindUnknown && frameStart_ == 0 && cut > 0;
        if (frame) samplesPerFrame_ = candidateSamples_;
      }
    }
  }
  if (frame) {
    const TimeEntry* e = EntryAtOrBefore(streamPosition_);
    if (e != nullptr && (e->Flags & kUnitTimeValid)) {
      output->Flags = kUnitTimeValid;
      output->Time = e->Time;
      if (lastTimeSet_ && e->Time == lastTime_ && frameNumber_ != 0) output->Flags = 0;
      if (output->Flags & kUnitTimeValid) {
        lastTime_ = e->Time;
        lastTimeSet_ = true;
      }
    }
    ++frameNumber_;
    info->PictureOffset = 0;
  }
  ShiftOffsets(cut);
  output->Length = cut;
  info->Kind = kind_;
  info->FrameNumber = frameNumber_;
  if (cut == 0 && held_ == 0 && endSeen_) output->Flags = kUnitEndOfStream;
}

uint32_t StreamSplitter::PictureCodingType(int32_t pictureStart, uint32_t limit) const {
  if (pictureStart < 0) return 0;
  const uint32_t p = static_cast<uint32_t>(pictureStart);
  uint32_t type = 0;
  if (kind_ == 2) {
    if (p + 4 < limit) type = (buffer_[p + 4] >> 6) + 1;
  } else if (p + 5 < limit) {
    type = (buffer_[p + 5] >> 3) & 7;
  }
  return type >= 1 && type <= 3 ? type : 0;
}

void StreamSplitter::ParseVideo(MuxAccessUnit* input, MuxAccessUnit* output, SplitInfo* info) {
  output->Data = buffer_;
  output->Flags = 0;
  output->Time = 0.0;
  output->Length = 0;
  *info = {kind_, -1, -1, frameNumber_};
  // The window starts with the bytes already held, so start codes across calls are found.
  uint32_t window = 0xFFFFFFFFu;
  for (uint32_t i = held_ >= 3 ? held_ - 3 : 0; i < held_; ++i) window = (window << 8) | buffer_[i];
  int32_t cut = -1;
  uint32_t outFlags = 0;
  double outTime = 0.0;
  int32_t unitGroup = -1, unitPicture = -1;
  // The unit ends before offset o; a picture in it takes the flags and time pending for it.
  auto endUnitAt = [&](int32_t o) {
    cut = o;
    unitGroup = groupStart_ >= 0 && groupStart_ < o ? groupStart_ : -1;
    unitPicture = pictureStart_ >= 0 && pictureStart_ < o ? pictureStart_ : -1;
    outFlags = unitPicture >= 0 ? pendingFlags_ : 0;
    outTime = unitPicture >= 0 ? pendingTime_ : 0.0;
  };
  // Bytes before this offset came with an earlier call (an earlier chunk, or this one).
  const int32_t boundary = static_cast<int32_t>(held_);
  auto makePending = [&](bool clearInput) {
    pendingFlags_ = input->Flags & kUnitTimeValid;
    pendingTime_ = input->Time;
    if (clearInput) input->Flags &= ~kUnitTimeValid;
  };
  // A picture commences at the first byte of its start code: one whose first bytes ended the
  // previous chunk takes that chunk's time, when no picture has used it yet.
  auto pendingForPicture = [&](int32_t o) {
    if (o >= boundary) {
      makePending(true);
      return;
    }
    pendingFlags_ = previousFlags_;
    pendingTime_ = previousTime_;
    if ((previousFlags_ & kUnitTimeValid) && (input->Flags & kUnitTimeValid) &&
        input->Time == previousTime_)
      input->Flags &= ~kUnitTimeValid;  // the same chunk
    previousFlags_ &= ~kUnitTimeValid;
  };
  bool stop = false;
  while (!stop && input->Length > 0 && held_ < kBufferSize) {
    const uint8_t b = *input->Data;
    TakeByte(input);
    window = (window << 8) | b;
    if ((window & 0xFFFFFF00u) != 0x00000100u) continue;
    const int32_t o = static_cast<int32_t>(held_) - 4;
    if (o < 0) continue;
    if (kind_ == kSplitKindUnknown) {
      if (b == 0xB3) {
        if (firstSequenceHeader_ < 0) firstSequenceHeader_ = o;
      } else if (b == 0xB5 && firstSequenceHeader_ >= 0) {
        if (firstExtension_ < 0) firstExtension_ = o;
      } else if (b == 0x00 && firstSequenceHeader_ >= 0) {
        kind_ = firstExtension_ >= 0 ? 1 : 0;
        groupStart_ = firstSequenceHeader_;
        pictureStart_ = o;
        pendingForPicture(o);
        ++frameNumber_;
        if (firstSequenceHeader_ > 0) {
          cut = firstSequenceHeader_;
          stop = true;
        }
      } else if (b <= 0x1F || b == 0xB0) {
        if (firstMpeg4Header_ < 0) firstMpeg4Header_ = o;
      } else if (b == 0xB6 && firstMpeg4Header_ >= 0) {
        kind_ = 2;
        groupStart_ = firstMpeg4Header_;
        pictureStart_ = o;
        pendingForPicture(o);
        ++frameNumber_;
        if (firstMpeg4Header_ > 0) {
          cut = firstMpeg4Header_;
          stop = true;
        }
      }
      continue;
    }
    const bool groupPending = groupStart_ >= 0 && pictureStart_ < groupStart_;
    const bool mpeg4 = kind_ == 2;
    if (!mpeg4 && b == 0xB3) {
      endUnitAt(o);
      groupStart_ = o;
      makePending(false);
      stop = o > 0;
    } else if ((!mpeg4 && b == 0x00) || (mpeg4 && b == 0xB6)) {
      ++frameNumber_;
      const bool ends = !groupPending;
      if (ends) endUnitAt(o);
      pictureStart_ = o;
      pendingForPicture(o);
      stop = ends && o > 0;
    } else if (mpeg4 && (b <= 0x1F || b == 0xB0)) {
      if (!groupPending) {
        endUnitAt(o);
        groupStart_ = o;
      }
      makePending(false);
      stop = cut == o && o > 0;
    } else if (!mpeg4 && b == 0x01 && (options_ & 1) && pictureStart_ >= 0) {
      endUnitAt(o);
      stop = o > 0;
    }
    if (cut == 0) cut = -1;  // a unit that would end before its first byte ends nothing
  }
  const bool chunkEnd = (input->Flags & kUnitEndOfStream) != 0 || (endSeen_ && input->Length == 0);
  if (cut < 0) {
    uint32_t n = 0;
    if (chunkEnd) {
      n = held_;
    } else if (held_ == kBufferSize ||
               (held_ >= 1024 && groupStart_ < 0 && pictureStart_ < 0)) {
      n = held_;
      if (n > 0 && buffer_[n - 1] <= 1) n = n >= 4 ? n - 4 : 0;
      n &= ~3u;
      if (kind_ == kSplitKindUnknown) {
        const int32_t first = firstSequenceHeader_ > firstMpeg4Header_ ? firstSequenceHeader_
                                                                        : firstMpeg4Header_;
        // Keeping the bytes from a possible header on is only worth it while there is room to
        // see what follows: a stream joined mid-group has picture and slice codes at offset 0
        // and no sequence header for many kilobytes, and a full buffer must still move on.
        if (first >= 0 && static_cast<uint32_t>(first) < n &&
            (first > 0 || held_ < kBufferSize))
          n = static_cast<uint32_t>(first);
      }
    }
    if (n > 0) {
      cut = static_cast<int32_t>(n);
      unitGroup = groupStart_ >= 0 && groupStart_ < cut ? groupStart_ : -1;
      unitPicture = pictureStart_ >= 0 && pictureStart_ < cut ? pictureStart_ : -1;
      if (kind_ != kSplitKindUnknown && unitPicture >= 0) {
        outFlags = pendingFlags_;
        outTime = pendingTime_;
        pendingFlags_ &= ~kUnitTimeValid;  // used up: the rest of the picture has no time
      }
    }
  }
  previousFlags_ = input->Flags & kUnitTimeValid;
  previousTime_ = input->Time;
  if (cut <= 0) {
    if (held_ == 0 && endSeen_) output->Flags = kUnitEndOfStream;
    info->Kind = kind_;
    return;
  }
  output->Flags = outFlags & kUnitTimeValid;
  output->Time = (outFlags & kUnitTimeValid) ? outTime : 0.0;
  const uint32_t type = PictureCodingType(unitPicture, static_cast<uint32_t>(cut));
  output->Flags = (output->Flags & ~(kUnitEndOfStream | kUnitPictureTypeMask)) |
                  (type << kUnitPictureTypeShift);
  output->Length = static_cast<uint32_t>(cut);
  *info = {kind_, unitGroup, unitPicture, frameNumber_};
  ShiftOffsets(static_cast<uint32_t>(cut));
}
