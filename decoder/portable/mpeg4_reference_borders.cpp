// The borders of MPEG-4 reference pictures: 16 luma samples (8 chroma pairs) on each side of
// every row and 16 luma lines (8 chroma lines) above and below, repeating the nearest picture
// sample, so that frame predictions pointing up to a macroblock outside the picture read the
// reference directly.
#include "decoder/portable/mpeg4_picture_decoder.h"

void Mpeg4PictureDecoder::ExtendRow(int32_t y) {
  if (!currentPlanes.luma) return;
  const DecoderKernelsTable& t = *kernels->table;
  uint8_t* luma = currentPlanes.luma + y * stride;
  uint8_t* chroma = currentPlanes.chroma + (y / 2) * stride;
  t.ExtendRowEdges(kernels, luma, codedWidth, stride, 16);
  t.ExtendChromaRowEdges(kernels, chroma, codedWidth, stride, 8);
  // Whole lines, borders included: from 16 bytes before the first sample to 16 after the last.
  if (y == 0) {
    CallShared(t.ReplicateRows, luma - 16 * stride - 16, luma - 16, stride, 16, 0);
    CallShared(t.ReplicateRows, chroma - 8 * stride - 16, chroma - 16, stride, 8, 0);
  }
  if (y + 16 >= codedHeight) {
    CallShared(t.ReplicateRows, luma + 16 * stride - 16, luma + 15 * stride - 16, stride, 16, 0);
    CallShared(t.ReplicateRows, chroma + 8 * stride - 16, chroma + 7 * stride - 16, stride, 8, 0);
  }
  t.FinishSimd(kernels);
}

void Mpeg4PictureDecoder::ExtendRowsBefore(int32_t mb) {
  // B-VOPs are never references.
  if (codingType == 3) return;
  while (rowsExtended_ < heightMbs && (rowsExtended_ + 1) * widthMbs <= mb) ExtendRow(16 * rowsExtended_++);
}
