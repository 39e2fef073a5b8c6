/*
 * Limits the length to the block's array, then packs byte pairs by block type until the input or
 * maxPairs runs out; an odd last byte is dropped.
 */
#include "decoder/portable/caption_pairs.h"

int32_t Line21PairsOfCaptionBlock(const CaptionBlock& block, uint16_t* pairs, int32_t maxPairs) {
  const uint32_t length = block.length < sizeof block.data ? block.length : sizeof block.data;
  const uint8_t* d = block.data;
  int32_t count = 0;
  if (block.type == 0) {
    for (uint32_t i = 0; i + 2 <= length && count < maxPairs; i += 2) {
      pairs[count++] = static_cast<uint16_t>(d[i] | d[i + 1] << 8);
    }
  } else if (block.type == 2) {
    if (length < 6 || !(d[0] & 0x40)) return 0;
    const uint32_t constructs = d[0] & 0x1F;
    for (uint32_t c = 0; c < constructs && count < maxPairs; ++c) {
      // With length 8, constructs 0 and 1 occupy bytes 2 to 7 and a third ends the loop, whatever
      // count the header gives.
      const uint32_t at = 2 + 3 * c;
      if (at + 3 > length) break;
      if (d[at] == 0xFC) pairs[count++] = static_cast<uint16_t>(d[at + 1] | d[at + 2] << 8);
    }
  }
  return count;
}
