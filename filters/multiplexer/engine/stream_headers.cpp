/*
 * Finds headers and pictures in elementary video and audio data and reports them in
 * VideoSequenceInfo and AudioFrameInfo, with a few conversions for frame rates and AAC
 * configuration. ParseVideoSequenceHeader hands VC-1 and H.264 to their own probes and walks MPEG
 * start codes itself until a picture or VOP ends the search. Bit fields there go through
 * BitCursor, whose failure flag is sticky, so a run of reads can be checked once at its end. The
 * functions share nothing but constant tables, and a false return can leave the caller's struct
 * partly filled.
 */
#include "filters/multiplexer/engine/stream_headers.h"

#include <cmath>
#include <cstring>

#include "filters/multiplexer/engine/audio_tables.h"
#include "module/portable/reduce_fraction.h"

namespace {

// Numerator and denominator by frame_rate_code - 1. The numerators are multiples of 1000, which
// keeps the division in FrameRateFromPeriod exact.
const uint32_t kFrameRates[8][2] = {{24000, 1001}, {24000, 1000}, {25000, 1000}, {30000, 1001},
                                    {30000, 1000}, {50000, 1000}, {60000, 1001}, {60000, 1000}};

// ISO/IEC 11172-2 pel aspect ratios (pel height / pel width) of codes 1-14.
const double kPelAspect[14] = {1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                               0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};

// Bounded bit reads over one unit: a field that lies beyond the data makes the read fail.
struct BitCursor {
  const uint8_t* data;
  uint32_t length;
  uint64_t bit;  // from data[0]
  // Once false it stays false: later reads return 0, so callers may read several fields and test
  // this before using them.
  bool ok;

