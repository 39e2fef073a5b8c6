// Residual entries of DirectX VA 1 off-host IDCT, little-endian. Runs count the coefficients
// skipped in scan order since the previous entry of the block.
#include "decoder/portable/mpeg2_dxva_picture_decoder.h"

namespace {
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The first entry counts from the start of the block and later ones from just past the entry
// before, so positions 0 and 3 give runs 0 and 2.
int32_t Run(const MpegPictureDecoder::CoefficientEntries& e, int32_t i) {
  return e.position[i] - (i ? e.position[i - 1] + 1 : 0);
}
}  // namespace

uint32_t WriteTCoefSingle(const MpegPictureDecoder::CoefficientEntries& entries, uint8_t* out) {
  for (int32_t i = 0; i < entries.count; ++i) {
    const uint32_t last = i + 1 == entries.count ? 1 : 0;
    // A final entry with run 2 is written as 5: 2 << 1 with the end bit set.
    PutU16(out + 4 * i, static_cast<uint32_t>(Run(entries, i)) << 1 | last);
    PutU16(out + 4 * i + 2, static_cast<uint16_t>(entries.value[i]));
  }
  return static_cast<uint32_t>(entries.count) * kTCoefSingleBytes;
}

uint32_t WriteTCoef4Group(const MpegPictureDecoder::CoefficientEntries& entries, uint8_t* out) {
  // Rounds up, so five entries take two groups: entry 4 fills element 3 of the second, and the
  // other three elements are padding. With no entries the loop is skipped, so the padding does not
  // read value[-1].
  const int32_t groups = (entries.count + 3) / 4;
  for (int32_t g = 0; g < groups; ++g) {
    uint8_t* group = out + kTCoef4GroupBytes * g;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t i = 4 * g + k;
      const int32_t element = 3 - k;
      const bool present = i < entries.count;
      group[element] = static_cast<uint8_t>(present ? Run(entries, i) : 63);
      const int16_t value = entries.value[present ? i : entries.count - 1];
      PutU16(group + 4 + 2 * element, static_cast<uint16_t>(value));
    }
  }
  return static_cast<uint32_t>(groups) * kTCoef4GroupBytes;
}
