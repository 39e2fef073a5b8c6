// The picture body of VC-1 interlaced-frame pictures: the progressive loop with field rows for
// field-transform macroblocks; intra blocks awaiting overlap smoothing are kept in frame rows.
#include <cstring>

#include "encoder/coders/vc1/vc1_interlaced_picture_coder.h"

namespace {

// Field blocks (top field rows in blocks 0 and 1, bottom field rows in 2 and 3) to frame blocks
// (8 rows each, the upper pair above the lower pair), in raster order per block.
void InterleaveFieldBlocks(const int16_t* fields, int16_t* frame) {
  for (int32_t b = 0; b < 2; ++b) {        // left and right column
    for (int32_t row = 0; row < 16; ++row) {  // frame row of the macroblock
      const int16_t* from = fields + 64 * ((row & 1) * 2 + b) + 8 * (row >> 1);
      int16_t* to = frame + 64 * ((row >> 3) * 2 + b) + 8 * (row & 7);
      std::memcpy(to, from, 8 * sizeof(int16_t));
    }
  }
}

}  // namespace

void Vc1InterlacedPictureCoder::EncodePictureBody(EncodeFrame* f) {
  // The picture header has decided the frame coding mode; both kinds share the loop.
  Vc1PictureCoder::EncodePictureBody(f);
}

void Vc1InterlacedPictureCoder::ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* r) {
  if (!FieldTransform(r)) {
    Vc1PictureCoder::ReconstructIntra(luma, chroma, r);
    return;
  }
  const BlockKernelsTable* t = kernels_->table;
  const int32_t q = quantiser_;
  const int32_t step = (q == 1 ? 2 : (q == 2 ? 4 : (q <= 4 ? 8 : q / 2 + 6)));
  for (int32_t i = 0; i < 6; ++i) {
    if (lastPosition_[i] > 0 || (r->flags & kMbAcPrediction)) {
      t->DequantVc1Intra(kernels_, Block(i), step, 2 * q);
      t->InverseTransform8x8Int(kernels_, Block(i));
    } else {
      t->FillDcOnlyVc1(kernels_, Block(i), step);
    }
  }
  if (state_.overlap) {
    const size_t mb = static_cast<size_t>(context_.mbY) * mbWidth_ + context_.mbX;
    int16_t* stored = StoredIntraBlocks(mb);
    InterleaveFieldBlocks(Block(0), stored);
    std::memcpy(stored + 256, Block(4), 128 * sizeof(int16_t));
    return;
  }
  const int32_t offset = state_.intraOffset;
  t->PutBlockPlusConst(kernels_, luma, Block(0), Block(1), 2 * pitch_, offset, 8);
  t->PutBlockPlusConst(kernels_, luma + pitch_, Block(2), Block(3), 2 * pitch_, offset, 8);
  t->PutChromaPairPlusConst(kernels_, chroma, Block(4), Block(5), pitch_, offset, 8);
}
