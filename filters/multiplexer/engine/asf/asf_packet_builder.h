#pragma once
#include <cstdint>
#include <vector>

// Assembles one fixed-size ASF data packet at a time: the packet header, then one payload
// (single-payload packets) or up to 63 payloads with WORD lengths, each carrying its media
// object's size and presentation time as replicated data; Finish pads the packet to its size.
class AsfPacketBuilder {
 public:
  static constexpr uint32_t kSinglePayloadHeader = 15;
  static constexpr uint32_t kMultiplePayloadHeader = 17;
  static constexpr uint32_t kMaxPayloads = 63;

  // errorCorrection: every packet starts with the 3 bytes of an audio-spread stream's
  // error-correction data.
  void Configure(uint32_t packetSize, bool errorCorrection, uint32_t durationMs);

  bool Empty() const { return fill_ == 0; }
  bool Multiple() const { return multiple_; }
  uint32_t Payloads() const { return payloads_; }
  uint32_t PacketSize() const { return size_; }
  uint32_t ErrorCorrectionLength() const { return errorCorrection_ ? 3 : 0; }
  uint32_t Free() const { return size_ - fill_; }
  uint32_t PayloadHeader() const { return multiple_ ? kMultiplePayloadHeader : kSinglePayloadHeader; }

  // Opens a packet with its send time (ms).
  void Begin(bool multiple, uint32_t sendTime);
  // Room left for payload bytes after one more payload header; 0 when none fits.
  uint32_t PayloadSpace() const;
  // Appends one payload of n bytes (at most PayloadSpace()).
  void AddPayload(uint8_t streamByte, uint8_t objectNumber, uint32_t offset, uint32_t objectSize,
                  uint32_t presentationMs, const uint8_t* data, uint32_t n);
  // Pads the packet to its size and answers its bytes; the builder is empty again.
  const uint8_t* Finish();

 private:
  void Put(const uint8_t* p, uint32_t n);
  void PutU8(uint32_t v);
  void PutU16(uint32_t v);
  void PutU32(uint32_t v);

  std::vector<uint8_t> packet_;
  uint32_t size_ = 0;
  uint32_t duration_ = 0;
  bool errorCorrection_ = false;
  uint32_t fill_ = 0;
  bool multiple_ = false;
  uint32_t payloads_ = 0;
  uint32_t flagsAt_ = 0;         // the length type flags byte
  uint32_t payloadFlagsAt_ = 0;  // multiple payloads: the count byte
};
