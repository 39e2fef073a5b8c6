/*
 * Parses a whole ASF file held in memory, in a single pass made by the constructor. Top-level
 * objects are taken in file order and handed by GUID to a reader for the header, the data or the
 * simple index, which copies its findings into the public fields. The header has to come first,
 * because the data reader cuts packets by the size found in the File Properties. Payloads are
 * joined into media objects per stream. The first deviation is kept in Error and ends the loops,
 * so the other fields are complete only when Error is empty.
 */
#include "tests/portable/mux_engine/asf_walker.h"

#include <sstream>

namespace {

// The two-bit length codes 0, 1 and 2 equal their byte counts, and 3 stands for four bytes.
// Callers pass a value already cut to two bits.
uint32_t FieldBytes(uint32_t type) { return type == 3 ? 4 : type; }  // none, BYTE, WORD, DWORD

}  // namespace

// Little-endian read from the highest byte down: E8 03 gives 0x03, then 0x03E8 = 1000. Bytes past
// the end of the file count as zero, and n = 0 gives 0, which ReadPacket relies on for fields a
// packet leaves out.
uint64_t AsfWalk::Le(uint64_t at, int n) const {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | (at + i < f_.size() ? f_[at + i] : 0);
  return v;
}

// The first three fields are stored little-endian, the last eight bytes in file order.
AsfGuid AsfWalk::GuidAt(uint64_t at) const {
  AsfGuid g{};
  g.Data1 = static_cast<uint32_t>(Le(at, 4));
  g.Data2 = static_cast<uint16_t>(Le(at + 4, 2));
  g.Data3 = static_cast<uint16_t>(Le(at + 6, 2));
  for (int i = 0; i < 8; ++i) g.Data4[i] = at + 8 + i < f_.size() ? f_[at + 8 + i] : 0;
  return g;
}

// Keeps the first failure, since later ones are often its consequences. It does not throw: a
// caller that must not go on has to return by itself.
void AsfWalk::Fail(const std::string& what, uint64_t at) {
  if (!Error.empty()) return;
  std::ostringstream s;
  s << what << " at " << at;
  Error = s.str();
}

const AsfStreamRecord* AsfWalk::Stream(uint32_t number) const {
  for (const AsfStreamRecord& s : Streams)
    if (s.Number == number) return &s;
  return nullptr;
}

size_t AsfWalk::Count(const AsfGuid& guid) const {
  size_t n = 0;
  for (const AsfObjectRecord& o : Objects) n += o.Guid == guid;
  return n;
}

// The file is held by reference but read during construction alone; the records own copies of
// their bytes, so the walk can be used after the vector is gone.
AsfWalk::AsfWalk(const std::vector<uint8_t>& file) : f_(file) {
  uint64_t at = 0;
  while (at < f_.size() && Error.empty()) {
    if (at + 24 > f_.size()) {
      Fail("object header cut off", at);
      break;
    }
    const AsfGuid g = GuidAt(at);
    const uint64_t size = Le(at + 16, 8);
    // 24 bytes are the GUID and the 64-bit size that begin every object. The size includes them,
    // and a size of zero would keep the loop at the same place.
    if (size < 24 || at + size > f_.size()) {
      Fail("object size out of the file", at);
      break;
    }
    Objects.push_back({g, at, size, 0});
    if (at == 0 && !(g == asf_guid::kHeader)) Fail("the file does not begin with the header", at);
    if (g == asf_guid::kHeader) ReadHeader(at, at + size);
    else if (g == asf_guid::kData) ReadData(at, size);
    else if (g == asf_guid::kSimpleIndex) ReadIndex(at, size);
    at += size;
  }
}

