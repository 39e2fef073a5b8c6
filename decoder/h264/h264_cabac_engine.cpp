// The CABAC decoding engine: decisions, bypass and terminate bins (ISO/IEC 14496-10 9.3.3.2).
#include "decoder/h264/h264_cabac_engine.h"

#include "decoder/h264/h264_cabac_contexts.h"

void H264CabacEngine::Start(BitReader* r) {
  reader = r;
  r->AlignToByte();
  words = r->start;
  // Beyond the word after the last one the reader's data may not exist: bits read there are
  // zeros, and the slice loop sees the overrun from BitsLeft.
  halfLimit = 2 * ((r->totalBits + 31) / 32 + 1);
  range = 510;
  // Bytes one at a time up to a 16-bit boundary with at least 8 look-ahead bits: 3 or 4 bytes,
  // 9 of whose bits form the offset.
  uint32_t byte = static_cast<uint32_t>(r->BitsConsumed() / 8);
  value = 0;
  bits = -9;
  while (bits < 8 || (byte & 1)) {
    const uint32_t unit = byte >> 1;
    const uint32_t word = unit < halfLimit ? words[byte >> 2] : 0;
    value = (value << 8) | ((word >> (24 - 8 * (byte & 3))) & 0xFF);
    ++byte;
    bits += 8;
  }
  half = byte >> 1;
  SyncReader();
}

void H264CabacEngine::SyncReader() const {
  const int64_t position = BitPosition();
  reader->current = words + (position >> 5);
  reader->bitOffset = static_cast<uint32_t>(position & 31);
}

uint32_t H264CabacEngine::DecodeTerminate() {
  range -= 2;
  const uint32_t scaledRange = range << bits;
  if (value >= scaledRange) {
    // The reader stands just after the last bit of the arithmetic code.
    SyncReader();
    return 1;
  }
  if (range < 256) {
    range <<= 1;
    --bits;
    if (bits < 8) Refill();
  }
  return 0;
}
