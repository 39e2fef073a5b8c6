/*
 * Builds elementary streams picture by picture or frame by frame in memory, and records a unit for
 * each with its offset, length and time. The units touch end to end, so their lengths add up to
 * the byte count and tests can compare cut positions with them directly.
 */
#include "tests/portable/mux_engine/synthetic_streams.h"

#include "filters/multiplexer/engine/audio_tables.h"
#include "tests/portable/mux_engine/bit_builder.h"

SyntheticStream MakeSyntheticVideo(const SyntheticVideoParams& p) {
  SyntheticStream s;
  for (uint32_t i = 0; i < p.Pictures; ++i) {
    BitBuilder b;
    const bool intra = i % p.GopLength == 0;
    if (intra && p.SequenceHeaderOnlyFirst && i > 0) {
      b.StartCode(0xB8).Put(0, 25).Put(1, 1).Put(0, 6);
    } else if (intra) {
      b.StartCode(0xB3).Put(720, 12).Put(576, 12).Put(3, 4).Put(3, 4).Put(p.BitRateValue & 0x3FFFF, 18)
          .Put(1, 1).Put(p.VbvValue & 0x3FF, 10).Put(0, 1).Put(0, 1).Put(0, 1);
      if (p.Mpeg2) {
        b.StartCode(0xB5).Put(1, 4).Put(0x48, 8).Put(0, 1).Put(1, 2).Put(0, 2).Put(0, 2)
            .Put(p.BitRateValue >> 18, 12).Put(1, 1).Put(p.VbvValue >> 10, 8).Put(0, 1).Put(0, 2)
            .Put(0, 5);
      }
      b.StartCode(0xB8).Put(0, 25).Put(1, 1).Put(0, 6);
    }
    b.StartCode(0x00).Put(i % p.GopLength, 10).Put(intra ? 1 : 2, 3).Put(p.VbvDelay, 16)
        .Put(0, 3);
    // Taken before the headers are appended, so a unit starts at its sequence or GOP header when
    // it has one, not at the picture start code.
    const uint32_t offset = static_cast<uint32_t>(s.Bytes.size());
    s.Bytes.insert(s.Bytes.end(), b.Bytes().begin(), b.Bytes().end());
    s.Bytes.insert(s.Bytes.end(), p.PictureBytes, 0x55);
    s.Units.push_back({offset, static_cast<uint32_t>(s.Bytes.size()) - offset, p.Start + i / 25.0,
                       intra ? 1u : 2u, i % p.GopLength});
  }
  if (p.SequenceEnd) {
    // The end code gets no unit of its own. Counting it in the last picture keeps the units
    // covering every byte, and needs at least one picture.
    const uint8_t end[] = {0, 0, 1, 0xB7};
    s.Bytes.insert(s.Bytes.end(), end, end + 4);
    s.Units.back().Length += 4;
  }
  return s;
}

SyntheticStream MakeSyntheticMp2(uint32_t frames, uint32_t rateIndex, double start) {
  SyntheticStream s;
  const uint32_t length =
      MpegAudioFrameLength(true, 2, MpegAudioBitRateKbps(true, 2, rateIndex), 48000, false);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t offset = static_cast<uint32_t>(s.Bytes.size());
    s.Bytes.push_back(0xFF);
    s.Bytes.push_back(0xFD);
    // rateIndex fills the upper four bits, so it must stay below 16; index 10 gives 0xA4 and
    // 576-byte frames.
    s.Bytes.push_back(static_cast<uint8_t>((rateIndex << 4) | 0x04));
    s.Bytes.push_back(0x00);
    s.Bytes.insert(s.Bytes.end(), length - 4, 0x55);
    s.Units.push_back({offset, length, start + i * 0.024, 0, 0});
  }
  return s;
}