  uint32_t Read(uint32_t count) {
    if (!ok || bit + count > static_cast<uint64_t>(length) * 8) {
      ok = false;
      return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++bit)
      value = (value << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
    return value;
  }
  void Skip(uint32_t count) {
    if (bit + count > static_cast<uint64_t>(length) * 8) ok = false;
    // The position moves even past the end; the cleared ok is what stops later reads.
    bit += count;
  }
};

// Offset of the byte after the next 00 00 01 at or after from, or -1.
int64_t NextStartCode(const uint8_t* data, uint32_t length, uint32_t from) {
  for (uint32_t i = from; i + 2 < length; ++i) {
    // The result equals length when the prefix is the last three bytes, so callers must compare it
    // with length before reading the code value.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  return -1;
}

void ClearVideoInfo(VideoSequenceInfo* info) { std::memset(info, 0, sizeof(*info)); }

// Copies size, aspect, rate and frame rate from the pin's description.
void TakePinDescription(VideoSequenceInfo* info, const MuxVideoInfo* pin) {
  info->HasSequenceHeader = 1;
  info->Width = pin->Width;
  info->Height = pin->Height;
  info->AspectX = pin->AspectX;
  info->AspectY = pin->AspectY;
  info->BitRate = pin->BitRate;
  info->FrameRateNum = pin->FrameRateNum;
  info->FrameRateDen = pin->FrameRateDen;
  // One second of data at the pin's bit rate stands in for a buffer size, which the pin does not
  // give.
  info->VbvBytes = pin->BitRate / 8;
}

// The MPEG-4 video object layer header whose start code begins at data[o].
void ReadVideoObjectLayer(const uint8_t* data, uint32_t length, uint32_t o,
                          VideoSequenceInfo* info, const MuxVideoInfo* pin, uint32_t* resume) {
  info->StreamType = kVideoStreamMpeg4;
  info->HasSequenceHeader = 1;
  info->VbvDelay = 65535;
  // Fallback rate and buffer size by profile, kept unless the header carries its own VBV
  // parameters. Profile must therefore be set before this call; -1 takes the default branch.
  switch (info->Profile) {
    case 1: case 2: case 3: case 241: case 242:
      info->BitRate = 384000; info->VbvBytes = 81920; break;
    case 243: info->BitRate = 768000; info->VbvBytes = 81920; break;
    case 244: info->BitRate = 3000000; info->VbvBytes = 163840; break;
    case 247: info->BitRate = 1500000; info->VbvBytes = 133120; break;
    default: info->BitRate = 8000000; info->VbvBytes = 229376; break;
  }
  if (pin != nullptr) {
    info->FrameRateNum = pin->FrameRateNum;
    info->FrameRateDen = pin->FrameRateDen;
    info->Width = pin->Width;
    info->Height = pin->Height;
  } else {
    info->FrameRateNum = 30000;
    info->FrameRateDen = 1001;
    info->Width = 720;
    info->Height = 480;
  }
  // Bit 41 lies past the 32-bit start code, the random access flag and the 8-bit object type. The
  // flag read next announces 7 bits of version and priority.
  BitCursor c{data + o, length - o, 41, true};
  if (c.Read(1)) c.Skip(7);
  uint32_t parWidth = 1, parHeight = 1;
  switch (c.Read(4)) {
    case 15: parWidth = c.Read(8); parHeight = c.Read(8); break;
    case 2: parWidth = 12; parHeight = 11; break;
    case 3: parWidth = 10; parHeight = 11; break;
    case 4: parWidth = 16; parHeight = 11; break;
    case 5: parWidth = 40; parHeight = 33; break;
    default: break;
  }
  // An explicit ratio may hold zeros, and a failed read returns 0; either would make the aspect
  // ratio zero.
  if (parWidth < 1) parWidth = 1;
  if (parHeight < 1) parHeight = 1;
  if (c.Read(1)) {  // vol_control_parameters
    c.Skip(3);      // chroma_format, low_delay
    if (c.Read(1)) {  // vbv_parameters
      // Rate and buffer size are split into halves with marker bits between them. The rate counts
      // units of 400 bits/s, the buffer units of 2048 bytes: a rateHigh of 0 and a rateLow of 2500
      // give 1000000 bits/s.
      uint32_t rateHigh = c.Read(15); c.Skip(1);
      uint32_t rateLow = c.Read(15); c.Skip(1);
      uint32_t vbvHigh = c.Read(15); c.Skip(1);
      uint32_t vbvLow = c.Read(3);
      c.Skip(11 + 1 + 15 + 1);  // vbv occupancy
      if (c.ok) {
        info->BitRate = ((rateHigh << 15) | rateLow) * 400;
        info->VbvBytes = ((vbvHigh << 3) | vbvLow) * 2048;
      }
    }
  }
  c.Skip(3);  // shape, marker
  const uint32_t resolution = c.Read(16);
  c.Skip(1);
  if (c.Read(1)) {  // fixed_vop_rate
    // The increment counts 0 .. resolution - 1: as many bits as resolution - 1 needs.
    uint32_t bits = 1;
    while (bits < 16 && (resolution - 1) >> bits) ++bits;
    // A resolution of 30000 gives 15 bits, since 29999 is below 32768; an increment of 1001 then
    // yields 30000/1001. A resolution of 0 wraps in the subtraction and stops at the limit of 16
    // bits.
    const uint32_t increment = c.Read(bits);
    if (c.ok && increment > 0) {
      info->FrameRateNum = resolution;
      info->FrameRateDen = increment;
    }
  } else if (pin != nullptr && pin->FrameRateNum >= 1 && pin->FrameRateDen >= 1 && resolution) {
    // Without a fixed rate the pin's rate is restated in the stream's clock: 30000/1001 at a
    // resolution of 60000 becomes 60000/2002. The product is formed in 64 bits because it can
    // exceed 32.
    info->FrameRateDen = static_cast<uint32_t>(static_cast<uint64_t>(pin->FrameRateDen) *
                                               resolution / pin->FrameRateNum);
    info->FrameRateNum = resolution;
  }
  c.Skip(1);
  const uint64_t widthBit = c.bit;
  const uint32_t width = c.Read(13);
  c.Skip(1);
  const uint32_t height = c.Read(13);
  // A truncated header leaves the size from the pin or the defaults in place.
  if (c.ok) {
    info->Width = width;
    info->Height = height;
  }
  // The size is rounded to whole 16-pixel blocks before the pixel ratio is applied: 720x480 gives
  // 45 by 30, and with 10:11 pixels 450 by 330 before reduction.
  int32_t ax = static_cast<int32_t>(((info->Width + 8) >> 4) * parWidth);
  int32_t ay = static_cast<int32_t>(((info->Height + 8) >> 4) * parHeight);
  ReduceFraction(&ax, &ay);
  info->AspectX = static_cast<uint32_t>(ax);
  info->AspectY = static_cast<uint32_t>(ay);
  // The fields after the height are not parsed; the end is put 37 bits past the start of the width
  // and rounded up to a byte. With widthBit 100 that is 18 bytes after o.
  const uint64_t end = o + (widthBit + 37 + 7) / 8;
  info->HeaderLength = static_cast<uint32_t>(end);
  *resume = end > length ? length : static_cast<uint32_t>(end);
}

}  // namespace

uint32_t GetBits(const uint8_t* bytes, uint32_t bitOffset, uint32_t count) {
  const uint8_t* p = bytes + bitOffset / 8;
  const uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                        (static_cast<uint32_t>(p[2]) << 8) | p[3];
  // The left shift drops the bits before the field, the right shift those after it. For bytes 12
  // 34 56 78 90 (hex), offset 12 and count 12, the word 34567890 becomes 45678900 and then 456.
  const uint32_t shifted = word << (bitOffset % 8);
  return count == 32 ? shifted : shifted >> (32 - count);
}

void MpegFrameRate(uint32_t code, uint32_t* numerator, uint32_t* denominator) {
  if (code == 0 || code > 8) code = 4;
  *numerator = kFrameRates[code - 1][0];
  *denominator = kFrameRates[code - 1][1];
}

// Runs a loop over start codes in which working holds the syntax assumed so far: it begins as
// streamType and changes when a sequence header, sequence extension or visual object sequence is
// met. The same code value means different things in MPEG-2 and MPEG-4, so the order of the tests
// matters.
bool ParseVideoSequenceHeader(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                              uint32_t streamType, const MuxVideoInfo* pin) {
  if (streamType == kVideoStreamVc1) return ProbeVc1Picture(data, length, info, pin);
  if (streamType == kVideoStreamH264) return ProbeH264Picture(data, length, info, pin);
  // Just these five fields are reset; the others keep the caller's values until a header supplies
  // them.
  info->HasSequenceHeader = 0;
  info->VbvBytes = 0;
  info->StreamType = 0;
  info->HeaderLength = 0;
  info->Profile = -1;
  uint32_t working = streamType;
  uint32_t rateValue = 0, vbvValue = 0;
  uint32_t aspectCode = 0;
  uint32_t from = 0;
  for (;;) {
    const int64_t found = NextStartCode(data, length, from);
    if (found < 0 || found >= length) return false;
    const uint32_t p = static_cast<uint32_t>(found) + 1;  // first byte after the code value
    const uint32_t o = p - 4;                              // first byte of the start code
    const uint8_t code = data[found];
    from = p;
    BitCursor c{data + p, length - p, 0, true};
    if (code == 0x00 && working != kVideoStreamMpeg4) {
      const uint32_t tref = c.Read(10);
      const uint32_t type = c.Read(3);
      const uint32_t delay = c.Read(16);
      if (!c.ok) return false;
      info->TemporalReference = tref;
      info->PictureType = type;
      info->VbvDelay = delay;
      info->PictureOffset = p;
      // Converted here because a sequence extension may have widened both values since the
      // sequence header: 15000 gives 6000000 bits/s, and 112 gives 229376 bytes. Without a
      // sequence header in this unit both become 0.
      info->BitRate = rateValue * 400;
      info->VbvBytes = vbvValue * 2048;
      return true;
    }
    // In MPEG-4 this code opens a group of VOPs, so it marks the end of the headers unless an
    // object layer has already set the length.
    if (code == 0xB3 && working == kVideoStreamMpeg4) {
      if (info->HeaderLength == 0) info->HeaderLength = o;
      continue;
    }
    if (code == 0xB3) {
      const uint32_t width = c.Read(12), height = c.Read(12);
      aspectCode = c.Read(4);
      const uint32_t rateCode = c.Read(4);
      const uint32_t rate = c.Read(18);
      c.Skip(1);
      const uint32_t vbv = c.Read(10);
      c.Skip(1);
      // A set flag means a 64-byte quantiser matrix follows. The second flag sits behind the first
      // matrix, so the order of these two lines is fixed.
      if (c.Read(1)) c.Skip(512);
      if (c.Read(1)) c.Skip(512);
      if (!c.ok) return false;
      info->HasSequenceHeader = 1;
      // A sequence header alone implies MPEG-1; the extension below raises it to MPEG-2.
      working = working == kVideoStreamMpeg2 ? kVideoStreamMpeg2 : kVideoStreamMpeg1;
      info->Width = width;
      info->Height = height;
      MpegFrameRate(rateCode, &info->FrameRateNum, &info->FrameRateDen);
      rateValue = rate;
      vbvValue = vbv;
      info->AspectX = 4;
      info->AspectY = 3;
      if (aspectCode >= 1 && aspectCode <= 14) {
        info->AspectX = width;
        // The width is kept and the height scaled by the MPEG-1 pel ratio: 720x576 with code 8
        // gives 720 by 527. A sequence extension reinterprets codes 1 to 4 afterwards.
        info->AspectY = static_cast<uint32_t>(std::rint(height * kPelAspect[aspectCode - 1]));
      }
      // The fields fill whole bytes: 8, or 72 or 136 with one or two matrices. The scan resumes
      // behind them, so matrix bytes are not searched for start codes.
      info->HeaderLength = p + static_cast<uint32_t>(c.bit / 8);
      from = info->HeaderLength;
      continue;
    }
    if (code == 0xB5) {
      if (p >= length) return false;
      // Other extensions share this code value; identifier 1 is the sequence extension.
      if ((data[p] >> 4) != 1) continue;
      if (!info->HasSequenceHeader) return false;
      c.Skip(4);
      const uint32_t profile = c.Read(8);
      c.Skip(7);
      const uint32_t rateExt = c.Read(12);
      c.Skip(1);
      const uint32_t vbvExt = c.Read(8);
      c.Skip(8);
      if (!c.ok) return false;
      working = kVideoStreamMpeg2;
      info->StreamType = kVideoStreamMpeg2;
      info->Profile = static_cast<int32_t>(profile);
      // The extension holds the high bits, above the 18 bits of rate and 10 bits of buffer size in
      // the sequence header. Masking first makes a repeated extension replace the earlier high
      // bits instead of mixing with them.
      rateValue = (rateValue & 0x3FFFF) | (rateExt << 18);
      vbvValue = (vbvValue & 0x3FF) | (vbvExt << 10);
      info->HeaderLength = p + 6;
      // MPEG-2 gives the code a new meaning: 1 is square samples, 2 to 4 are display ratios. Other
      // codes keep the values set by the sequence header.
      switch (aspectCode) {
        case 1: info->AspectX = info->Width; info->AspectY = info->Height; break;
        case 2: info->AspectX = 4; info->AspectY = 3; break;
        case 3: info->AspectX = 16; info->AspectY = 9; break;
        case 4: info->AspectX = 221; info->AspectY = 100; break;
        default: break;
      }
      from = p + 6;
      continue;
    }
    if (code == 0xB0) {
      // A visual object sequence counts only when a visual object follows at once.
      if (p + 5 > length || data[p + 1] != 0 || data[p + 2] != 0 || data[p + 3] != 1 ||
          data[p + 4] != 0xB5)
        continue;
      const uint32_t profile = data[p];
      BitCursor v{data + p + 5, length - p - 5, 0, true};
      if (v.Read(1)) v.Skip(7);
      const uint32_t type = v.Read(4);
      // Type 1 is video; any other visual object leaves the assumed syntax unchanged.
      if (!v.ok || type != 1) continue;
      info->Profile = static_cast<int32_t>(profile);
      working = kVideoStreamMpeg4;
      if (v.Read(1)) {  // video_signal_type
        v.Skip(4);
        if (v.Read(1)) v.Skip(24);
      }
      // Steps over the visual object's own B5 code, which the loop would otherwise take for an
      // MPEG-2 extension.
      from = p + 5;
      continue;
    }
    if (code == 0xB6 && working == kVideoStreamMpeg4) {
      const uint32_t type = c.Read(2);
      if (!c.ok) return false;
      info->TemporalReference = 0;
      // The coded types 0 to 3 become 1 to 4, in line with the MPEG picture types.
      info->PictureType = type + 1;
      info->VbvDelay = 65535;
      info->PictureOffset = p;
      if (info->HeaderLength == 0) info->HeaderLength = o;
      return true;
    }
    // A video object code counts when an object layer code (20 to 2F hex) follows it directly.
    // Reading then starts at that second start code, which is why p is passed as the offset.
    if (code <= 0x1F && working == kVideoStreamMpeg4) {
      if (p + 4 <= length && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 &&
          (data[p + 3] & 0xF0) == 0x20) {
        uint32_t resume = p;
        ReadVideoObjectLayer(data, length, p, info, pin, &resume);
        from = resume;
      }
      continue;
    }
  }
}

bool ProbeH264Picture(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                      const MuxVideoInfo* pin) {
  // Clears the whole struct and sets fixed defaults, as no rate or buffer size is read from the
  // stream.
  ClearVideoInfo(info);
  info->StreamType = kVideoStreamH264;
  info->BitRate = 8000000;
  info->VbvBytes = 262144;
  info->PictureType = 1;
  info->VbvDelay = 65535;
  uint32_t from = 0;
  for (;;) {
    const int64_t found = NextStartCode(data, length, from);
    if (found < 0 || found >= length) return false;
    const uint8_t nal = data[found];
    from = static_cast<uint32_t>(found) + 1;
    // Non-IDR slices with each of the four reference priorities; all are reported as type 2
    // without reading the slice type.
    if (nal == 0x01 || nal == 0x21 || nal == 0x41 || nal == 0x61) {
      info->PictureType = 2;
      return true;
    }
    // An IDR slice or a sequence parameter set counts as an intra picture. The parameter set is
    // not decoded: size and rates come from the pin, and without one HasSequenceHeader stays 0.
    if (nal == 0x65 || nal == 0x67) {
      info->PictureType = 1;
      if (pin != nullptr) TakePinDescription(info, pin);
      return true;
    }
  }
}

bool ParseVc1SequenceFlags(const uint8_t* codecData, uint32_t length, VideoSequenceInfo* info) {
  if (codecData == nullptr || length == 0) return false;
  info->HasSequenceHeader = 1;
  int32_t flags = 0;
  // An Advanced profile header starts with its start code at the second byte. Anything else is
  // read as the short Simple/Main form.
  if (length >= 5 && codecData[1] == 0 && codecData[2] == 0 && codecData[3] == 1 &&
      codecData[4] == 0x0F) {
    BitCursor c{codecData + 5, length - 5, 0, true};
    const uint32_t profile = c.Read(2);
    const uint32_t level = c.Read(3);
    // Jumps over the fields up to the interlace flag. If the data ends earlier, the read returns 0
    // and the flag stays clear. Advanced profile at level 3 with interlace gives 0x833.
    c.bit = 41;
    const uint32_t interlace = c.Read(1);
    flags = static_cast<int32_t>(profile << kVc1ProfileShift) | static_cast<int32_t>(level);
    if (interlace) flags |= kVc1InterlaceFlag;
  } else {
    flags = static_cast<int32_t>((codecData[0] >> 6) << kVc1ProfileShift);
    if (length >= 4) {
      if (codecData[3] & 0x80) flags |= kVc1RangeredFlag;
      if (codecData[3] & 0x02) flags |= kVc1FinterpFlag;
    }
  }
  info->Profile = flags;
  return true;
}

bool ProbeVc1Picture(const uint8_t* data, uint32_t length, VideoSequenceInfo* info,
                     const MuxVideoInfo* pin) {
  ClearVideoInfo(info);
  info->StreamType = kVideoStreamVc1;
  info->BitRate = 8000000;
  info->VbvBytes = 262144;
  info->PictureType = 1;
  info->VbvDelay = 65535;
  // Main profile, level 0, which stands when the pin has no codec data.
  info->Profile = 0x10;
  if (pin != nullptr) {
    TakePinDescription(info, pin);
    // Must follow TakePinDescription's fields and precede the picture read, because the flags
    // decide where the picture type lies. This also fills info when data is empty and the result
    // is false.
    ParseVc1SequenceFlags(pin->Extra, pin->ExtraSize > 64 ? 64 : pin->ExtraSize, info);
  }
  if (data == nullptr || length == 0) return false;
  const int32_t flags = info->Profile;
  BitCursor c{data, length, 0, true};
  if (((flags >> kVc1ProfileShift) & 3) == 3) {
    // The frame coding mode takes one bit when 0 and two when the first is 1.
    if (flags & kVc1InterlaceFlag) {
      if (c.Read(1)) c.Skip(1);
    }
    // A prefix code: 0 is P, 10 is B, 110 is I, and the longer codes are reported as 3. With the
    // coding mode this takes at most 6 bits, so one byte is enough.
    if (c.Read(1) == 0) info->PictureType = 2;
    else if (c.Read(1) == 0) info->PictureType = 3;
    else if (c.Read(1) == 0) info->PictureType = 1;
    else info->PictureType = 3;
  } else {
    // The type bit follows an optional interpolation bit, a 2-bit frame count and an optional
    // range bit. With both flags set it is bit 4, with neither bit 2.
    c.bit = ((flags & kVc1FinterpFlag) ? 1 : 0) + 2 + ((flags & kVc1RangeredFlag) ? 1 : 0);
    info->PictureType = c.Read(1) ? 2 : 1;
  }
  return true;
}

bool ProbeMpegAudioFrame(const uint8_t* data, uint32_t length, AudioFrameInfo* info) {
  for (uint32_t i = 0; i + 2 < length; ++i) {
    if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xF0) continue;
    const uint32_t layerBits = (data[i + 1] >> 1) & 3;
    const uint32_t index = data[i + 2] >> 4;
    // Rejects the reserved layer, the free-format index 0 and the invalid index 15, so that chance
    // sync patterns are passed over.
    if (layerBits == 0 || index < 1 || index > 14) continue;
    const bool mpeg1 = (data[i + 1] & 0x08) != 0;
    // The layer is coded backwards: 3 is Layer I, 1 is Layer III. Bytes FF FB 90 give Layer III
    // with rate index 9.
    const uint32_t layer = 4 - layerBits;
    info->FirstFrameOffset = i;
    info->BitRate = MpegAudioBitRateKbps(mpeg1, layer, index) * 1000;
    info->TypeCode = layer == 3 ? 2 : 1;
    info->FrameCount = 0;
    return true;
  }
  return false;
}

bool ProbeAc3Frames(const uint8_t* data, uint32_t length, AudioFrameInfo* info) {
  info->BitRate = 0;
  info->TypeCode = 3;
  info->FirstFrameOffset = 0;
  info->FrameCount = 0;
  uint32_t i = 0;
  while (i + 1 < length) {
    if (data[i] != 0x0B || data[i + 1] != 0x77) {
      ++i;
      continue;
    }
    // Such a frame is counted but gives no bit rate, so the function returns false if nothing else
    // is found, even with FrameCount at 1.
    if (length - i < 6) {  // header cut off by the end of the data: still a frame
      if (info->FrameCount == 0) info->FirstFrameOffset = i;
      ++info->FrameCount;
      i += 6;
      continue;
    }
    const uint32_t fscod = data[i + 4] >> 6, frmsizecod = data[i + 4] & 0x3F;
    if (fscod <= 2 && frmsizecod < 38) {
      if (info->FrameCount == 0) info->FirstFrameOffset = i;
      if (info->BitRate == 0) info->BitRate = Ac3NominalKbps(frmsizecod) * 1000;
      ++info->FrameCount;
      // Jumps by the coded frame size, so sync bytes inside a frame are not counted. A last frame
      // running past the end still counts.
      i += Ac3FrameBytes(fscod, frmsizecod);
    } else {
      ++i;
    }
  }
  return info->BitRate != 0;
}

bool ProbeAdtsFrame(const uint8_t* data, uint32_t length, AudioFrameInfo* info) {
  for (uint32_t i = 0; i + 2 < length; ++i) {
    // The two accepted values differ in the lowest bit alone, which tells whether a checksum is
    // present.
    if (data[i] != 0xFF || (data[i + 1] != 0xF8 && data[i + 1] != 0xF9)) continue;
    const uint32_t profile = data[i + 2] >> 6, index = (data[i + 2] >> 2) & 0xF;
    if (profile >= 3 || index >= 12) continue;
    info->FirstFrameOffset = i;
    // The header has no bit rate field, so 6 bits per sample are assumed: 48000 Hz gives 288000.
    info->BitRate = AdtsSampleRate(index) * 6;
    info->TypeCode = 5;
    info->FrameCount = 0;
    return true;
  }
  return false;
}

uint16_t MakeAacAudioSpecificConfig(uint32_t channels, uint32_t sampleRate) {
  uint32_t index = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    // Picks the first table rate not above sampleRate; if there is none, index stays 0.
    if (sampleRate >= AdtsSampleRate(i)) {
      index = i;
      break;
    }
  }
  // 0x1000 puts object type 2 in the top five bits. Stereo at 48000 Hz, index 3, gives 0x1190.
  return static_cast<uint16_t>(0x1000 | (index << 7) | ((channels & 15) << 3));
}

void FrameRateFromPeriod(int32_t period, uint32_t* numerator, uint32_t* denominator) {
  int64_t best = -1;
  for (uint32_t i = 0; i < 8; ++i) {
    const int64_t num = kFrameRates[i][0], den = kFrameRates[i][1];
    // The period of this rate in 100 ns units, truncated: 30000/1001 gives 333666.
    const int64_t candidate = den * 10000 / (num / 1000);
    const int64_t distance = candidate > period ? candidate - period : period - candidate;
    // The first entry always passes, so both outputs are set. On a tie the earlier choice stays.
    if (best < 0 || distance < best) {
      best = distance;
      *numerator = static_cast<uint32_t>(num);
      *denominator = static_cast<uint32_t>(den);
    }
    // Half the rate means twice the period: 800000 matches 25 frames/s doubled and gives
    // 12500/1000.
    const int64_t half = 2 * candidate > period ? 2 * candidate - period : period - 2 * candidate;
    if (half < best) {
      best = half;
      *numerator = static_cast<uint32_t>(num / 2);
      *denominator = static_cast<uint32_t>(den);
    }
  }
}
