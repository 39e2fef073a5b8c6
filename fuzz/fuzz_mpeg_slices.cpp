// One MPEG-2 picture's slice loop on arbitrary bytes: a fixed 176x144 sequence, then a picture
// whose coding type and coding extension come from the input, then its bytes as slices (each
// byte 0x00 0x00 0x01 of the input starts a new unit, so the input chooses slice rows too).
#include <cstdint>
#include <vector>

#include "decoder/portable/stream_parser.h"
#include "fuzz/fuzz_input.h"

namespace {
class Packer {
 public:
  void Bits(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++count_ == 8) Flush();
    }
  }
  void StartCode(uint8_t code) {
    while (count_) Bits(0, 1);
    bytes.insert(bytes.end(), {0, 0, 1, code});
  }
  void Flush() {
    bytes.push_back(current_);
    current_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t> bytes;

 private:
  uint8_t current_ = 0;
  int32_t count_ = 0;
};

void Reference(Packer& p, int32_t temporal, int32_t type, uint32_t flags) {
  p.StartCode(0x00);
  p.Bits(temporal, 10);
  p.Bits(type, 3);
  p.Bits(0xFFFF, 16);
  if (type >= 2) p.Bits(0x7, 4);  // full_pel 0, forward_f_code 7
  if (type == 3) p.Bits(0x7, 4);
  p.StartCode(0xB5);
  p.Bits(8, 4);
  for (int32_t i = 0; i < 4; ++i) p.Bits(1 + ((flags >> (2 * i)) & 7) % 9, 4);
  p.Bits((flags >> 8) & 3, 2);                                     // intra_dc_precision
  p.Bits(1 + ((flags >> 10) & 3) % 3, 2);                          // picture_structure 1..3
  p.Bits((flags >> 12) & 0x7F, 7);  // tff, frame_pred_frame_dct, concealment, q_scale_type,
                                    // intra_vlc_format, alternate_scan, repeat_first_field
  p.Bits(1, 1);                                                    // chroma_420_type
  p.Bits((flags >> 19) & 1, 1);                                    // progressive_frame
  p.Bits(0, 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint32_t flags = in.U32();
  const int32_t type = 1 + in.U8() % 3;
  size_t length = 0;
  const uint8_t* slices = in.Bytes(in.Remaining(), &length);

  Packer p;
  p.StartCode(0xB3);
  p.Bits(176, 12);
  p.Bits(144, 12);
  p.Bits(2, 4);
  p.Bits(3, 4);
  p.Bits(0x3FFFF, 18);
  p.Bits(1, 1);
  p.Bits(10, 10);
  p.Bits(0, 3);
  p.StartCode(0xB5);
  p.Bits(1, 4);
  p.Bits(0x48, 8);
  p.Bits((flags >> 20) & 1, 1);  // progressive_sequence
  p.Bits(1, 2);
  p.Bits(0, 4);
  p.Bits(0, 12);
  p.Bits(1, 1);
  p.Bits(0, 8);
  p.Bits(0, 8);
  p.StartCode(0xB8);
  p.Bits(0, 25);
  p.Bits(1, 1);
  p.Bits(0, 6);
  // Two references first so that P and B pictures have something to predict from.
  Reference(p, 0, 1, flags & ~0xC00u | 0xC00u);
  p.StartCode(0x01);
  p.Bits(0x2, 5);
  p.Bits(0, 1);
  Reference(p, 3, 2, flags | 0xC00u);
  p.StartCode(0x01);
  p.Bits(0x2, 5);
  p.Bits(0, 1);
  Reference(p, 1, type, flags);
  p.StartCode(static_cast<uint8_t>(0x01 + (flags >> 24) % 0xAF));
  std::vector<uint8_t> stream = p.bytes;
  stream.insert(stream.end(), slices, slices + length);
  stream.insert(stream.end(), {0, 0, 1, 0xB7});

  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, 1)) return 0;
  StreamParserConfig config{};
  config.errorTolerance = -1;
  config.keepFieldFlags = 1;
  if (parser->Init(&config)) {
    parser->Feed(stream.data(), static_cast<int32_t>(stream.size()), 1, 0);
    std::vector<uint8_t> picture;
    for (int32_t guard = 0; guard < 16; ++guard) {
      int64_t time = 0;
      if (parser->Step(&time) == kStepNeedData) break;
      // The slice bytes may carry a sequence header of another size.
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      picture.assign(static_cast<size_t>(w) * h * 3 / 2 + 16, 0);
      parser->DecodePicture(w ? picture.data() : nullptr, kOutputNv12, w, 0, nullptr);
    }
  }
  delete parser;
  return 0;
}
