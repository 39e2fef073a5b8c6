/*
 * Packs values into bytes through one shared routine, for a writer that keeps a raw output pointer
 * and one that keeps a count into its own array, whose leading bytes are later copied to the first
 * or discarded.
 */
#include "filters/audio_encoder/codec/audio_bit_writer.h"

#include <cstring>

namespace {

// Shared by both writers: appends n bits at (*ptr, *freeBits), zeroing each new byte.
inline void AppendBits(uint8_t*& ptr, int& freeBits, uint32_t value, int n) {
  while (n > 0) {
    const int take = n < freeBits ? n : freeBits;
    // The highest unwritten bits go first: with 3 bits free, the 5-bit value 10110 puts 101 here
    // and 10 at the top of the next byte.
    const uint32_t chunk = (value >> (n - take)) & ((1u << take) - 1u);
    *ptr = static_cast<uint8_t>(*ptr | (chunk << (freeBits - take)));
    freeBits -= take;
    n -= take;
    // Moving on as soon as a byte is full touches one byte beyond the data, so the buffer needs
    // room for it.
    if (freeBits == 0) {
      *++ptr = 0;
      freeBits = 8;
    }
  }
}

}  // namespace

void AudioBitWriter::PutBits(uint32_t value, int n) { AppendBits(ptr_, freeBits_, value, n); }

void BufferedBitWriter::PutBits(uint32_t value, int n) {
  uint8_t* ptr = bytes_ + count_;
  AppendBits(ptr, freeBits_, value, n);
  count_ = static_cast<int>(ptr - bytes_);
}

void BufferedBitWriter::MoveBytes(AudioBitWriter& out, int n) {
  std::memcpy(out.ptr_, bytes_, static_cast<size_t>(n));
  out.ptr_ += n;
  *out.ptr_ = 0;
  const int rest = count_ - n;
  // The ranges overlap when more than n bytes remain, which memcpy does not allow.
  std::memmove(bytes_, bytes_ + n, static_cast<size_t>(rest));
  count_ = rest;
  bytes_[count_] = 0;
}

void BufferedBitWriter::DropBytes(int n) {
  const int rest = count_ - n;
  std::memmove(bytes_, bytes_ + n, static_cast<size_t>(rest));
  count_ = rest;
  // This clears a partial byte while freeBits_ keeps its value, so freeBits_ must be 8 here.
  bytes_[count_] = 0;
}
