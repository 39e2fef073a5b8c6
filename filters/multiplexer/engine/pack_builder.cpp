/*
 * Builds MPEG program-stream packs in place in the caller's block: free functions size and write
 * the individual headers, and PackBuilder arranges them around the payload. Four offsets from
 * start_ carry its state: pes_ <= payload_ <= pos_ <= end_, where pos_ grows up with the data and
 * end_ comes down for whatever is placed at the tail. A normal pack runs BeginPack, optionally
 * WriteSystemHeader before data, then Append and SetTimeStamps, then FinishPes. The PES header is
 * reserved at its largest size first and written last, when its length and time stamps are known.
 * Padding, system-header and navigation packs are each completed in one call.
 */
#include "filters/multiplexer/engine/pack_builder.h"

#include <cstring>

namespace {

constexpr uint32_t kStreamPadding = 0xBE;
constexpr uint32_t kStreamPrivate1 = 0xBD;
constexpr uint32_t kStreamPrivate2 = 0xBF;
constexpr uint32_t kStreamVideo = 0xE0;

// Must count exactly the entries PutSystemHeader writes, because the header length and the room
// check in WriteSystemHeader are computed from it. A DVD "all streams" entry replaces the
// per-stream ones, but a bound of 0 still gives no entry.
uint32_t SystemHeaderEntries(const PackConfig& c) {
  const uint32_t video = (c.DvdAllVideo && c.VideoBound >= 1) ? 1 : c.VideoBound;
  const uint32_t audio = (c.DvdAllAudio && c.AudioBound >= 1) ? 1 : c.AudioBound;
  return video + audio + (c.Private1Entry ? 1 : 0) + (c.Private2Entry ? 1 : 0);
}

void PutBigEndian32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

uint8_t* PutEntry(uint8_t* out, uint32_t id, uint32_t scale, uint32_t size) {
  out[0] = static_cast<uint8_t>(id);
  PutStdBuffer(out + 1, scale, size);
  out[1] |= 0xC0;  // '11' instead of the PES field's '01'
  return out + 3;
}

}  // namespace

uint32_t PackHeaderSize(uint32_t mpeg2) { return mpeg2 ? 14 : 12; }

uint32_t SystemHeaderSize(const PackConfig& config) {
  return 12 + 3 * SystemHeaderEntries(config);
}

// Has to agree with PutPesHeader: BeginPack reserves room by this size and FinishPes derives the
// stuffing from it. DtsFlag counts only together with PtsFlag. An MPEG-1 header without time
// stamps still spends one byte, the 0x0F marker.
uint32_t PesHeaderSize(const PesHeaderParams& p) {
  if (p.StreamId == kStreamPrivate2 || p.StreamId == 0xBC) return 6;
  if (p.StreamId == kStreamPadding) return p.Mpeg2 ? 6 : 7;
  const uint32_t stamps = p.PtsFlag ? (p.DtsFlag ? 2 : 1) : 0;
  if (p.Mpeg2) return 9 + p.Stuffing + (p.StdField ? 3 : 0) + 5 * stamps;
  return 6 + p.Stuffing + (p.StdField ? 2 : 0) + (stamps ? 5 * stamps : 1);
}

