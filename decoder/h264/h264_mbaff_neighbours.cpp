// Macroblock positions and neighbour locations of frame and MBAFF pictures (ISO/IEC 14496-10
// 6.4.12.1, 6.4.12.2 with Table 6-4). In an MBAFF frame a location above or left of the current
// macroblock may lie in either macroblock of the neighbouring pair, depending on whether the
// current and the neighbouring pair are field or frame pairs.
#include "decoder/h264/h264_decoder_state.h"

void H264PictureDecoder::Impl::SetMbPosition(int32_t decodingAddr) {
  if (mbaff) {
    const int32_t pair = decodingAddr >> 1;
    bottomMb = (decodingAddr & 1) != 0;
    mbX = pair % w;
    mbY = 2 * (pair / w) + (bottomMb ? 1 : 0);
  } else {
    bottomMb = false;
    mbX = decodingAddr % w;
    mbY = decodingAddr / w;
  }
  mbAddr = mbY * w + mbX;
}

void H264PictureDecoder::Impl::SetMbDestination() {
  // The picture's own line step: a field picture's rows are every other frame line.
  const int32_t stride = lineStride;
  // A field macroblock of a pair (or of a field picture kept in the pair layout, its parity
  // as bottomMb) starts on the pair's first or second line and skips every other line.
  const int32_t lumaRow = fieldMb ? 32 * (mbY >> 1) + (bottomMb ? 1 : 0) : 16 * mbY;
  const int32_t chromaRow = fieldMb ? 16 * (mbY >> 1) + (bottomMb ? 1 : 0) : 8 * mbY;
  lineStep = fieldMb ? 2 * stride : stride;
  mbLuma = d->currentPlanes.luma + lumaRow * stride + 16 * mbX;
  mbChroma = d->currentPlanes.chroma + chromaRow * stride + 16 * mbX;
}

H264PictureDecoder::Impl::NeighbourLoc H264PictureDecoder::Impl::NeighbourAt(int32_t xN, int32_t yN,
                                                                             bool chroma) const {
  const int32_t maxW = chroma ? 8 : 16, maxH = maxW;
  constexpr NeighbourLoc kNone{-1, 0, 0};
  const bool insideX = xN >= 0 && xN < maxW;
  if (yN >= maxH || (xN >= maxW && yN >= 0)) return kNone;
  if (insideX && yN >= 0) return {mbAddr, xN, yN};
  const int32_t xW = (xN + maxW) % maxW;
  const int32_t column = mbX + (xN < 0 ? -1 : (xN >= maxW ? 1 : 0));
  if (!mbaff) {
    const int32_t row = mbY - (yN < 0 ? rowStep : 0);
    if (!MbAvailable(column, row)) return kNone;
    return {row * w + column, xW, (yN + maxH) % maxH};
  }
  // MBAFF: first the neighbouring pair X, then which of its macroblocks holds the location.
  if (!fieldMb && bottomMb && yN < 0) {
    if (insideX) return {mbAddr - w, xW, (yN + maxH) % maxH};  // the pair's own top macroblock
    if (xN >= maxW) return kNone;                               // C: not decoded yet
  }
  // D of a bottom frame macroblock lies in the left pair, every other location above in the
  // pair row above.
  const int32_t pairRow = (mbY >> 1) - (yN < 0 && !(bottomMb && !fieldMb) ? 1 : 0);
  if (column < 0 || column >= w || pairRow < 0) return kNone;
  const int32_t top = 2 * pairRow * w + column;
  if (sliceOf[top] != sliceIndex || top == mbAddr) return kNone;
  const int32_t bottom = top + w;
  const bool xField = (records[top].typeFlags & kMbField) != 0;
  int32_t addr, yM;
  if (!fieldMb) {
    if (!bottomMb) {
      if (yN < 0) {
        addr = bottom, yM = yN;
      } else if (!xField) {
        addr = top, yM = yN;
      } else {
        addr = (yN & 1) ? bottom : top, yM = yN >> 1;
      }
    } else {
      if (yN < 0) {  // D, in the left pair
        if (!xField) addr = top, yM = yN;
        else addr = bottom, yM = (yN + maxH) >> 1;
      } else if (!xField) {
        addr = bottom, yM = yN;
      } else {
        addr = (yN & 1) ? bottom : top, yM = (yN + maxH) >> 1;
      }
    }
  } else {
    if (!bottomMb) {
      if (yN < 0) {
        if (!xField) addr = bottom, yM = 2 * yN;
        else addr = top, yM = yN;
      } else if (!xField) {
        if (yN < maxH / 2) addr = top, yM = yN << 1;
        else addr = bottom, yM = (yN << 1) - maxH;
      } else {
        addr = top, yM = yN;
      }
    } else {
      if (yN < 0) {
        addr = bottom, yM = yN;
      } else if (!xField) {
        if (yN < maxH / 2) addr = top, yM = (yN << 1) + 1;
        else addr = bottom, yM = (yN << 1) + 1 - maxH;
      } else {
        addr = bottom, yM = yN;
      }
    }
  }
  return {addr, xW, (yM + maxH) % maxH};
}

int32_t H264PictureDecoder::Impl::NeighbourBlock(int32_t xN, int32_t yN) const {
  const NeighbourLoc n = NeighbourAt(xN, yN, false);
  if (n.addr < 0) return -1;
  return (4 * (n.addr / w) + (n.y >> 2)) * 4 * w + 4 * (n.addr % w) + (n.x >> 2);
}

const MbRecord* H264PictureDecoder::Impl::MbNeighbourA() const {
  if (!mbaff) return NeighbourRecord(mbX - 1, mbY);
  const int32_t addr = NeighbourAt(-1, 0, false).addr;
  return addr < 0 ? nullptr : records + addr;
}

const MbRecord* H264PictureDecoder::Impl::MbNeighbourB() const {
  if (!mbaff) return NeighbourRecord(mbX, mbY - 1);
  const int32_t addr = NeighbourAt(0, -1, false).addr;
  return addr < 0 ? nullptr : records + addr;
}
