/*
 * Builds 2048-byte program-stream sectors bit by bit and parses them back for comparison.
 * BuildSector writes the pack header, an optional system header and the packets through PutPes,
 * then fills up with a padding packet. ReadSector walks the same layout with its own BitReader and
 * shares no code with the writer. Its caller has to say whether the sector is MPEG-2, because the
 * pack and packet headers differ between the two versions.
 */
#include "tests/portable/time_shift/time_shift_packs.h"

#include "tests/portable/mux_engine/bit_builder.h"

namespace {

// Splits the 33-bit time into 3, 15 and 15 bits, each followed by a marker bit; with the 4-bit
// prefix that makes 40 bits, or five bytes.
void PutTimeStamp(BitBuilder& b, uint32_t prefix, uint64_t t) {
  b.Put(prefix, 4).Put(static_cast<uint32_t>(t >> 30) & 7, 3).Put(1, 1);
  b.Put(static_cast<uint32_t>(t >> 15) & 0x7FFF, 15).Put(1, 1);
  b.Put(static_cast<uint32_t>(t) & 0x7FFF, 15).Put(1, 1);
}

void PutPes(BitBuilder& b, const TestPes& pes, bool mpeg2) {
  BitBuilder body;
  if (mpeg2) {
    // Five bytes for each time stamp that follows.
    const uint32_t headerData = pes.hasPts ? (pes.hasDts ? 10 : 5) : 0;
    body.Put(2, 2).Put(0, 6);
    body.Put(pes.hasPts ? (pes.hasDts ? 3 : 2) : 0, 2).Put(0, 6).Put(headerData, 8);
    if (pes.hasPts) PutTimeStamp(body, pes.hasDts ? 3 : 2, pes.pts);
    if (pes.hasDts) PutTimeStamp(body, 1, pes.dts);
  } else {
    body.Put(0xFF, 8).Put(0xFF, 8);          // stuffing
    // These 16 bits start with 01, which is how ReadSector tells them from a time stamp.
    body.Put(1, 2).Put(1, 1).Put(46, 13);    // STD buffer
    if (pes.hasPts && pes.hasDts) {
      PutTimeStamp(body, 3, pes.pts);
      PutTimeStamp(body, 1, pes.dts);
    } else if (pes.hasPts) {
      PutTimeStamp(body, 2, pes.pts);
    } else {
      body.Put(0x0F, 8);
    }
  }
  for (uint32_t i = 0; i < pes.payload; ++i) body.Put(0xA5, 8);
  // The body is built first because its size goes into the length field ahead of it.
  b.StartCode(pes.streamId).Put(static_cast<uint32_t>(body.Bytes().size()), 16);
  for (uint8_t v : body.Bytes()) b.Put(v, 8);
}

class BitReader {
 public:
  // Keeps a reference, so the vector must outlive the reader.
  BitReader(const std::vector<uint8_t>& bytes, size_t byteOffset) : bytes_(bytes), bit_(byteOffset * 8) {}
  uint64_t Get(uint32_t bits) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit_) {
      if (bit_ / 8 >= bytes_.size()) {
        // Stays set, so every later Expect fails too, even one whose value is 0.
        failed_ = true;
        return 0;
      }
      v = (v << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    }
    return v;
  }
  bool Expect(uint64_t value, uint32_t bits) { return Get(bits) == value && !failed_; }
  size_t BytePosition() const { return bit_ / 8; }
  void SkipBytes(size_t n) { bit_ += n * 8; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t bit_;
  bool failed_ = false;
};

bool ReadTimeStamp(BitReader& r, uint32_t prefix, uint64_t* t) {
  if (!r.Expect(prefix, 4)) return false;
  uint64_t v = r.Get(3) << 30;
  if (!r.Expect(1, 1)) return false;
  v |= r.Get(15) << 15;
  if (!r.Expect(1, 1)) return false;
  v |= r.Get(15);
  *t = v;
  // The last marker is checked after the value is stored, so t can be set although the result is
  // false.
  return r.Expect(1, 1);
}

}  // namespace