// The payload figures leave out the system header, which is reported separately, so a pack that
// carries one holds that much less. The subtractions are unsigned: PackSize must exceed the
// headers, tail and trailer together. With 2048-byte MPEG-2 packs, no tail and a 14-byte PES
// header, audio gets 2048 - 14 - 14 = 2020 bytes.
PackPlan PlanPackPayload(const PackConfig& config) {
  PackPlan plan{};
  plan.PackHeader = PackHeaderSize(config.Mpeg2);
  plan.SystemHeader = SystemHeaderSize(config);
  PesHeaderParams video{config.Mpeg2, kStreamVideo, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  PesHeaderParams audio{config.Mpeg2, config.AudioStreamId, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  plan.VideoPesHeader = PesHeaderSize(video);
  plan.AudioPesHeader = PesHeaderSize(audio);
  plan.VideoPayload = config.PackSize - plan.VideoPesHeader - plan.PackHeader;
  plan.AudioPayload =
      config.PackSize - config.ReservedTail - plan.AudioPesHeader - plan.PackHeader;
  if (config.TimeShiftTrailer) {
    // Equal to what WritePackTrailer takes: a private-stream header without time stamps (9 bytes
    // in MPEG-2, 7 in MPEG-1) plus 4 zero bytes.
    const uint32_t trailer = config.Mpeg2 ? 13 : 11;
    plan.VideoPayload -= trailer;
    plan.AudioPayload -= trailer;
  }
  return plan;
}

// Spreads a 33-bit value as 3, 15 and 15 bits, each group closed by a marker bit of 1. Prefix 2
// with ts 90000 (one second) gives 21 00 05 BF 21 in hex.
void PutTimeStamp(uint8_t* out, uint32_t prefix, uint64_t ts) {
  out[0] = static_cast<uint8_t>((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
  out[1] = static_cast<uint8_t>(ts >> 22);
  out[2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
  out[3] = static_cast<uint8_t>(ts >> 7);
  out[4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

// The size keeps its low 13 bits, counted in units of 128 bytes for scale 0 and 1024 for scale 1;
// scale 1 with size 232 gives 60 E8 in hex.
void PutStdBuffer(uint8_t* out, uint32_t scale, uint32_t size) {
  out[0] = static_cast<uint8_t>(0x40 | ((scale & 1) << 5) | ((size >> 8) & 0x1F));
  out[1] = static_cast<uint8_t>(size);
}

void PutEndCode(uint8_t* out) { PutBigEndian32(out, 0x000001B9); }

uint32_t PutPackHeader(uint8_t* out, const PackHeaderParams& p) {
  // Splits the 27 MHz clock into a 90 kHz base and a remainder of 0-299: Scr 27000100 gives base
  // 90000 and extension 100. The MPEG-1 header has no place for the remainder and drops it.
  const uint64_t base = p.Scr / 300;
  const uint32_t ext = static_cast<uint32_t>(p.Scr - base * 300);
  // In units of 50 bytes per second, rounded up so that the stated rate is not below the real one:
  // 176401 becomes 3529.
  const uint32_t rate = (p.ByteRate + 49) / 50;
  PutBigEndian32(out, 0x000001BA);
  if (!p.Mpeg2) {
    out[4] = static_cast<uint8_t>(0x20 | ((base >> 29) & 0x0E) | 1);
    out[5] = static_cast<uint8_t>(base >> 22);
    out[6] = static_cast<uint8_t>(((base >> 14) & 0xFE) | 1);
    out[7] = static_cast<uint8_t>(base >> 7);
    out[8] = static_cast<uint8_t>(((base << 1) & 0xFE) | 1);
    out[9] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
    out[10] = static_cast<uint8_t>(rate >> 7);
    out[11] = static_cast<uint8_t>(((rate << 1) & 0xFE) | 1);
    return 12;
  }
  out[4] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
  out[5] = static_cast<uint8_t>(base >> 20);
  out[6] = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
  out[7] = static_cast<uint8_t>(base >> 5);
  out[8] = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
  out[9] = static_cast<uint8_t>(((ext << 1) & 0xFE) | 1);
  out[10] = static_cast<uint8_t>(rate >> 14);
  out[11] = static_cast<uint8_t>(rate >> 6);
  out[12] = static_cast<uint8_t>(((rate << 2) & 0xFC) | 0x03);
  out[13] = 0xF8;  // reserved, pack_stuffing_length 0
  return 14;
}

uint32_t PutSystemHeader(uint8_t* out, const PackConfig& c) {
  const uint32_t entries = SystemHeaderEntries(c);
  // Counts the bytes after the 6-byte start code and length: 6 fixed bytes plus 3 for each entry.
  const uint32_t headerLength = 3 * (entries + 2);
  const uint32_t rate = (c.Rate + 49) / 50;
  PutBigEndian32(out, 0x000001BB);
  out[4] = static_cast<uint8_t>(headerLength >> 8);
  out[5] = static_cast<uint8_t>(headerLength);
  out[6] = static_cast<uint8_t>(0x80 | ((rate >> 15) & 0x7F));
  out[7] = static_cast<uint8_t>(rate >> 7);
  out[8] = static_cast<uint8_t>(((rate << 1) & 0xFE) | 1);
  out[9] = static_cast<uint8_t>(((c.AudioBound & 0x3F) << 2) | ((c.FixedFlag & 1) << 1) |
                                (c.CspsFlag & 1));
  out[10] = static_cast<uint8_t>(((c.AudioLock & 1) << 7) | ((c.VideoLock & 1) << 6) | 0x20 |
                                 (c.VideoBound & 0x1F));
  out[11] = static_cast<uint8_t>(((c.PacketRateRestriction & 1) << 7) | 0x7F);
  uint8_t* e = out + 12;
  if (c.DvdAllVideo && c.VideoBound >= 1) {
    e = PutEntry(e, 0xB9, c.VideoScale, c.VideoSizeBound);
  } else {
    for (uint32_t i = 0; i < c.VideoBound; ++i)
      e = PutEntry(e, kStreamVideo + i, c.VideoScale, c.VideoSizeBound);
  }
  if (c.DvdAllAudio && c.AudioBound >= 1) {
    e = PutEntry(e, 0xB8, c.AudioScale, c.AudioSizeBound);
  } else {
    for (uint32_t i = 0; i < c.AudioBound; ++i)
      e = PutEntry(e, 0xC0 + i, c.AudioScale, c.AudioSizeBound);
  }
  if (c.Private1Entry) e = PutEntry(e, kStreamPrivate1, c.Private1Scale, c.Private1Size);
  if (c.Private2Entry) e = PutEntry(e, kStreamPrivate2, c.Private2Scale, c.Private2Size);
  return static_cast<uint32_t>(e - out);
}

uint32_t PutPesHeader(uint8_t* out, const PesHeaderParams& p) {
  PutBigEndian32(out, 0x00000100 | p.StreamId);
  out[4] = static_cast<uint8_t>(p.PacketLength >> 8);
  out[5] = static_cast<uint8_t>(p.PacketLength);
  uint8_t* q = out + 6;
  if (p.StreamId == kStreamPrivate2 || p.StreamId == 0xBC) return 6;
  if (p.StreamId == kStreamPadding && p.Mpeg2) return 6;
  const bool dts = p.PtsFlag && p.DtsFlag;
  if (!p.Mpeg2) {
    // MPEG-1 puts stuffing before the buffer field and time stamps, while MPEG-2 puts it at the
    // end of the header, so the two branches write in different orders.
    std::memset(q, 0xFF, p.Stuffing);
    q += p.Stuffing;
    if (p.StdField && p.StreamId != kStreamPadding) {
      PutStdBuffer(q, p.StdScale, p.StdSize);
      q += 2;
    }
    if (p.PtsFlag && p.StreamId != kStreamPadding) {
      PutTimeStamp(q, dts ? 3 : 2, p.Pts);
      q += 5;
      if (dts) {
        PutTimeStamp(q, 1, p.Dts);
        q += 5;
      }
    } else {
      *q++ = 0x0F;
    }
    return static_cast<uint32_t>(q - out);
  }
  const uint32_t stamps = p.PtsFlag ? (dts ? 2 : 1) : 0;
  q[0] = 0x81;
  q[1] = static_cast<uint8_t>((p.PtsFlag ? (dts ? 0xC0 : 0x80) : 0) | (p.StdField ? 1 : 0));
  // This length covers everything after the first 9 bytes, stuffing included, so a reader finds
  // the payload even when FinishPes has enlarged the header.
  q[2] = static_cast<uint8_t>(5 * stamps + (p.StdField ? 3 : 0) + p.Stuffing);
  q += 3;
  if (p.PtsFlag) {
    PutTimeStamp(q, dts ? 3 : 2, p.Pts);
    q += 5;
    if (dts) {
      PutTimeStamp(q, 1, p.Dts);
      q += 5;
    }
  }
  if (p.StdField) {
    *q++ = 0x1E;  // only P-STD_buffer_flag, reserved '111'
    PutStdBuffer(q, p.StdScale, p.StdSize);
    q += 2;
  }
  std::memset(q, 0xFF, p.Stuffing);
  q += p.Stuffing;
  return static_cast<uint32_t>(q - out);
}

PesHeaderParams PackBuilder::HeaderFor(uint32_t kind) const {
  PesHeaderParams p{};
  p.Mpeg2 = config_.Mpeg2;
  if (kind == kBlockVideoPack) {
    p.StreamId = kStreamVideo;
    p.StdScale = config_.VideoScale;
    p.StdSize = config_.VideoSizeBound;
  } else if (kind == kBlockNavigationPack) {
    p.StreamId = kStreamPrivate2;
  } else {
    p.StreamId = config_.AudioStreamId;
    p.StdScale = config_.AudioScale;
    p.StdSize = config_.AudioSizeBound;
  }
  return p;
}

// Makes PES start, payload start and write position coincide, so the pack counts as empty. The
// reserved tail of an audio pack is zeroed and cut off through end_, which keeps later data and
// padding out of it.
void PackBuilder::OpenPack(const MuxBlock& block) {
  start_ = block.Data;
  kind_ = block.Kind;
  PackHeaderParams header{config_.Mpeg2, block.Scr, block.ByteRate};
  pos_ = PutPackHeader(start_, header);
  end_ = config_.PackSize;
  if (kind_ == kBlockAudioPack && config_.ReservedTail > 0) {
    end_ -= config_.ReservedTail;
    std::memset(start_ + end_, 0, config_.ReservedTail);
  }
  pes_ = payload_ = pos_;
  systemHeaderWritten_ = false;
}

// Places the trailer directly below end_ and lowers end_, so it must run before payload is added;
// after OpenPack it lands in front of any reserved tail.
void PackBuilder::WritePackTrailer() {
  if (!config_.TimeShiftTrailer) return;
  PesHeaderParams p{};
  p.Mpeg2 = config_.Mpeg2;
  p.StreamId = kStreamPrivate1;
  const uint32_t header = PesHeaderSize(p);
  end_ -= header + 4;
  // The packet length leaves out the 6-byte prefix: 9 - 6 + 4 = 7 in MPEG-2, 7 - 6 + 4 = 5 in
  // MPEG-1.
  p.PacketLength = header - 6 + 4;
  const uint32_t written = PutPesHeader(start_ + end_, p);
  std::memset(start_ + end_ + written, 0, 4);
}

void PackBuilder::BeginPack(const MuxBlock& block, bool stdField) {
  OpenPack(block);
  WritePackTrailer();
  PesHeaderParams p = HeaderFor(kind_);
  p.StdField = stdField && kind_ != kBlockNavigationPack;
  // Reserves the largest header this kind can need, PTS plus DTS for video and PTS alone for
  // audio. Stamps that are never set turn into stuffing in FinishPes, so the payload need not
  // move.
  p.PtsFlag = kind_ != kBlockNavigationPack;
  p.DtsFlag = kind_ == kBlockVideoPack;
  pes_ = pos_;
  payload_ = pos_ = pes_ + PesHeaderSize(p);
  stdField_ = p.StdField != 0;
  timeStampsSet_ = false;
  dtsFlag_ = false;
  pts_ = dts_ = 0;
}

// Cuts n down to the room left without telling the caller, who must check Room() first to know how
// much was taken. Null bytes advance the position without writing, leaving those n bytes to be
// filled in afterwards.
void PackBuilder::Append(const uint8_t* bytes, uint32_t n) {
  if (n > Room()) n = Room();
  if (bytes != nullptr) std::memcpy(start_ + pos_, bytes, n);
  pos_ += n;
}

// The first call in a pack wins; later ones are ignored until the next BeginPack. Pass dtsFlag
// only for a video pack, since no DTS room is reserved in the others and the stuffing computed in
// FinishPes would wrap below zero. The mask makes stamps wrap at 33 bits, after about 26.5 hours.
void PackBuilder::SetTimeStamps(bool dtsFlag, uint64_t pts, uint64_t dts) {
  if (timeStampsSet_) return;
  timeStampsSet_ = true;
  dtsFlag_ = dtsFlag;
  pts_ = pts & 0x1FFFFFFFFull;
  dts_ = dts & 0x1FFFFFFFFull;
}

// Takes effect once per pack and only while the payload is empty. The reserved PES header has not
// been written yet, so moving the offsets is enough. Room() shrinks by the header's size, and
// nothing happens if it does not fit.
void PackBuilder::WriteSystemHeader() {
  if (systemHeaderWritten_ || PayloadLength() != 0) return;
  const uint32_t reserved = payload_ - pes_;
  const uint32_t size = SystemHeaderSize(config_);
  if (size > Room()) return;
  PutSystemHeader(start_ + pes_, config_);
  pes_ += size;
  payload_ = pos_ = pes_ + reserved;
  systemHeaderWritten_ = true;
}

void PackBuilder::InsertHeaderStuffing(uint32_t n) {
  if (n == 0 || n > Room()) return;
  // The regions overlap, hence memmove. The gap opened here is not filled now: FinishPes sees the
  // larger distance from pes_ to payload_ and writes it as stuffing.
  std::memmove(start_ + payload_ + n, start_ + payload_, pos_ - payload_);
  payload_ += n;
  pos_ += n;
}

// Claims the last 4 bytes below end_, so call it after the pack is begun and before FinishPes,
// which leaves no room.
void PackBuilder::WriteEndCode() {
  if (Room() < 4) return;
  end_ -= 4;
  PutEndCode(start_ + end_);
}

void PackBuilder::WritePadding() {
  const uint32_t gap = Room();
  // Seven bytes is the smallest padding packet that works in both forms, as the MPEG-1 header
  // alone takes 7. Smaller gaps are filled with zeros.
  if (gap >= 7) {
    PesHeaderParams p{};
    p.Mpeg2 = config_.Mpeg2;
    p.StreamId = kStreamPadding;
    p.PacketLength = gap - 6;
    const uint32_t header = PutPesHeader(start_ + pos_, p);
    std::memset(start_ + pos_ + header, 0xFF, gap - header);
  } else {
    std::memset(start_ + pos_, 0, gap);
  }
  pos_ = end_;
}

void PackBuilder::FinishPes() {
  if (PayloadLength() == 0) {
    // With no payload the reserved PES header is given up and padded over; a system header lies
    // before pes_ and survives.
    pos_ = pes_;
    WritePadding();
    return;
  }
  const uint32_t r = Room();
  // Gaps of 1-7 bytes are closed by growing the header, larger ones by a padding packet. An MPEG-1
  // video packet without stamps already has 9 stuffing bytes, so 7 more reach exactly the 16 that
  // MPEG-1 allows.
  if (r > 0 && r < 8) InsertHeaderStuffing(r);
  PesHeaderParams p = HeaderFor(kind_);
  p.StdField = stdField_ ? 1 : 0;
  p.PtsFlag = timeStampsSet_ ? 1 : 0;
  p.DtsFlag = dtsFlag_ ? 1 : 0;
  p.Pts = pts_;
  p.Dts = dts_;
  p.PacketLength = pos_ - pes_ - 6;
  // Stuffing must be zero while the bare header is measured. An MPEG-2 video pack without the
  // buffer field reserves 19 bytes; with a PTS alone the header needs 14, leaving 5 of stuffing.
  p.Stuffing = 0;
  p.Stuffing = (payload_ - pes_) - PesHeaderSize(p);
  PutPesHeader(start_ + pes_, p);
  if (Room() >= 8) WritePadding();
}

void PackBuilder::WritePaddingOnlyPack(const MuxBlock& block) {
  OpenPack(block);
  WritePackTrailer();
  WritePadding();
}

// Any kind other than video is treated as audio. Returns false, with the block untouched, when the
// configuration has no such stream. Clearing the other bound drops that stream's entries, while
// private-stream entries stay.
bool PackBuilder::WriteSystemHeaderOnlyPack(const MuxBlock& block) {
  const bool video = block.Kind == kBlockVideoPack;
  if (video ? config_.VideoBound == 0 : config_.AudioBound == 0) return false;
  OpenPack(block);
  WritePackTrailer();
  PackConfig one = config_;
  if (video) one.AudioBound = 0;
  else one.VideoBound = 0;
  pos_ += PutSystemHeader(start_ + pos_, one);
  systemHeaderWritten_ = true;
  WritePadding();
  return true;
}

// Written as MPEG-2 whatever the configuration says, without reserved tail or trailer. PackSize
// must be at least 2048, because the fixed parts add up to 14 + 24 + 986 + 1024 = 2048 bytes and
// are written without a room check.
bool PackBuilder::WriteNavigationPack(const MuxBlock& block, const NavPackInfo& nav) {
  if (config_.VideoBound == 0) return false;
  PackConfig all = config_;
  all.VideoBound = 1;
  all.AudioBound = 1;
  all.DvdAllVideo = 1;
  all.DvdAllAudio = 1;
  all.VideoScale = 1;
  all.AudioScale = 0;
  all.AudioSizeBound = 32;
  all.Private1Entry = 1;
  all.Private1Scale = all.Private1Size = 0;
  all.Private2Entry = 1;
  all.Private2Scale = all.Private2Size = 0;
  start_ = block.Data;
  kind_ = kBlockNavigationPack;
  PackHeaderParams header{1, block.Scr, block.ByteRate};
  pos_ = PutPackHeader(start_, header);
  end_ = config_.PackSize;
  pos_ += PutSystemHeader(start_ + pos_, all);
  uint8_t* pci = start_ + pos_;
  PutBigEndian32(pci, 0x000001BF);
  pci[4] = 0x03;
  pci[5] = 0xD4;  // 980
  // The zeros also supply the substream number 0 of the first packet; the second gets its number 1
  // explicitly below.
  std::memset(pci + 6, 0, 980);
  pci[6 + 5] = static_cast<uint8_t>((nav.Mark & 3) << 6);
  PutBigEndian32(pci + 6 + 13, nav.VobuStartPts);
  PutBigEndian32(pci + 6 + 17, nav.VobuEndPts);
  uint8_t* dsi = pci + 986;
  PutBigEndian32(dsi, 0x000001BF);
  dsi[4] = 0x03;
  dsi[5] = 0xFA;  // 1018
  std::memset(dsi + 6, 0, 1018);
  dsi[6] = 0x01;
  pos_ += 986 + 1024;
  pes_ = payload_ = pos_;
  if (Room() > 0) WritePadding();
  return true;
}
