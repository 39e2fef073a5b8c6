/*
 * Fills the border lines above and below a reference picture by copying its edge lines in place.
 * Each function reduces to one whole-line copy, differing only in which edge line is the source
 * and how far apart the targets lie. The field form steps by two lines from the edge line of one
 * parity.
 */
#include "decoder/h264/h264_field_padding.h"

#include <cstring>

namespace {
void CopyLine(uint8_t* plane, int32_t stride, int32_t to, int32_t from) {
  // Source and target are different lines, so the two ranges of stride bytes never overlap, as
  // memcpy requires.
  std::memcpy(plane + to * stride - 16, plane + from * stride - 16, static_cast<size_t>(stride));
}
}  // namespace

void H264PadReferenceTop(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t parity) {
  for (int32_t k = 1; k <= 16; ++k) CopyLine(luma, stride, parity - 2 * k, parity);
  for (int32_t k = 1; k <= 8; ++k) CopyLine(chroma, stride, parity - 2 * k, parity);
}

void H264PadReferenceBottom(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height,
                            int32_t parity) {
  // With height 1088 and parity 1, last is 1087 and chromaLast 543, so luma targets run from 1089
  // to 1119.
  const int32_t last = height - 2 + parity, chromaLast = height / 2 - 2 + parity;
  for (int32_t k = 1; k <= 16; ++k) CopyLine(luma, stride, last + 2 * k, last);
  for (int32_t k = 1; k <= 8; ++k) CopyLine(chroma, stride, chromaLast + 2 * k, chromaLast);
}

void H264PadReferenceFields(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height) {
  for (int32_t parity = 0; parity < 2; ++parity) {
    H264PadReferenceTop(luma, chroma, stride, parity);
    H264PadReferenceBottom(luma, chroma, stride, height, parity);
  }
}

void H264PadReferenceFrame(uint8_t* luma, uint8_t* chroma, int32_t stride, int32_t height) {
  for (int32_t k = 1; k <= 32; ++k) {
    CopyLine(luma, stride, -k, 0);
    CopyLine(luma, stride, height - 1 + k, height - 1);
  }
  for (int32_t k = 1; k <= 16; ++k) {
    CopyLine(chroma, stride, -k, 0);
    CopyLine(chroma, stride, height / 2 - 1 + k, height / 2 - 1);
  }
}
