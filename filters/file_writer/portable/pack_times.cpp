/*
 * Reads and shifts the 90 kHz clock values inside MPEG program stream sectors. ReadPackTime takes
 * the clock and mux rate from a pack header. RebaseSector adds an offset to the pack's clock, then
 * walks the packets behind it and rewrites their time stamps in place. Sums are cut to the clock's
 * width by kClock90kMask, and FromClock90k turns them into times with the help of newestTime.
 * ContinuationTicks gives the tick count that follows a newest pack.
 */
#include "filters/file_writer/portable/pack_times.h"

#include "filters/file_writer/portable/time_shift_clock.h"

namespace {

constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kFirstStreamId = 0xBC;
constexpr size_t kMpeg1PackHeaderLength = 12;
constexpr size_t kMpeg2PackHeaderLength = 14;
constexpr size_t kTimeStampLength = 5;

bool HasStartCode(const uint8_t* p, size_t available, uint8_t code) {
  return available >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// MPEG-2 packs have the bits 01 at the top of byte 4, MPEG-1 packs 0010, so this one bit tells
// them apart.
bool IsMpeg2Pack(const uint8_t* pack) { return (pack[4] & 0x40) != 0; }

// The 33-bit clock is split into groups of 3, 15 and 15 bits with marker bits between them, which
// the shifts and masks drop. The MPEG-2 extension is not read.
uint64_t ReadScr(const uint8_t* p, bool mpeg2) {
  if (mpeg2) {
    return (uint64_t{(p[4] >> 3) & 7u} << 30) | (uint64_t{p[4] & 3u} << 28) | (uint64_t{p[5]} << 20) |
           (uint64_t{(p[6] >> 3) & 0x1Fu} << 15) | (uint64_t{p[6] & 3u} << 13) | (uint64_t{p[7]} << 5) |
           (p[8] >> 3);
  }
  return (uint64_t{(p[4] >> 1) & 7u} << 30) | (uint64_t{p[5]} << 22) | (static_cast<uint64_t>(p[6] >> 1) << 15) |
         (uint64_t{p[7]} << 7) | (p[8] >> 1);
}

void WriteScr(uint8_t* p, bool mpeg2, uint64_t scr) {
  if (mpeg2) {
    // The constant supplies the 01 prefix and the marker bit that the clock bits must be placed
    // around.
    p[4] = static_cast<uint8_t>(0x44 | ((scr >> 30) & 7) << 3 | ((scr >> 28) & 3));
    p[5] = static_cast<uint8_t>(scr >> 20);
    p[6] = static_cast<uint8_t>(((scr >> 15) & 0x1F) << 3 | 0x04 | ((scr >> 13) & 3));
    p[7] = static_cast<uint8_t>(scr >> 5);
    p[8] = static_cast<uint8_t>((scr & 0x1F) << 3 | 0x04 | (p[8] & 3));  // keeps the extension's top bits
    return;
  }
  p[4] = static_cast<uint8_t>(0x21 | ((scr >> 30) & 7) << 1);
  p[5] = static_cast<uint8_t>(scr >> 22);
  p[6] = static_cast<uint8_t>(((scr >> 15) & 0x7F) << 1 | 1);
  p[7] = static_cast<uint8_t>(scr >> 7);
  p[8] = static_cast<uint8_t>((scr & 0x7F) << 1 | 1);
}

uint64_t ReadTimeStamp(const uint8_t* p) {
  return (uint64_t{(p[0] >> 1) & 7u} << 30) | (uint64_t{p[1]} << 22) | (static_cast<uint64_t>(p[2] >> 1) << 15) |
         (uint64_t{p[3]} << 7) | (p[4] >> 1);
}

// Shifts a 5-byte PTS or DTS field, keeping its 4-bit prefix and setting the marker bits.
int64_t RebaseTimeStamp(uint8_t* p, int64_t offset90k, int64_t newestTime) {
  // A negative offset works through unsigned wraparound, and the mask then brings the sum back
  // into the clock's range.
  const uint64_t value = (ReadTimeStamp(p) + static_cast<uint64_t>(offset90k)) & kClock90kMask;
  p[0] = static_cast<uint8_t>((p[0] & 0xF0) | ((value >> 30) & 7) << 1 | 1);
  p[1] = static_cast<uint8_t>(value >> 22);
  p[2] = static_cast<uint8_t>(((value >> 15) & 0x7F) << 1 | 1);
  p[3] = static_cast<uint8_t>(value >> 7);
  p[4] = static_cast<uint8_t>((value & 0x7F) << 1 | 1);
  return FromClock90k(value, newestTime);
}

// Streams whose packets have no header extension after the length field: their payload may
// look like time stamps and must never be rewritten.
bool HasNoPesHeader(uint8_t streamId) {
  return streamId == 0xBC || streamId == 0xBE || streamId == 0xBF || streamId == 0xF0 ||
         streamId == 0xF1 || streamId == 0xF2 || streamId == 0xF8 || streamId == 0xFF;
}

// The time stamps of one PES packet in [p, end): shifted, and the packet's time answered.
bool RebasePacketTimes(uint8_t* p, size_t size, int64_t offset90k, int64_t newestTime, int64_t* time) {
  // The header test below reads p[6], so seven bytes must be there.
  if (size < 7) return false;
  if ((p[6] & 0xC0) == 0x80) {  // MPEG-2 PES header
    if (size < 9) return false;
    const uint8_t flags = p[7];
    const size_t headerDataLength = p[8];
    if ((flags & 0x80) == 0) return false;
    const bool hasDts = (flags & 0x40) != 0;
    const size_t needed = hasDts ? 2 * kTimeStampLength : kTimeStampLength;
    // The time stamps must fit both the declared header and the bytes present; otherwise the
    // packet is left unchanged.
    if (headerDataLength < needed || 9 + needed > size) return false;
    *time = RebaseTimeStamp(p + 9, offset90k, newestTime);
    // When a DTS follows the PTS, both are shifted and the DTS becomes the packet's time.
    if (hasDts) *time = RebaseTimeStamp(p + 14, offset90k, newestTime);
    return true;
  }
  // MPEG-1 packet: stuffing, an optional STD buffer field, then the time stamps.
  size_t i = 6;
  while (i < size && p[i] == 0xFF) ++i;
  // The buffer field is two bytes long, so i may pass the end; the next line catches that.
  if (i < size && (p[i] & 0xC0) == 0x40) i += 2;
  if (i >= size) return false;
  const uint8_t prefix = p[i] & 0xF0;
  if (prefix == 0x20) {
    if (i + kTimeStampLength > size) return false;
    *time = RebaseTimeStamp(p + i, offset90k, newestTime);
    return true;
  }
  if (prefix == 0x30) {
    if (i + 2 * kTimeStampLength > size) return false;
    // The PTS is shifted but its time dropped, so the DTS is answered here as in the MPEG-2 case.
    RebaseTimeStamp(p + i, offset90k, newestTime);
    *time = RebaseTimeStamp(p + i + kTimeStampLength, offset90k, newestTime);
    return true;
  }
  return false;
}

}  // namespace

bool ReadPackTime(const uint8_t* pack, size_t length, int64_t newestTime, PackTime* out) {
  // Thirteen bytes are needed because the MPEG-2 mux rate reaches into pack[12]. On failure
  // nothing is written to out.
  if (length < 13 || !HasStartCode(pack, length, kPackStartCode)) return false;
  const bool mpeg2 = IsMpeg2Pack(pack);
  out->time = FromClock90k(ReadScr(pack, mpeg2), newestTime);
  out->muxRate = mpeg2 ? (uint32_t{pack[10]} << 14) | (uint32_t{pack[11]} << 6) | (pack[12] >> 2)
                       : (uint32_t{pack[9] & 0x7Fu} << 15) | (uint32_t{pack[10]} << 7) | (pack[11] >> 1);
  return true;
}

RebaseResult RebaseSector(uint8_t* sector, size_t length, int64_t offset90k, int64_t newestTime) {
  RebaseResult result;
  if (length < kMpeg2PackHeaderLength || !HasStartCode(sector, length, kPackStartCode)) return result;
  const bool mpeg2 = IsMpeg2Pack(sector);
  // The low three bits of byte 13 count stuffing bytes, so an MPEG-2 pack header takes 14 to 21
  // bytes.
  const size_t packHeaderLength = mpeg2 ? kMpeg2PackHeaderLength + (sector[13] & 7) : kMpeg1PackHeaderLength;
  if (packHeaderLength > length) return result;
  WriteScr(sector, mpeg2, (ReadScr(sector, mpeg2) + static_cast<uint64_t>(offset90k)) & kClock90kMask);

  size_t p = packHeaderLength;
  if (HasStartCode(sector + p, length - p, kSystemHeaderCode)) {
    if (length - p < 6) return result;
    // A damaged length can carry p past the sector, so the loop tests p < length before it
    // subtracts.
    p += 6 + ((size_t{sector[p + 4]} << 8) | sector[p + 5]);
  }
  bool first = true;
  while (p < length && length - p >= 6 && sector[p] == 0 && sector[p + 1] == 0 && sector[p + 2] == 1 &&
         sector[p + 3] >= kFirstStreamId) {
    // The length field is big-endian and excludes its own six leading bytes: 07 EC is 2028, making
    // a packet of 2034.
    const size_t packetLength = 6 + ((size_t{sector[p + 4]} << 8) | sector[p + 5]);
    // A packet that runs past the sector is scanned only up to the sector's end.
    const size_t inside = packetLength < length - p ? packetLength : length - p;
    int64_t time = 0;
    const bool timed = !HasNoPesHeader(sector[p + 3]) &&
                       RebasePacketTimes(sector + p, inside, offset90k, newestTime, &time);
    // Time stamps of later packets are shifted too, but only the first packet can supply the
    // result. If it has none, hasTime stays as it was initialised.
    if (first && timed) {
      result.hasTime = true;
      result.time = time;
    }
    first = false;
    // Both candidates for inside are at least 6, so each pass moves forward and the walk ends.
    p += inside;
  }
  return result;
}

int64_t ContinuationTicks(const PackTime& newestPack) {
  int64_t ticks = ToClock90k(newestPack.time);
  // The step shrinks as the mux rate grows: a rate of 25200 adds 146 ticks after rounding down. A
  // rate of 0 adds nothing, which avoids dividing by it.
  if (newestPack.muxRate != 0) ticks += 3686400 / newestPack.muxRate;
  return ticks;
}
