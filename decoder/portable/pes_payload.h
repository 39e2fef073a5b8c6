// Finding the video payload in MPEG-2 PES packets and packs (ISO/IEC 13818-1, 11172-1), so the
// decoder can be fed from a splitter that hands out whole packets or packs.
#pragma once
#include <cstdint>

// The payload of the first video PES packet (00 00 01 E0) at or after `from`: true with its
// offset and length and the offset just past the packet; false when no usable packet follows.
// Non-video packets met on the way are stepped over by their length, so bytes inside them are
// never taken for a start code.
bool FindVideoPesPayload(const uint8_t* bytes, int32_t length, int32_t from,
                         int32_t* payloadOffset, int32_t* payloadLength, int32_t* packetEnd);
