#include "decoder/portable/pes_payload.h"

namespace {

// Stream ids that carry a 16-bit PES_packet_length: the system header, program stream map,
// private and padding streams, audio, video and the rest of the PES stream ids.
bool HasPacketLength(uint8_t id) { return id >= 0xBB; }

// The payload of a video packet whose length field ends at `header` and which ends at `end`;
// -1 when its header is not usable.
int32_t PayloadStart(const uint8_t* b, int32_t header, int32_t end) {
  int32_t p = header;
  if (p >= end) return -1;
  if ((b[p] & 0xC0) == 0x80) {
    // MPEG-2: two flag bytes, PES_header_data_length, then that many header bytes.
    if (p + 3 > end) return -1;
    p += 3 + b[p + 2];
  } else {
    while (p < end && b[p] == 0xFF) ++p;  // stuffing
    if (p >= end) return -1;
    if ((b[p] & 0xC0) == 0x40) p += 2;  // STD buffer
    if (p >= end) return -1;
    if ((b[p] & 0xF0) == 0x20) {
      p += 5;
    } else if ((b[p] & 0xF0) == 0x30) {
      p += 10;
    } else if (b[p] == 0x0F) {
      p += 1;
    } else {
      return -1;
    }
  }
  return p <= end ? p : -1;
}

}  // namespace

bool FindVideoPesPayload(const uint8_t* b, int32_t length, int32_t from, int32_t* payloadOffset,
                         int32_t* payloadLength, int32_t* packetEnd) {
  if (length < 4 || from < 0) return false;
  int32_t i = from;
  while (i + 4 <= length) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
      ++i;
      continue;
    }
    const uint8_t id = b[i + 3];
    if (id != 0xE0) {
      if (HasPacketLength(id) && id != 0xE0 && i + 6 <= length) {
        const int32_t skip = 6 + (b[i + 4] << 8 | b[i + 5]);
        if (i + skip <= length) {
          i += skip;
          continue;
        }
      }
      ++i;
      continue;
    }
    if (i + 6 > length) return false;
    const int32_t packetLength = b[i + 4] << 8 | b[i + 5];
    const int32_t end = i + 6 + packetLength;
    if (packetLength == 0 || end > length) return false;
    const int32_t start = PayloadStart(b, i + 6, end);
    if (start < 0) {
      i = end;
      continue;
    }
    *payloadOffset = start;
    *payloadLength = end - start;
    *packetEnd = end;
    return true;
  }
  return false;
}
