// The 4x4 block neighbours A (left) and B (above) of subclause 6.4.11.4 in the coder's block
// grids, for progressive frames and for the frame and field pairs of MBAFF frames. Each
// macroblock keeps its blocks at its own record position (the bottom macroblock of a pair one
// macroblock row below the top one), so a neighbour in a pair of the other kind is found by
// mapping the block row across the two fields.
#include "encoder/coders/h264/h264_picture_coder.h"

bool H264PictureCoder::PairIsField(int32_t mbX, int32_t topRow) const {
  return interlaced_ && (frame_->macroblocks[topRow * mbWidth_ + mbX].flags & kMbFieldDct) != 0;
}

bool H264PictureCoder::AboveAvailable() const {
  if (!interlaced_) return mbY_ > 0;
  // A bottom frame macroblock lies under its own top macroblock; every other macroblock of a
  // pair looks into the pair above.
  if ((mbY_ & 1) && !field_) return true;
  return mbY_ > 1;
}

H264PictureCoder::BlockPlace H264PictureCoder::LeftBlock(int32_t iy, int32_t rows) const {
  // rows: 4 for luma, 2 for chroma; iy the block row in the current macroblock.
  if (mbX_ == 0) return {-1, 0};
  if (!interlaced_) return {mbY_, iy};
  const int32_t top = mbY_ & ~1;
  const bool bottom = (mbY_ & 1) != 0;
  const bool leftField = PairIsField(mbX_ - 1, top);
  if (leftField == field_) return {mbY_, iy};
  if (!field_) {
    // Frame macroblock beside a field pair: both fields' lines of a block row come from the
    // top field macroblock, rows 0-7 of the pair for the top macroblock, 8-15 for the bottom.
    return {top, (bottom ? rows / 2 : 0) + (iy >> 1)};
  }
  // Field macroblock beside a frame pair: field lines 0-7 lie in the top frame macroblock,
  // 8-15 in the bottom one, at twice the line number.
  const int32_t half = rows / 2;
  return {top + (iy >= half ? 1 : 0), (2 * iy) % rows};
}

H264PictureCoder::BlockPlace H264PictureCoder::AboveBlock(int32_t rows) const {
  if (!AboveAvailable()) return {-1, 0};
  if (!interlaced_) return {mbY_ - 1, rows - 1};
  const int32_t top = mbY_ & ~1;
  if ((mbY_ & 1) && !field_) return {mbY_ - 1, rows - 1};
  // The top field macroblock takes the top field macroblock above when that pair is a field
  // pair; everything else ends in the bottom macroblock of the pair above.
  if (field_ && !(mbY_ & 1) && PairIsField(mbX_, top - 2)) return {top - 2, rows - 1};
  return {top - 1, rows - 1};
}

const uint8_t* H264PictureCoder::LumaA(int32_t ix, int32_t iy) const {
  if (ix > 0) return LumaEntry(4 * mbX_ + ix - 1, 4 * mbY_ + iy);
  const BlockPlace p = LeftBlock(iy, 4);
  return p.row < 0 ? nullptr : LumaEntry(4 * mbX_ - 1, 4 * p.row + p.block);
}

const uint8_t* H264PictureCoder::LumaB(int32_t ix, int32_t iy) const {
  if (iy > 0) return LumaEntry(4 * mbX_ + ix, 4 * mbY_ + iy - 1);
  const BlockPlace p = AboveBlock(4);
  return p.row < 0 ? nullptr : LumaEntry(4 * mbX_ + ix, 4 * p.row + p.block);
}

const uint8_t* H264PictureCoder::ChromaA(int32_t cx, int32_t cy, int32_t c) const {
  if (cx > 0) return ChromaEntry(2 * mbX_ + cx - 1, 2 * mbY_ + cy, c);
  const BlockPlace p = LeftBlock(cy, 2);
  return p.row < 0 ? nullptr : ChromaEntry(2 * mbX_ - 1, 2 * p.row + p.block, c);
}

const uint8_t* H264PictureCoder::ChromaB(int32_t cx, int32_t cy, int32_t c) const {
  if (cy > 0) return ChromaEntry(2 * mbX_ + cx, 2 * mbY_ + cy - 1, c);
  const BlockPlace p = AboveBlock(2);
  return p.row < 0 ? nullptr : ChromaEntry(2 * mbX_ + cx, 2 * p.row + p.block, c);
}