void AsfWalk::ReadHeader(uint64_t begin, uint64_t end) {
  const uint32_t count = static_cast<uint32_t>(Le(begin + 24, 4));
  if (f_[begin + 28] != 1 || f_[begin + 29] != 2) Fail("header reserved bytes", begin + 28);
  // Child objects begin after 30 bytes: the 24-byte object header, the 4-byte count and the two
  // reserved bytes.
  uint64_t at = begin + 30;
  uint32_t seen = 0;
  while (at < end && Error.empty()) {
    const AsfGuid g = GuidAt(at);
    const uint64_t size = Le(at + 16, 8);
    if (size < 24 || at + size > end) {
      Fail("header object size", at);
      return;
    }
    Objects.push_back({g, at, size, 1});
    ++seen;
    if (g == asf_guid::kFileProperties) {
      if (size != 104) Fail("file properties size", at);
      FileId = GuidAt(at + 24);
      FileSize = Le(at + 40, 8);
      CreationTime = Le(at + 48, 8);
      DataPackets = Le(at + 56, 8);
      PlayDuration = Le(at + 64, 8);
      SendDuration = Le(at + 72, 8);
      Preroll = Le(at + 80, 8);
      Flags = static_cast<uint32_t>(Le(at + 88, 4));
      MinPacketSize = static_cast<uint32_t>(Le(at + 92, 4));
      MaxPacketSize = static_cast<uint32_t>(Le(at + 96, 4));
      MaxBitrate = static_cast<uint32_t>(Le(at + 100, 4));
    } else if (g == asf_guid::kStreamProperties) {
      ReadStreamProperties(at, size);
    } else if (g == asf_guid::kHeaderExtension) {
      const uint64_t dataSize = Le(at + 42, 4);
      // The extension's own fields take 46 bytes: object header 24, reserved GUID 16, reserved
      // word 2, data size 4. The nested objects must fill the rest exactly.
      if (46 + dataSize != size) Fail("header extension data size", at);
      ReadExtension(at + 46, at + size);
    }
    at += size;
  }
  // After an earlier failure the loop stops short and this test is true as well, but Fail keeps
  // the first message.
  if (at != end) Fail("header objects do not fill the header", at);
  if (seen != count) Fail("header object count", begin + 24);
}

void AsfWalk::ReadExtension(uint64_t begin, uint64_t end) {
  uint64_t at = begin;
  while (at < end && Error.empty()) {
    const AsfGuid g = GuidAt(at);
    const uint64_t size = Le(at + 16, 8);
    if (size < 24 || at + size > end) {
      Fail("extension object size", at);
      return;
    }
    Objects.push_back({g, at, size, 2});
    if (g == asf_guid::kExtendedStreamProperties) {
      if (size != 88) Fail("extended stream properties size", at);
      ReadExtendedStreamProperties(at);
    } else if (g == asf_guid::kMetadata) {
      ReadMetadata(at, at + size);
    }
    at += size;
  }
}

