// The Multiplexer's stream header parsers on arbitrary bytes. Input: one selector byte (which
// parser, which video stream type, whether a pin description is given), then for a pin the
// description's fields and up to 64 bytes of its format extra, then the unit itself.
#include <cstdint>
#include <vector>

#include "filters/multiplexer/engine/stream_headers.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.U8();
  MuxVideoInfo pin{};
  const bool withPin = (selector & 0x80) != 0;
  if (withPin) {
    pin.Width = in.U16();
    pin.Height = in.U16();
    pin.AspectX = in.U8();
    pin.AspectY = in.U8();
    pin.BitRate = in.U32();
    pin.FrameRateNum = in.U16();
    pin.FrameRateDen = in.U16();
    pin.ExtraSize = in.U8() % 65;
    size_t taken = 0;
    const uint8_t* extra = in.Bytes(pin.ExtraSize, &taken);
    std::memcpy(pin.Extra, extra, taken);
  }
  // The unit in a buffer of its own size, so that a read past it is seen.
  size_t length = 0;
  const uint8_t* rest = in.Bytes(in.Remaining(), &length);
  const std::vector<uint8_t> unit(rest, rest + length);
  const uint8_t* bytes = unit.empty() ? nullptr : unit.data();
  const uint32_t n = static_cast<uint32_t>(unit.size());

  VideoSequenceInfo video{};
  AudioFrameInfo audio{};
  const uint32_t parser = (selector & 0x7F) % 8;
  switch (parser) {
    case 0:
      ParseVideoSequenceHeader(bytes, n, &video, (selector >> 3) % 5, withPin ? &pin : nullptr);
      break;
    case 1: ProbeH264Picture(bytes, n, &video, withPin ? &pin : nullptr); break;
    case 2: ProbeVc1Picture(bytes, n, &video, withPin ? &pin : nullptr); break;
    case 3: ParseVc1SequenceFlags(bytes, n, &video); break;
    case 4:
    case 5:
    case 6: {
      // A frame found starts inside the data and has a rate.
      const bool found = parser == 4   ? ProbeMpegAudioFrame(bytes, n, &audio)
                         : parser == 5 ? ProbeAc3Frames(bytes, n, &audio)
                                       : ProbeAdtsFrame(bytes, n, &audio);
      if (found && (audio.FirstFrameOffset >= n || audio.BitRate == 0)) __builtin_trap();
      break;
    }
    case 7: {
      // A picture offset the parser reports lies inside the unit it read.
      if (ParseVideoSequenceHeader(bytes, n, &video, (selector >> 3) % 3, nullptr) &&
          video.PictureOffset > n)
        __builtin_trap();
      break;
    }
  }
  // The frame rate nearest a period the unit's first bytes give.
  if (n >= 4) {
    uint32_t num = 0, den = 0;
    FrameRateFromPeriod(static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                             (static_cast<uint32_t>(bytes[3]) << 24)),
                        &num, &den);
    if (num == 0 || den == 0) __builtin_trap();
  }
  return 0;
}
