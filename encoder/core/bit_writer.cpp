/*
 * Packs bit fields into 32-bit words and delivers them to the sink as big-endian bytes, block by
 * block. PutBits fills *current_ and calls Flush once 4096 bytes are complete; Flush sends each
 * block through CopyOut, which escapes it when StartNal has opened the unit. Flush(true) pads to a
 * byte, empties the buffer and ends the unit, so each escaped unit needs its own StartNal.
 */
#include "encoder/core/bit_writer.h"

#include <cstring>

int32_t InsertEmulationPrevention(uint8_t* p, int32_t n, int32_t run) {
  int32_t inserted = 0;
  int32_t i = 0;
  while (i < n) {
    if (run < 2) {
      run = p[i] == 0 ? run + 1 : 0;
      ++i;
      continue;
    }
    // 00 00 01 becomes 00 00 03 01. The displaced byte is then counted from a fresh run, because
    // the inserted 0x03 broke the old one.
    if (p[i] <= 3) {
      std::memmove(p + i + 1, p + i, static_cast<size_t>(n - i));
      p[i] = 0x03;
      ++n;
      ++inserted;
      ++i;
    }
    run = p[i] == 0 ? 1 : 0;
    ++i;
  }
  return inserted;
}

void BitWriter::Reset(EncoderOutputSink* sink) {
  sink_ = sink;
  current_ = buffer_;
  buffer_[0] = 0;
  freeBits_ = 32;
  bytesThisPicture_ = 0;
  total_ = 0;
  emulationPrevention_ = 0;
  skipStartWord_ = 0;
  zeroRun_ = 4;
}

void BitWriter::PutBits(uint32_t value, int32_t n) {
  if (n <= 0) return;
  if (n < 32) value &= (1u << n) - 1u;
  // The strict comparison keeps freeBits_ in 1..32, so the shifts stay below 32. With 5 bits free
  // and n = 8, rest is 3: five bits finish this word and three open the next.
  if (n < freeBits_) {
    freeBits_ -= n;
    *current_ |= value << freeBits_;
    return;
  }
  const int32_t rest = n - freeBits_;
  *current_ |= value >> rest;
  AdvanceWord();
  if (WholeWords() * 4 >= kSinkBufferBytes) Flush(false);
  if (rest > 0) {
    freeBits_ = 32 - rest;
    *current_ = value << freeBits_;
  }
}

void BitWriter::PutBitsUnmasked(uint32_t value, int32_t n) {
  if (n >= freeBits_) {
    n -= freeBits_;
    *current_ |= value >> n;
    AdvanceWord();
  }
  if (n > 0) {
    freeBits_ -= n;
    *current_ |= value << freeBits_;
  }
}

void BitWriter::PutUe(uint32_t v) {
  int32_t k = 0;
  for (uint32_t x = (v + 1) >> 1; x != 0 && k < 16; x >>= 1) ++k;
  const uint32_t m = 1u << k;
  // For v = 3, k is 2 and m is 4, giving 00100: the field width 2k + 1 supplies the k leading
  // zeros.
  PutBits(((v - m + 1) & (m - 1)) | m, 2 * k + 1);
}

void BitWriter::AlignZero() {
  const int32_t k = freeBits_ & 7;
  if (k > 0) PutBits(0, k);
}

void BitWriter::AlignStuffing() {
  const int32_t k = freeBits_ & 7;
  if (k > 0) PutBits((1u << (k - 1)) - 1u, k);
}

void BitWriter::StartNal(uint32_t startWord) {
  // Must come first: it leaves the buffer empty, so the start word lands in buffer_[0], and it
  // clears both flags set below.
  Flush(true);
  if (startWord != 0xFFFFFFFFu) {
    *current_ = startWord;
    AdvanceWord();
    skipStartWord_ = 1;
  }
  emulationPrevention_ = 1;
}

void BitWriter::UpdateZeroRun(const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    zeroRun_ = bytes[i] == 0 ? (zeroRun_ < 4 ? zeroRun_ + 1 : 4) : 0;
  }
}

int32_t BitWriter::CopyOut(uint8_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Word i / 4 holds its first byte in the top bits.
    out[i] = static_cast<uint8_t>(buffer_[i >> 2] >> (24 - 8 * (i & 3)));
  }
  if (!emulationPrevention_) return count;
  const int32_t skip = skipStartWord_ ? 4 : 0;
  const int32_t length =
      count + (count > skip ? InsertEmulationPrevention(out + skip, count - skip, zeroRun_) : 0);
  // Counts the delivered bytes, inserted ones included, so that a zero run crossing into the next
  // block is still escaped.
  UpdateZeroRun(out + skip, length - skip);
  return length;
}

void BitWriter::Flush(bool final) {
  const int32_t blockWords = emulationPrevention_ ? kEmulationBlockWords : kPlainBlockWords;
  if (emulationPrevention_ && skipStartWord_) {
    const uint8_t start[4] = {static_cast<uint8_t>(buffer_[0] >> 24),
                              static_cast<uint8_t>(buffer_[0] >> 16),
                              static_cast<uint8_t>(buffer_[0] >> 8),
                              static_cast<uint8_t>(buffer_[0])};
    UpdateZeroRun(start, 4);
  }
  while (WholeWords() >= blockWords) {
    const int32_t plain = blockWords * 4;
    int32_t length = plain;
    uint8_t* out = sink_ ? sink_->GetBuffer() : nullptr;
    if (out) {
      length = CopyOut(out, plain);
      sink_->Deliver(out, length);
    }
    // Without a sink buffer the bytes are dropped but still counted, at their unescaped length.
    bytesThisPicture_ += length;
    const int32_t remaining = WholeWords() - blockWords;
    // The extra word is the partly filled one at current_; freeBits_ stays valid for it.
    std::memmove(buffer_, buffer_ + blockWords, static_cast<size_t>(remaining + 1) * 4);
    current_ = buffer_ + remaining;
    skipStartWord_ = 0;
  }
  if (!final) return;
  AlignZero();
  const int32_t pending = PendingBytes();
  if (pending > 0) {
    int32_t length = pending;
    uint8_t* out = sink_ ? sink_->GetBuffer() : nullptr;
    if (out) {
      length = CopyOut(out, pending);
      sink_->Deliver(out, length);
    }
    bytesThisPicture_ += length;
    current_ = buffer_;
    buffer_[0] = 0;
    freeBits_ = 32;
  }
  skipStartWord_ = 0;
  emulationPrevention_ = 0;
}