void AsfWalk::ReadStreamProperties(uint64_t at, uint64_t size) {
  AsfStreamRecord s;
  const AsfGuid type = GuidAt(at + 24);
  const AsfGuid correction = GuidAt(at + 40);
  const uint32_t typeLength = static_cast<uint32_t>(Le(at + 64, 4));
  const uint32_t correctionLength = static_cast<uint32_t>(Le(at + 68, 4));
  // The low seven bits of the flags word hold the stream number, so the bits above must be masked
  // off.
  s.Number = static_cast<uint32_t>(Le(at + 72, 2) & 0x7F);
  if (78 + uint64_t{typeLength} + correctionLength != size) Fail("stream properties lengths", at);
  s.Video = type == asf_guid::kVideoMedia;
  s.AudioSpread = correction == asf_guid::kAudioSpread;
  // The fixed part is 78 bytes: header 24, two GUIDs 32, time offset 8, two lengths 8, flags 2,
  // reserved 4. The type-specific data follows, then the error correction data.
  const uint64_t t = at + 78;
  s.TypeSpecific.assign(f_.begin() + t, f_.begin() + t + typeLength);
  s.ErrorCorrection.assign(f_.begin() + t + typeLength, f_.begin() + t + typeLength + correctionLength);
  if (s.Video) {
    s.Width = static_cast<uint32_t>(Le(t, 4));
    s.Height = static_cast<uint32_t>(Le(t + 4, 4));
    const uint32_t formatSize = static_cast<uint32_t>(Le(t + 9, 2));
    // Width, height, a flag byte and the format size take 11 bytes before the BITMAPINFOHEADER,
    // whose first field repeats its size. A plain 40-byte header gives a typeLength of 51, and its
    // compression code lies 16 bytes in, at t + 27.
    if (formatSize + 11 != typeLength || Le(t + 11, 4) != formatSize) Fail("video format sizes", t);
    s.Compression.assign(f_.begin() + t + 27, f_.begin() + t + 31);
  } else {
    s.FormatTag = static_cast<uint32_t>(Le(t, 2));
    s.Channels = static_cast<uint32_t>(Le(t + 2, 2));
    s.SampleRate = static_cast<uint32_t>(Le(t + 4, 4));
    s.BytesPerSecond = static_cast<uint32_t>(Le(t + 8, 4));
    s.BlockAlign = static_cast<uint32_t>(Le(t + 12, 2));
    s.BitsPerSample = static_cast<uint32_t>(Le(t + 14, 2));
    // WAVEFORMATEX is 18 bytes, and cbSize counts the codec bytes behind it.
    if (18 + Le(t + 16, 2) != typeLength) Fail("WAVEFORMATEX cbSize", t);
  }
  // Audio spread must come with exactly 8 bytes of error correction data, and a stream without it
  // must not have 8.
  if (s.AudioSpread != (correctionLength == 8)) Fail("error correction data", at);
  Streams.push_back(s);
}

void AsfWalk::ReadExtendedStreamProperties(uint64_t at) {
  AsfExtendedRecord s;
  s.Number = static_cast<uint32_t>(Le(at + 72, 2));
  s.DataBitrate = static_cast<uint32_t>(Le(at + 40, 4));
  s.BufferSize = static_cast<uint32_t>(Le(at + 44, 4));
  s.AlternateBufferSize = static_cast<uint32_t>(Le(at + 56, 4));
  s.MaxObjectSize = static_cast<uint32_t>(Le(at + 64, 4));
  s.AverageTimePerFrame = Le(at + 76, 8);
  // Both counts have to be zero for the object to end at its fixed 88 bytes; names or payload
  // extensions would follow here.
  if (Le(at + 84, 2) != 0 || Le(at + 86, 2) != 0) Fail("stream names or payload extensions", at);
  Extended.push_back(s);
}

const AsfExtendedRecord* AsfWalk::ExtendedFor(uint32_t number) const {
  for (const AsfExtendedRecord& s : Extended)
    if (s.Number == number) return &s;
  return nullptr;
}

void AsfWalk::ReadMetadata(uint64_t at, uint64_t end) {
  HasMetadata = true;
  const uint32_t count = static_cast<uint32_t>(Le(at + 24, 2));
  uint64_t p = at + 26;
  for (uint32_t i = 0; i < count && Error.empty(); ++i) {
    const uint32_t nameLength = static_cast<uint32_t>(Le(p + 4, 2));
    const uint32_t type = static_cast<uint32_t>(Le(p + 6, 2));
    const uint32_t dataLength = static_cast<uint32_t>(Le(p + 8, 4));
    if (p + 12 + nameLength + dataLength > end) {
      Fail("metadata record", p);
      return;
    }
    std::string name;
    // Names are UTF-16 with a terminator. The low byte of each unit is kept and the last unit
    // dropped: "AspectRatioX" takes 26 bytes, k ends at 22, and 12 characters remain.
    for (uint32_t k = 0; k + 2 < nameLength; k += 2) name += static_cast<char>(f_[p + 12 + k]);
    // Type 3 is a DWORD. Records of other types are stepped over, and a repeated name keeps its
    // last value.
    if (type == 3 && dataLength == 4) Metadata[name] = static_cast<uint32_t>(Le(p + 12 + nameLength, 4));
    p += 12 + nameLength + dataLength;
  }
  if (p != end) Fail("metadata records do not fill the object", p);
}

