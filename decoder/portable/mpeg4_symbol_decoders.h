// The MPEG-4 part 2 symbol decoders shared by the MPEG-4 block layer and the MPEG-2 variant's:
// TCOEF events with their three escape forms, and the intra DC differential.
#pragma once
#include <cstdint>

#include "decoder/portable/bit_reader.h"

// One TCOEF event (ISO/IEC 14496-2 Tables B-16, B-17 and the escapes of 7.4.1.3); false on a
// code that is none, a nested escape, a missing marker or a zero fixed-length level.
bool DecodeMpeg4Tcoef(BitReader& reader, bool intra, int32_t* last, int32_t* run, int32_t* level);

// dct_dc_size (Tables B-13, B-14) and dct_dc_differential; false on no code or a missing marker.
bool DecodeMpeg4DcDifferential(BitReader& reader, bool chroma, int32_t* differential);
