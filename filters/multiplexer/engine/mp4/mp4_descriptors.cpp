/*
 * Serialises the descriptors nested in the esds box and derives the AAC set-up bytes that go
 * inside them. A descriptor's length comes before its contents and varies in width, so WriteEsds
 * works out the sizes from the innermost outwards and then writes front to back, leaving just the
 * box size to patch.
 */
#include "filters/multiplexer/engine/mp4/mp4_descriptors.h"

namespace {

uint32_t LengthFieldBytes(uint32_t length) {
  uint32_t n = 1;
  while (n < 4 && (length >> (7 * n)) != 0) ++n;
  return n;
}

uint32_t DescriptorSize(uint32_t payload) { return 1 + LengthFieldBytes(payload) + payload; }

}  // namespace

void WriteDescriptorLength(Mp4BoxBuffer& out, uint32_t length) {
  const uint32_t n = LengthFieldBytes(length);
  // Most significant group first: a length of 200 gives 0x81 0x48.
  for (uint32_t i = n; i-- > 0;) out.U8(((length >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
}

void WriteEsds(Mp4BoxBuffer& out, const EsDescriptorFields& f) {
  const uint32_t specific = static_cast<uint32_t>(f.DecoderSpecific.size());
  // The 13 bytes are the fixed fields written below (1 + 1 + 3 + 4 + 4). With 2 bytes of set-up
  // this is 17, and es becomes 3 + 19 + 3 = 25.
  const uint32_t decoderConfig = 13 + DescriptorSize(specific);
  const uint32_t slConfig = 1;
  const uint32_t es = 3 + DescriptorSize(decoderConfig) + DescriptorSize(slConfig);
  const size_t box = out.BeginFull("esds", 0, 0);
  out.U8(0x03);
  WriteDescriptorLength(out, es);
  out.U16(0);  // ES_ID
  out.U8(0);   // no dependence, URL or OCR stream
  out.U8(0x04);
  WriteDescriptorLength(out, decoderConfig);
  out.U8(f.ObjectType);
  out.U8(f.StreamType);
  out.U24(f.BufferSize);
  out.U32(f.MaxBitrate);
  out.U32(f.AvgBitrate);
  out.U8(0x05);
  WriteDescriptorLength(out, specific);
  out.Bytes(f.DecoderSpecific);
  out.U8(0x06);
  WriteDescriptorLength(out, slConfig);
  out.U8(0x02);  // predefined: MP4 file
  out.End(box);
}

uint32_t AdtsHeaderLength(const uint8_t* data, uint32_t length) {
  // The mask ignores the version and CRC bits but requires the layer bits to be zero, which they
  // are not in MPEG audio frames.
  if (length < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const uint32_t headerLength = (data[1] & 0x01) ? 7 : 9;
  return length > headerLength ? headerLength : 0;
}

std::vector<uint8_t> AacAudioSpecificConfig(uint32_t channels, uint32_t sampleRate) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  uint32_t index = 15;
  // 7350 is left out here, or a rate such as 7600 would take it.
  for (uint32_t i = 0; i < 12; ++i) {
    if (sampleRate >= kRates[i]) {
      index = i;
      break;
    }
  }
  if (sampleRate == kRates[12]) index = 12;
  const uint32_t objectType = 2;  // AAC LC
  if (index != 15) {
    // 48000 Hz stereo: 0x1000 | 0x180 | 0x10 gives the bytes 0x11 0x90.
    const uint32_t word = (objectType << 11) | (index << 7) | ((channels & 15) << 3);
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  }
  // 5 bits object type, 4 bits escape, 24 bits rate, 4 bits channels, 3 bits of zero flags.
  const uint64_t bits = (uint64_t{objectType} << 35) | (uint64_t{15} << 31) |
                        (uint64_t{sampleRate & 0xFFFFFF} << 7) | (uint64_t{channels & 15} << 3);
  std::vector<uint8_t> out;
  for (int shift = 32; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  return out;
}
