// The output post-filter of MPEG-4 part 2 pictures: the H.264 edge filters run over the 8x8
// block edges of a copy of the picture, with strengths from the quantisers on both sides. The
// picture itself stays unfiltered: later VOPs predict from it.
#include <cstring>

#include "decoder/portable/mpeg4_picture_decoder.h"
#include "decoder/portable/post_filter_mask.h"

namespace {

// Per strength 3-31: alpha, beta, then the clipping values by boundary strength 0-4 (the
// kernels' 8-byte parameter entry); rows 0-2 are never used.
const uint8_t kPostFilterTable[32][8] = {
    {}, {}, {},
    {9, 3, 0, 0, 1, 1, 1, 0},    {12, 4, 0, 1, 1, 1, 1, 0},   {15, 6, 0, 1, 1, 1, 1, 0},
    {18, 6, 0, 1, 1, 2, 2, 0},   {21, 7, 0, 1, 1, 2, 2, 0},   {25, 8, 0, 1, 1, 2, 2, 0},
    {27, 8, 0, 1, 2, 3, 3, 0},   {29, 8, 0, 1, 2, 3, 3, 0},   {32, 9, 0, 1, 2, 3, 3, 0},
    {34, 9, 0, 2, 2, 3, 3, 0},   {37, 9, 0, 2, 2, 3, 3, 0},   {39, 10, 0, 2, 2, 4, 4, 0},
    {41, 10, 0, 2, 2, 4, 4, 0},  {44, 10, 0, 2, 3, 4, 4, 0},  {46, 10, 0, 2, 3, 4, 4, 0},
    {49, 11, 0, 2, 3, 4, 4, 0},  {51, 11, 0, 2, 3, 4, 4, 0},  {53, 11, 0, 3, 3, 5, 5, 0},
    {56, 11, 0, 3, 3, 5, 5, 0},  {58, 11, 0, 3, 3, 5, 5, 0},  {61, 12, 0, 3, 4, 6, 6, 0},
    {63, 12, 0, 3, 4, 6, 6, 0},  {66, 12, 0, 3, 4, 6, 6, 0},  {69, 12, 0, 3, 4, 6, 6, 0},
    {73, 12, 0, 3, 4, 6, 6, 0},  {76, 13, 0, 4, 5, 7, 7, 0},  {79, 13, 0, 4, 5, 7, 7, 0},
    {82, 13, 0, 4, 5, 7, 7, 0},  {85, 13, 0, 4, 5, 8, 8, 0},
};

constexpr uint32_t kNormal = 0x03030303u, kStrong = 0x04040404u;

}  // namespace

const uint8_t* Mpeg4PostFilterEntry(int32_t strength) { return kPostFilterTable[strength & 31]; }

void Mpeg4PictureDecoder::PostFilterRow(const PlaneSet& from, const PlaneSet& to,
                                        const Mpeg4MbRecord* records, int32_t y) const {
  const DecoderKernelsTable& t = *kernels->table;
  const int32_t mby = y / 16;
  const Mpeg4MbRecord* row = records + mby * widthMbs;
  uint8_t* luma = to.luma + y * stride;
  uint8_t* chroma = to.chroma + (y / 2) * stride;
  if (from.luma != to.luma) {
    t.CopyPlane(kernels, luma, from.luma + y * stride, codedWidth, stride, stride, 16);
    t.CopyPlane(kernels, chroma, from.chroma + (y / 2) * stride, codedWidth, stride, stride, 8);
  }
  if (postFilterMask & kPostFilterLumaVertical) {
    for (int32_t x = 8; x < codedWidth; x += 8) {
      const int32_t s = ((row[(x - 1) / 16].quantiser + row[x / 16].quantiser + 1) >> 1) & 31;
      if (s <= 2) continue;
      CallShared(t.FilterLumaVerticalEdge, luma + x - 1, luma + x, stride, s < 8 ? kNormal : kStrong,
                 Mpeg4PostFilterEntry(s), 16);
    }
  }
  if (postFilterMask & kPostFilterChromaVertical) {
    // Chroma edges between macroblocks only (8 samples, 16 interleaved bytes, apart).
    for (int32_t x = 16; x < codedWidth; x += 16) {
      const int32_t s = ((row[x / 16 - 1].quantiser + row[x / 16].quantiser) >> 1) & 31;
      if (s <= 2) continue;
      CallShared(t.FilterChromaVerticalEdge, chroma + x - 2, chroma + x, stride,
                 s < 10 ? kNormal : kStrong, Mpeg4PostFilterEntry(s), 8);
    }
  }
  t.FinishSimd(kernels);
}