void AsfWalk::ReadData(uint64_t at, uint64_t size) {
  DataOffset = at;
  DataSize = size;
  DataFileId = GuidAt(at + 24);
  TotalPackets = Le(at + 40, 8);
  if (f_[at + 48] != 1 || f_[at + 49] != 1) Fail("data object reserved bytes", at + 48);
  const uint32_t packetSize = MinPacketSize;
  if (packetSize == 0 || MinPacketSize != MaxPacketSize) {
    Fail("packets of no fixed size", at);
    return;
  }
  if ((size - 50) % packetSize != 0) Fail("the data object is not whole packets", at);
  // Packets begin 50 bytes in: object header 24, file ID 16, packet count 8, reserved 2.
  for (uint64_t p = at + 50; p + packetSize <= at + size && Error.empty(); p += packetSize)
    ReadPacket(p, packetSize);
  // Completeness can be judged only after the last packet, because an object may run on through
  // several packets.
  for (const auto& stream : Media)
    for (const AsfMediaObject& o : stream.second)
      if (o.Bytes.size() != o.Size) Fail("a media object is incomplete", at);
  if (Error.empty() && Packets.size() != TotalPackets) Fail("total data packets", at + 40);
}

// Reads one packet front to back and checks that headers, payloads and padding account for each of
// its bytes. ReadData stops on Error, not on the result. A failed packet is not added to Packets,
// though payloads read before the failure stay in Media.
bool AsfWalk::ReadPacket(uint64_t at, uint32_t size) {
  AsfPacketRecord r{};
  r.Offset = at;
  uint64_t p = at;
  const uint64_t last = at + size;
  // A set top bit announces error correction data, with its length in the low four bits: 0x82
  // means this byte and two more are skipped.
  if (f_[p] & 0x80) {
    if (f_[p] & 0x60) return Fail("opaque error correction", p), false;
    r.ErrorCorrection = true;
    p += 1 + (f_[p] & 0x0F);
  }
  // In the flags, bit 0 means multiple payloads and bits 1-2, 3-4 and 5-6 give the widths of
  // sequence, padding length and packet length. Flags of 0x10 mean one payload and a WORD padding
  // length.
  const uint8_t flags = f_[p], properties = f_[p + 1];
  p += 2;
  r.Multiple = flags & 1;
  const uint32_t sequenceBytes = FieldBytes((flags >> 1) & 3);
  const uint32_t paddingType = (flags >> 3) & 3;
  if ((flags >> 5) & 3) return Fail("a packet with a length field (not fixed size)", at), false;
  p += sequenceBytes;
  r.WordPadding = paddingType == 2;
  r.Padding = static_cast<uint32_t>(Le(p, FieldBytes(paddingType)));
  p += FieldBytes(paddingType);
  r.SendTime = static_cast<uint32_t>(Le(p, 4));
  r.Duration = static_cast<uint32_t>(Le(p + 4, 2));
  p += 6;
  // Properties of 0x5D, read from the low bits up, give a BYTE replicated data length, a DWORD
  // offset, a BYTE object number and a BYTE stream number.
  const uint32_t replicatedBytes = FieldBytes(properties & 3);
  const uint32_t offsetBytes = FieldBytes((properties >> 2) & 3);
  const uint32_t objectBytes = FieldBytes((properties >> 4) & 3);
  if (((properties >> 6) & 3) != 1) return Fail("stream number field not a byte", at), false;
  if (r.Padding > size) return Fail("padding longer than the packet", at), false;
  const uint64_t end = last - r.Padding;
  uint32_t payloads = 1, lengthBytes = 0;
  if (r.Multiple) {
    // One byte holds the payload count in its low six bits and the width of the payload lengths in
    // the top two: 0x82 is two payloads with WORD lengths.
    payloads = f_[p] & 0x3F;
    lengthBytes = FieldBytes(f_[p] >> 6);
    ++p;
    if (payloads == 0) return Fail("a packet without payloads", at), false;
  }
  for (uint32_t k = 0; k < payloads; ++k) {
    AsfPayloadRecord pl{};
    pl.Stream = f_[p] & 0x7F;
    pl.KeyFrame = (f_[p] & 0x80) != 0;
    ++p;
    pl.ObjectNumber = static_cast<uint32_t>(Le(p, objectBytes));
    p += objectBytes;
    pl.Offset = static_cast<uint32_t>(Le(p, offsetBytes));
    p += offsetBytes;
    const uint32_t replicated = static_cast<uint32_t>(Le(p, replicatedBytes));
    p += replicatedBytes;
    // The replicated data must hold at least the object size and the presentation time, four bytes
    // each.
    if (replicated < 8) return Fail("a payload without object size and time", p), false;
    pl.ObjectSize = static_cast<uint32_t>(Le(p, 4));
    pl.Presentation = static_cast<uint32_t>(Le(p + 4, 4));
    p += replicated;
    // A single payload has no length field; it runs up to the padding.
    pl.Length = r.Multiple ? static_cast<uint32_t>(Le(p, lengthBytes)) : static_cast<uint32_t>(end - p);
    p += r.Multiple ? lengthBytes : 0;
    if (p + pl.Length > end) return Fail("a payload beyond the packet's data", p), false;
    std::vector<AsfMediaObject>& objects = Media[pl.Stream];
    // Offset zero opens a new object. Any other offset must equal the bytes gathered so far for
    // the stream's latest object, so streams may interleave but the objects of one stream may not.
    if (pl.Offset == 0) {
      // The packet being read joins Packets at the end, so Packets.size() is its own index here.
      objects.push_back({pl.ObjectNumber, pl.KeyFrame, pl.Presentation, pl.ObjectSize,
                         Packets.size(), Packets.size(), {}});
    } else if (objects.empty() || objects.back().Number != pl.ObjectNumber ||
               objects.back().Bytes.size() != pl.Offset) {
      return Fail("a payload that does not continue its media object", p), false;
    }
    AsfMediaObject& o = objects.back();
    if (o.Size != pl.ObjectSize) return Fail("object size differs between payloads", p), false;
    o.Bytes.insert(o.Bytes.end(), f_.begin() + p, f_.begin() + p + pl.Length);
    o.LastPacket = Packets.size();
    if (o.Bytes.size() > o.Size) return Fail("a media object longer than its size", p), false;
    p += pl.Length;
    r.Payloads.push_back(pl);
  }
  if (p != end) return Fail("payloads do not reach the padding", p), false;
  for (uint64_t q = end; q < last; ++q)
    if (f_[q] != 0) return Fail("padding that is not zero", q), false;
  Packets.push_back(r);
  return true;
}

void AsfWalk::ReadIndex(uint64_t at, uint64_t size) {
  HasIndex = true;
  IndexFileId = GuidAt(at + 24);
  IndexInterval = Le(at + 40, 8);
  IndexMaxPacketCount = static_cast<uint32_t>(Le(at + 48, 4));
  const uint32_t count = static_cast<uint32_t>(Le(at + 52, 4));
  // The fixed part is 56 bytes and each entry 6: a 4-byte packet number and a 2-byte packet count.
  if (56 + 6 * uint64_t{count} != size) Fail("index size", at);
  for (uint32_t i = 0; i < count && Error.empty(); ++i)
    Index.push_back({static_cast<uint32_t>(Le(at + 56 + 6 * i, 4)),
                     static_cast<uint32_t>(Le(at + 60 + 6 * i, 2))});
}
