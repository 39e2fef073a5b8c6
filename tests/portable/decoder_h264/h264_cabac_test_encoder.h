// A CABAC arithmetic encoder for hand-made test streams, written from ISO/IEC 14496-10
// 9.3.4.2-9.3.4.5: decisions on context bytes of the decoder's format, bypass and terminate bins
// and the flush, whose last bit is the rbsp_stop_one_bit (or, before I_PCM samples, a 1 before
// the alignment).
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/h264/h264_cabac_contexts.h"

// The encoder of 9.3.4.2, with its own state per context (pStateIdx, valMPS).
class TestArithmeticEncoder {
 public:
  // After I_PCM samples the engine starts afresh.
  void Restart() {
    low_ = 0;
    range_ = 510;
    outstanding_ = 0;
    first_ = true;
  }
  // Bits outside the arithmetic code (I_PCM alignment and samples).
  void Raw(int bit) { bits_.push_back(bit); }
  const std::vector<int>& Bits() const { return bits_; }
  void Decision(uint8_t* state, int bin) {
    const int p = *state >> 1, mps = *state & 1;
    const uint32_t lps = kCabacRangeLps[64 * ((range_ >> 6) & 3) + p];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
      *state = kCabacTransition[*state << 1];
    } else {
      *state = kCabacTransition[(*state << 1) | 1];
    }
    Renormalise();
  }
  void Bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      PutBit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      PutBit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void Terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      range_ = 2;
      Renormalise();
      PutBit((low_ >> 9) & 1);
      bits_.push_back((low_ >> 8) & 1);
      bits_.push_back(1);  // the stop bit
    } else {
      Renormalise();
    }
  }
  // Big-endian 32-bit words with two spare words after the data, as the decoder reads them.
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> words(bits_.size() / 32 + 3, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) words[i / 32] |= 0x80000000u >> (i % 32);
    return words;
  }
  size_t BitCount() const { return bits_.size(); }

 private:
  void Renormalise() {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void PutBit(int b) {
    if (first_) first_ = false;
    else bits_.push_back(b);
    for (; outstanding_ > 0; --outstanding_) bits_.push_back(1 - b);
  }
  uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  std::vector<int> bits_;
};