void Mpeg4PictureDecoder::PostFilterRowHorizontal(const PlaneSet& to, const Mpeg4MbRecord* records,
                                                  int32_t y) const {
  const DecoderKernelsTable& t = *kernels->table;
  const int32_t mby = y / 16;
  const bool lumaEdges = (postFilterMask & kPostFilterLumaHorizontal) != 0;
  const bool chromaEdges = lumaEdges && (postFilterMask & kPostFilterChromaHorizontal);
  for (int32_t mbx = 0; mbx < widthMbs; ++mbx) {
    const Mpeg4MbRecord& mb = records[mby * widthMbs + mbx];
    const bool fieldDct = (mb.flags & kMbFieldDct) != 0;
    uint8_t* luma = to.luma + y * stride + 16 * mbx;
    uint8_t* chroma = to.chroma + (y / 2) * stride + 16 * mbx;
    if (mby > 0) {
      const Mpeg4MbRecord& above = records[(mby - 1) * widthMbs + mbx];
      const int32_t s = ((above.quantiser + mb.quantiser + 1) >> 1) & 31;
      if (lumaEdges && s > 2) {
        if (!fieldDct && !(above.flags & kMbFieldDct)) {
          CallShared(t.FilterLumaHorizontalEdge, luma - stride, luma, stride,
                     s < 8 ? kNormal : kStrong, Mpeg4PostFilterEntry(s));
        } else {
          // Field lines meet field lines of the same parity.
          CallShared(t.FilterLumaHorizontalEdge, luma - 2 * stride, luma, 2 * stride, kNormal,
                     Mpeg4PostFilterEntry(s));
          CallShared(t.FilterLumaHorizontalEdge, luma - stride, luma + stride, 2 * stride, kNormal,
                     Mpeg4PostFilterEntry(s));
        }
      }
      const int32_t c = ((above.quantiser + mb.quantiser) >> 1) & 31;
      if (chromaEdges && c > 2) {
        CallShared(t.FilterChromaHorizontalEdge, chroma - stride, chroma, stride,
                   c < 10 ? kNormal : kStrong, Mpeg4PostFilterEntry(c));
      }
    }
    const int32_t q = mb.quantiser & 31;
    if (lumaEdges && q > 2 && !fieldDct) {
      CallShared(t.FilterLumaHorizontalEdge, luma + 7 * stride, luma + 8 * stride, stride,
                 q < 8 ? kNormal : kStrong, Mpeg4PostFilterEntry(q));
    }
  }
  t.FinishSimd(kernels);
}

void Mpeg4PictureDecoder::BeginPostFilteredOutput() {
  postFiltering_ = false;
  filteredRows_ = 0;
  if (!postFilterPicture || !outputPicture || !outputPicture->sideInfo || !outputPlanes.luma) return;
  PlaneSet to{};
  postFilterPicture->GetPlanes(&to);
  if (!to.luma) return;
  postFiltering_ = true;
  unfilteredOutput_ = outputPlanes;
  outputPlanes = to;  // what the rows are output from
}

// Row y's vertical edges, then its horizontal ones, whose top edge also changes the three last
// lines of the row above: only then is that row final and output, so the output trails the
// filter by one row and every line leaves with the value the whole-picture filter gives it
// (the horizontal edges touch no line below their row's, the vertical edges none outside it).
void Mpeg4PictureDecoder::OutputRowPostFiltered(int32_t y) {
  const Mpeg4MbRecord* records = Records(outputPicture);
  PostFilterRow(unfilteredOutput_, outputPlanes, records, y);
  PostFilterRowHorizontal(outputPlanes, records, y);
  if (y >= 16) EmitRowsUpTo(y);
  filteredRows_ = y + 16;
}

void Mpeg4PictureDecoder::OutputRowsAbove(int32_t y) {
  if (!postFiltering_) {
    EmitRowsUpTo(y);
    return;
  }
  while (filteredRows_ + 16 <= y && filteredRows_ + 16 <= codedHeight) OutputRowPostFiltered(filteredRows_);
}

void Mpeg4PictureDecoder::FinishPostFilteredOutput() {
  // The last row leaves at EndPicture.
  if (postFiltering_) OutputRowsAbove(codedHeight);
}
