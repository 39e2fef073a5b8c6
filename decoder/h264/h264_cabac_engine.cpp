// The CABAC decoding engine: decisions, bypass and terminate bins (ISO/IEC 14496-10 9.3.3.2).
#include "decoder/h264/h264_cabac_engine.h"

#include "decoder/h264/h264_cabac_contexts.h"

void H264CabacEngine::Start(BitReader* r) {
  reader = r;
  r->AlignToByte();
  // Beyond the word after the last one the reader's data may not exist: bits read there are
  // zeros, and the slice loop sees the overrun from BitsLeft.
  end = r->start + (r->totalBits + 31) / 32 + 1;
  range = 510;
  offset = 0;
  LoadPrefetch();
  for (int32_t i = 0; i < 9; ++i) offset = (offset << 1) | NextBit();
}

void H264CabacEngine::LoadPrefetch() {
  prefetch = reader->current < end ? *reader->current << reader->bitOffset : 0;
}

uint32_t H264CabacEngine::DecodeTerminate() {
  range -= 2;
  if (offset >= range) return 1;  // the reader stands just after the last bit of the arithmetic code
  while (range < 256) {
    range <<= 1;
    offset = (offset << 1) | NextBit();
  }
  return 0;
}
