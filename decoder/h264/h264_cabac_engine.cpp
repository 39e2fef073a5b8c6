// The CABAC decoding engine: decisions, bypass and terminate bins (ISO/IEC 14496-10 9.3.3.2).
#include "decoder/h264/h264_cabac_engine.h"

#include "decoder/h264/h264_cabac_contexts.h"

namespace {

// n (0..16) bits from stream bit `position` of the words; units from halfLimit on are zeros.
uint32_t StreamBits(const uint32_t* words, uint32_t halfLimit, int64_t position, int32_t n) {
  uint64_t pair = 0;
  const int64_t word = position >> 5;
  if (2 * word < halfLimit) pair = uint64_t{words[word]} << 32;
  if (2 * (word + 1) < halfLimit) pair |= words[word + 1];
  return n ? static_cast<uint32_t>((pair << (position & 31)) >> (64 - n)) : 0;
}

}  // namespace

void H264CabacEngine::Start(BitReader* r) {
  reader = r;
  r->AlignToByte();
  words = r->start;
  // Beyond the word after the last one the reader's data may not exist: bits read there are
  // zeros, and the slice loop sees the overrun from BitsLeft.
  halfLimit = 2 * ((r->totalBits + 31) / 32 + 1);
  range = 510;
  // The 9 offset bits, then the fraction up to the next 16-bit unit boundary.
  const int64_t position = r->BitsConsumed() + 9;
  half = static_cast<uint32_t>((position + 15) / 16);
  bits = static_cast<int32_t>(16 * int64_t(half) - position);
  value = StreamBits(words, halfLimit, position - 9, 9) << 16 | StreamBits(words, halfLimit, position, bits) << (16 - bits);
  if (bits <= 0) Refill();
  SyncReader();
}

void H264CabacEngine::SyncReader() const {
  const int64_t position = BitPosition();
  reader->current = words + (position >> 5);
  reader->bitOffset = static_cast<uint32_t>(position & 31);
}

uint32_t H264CabacEngine::DecodeTerminate() {
  range -= 2;
  const uint32_t scaledRange = range << 16;
  if (value >= scaledRange) {
    // The reader stands just after the last bit of the arithmetic code.
    SyncReader();
    return 1;
  }
  if (range < 256) {
    range <<= 1;
    value <<= 1;
    if (--bits <= 0) Refill();
  }
  return 0;
}
