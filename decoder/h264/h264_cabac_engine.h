// The CABAC arithmetic decoding engine of H.264 slices (ISO/IEC 14496-10 9.3.1.2, 9.3.3.2):
// decisions against one context byte (pStateIdx << 1 | valMPS), bypass and terminate bins. It
// reads the slice's bit reader through a left-aligned prefetch word, one bit per
// renormalisation step and one word load every 32 bits.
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
  uint32_t range = 510;   // codIRange, 256..510 between decisions
  uint32_t offset = 0;    // codIOffset
  uint32_t prefetch = 0;  // the next 32 stream bits, the next bit at the top
  BitReader* reader = nullptr;
  const uint32_t* end = nullptr;  // first word the reader may not load

  // Aligns the reader to a byte and reads the first 9 bits.
  void Start(BitReader* r);
  // Inline: the residual and mvd loops call these for nearly every bin.
  uint32_t DecodeDecision(uint8_t* context) {
    const uint32_t s = *context;
    const uint32_t lps = kCabacRangeLps[(range & 0xC0) + (s >> 1)];
    const uint32_t mps = range - lps;
    const uint32_t mpsPath = offset < mps;
    const uint32_t bin = (s & 1) ^ (mpsPath ^ 1);
    offset = mpsPath ? offset : offset - mps;
    range = mpsPath ? mps : lps;
    *context = kCabacTransition[(s << 1) | mpsPath];
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | NextBit();
    }
    return bin;
  }
  uint32_t DecodeBypass() {
    offset = (offset << 1) | NextBit();
    const uint32_t bin = offset >= range;
    offset -= bin ? range : 0;
    return bin;
  }
  uint32_t DecodeTerminate();

 private:
  uint32_t NextBit() {
    const uint32_t bit = prefetch >> 31;
    prefetch <<= 1;
    if (++reader->bitOffset == 32) {
      reader->bitOffset = 0;
      ++reader->current;
      LoadPrefetch();
    }
    return bit;
  }
  void LoadPrefetch();
};
