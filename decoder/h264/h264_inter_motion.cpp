// Vectors of a parsed inter macroblock: prediction plus mvd, partition by partition in
// decoding order (ISO/IEC 14496-10 8.4.1), so that a later partition is never a neighbour of
// an earlier one in either list.
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_mb_types.h"

void H264PictureDecoder::Impl::ApplyInterMotion(const H264InterSyntax& syntax) {
  const bool bSlice = slice.sliceType == 1;
  const int32_t shape = (mb->typeFlags & kMbShapeMask) >> 4;
  if (shape < 3) {
    const int32_t parts = shape == 0 ? 1 : 2;
    for (int32_t p = 0; p < parts; ++p) {
      const int32_t bx = shape == 2 ? 2 * p : 0, by = shape == 1 ? 2 * p : 0;
      const int32_t bw = shape == 2 ? 2 : 4, bh = shape == 1 ? 2 : 4;
      const uint16_t quadrant = h264_mb_types::PartitionQuadrants(shape, p);
      const int32_t first = __builtin_ctz(quadrant);
      for (int32_t list = 0; list < (bSlice ? 2 : 1); ++list) {
        const bool uses = (mb->typeFlags >> (8 + 4 * list)) & (1u << first);
        if (!uses) {
          SetMotion(list, bx, by, bw, bh, -1, 0, 0);
          continue;
        }
        const int32_t ref = syntax.ref[list][p];
        int32_t px, py;
        PredictMv(list, bx, by, bw, bh, ref, shape == 0 ? 0 : shape * 2 + p - 1, &px, &py);
        SetMotion(list, bx, by, bw, bh, ref, px + syntax.mvd[list][p][0], py + syntax.mvd[list][p][1]);
      }
    }
    return;
  }
  bool directSetUp = false;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
    const H264SubMbType& sub = bSlice ? kH264BSubMbTypes[subTypes[q]] : kH264PSubMbTypes[subTypes[q]];
    if (sub.direct) {
      if (!directSetUp) SetupDirectPrediction();
      directSetUp = true;
      DeriveDirectBlockVectors(4 * q);
      continue;
    }
    const int32_t count = kH264SubCount[sub.shape];
    const int32_t bw = kH264SubWidth[sub.shape], bh = kH264SubHeight[sub.shape];
    for (int32_t s = 0; s < count; ++s) {
      const int32_t bx = qx + (bw == 1 ? (sub.shape == 3 ? (s & 1) : s) : 0);
      const int32_t by = qy + (bh == 1 ? (sub.shape == 3 ? (s >> 1) : s) : 0);
      for (int32_t list = 0; list < (bSlice ? 2 : 1); ++list) {
        if (!(sub.pred & (1 << list))) {
          SetMotion(list, bx, by, bw, bh, -1, 0, 0);
          continue;
        }
        const int32_t ref = syntax.ref[list][q];
        int32_t px, py;
        PredictMv(list, bx, by, bw, bh, ref, 0, &px, &py);
        SetMotion(list, bx, by, bw, bh, ref, px + syntax.mvd[list][4 * q + s][0],
                  py + syntax.mvd[list][4 * q + s][1]);
      }
    }
  }
}

H264MbView H264PictureDecoder::Impl::CurrentMbView() const {
  H264MbView v;
  v.luma = mbLuma;
  v.chroma = mbChroma;
  v.lineStep = lineStep;
  v.x0 = 16 * mbX;
  if (structure != 3) {
    // A field picture is decoded as a picture of its own: its rows are the field's.
    v.parity = structure;
    v.y0 = 16 * mbY;
    v.lumaLines = planeHeight;
    return v;
  }
  if (!fieldMb) {
    v.y0 = 16 * mbY;
    v.lumaLines = d->codedHeight;
    return v;
  }
  // Both macroblocks of a pair row cover the same 32 frame lines, 16 of each field.
  v.parity = bottomMb ? 2 : 1;
  v.y0 = 16 * (mbY >> 1);
  v.lumaLines = d->codedHeight / 2;
  return v;
}

H264RefView H264PictureDecoder::Impl::ReferenceView(int32_t list, int32_t ref) const {
  H264RefView v;
  const int32_t stride = d->stride;
  const bool fieldPicture = d->pictureStructure != 3;
  if (!fieldMb && !fieldPicture) {
    const PlaneSet& p = refPlanes[list][ref & 31];
    v.luma = p.luma;
    v.chroma = p.chroma;
    v.lineStep = stride;
    v.lumaLines = d->codedHeight;
    return v;
  }
  const int32_t currentBottom = fieldPicture ? (d->pictureStructure == 2 ? 1 : 0) : (bottomMb ? 1 : 0);
  int32_t bottom;
  const PlaneSet* p;
  if (fieldPicture) {
    // The list names fields: the code's low bit is the parity.
    const uint8_t code = list ? slice.list1[ref & 31] : slice.list0[ref & 31];
    p = &refPlanes[list][ref & 31];
    bottom = code == 0xFF ? currentBottom : (code & 1);
  } else {
    // 8.4.2.1: an even field index names the field of the macroblock's own parity.
    p = &refPlanes[list][(ref >> 1) & 31];
    bottom = (ref & 1) ^ currentBottom;
  }
  v.parity = 1 + bottom;
  v.lineStep = 2 * stride;
  v.lumaLines = d->codedHeight / 2;
  v.luma = p->luma ? p->luma + bottom * stride : nullptr;
  v.chroma = p->chroma ? p->chroma + bottom * stride : nullptr;
  return v;
}