std::vector<uint8_t> BuildSector(const TestPack& pack) {
  BitBuilder b;
  b.StartCode(0xBA);
  const uint64_t s = pack.scr;
  if (pack.mpeg2) {
    b.Put(1, 2).Put(static_cast<uint32_t>(s >> 30) & 7, 3).Put(1, 1).Put(static_cast<uint32_t>(s >> 15) & 0x7FFF, 15);
    b.Put(1, 1).Put(static_cast<uint32_t>(s) & 0x7FFF, 15).Put(1, 1).Put(pack.scrExtension, 9).Put(1, 1);
    b.Put(pack.muxRate, 22).Put(3, 2).Put(0x1F, 5).Put(pack.stuffing, 3);
    for (uint32_t i = 0; i < pack.stuffing; ++i) b.Put(0xFF, 8);
  } else {
    b.Put(2, 4).Put(static_cast<uint32_t>(s >> 30) & 7, 3).Put(1, 1).Put(static_cast<uint32_t>(s >> 15) & 0x7FFF, 15);
    b.Put(1, 1).Put(static_cast<uint32_t>(s) & 0x7FFF, 15).Put(1, 1);
    b.Put(1, 1).Put(pack.muxRate, 22).Put(1, 1);
  }
  if (pack.systemHeader) {
    // Six bytes follow the length: 40 bits of fields and the final 0x7F.
    b.StartCode(0xBB).Put(6, 16);
    b.Put(1, 1).Put(pack.muxRate, 22).Put(1, 1).Put(1, 6).Put(0, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(1, 1).Put(1, 5);
    b.Put(0x7F, 8);
  }
  for (const TestPes& pes : pack.packets) PutPes(b, pes, pack.mpeg2);
  std::vector<uint8_t> sector = b.Bytes();
  // The six bytes are the padding packet's start code and length. A default MPEG-2 pack with one
  // default packet takes 14 + 109 bytes, which leaves 2048 - 123 - 6 = 1919. The content must stay
  // within 2042 bytes, because the subtraction is unsigned.
  const size_t padding = 2048 - sector.size() - 6;
  BitBuilder pad;
  pad.StartCode(0xBE).Put(static_cast<uint32_t>(padding), 16);
  for (size_t i = 0; i < padding; ++i) pad.Put(0xFF, 8);
  sector.insert(sector.end(), pad.Bytes().begin(), pad.Bytes().end());
  return sector;
}

ReadBackPack ReadSector(const std::vector<uint8_t>& sector, bool mpeg2) {
  ReadBackPack out;
  BitReader r(sector, 0);
  if (!r.Expect(0x1BA, 32)) return out;
  if (mpeg2) {
    if (!r.Expect(1, 2)) return out;
    out.scr = r.Get(3) << 30;
    if (!r.Expect(1, 1)) return out;
    out.scr |= r.Get(15) << 15;
    if (!r.Expect(1, 1)) return out;
    out.scr |= r.Get(15);
    if (!r.Expect(1, 1)) return out;
    out.scrExtension = static_cast<uint32_t>(r.Get(9));
    if (!r.Expect(1, 1)) return out;
    out.muxRate = static_cast<uint32_t>(r.Get(22));
    if (!r.Expect(3, 2)) return out;
    r.Get(5);
    // The 3-bit count is read before the skip, which therefore starts on a byte boundary.
    r.SkipBytes(r.Get(3));
  } else {
    if (!r.Expect(2, 4)) return out;
    out.scr = r.Get(3) << 30;
    if (!r.Expect(1, 1)) return out;
    out.scr |= r.Get(15) << 15;
    if (!r.Expect(1, 1)) return out;
    out.scr |= r.Get(15);
    if (!r.Expect(1, 1) || !r.Expect(1, 1)) return out;
    out.muxRate = static_cast<uint32_t>(r.Get(22));
    if (!r.Expect(1, 1)) return out;
  }
  for (;;) {
    const size_t start = r.BytePosition();
    if (start + 6 > sector.size() || !r.Expect(1, 24)) break;
    const uint32_t id = static_cast<uint32_t>(r.Get(8));
    const size_t length = r.Get(16);
    // Counted from the start code, so the skip at the loop's end lands on the next packet whatever
    // was parsed.
    const size_t end = start + 6 + length;
    if (id == 0xBB || id == 0xBE) {
      r.SkipBytes(length);
      continue;
    }
    ReadBackPes pes;
    if (mpeg2) {
      if (!r.Expect(2, 2)) return out;
      r.Get(6);
      const uint32_t flags = static_cast<uint32_t>(r.Get(2));
      r.Get(6);
      r.Get(8);
      pes.hasPts = flags >= 2;
      pes.hasDts = flags == 3;
      if (pes.hasPts && !ReadTimeStamp(r, pes.hasDts ? 3 : 2, &pes.pts)) return out;
      if (pes.hasDts && !ReadTimeStamp(r, 1, &pes.dts)) return out;
    } else {
      while (sector[r.BytePosition()] == 0xFF) r.SkipBytes(1);
      if ((sector[r.BytePosition()] & 0xC0) == 0x40) r.SkipBytes(2);
      // Peeked from the sector, since the prefix must still be there for ReadTimeStamp to check.
      const uint8_t next = sector[r.BytePosition()];
      if ((next & 0xF0) == 0x20) {
        pes.hasPts = true;
        if (!ReadTimeStamp(r, 2, &pes.pts)) return out;
      } else if ((next & 0xF0) == 0x30) {
        pes.hasPts = pes.hasDts = true;
        if (!ReadTimeStamp(r, 3, &pes.pts) || !ReadTimeStamp(r, 1, &pes.dts)) return out;
      }
    }
    out.packets.push_back(pes);
    r.SkipBytes(end - r.BytePosition());
  }
  out.ok = true;
  return out;
}
