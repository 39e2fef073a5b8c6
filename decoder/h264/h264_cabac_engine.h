// The CABAC arithmetic decoding engine of H.264 slices (ISO/IEC 14496-10 9.3.1.2, 9.3.3.2):
// decisions against one context byte (pStateIdx << 1 | valMPS), bypass and terminate bins.
//
// The engine keeps codIOffset scaled: `value` holds the offset followed by `bits` stream bits
// not yet part of it, so a decision compares against the range shifted by `bits` and
// renormalises by one shift (the count of leading zeros of the range) instead of a loop of
// single bits; 16 stream bits are appended whenever fewer than 8 are left. Everything fits in
// 32 bits (9 offset bits + at most 7 + 16 look-ahead bits), which keeps the i686 build cheap.
// The engine reads the slice's words itself; SyncReader() puts the bit reader where the
// arithmetic code stands (after Start, at the end of a slice, before I_PCM samples, and
// wherever the caller checks BitsLeft).
#pragma once
#include <cstdint>

#include "decoder/portable/bit_reader.h"

// Context bytes kept per slice (the decoder's own index map, h264_cabac_contexts.h).
constexpr int32_t kCabacContextCount = 596;

// rangeTabLPS as four 64-byte columns, one per qCodIRangeIdx, each indexed by pStateIdx.
extern const uint8_t kCabacRangeLps[256];
// The next context byte, indexed by (context byte << 1) | (1 on the MPS path).
extern const uint8_t kCabacTransition[256];

struct H264CabacEngine {
  uint32_t range = 510;  // codIRange, 256..510 between bins
  uint32_t value = 0;    // codIOffset << bits | the next `bits` stream bits
  int32_t bits = 0;      // 8..23 between bins
  uint32_t half = 0;     // index of the next 16-bit unit of the slice's words to append
  uint32_t halfLimit = 0;  // units from here on read as zeros (the data may not exist there)
  const uint32_t* words = nullptr;
  BitReader* reader = nullptr;

  // Aligns the reader to a byte and reads the first 9 bits.
  void Start(BitReader* r);
  // codIOffset.
  uint32_t Offset() const { return value >> bits; }
  // The stream position just after the last bit the arithmetic code has taken in.
  int64_t BitPosition() const { return 16 * int64_t(half) - bits; }
  // Moves the reader to BitPosition().
  void SyncReader() const;

  // Inline: the residual and mvd loops call these for nearly every bin. Hot loops decode with
  // a local copy of the engine (the context stores would otherwise force its fields through
  // memory on every bin).
  uint32_t DecodeDecision(uint8_t* context) {
    const uint32_t s = *context;
    const uint32_t lps = kCabacRangeLps[(range & 0xC0) + (s >> 1)];
    const uint32_t mps = range - lps;
    const uint32_t scaledMps = mps << bits;
    const uint32_t mpsPath = value < scaledMps;
    const uint32_t bin = (s & 1) ^ (mpsPath ^ 1);
    value = mpsPath ? value : value - scaledMps;
    range = mpsPath ? mps : lps;
    *context = kCabacTransition[(s << 1) | mpsPath];
    // The range is 6..510 here; the shift brings it back to 256..510.
    const int32_t shift = __builtin_clz(range) - 23;
    range <<= shift;
    bits -= shift;
    if (bits < 8) Refill();
    return bin;
  }
  uint32_t DecodeBypass() {
    --bits;
    const uint32_t scaledRange = range << bits;
    const uint32_t bin = value >= scaledRange;
    value -= bin ? scaledRange : 0;
    if (bits < 8) Refill();
    return bin;
  }
  uint32_t DecodeTerminate();

 private:
  void Refill() {
    const uint32_t word = half < halfLimit ? words[half >> 1] : 0;
    value = (value << 16) | ((half & 1) ? word & 0xFFFF : word >> 16);
    ++half;
    bits += 16;
  }
};
