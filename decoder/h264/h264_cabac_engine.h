// The CABAC arithmetic decoding engine of H.264 slices (ISO/IEC 14496-10 9.3.1.2, 9.3.3.2):
// decisions against one context byte (pStateIdx << 1 | valMPS), bypass and terminate bins. It
// reads the slice's bit reader through a left-aligned prefetch word, one bit per
// renormalisation step and one word load every 32 bits.
#pragma once
#include <cstdint>

#include "decoder/portable/bit_reader.h"

// Context bytes kept per slice (the decoder's own index map, h264_cabac_contexts.h).
constexpr int32_t kCabacContextCount = 596;

struct H264CabacEngine {
  uint32_t range = 510;   // codIRange, 256..510 between decisions
  uint32_t offset = 0;    // codIOffset
  uint32_t prefetch = 0;  // the next 32 stream bits, the next bit at the top
  BitReader* reader = nullptr;
  const uint32_t* end = nullptr;  // first word the reader may not load

  // Aligns the reader to a byte and reads the first 9 bits.
  void Start(BitReader* r);
  uint32_t DecodeDecision(uint8_t* context);
  uint32_t DecodeBypass();
  uint32_t DecodeTerminate();

 private:
  uint32_t NextBit();
  void LoadPrefetch();
};
