// The big-endian bit writer of every picture coder: fields are packed into 32-bit words (first
// bit in the top position) and handed to the output sink in blocks, byte-swapped on the way,
// with start-code emulation prevention for the units that need it.
#pragma once
#include <cstdint>

#include "include/encoder_params.h"

// Bytes of the coder's buffer; a macroblock must fit behind the 4096-byte flush limit.
constexpr int32_t kBitWriterBufferBytes = 8192;
constexpr int32_t kBitWriterBufferWords = kBitWriterBufferBytes / 4;
constexpr int32_t kSinkBufferBytes = 4096;
constexpr int32_t kPlainBlockWords = 1024;
// With emulation prevention every second byte can need an inserted 0x03 (a run of zeros), plus
// one for the run carried in: 680 words (2720 bytes) grow to at most 4081 bytes, so a block
// always fits one 4096-byte sink buffer.
constexpr int32_t kEmulationBlockWords = 680;

class BitWriter {
 public:
  // The buffer holds kBitWriterBufferWords words and stays owned by the caller.
  void Attach(uint32_t* buffer) { buffer_ = buffer; }
  void Reset(EncoderOutputSink* sink);

  void PutBits(uint32_t value, int32_t n);
  // No masking (bits above n must be zero) and no flush test; the macroblock writers flush.
  void PutBitsUnmasked(uint32_t value, int32_t n);
  void PutUe(uint32_t v);
  void AlignZero();
  void AlignStuffing();
  // Delivers what precedes the unit, then begins it with startWord (0xFFFFFFFF: none) and
  // switches emulation prevention on.
  void StartNal(uint32_t startWord);
  void Flush(bool final);

  // Bytes waiting in the buffer, partial word included.
  int32_t PendingBytes() const { return 4 * WholeWords() + (32 - freeBits_) / 8; }
  int64_t PictureBits() const {
    return 8 * (static_cast<int64_t>(bytesThisPicture_) + 4 * WholeWords()) + (32 - freeBits_);
  }
  // Everything written since Reset, in bits, the pending ones included.
  int64_t StreamBits() const { return 8 * total_ + PictureBits(); }
  // BeginPicture moves the bytes of the finished picture into the total.
  void BeginPictureCount() {
    total_ += bytesThisPicture_;
    bytesThisPicture_ = 0;
  }
  int64_t total() const { return total_; }
  int32_t bytesThisPicture() const { return bytesThisPicture_; }
  int32_t freeBits() const { return freeBits_; }
  bool emulationPrevention() const { return emulationPrevention_ != 0; }
  int32_t zeroRun() const { return zeroRun_; }

 private:
  int32_t WholeWords() const { return static_cast<int32_t>(current_ - buffer_); }
  void AdvanceWord() {
    ++current_;
    *current_ = 0;
    freeBits_ = 32;
  }
  // Copies count bytes of the buffer big-endian into out and applies emulation prevention;
  // returns the delivered length.
  int32_t CopyOut(uint8_t* out, int32_t count);
  void UpdateZeroRun(const uint8_t* bytes, int32_t count);

  EncoderOutputSink* sink_ = nullptr;
  uint32_t* current_ = nullptr;
  int32_t freeBits_ = 32;
  int32_t bytesThisPicture_ = 0;
  uint32_t* buffer_ = nullptr;
  int64_t total_ = 0;
  int32_t emulationPrevention_ = 0;
  int32_t skipStartWord_ = 0;
  int32_t zeroRun_ = 4;
};

// In-place start-code emulation prevention (emulation_prevention_three_byte) of n bytes that
// follow a run of zeroRun zero bytes; the buffer must have room for the growth. Returns the
// number of bytes inserted.
int32_t InsertEmulationPrevention(uint8_t* bytes, int32_t n, int32_t zeroRun);
