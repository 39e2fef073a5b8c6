// The codec private data of the output media type: VC-1's STRUCT_C (Simple and Main) or its
// sequence header and entry point (Advanced).
#pragma once
#include <cstdint>

#include "include/encoder_params.h"

constexpr int32_t kCodecPrivateDataMaxBytes = 19;

// Bytes written into out (which holds at least 19): 0 unless the format is VC-1, 4 for Simple
// and Main, 19 for Advanced.
int32_t GetCodecPrivateData(const EncoderParams* params, uint8_t* out);

// MAX_CODED_WIDTH or MAX_CODED_HEIGHT (before halving) of an Advanced-profile sequence header:
// the size itself made even when (size + 15) / 16 is the coder's macroblock count (rows paired
// for an interlaced sequence's height), else the size rounded up to whole macroblocks.
int32_t Vc1SignalledCodedSize(int32_t size, bool pairedRows);

// Writes the low count bits of value, most significant first, from the bit position (bit 0 is
// the top bit of byte 0), setting or clearing each bit. Returns the position after them.
int32_t WriteBitsAt(int32_t bitPosition, int32_t count, uint32_t value, uint8_t* bytes);
uint32_t ReadBitsAt(int32_t bitPosition, int32_t count, const uint8_t* bytes);
