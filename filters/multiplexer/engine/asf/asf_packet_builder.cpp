/*
 * Assembles ASF data packets of one fixed size in a buffer that is reused from packet to packet.
 * Configure sets the size, then for each packet Begin writes the packet header, AddPayload appends
 * media fragments and Finish settles the padding and hands out the bytes. The padding length is
 * known only at the end, so Begin reserves one byte for it and Finish widens that field if needed.
 */
#include "filters/multiplexer/engine/asf/asf_packet_builder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kMultiplePayloadsFlag = 0x01;
constexpr uint8_t kBytePaddingLength = 0x08;
constexpr uint8_t kWordPaddingLength = 0x10;
// Replicated data length BYTE, offset into the media object DWORD, object number BYTE, stream
// number BYTE.
constexpr uint8_t kPropertyFlags = 0x5D;
// The top two bits select WORD payload lengths; the low six hold the payload count, so a packet
// can take at most 63 payloads.
constexpr uint8_t kWordPayloadLengths = 0x80;

}  // namespace

void AsfPacketBuilder::Configure(uint32_t packetSize, bool errorCorrection, uint32_t durationMs) {
  size_ = packetSize;
  errorCorrection_ = errorCorrection;
  duration_ = durationMs;
  packet_.assign(packetSize, 0);
  fill_ = 0;
  payloads_ = 0;
  multiple_ = false;
}

// Does not check the space: callers keep n within PayloadSpace().
void AsfPacketBuilder::Put(const uint8_t* p, uint32_t n) {
  std::memcpy(packet_.data() + fill_, p, n);
  fill_ += n;
}
void AsfPacketBuilder::PutU8(uint32_t v) { packet_[fill_++] = static_cast<uint8_t>(v); }
void AsfPacketBuilder::PutU16(uint32_t v) {
  PutU8(v);
  PutU8(v >> 8);
}
void AsfPacketBuilder::PutU32(uint32_t v) {
  PutU16(v);
  PutU16(v >> 16);
}

void AsfPacketBuilder::Begin(bool multiple, uint32_t sendTime) {
  fill_ = 0;
  payloads_ = 0;
  multiple_ = multiple;
  if (errorCorrection_) {
    PutU8(0x82);  // error correction present, 2 bytes of data
    PutU8(0);
    PutU8(0);
  }
  // 3 behind the error correction bytes, else 0; Finish finds the flags and the padding field from
  // it.
  flagsAt_ = fill_;
  PutU8(kBytePaddingLength | (multiple ? kMultiplePayloadsFlag : 0));
  PutU8(kPropertyFlags);
  PutU8(0);  // padding length, set by Finish
  PutU32(sendTime);
  PutU16(duration_);
}

uint32_t AsfPacketBuilder::PayloadSpace() const {
  // The first payload of a multiple-payload packet also pays for the payload flags byte that
  // AddPayload puts ahead of it.
  const uint32_t header = PayloadHeader() + (multiple_ && payloads_ == 0 ? 1 : 0);
  return Free() > header ? Free() - header : 0;
}

void AsfPacketBuilder::AddPayload(uint8_t streamByte, uint8_t objectNumber, uint32_t offset,
                                  uint32_t objectSize, uint32_t presentationMs,
                                  const uint8_t* data, uint32_t n) {
  if (multiple_ && payloads_ == 0) {
    payloadFlagsAt_ = fill_;
    PutU8(kWordPayloadLengths);
  }
  PutU8(streamByte);
  PutU8(objectNumber);
  PutU32(offset);
  // Eight bytes of replicated data follow: object size and presentation time.
  PutU8(8);
  PutU32(objectSize);
  PutU32(presentationMs);
  if (multiple_) PutU16(n);
  Put(data, n);
  ++payloads_;
  // Rewritten after each payload, so the count is right whenever the packet is finished.
  if (multiple_) packet_[payloadFlagsAt_] = static_cast<uint8_t>(kWordPayloadLengths | payloads_);
}

const uint8_t* AsfPacketBuilder::Finish() {
  uint32_t padding = size_ - fill_;
  const uint32_t field = flagsAt_ + 2;
  // With size 1000 and fill 600, padding 400 becomes 399, stored as 8F 01, and fill 601. Exactly
  // 256 becomes 255 but still uses the WORD field.
  if (padding >= 256) {
    // The length no longer fits a byte: the field grows to a WORD, taking one byte of the
    // padding, and everything behind it moves up by one.
    packet_[flagsAt_] = static_cast<uint8_t>((packet_[flagsAt_] & ~kBytePaddingLength) | kWordPaddingLength);
    std::memmove(packet_.data() + field + 2, packet_.data() + field + 1, fill_ - field - 1);
    ++fill_;
    --padding;
    packet_[field] = static_cast<uint8_t>(padding);
    packet_[field + 1] = static_cast<uint8_t>(padding >> 8);
  } else {
    packet_[field] = static_cast<uint8_t>(padding);
  }
  // Clears what an earlier, fuller packet left in the buffer.
  std::fill(packet_.begin() + fill_, packet_.end(), 0);
  fill_ = 0;
  payloads_ = 0;
  // Points into the builder's own buffer, so the bytes must be used before the next Begin.
  return packet_.data();
}
