// Huffman cost and coding of one Layer III granule and channel: the zero, count1 and big-value
// regions, the table of each region and the bits they take.
#pragma once
#include <cstdint>

#include "filters/audio_encoder/codec/audio_bit_writer.h"
#include "filters/audio_encoder/codec/layer3_types.h"

// Fills big_values, count1, the regions and their tables and count1table_select of info from
// the 576 magnitudes (each below 8192); returns the Huffman bits.
int CountLayer3Bits(const int32_t* magnitudes, const int16_t* bands, Layer3GranuleInfo& info);
// The bits of table for the values [begin, end) (pairs); linbits and signs included.
int CountLayer3TableFamily(const int32_t* magnitudes, int begin, int end, int table);
// The table of a region whose largest magnitude is maxValue.
int ChooseLayer3Table(const int32_t* magnitudes, int begin, int end, int maxValue);
// Start of region 1 and 2 for big_values pairs, with the counts of info.
void Layer3RegionStarts(const int16_t* bands, const Layer3GranuleInfo& info, int& region1, int& region2);
// Writes the Huffman data; signs from the MDCT coefficients. Returns the bits written.
int WriteLayer3Huffman(const int32_t* magnitudes, const float* mdct, const int16_t* bands,
                       const Layer3GranuleInfo& info, BufferedBitWriter& out);
// Zero quadruples that still fit after the coded values of info within the granule.
int Layer3FreeQuadruples(const Layer3GranuleInfo& info);
