// The Line-21 byte pairs of a picture's caption user data, in the order they are sent.
#pragma once
#include <cstdint>

#include "decoder/portable/frame_store.h"

// Writes at most maxPairs pairs (first stream byte in the low byte) and returns their count:
// type 0 blocks give every complete pair; type 2 (ATSC cc_data) the field-1 constructs (first
// byte 0xFC) that lie within the block; other types none.
int32_t Line21PairsOfCaptionBlock(const CaptionBlock& block, uint16_t* pairs, int32_t maxPairs);
