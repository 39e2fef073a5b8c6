#pragma once
#include <cstdint>
#include <vector>

#include "filters/multiplexer/engine/mp4/mp4_box_buffer.h"

// MPEG-4 systems descriptors of the esds box. Lengths use the expandable form (7 bits a byte,
// high bit set on all but the last), so decoder set-up of any size is described correctly.
void WriteDescriptorLength(Mp4BoxBuffer& out, uint32_t length);

struct EsDescriptorFields {
  uint32_t ObjectType;  // 0x20 MPEG-4 visual, 0x40 MPEG-4 audio
  uint32_t StreamType;  // 0x11 visual, 0x15 audio (stream type << 2 | 1)
  uint32_t BufferSize;
  uint32_t MaxBitrate;
  uint32_t AvgBitrate;
  std::vector<uint8_t> DecoderSpecific;
};

// The whole esds box.
void WriteEsds(Mp4BoxBuffer& out, const EsDescriptorFields& fields);

// Length of an ADTS header at data (7, or 9 with CRC), 0 when data does not start with one.
uint32_t AdtsHeaderLength(const uint8_t* data, uint32_t length);

// AudioSpecificConfig of AAC LC. Rates of 8000 Hz and up take the first table rate not above
// them; 7350 Hz has index 12, and other rates below 8000 Hz are written out in full (escape
// index 15), since no table rate describes them.
std::vector<uint8_t> AacAudioSpecificConfig(uint32_t channels, uint32_t sampleRate);
