// The VC-1 reconstruction behind the coding, a macroblock row at a time while the row is still
// in the cache: overlap smoothing of the intra blocks (every vertical edge of a row before its
// horizontal ones, a row's output delayed until the row below has smoothed their common edge),
// the in-loop filter of SMPTE 421M (the filter of a row runs once the row below is final) and
// the padding of each finished row.
#include <cstddef>

#include "encoder/coders/vc1/vc1_picture_coder.h"

void Vc1PictureCoder::SmoothIntraRow(int32_t y) {
  const BlockKernelsTable* t = kernels_->table;
  auto blocks = [&](int32_t x, int32_t row) { return StoredIntraBlocks(static_cast<size_t>(row) * mbWidth_ + x); };
  auto intra = [&](int32_t x, int32_t row) { return mbIntra_[static_cast<size_t>(row) * mbWidth_ + x] != 0; };
  for (int32_t x = 0; x < mbWidth_; ++x) {
    if (!intra(x, y)) continue;
    int16_t* b = blocks(x, y);
    if (x > 0 && intra(x - 1, y)) {
      int16_t* l = blocks(x - 1, y);
      t->Vc1OverlapSmoothVertical(kernels_, l + 64, b);
      t->Vc1OverlapSmoothVertical(kernels_, l + 192, b + 128);
      t->Vc1OverlapSmoothVertical(kernels_, l + 256, b + 256);
      t->Vc1OverlapSmoothVertical(kernels_, l + 320, b + 320);
    }
    t->Vc1OverlapSmoothVertical(kernels_, b, b + 64);
    t->Vc1OverlapSmoothVertical(kernels_, b + 128, b + 192);
  }
  // Interlaced-frame pictures smooth across vertical edges only (as ffmpeg decodes them); the
  // blocks are kept in frame rows, so that the rows alternate their rounding as they do here.
  if (state_.interlacedFrame) return;
  // The horizontal edges change only pixels that every vertical edge of both rows has changed.
  for (int32_t x = 0; x < mbWidth_; ++x) {
    if (!intra(x, y)) continue;
    int16_t* b = blocks(x, y);
    if (y > 0 && intra(x, y - 1)) {
      int16_t* u = blocks(x, y - 1);
      t->Vc1OverlapSmoothHorizontal(kernels_, u + 128 + 48, b);
      t->Vc1OverlapSmoothHorizontal(kernels_, u + 192 + 48, b + 64);
      t->Vc1OverlapSmoothHorizontal(kernels_, u + 256 + 48, b + 256);
      t->Vc1OverlapSmoothHorizontal(kernels_, u + 320 + 48, b + 320);
    }
    t->Vc1OverlapSmoothHorizontal(kernels_, b + 48, b + 128);
    t->Vc1OverlapSmoothHorizontal(kernels_, b + 64 + 48, b + 192);
  }
}

void Vc1PictureCoder::WriteIntraRow(EncodeFrame* f, int32_t y) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t offset = state_.intraOffset;
  for (int32_t x = 0; x < mbWidth_; ++x) {
    const size_t mb = static_cast<size_t>(y) * mbWidth_ + x;
    if (!mbIntra_[mb]) continue;
    const int16_t* b = StoredIntraBlocks(mb);
    uint8_t* luma = f->reconLuma + static_cast<size_t>(16 * y) * pitch_ + 16 * x;
    uint8_t* chroma = f->reconChroma + static_cast<size_t>(8 * y) * pitch_ + 16 * x;
    t->PutBlockPlusConst(kernels_, luma, b, b + 64, pitch_, offset, 8);
    t->PutBlockPlusConst(kernels_, luma + 8 * pitch_, b + 128, b + 192, pitch_, offset, 8);
    t->PutChromaPairPlusConst(kernels_, chroma, b + 256, b + 320, pitch_, offset, 8);
  }
}

// The in-loop filter at strength PQUANT for macroblock row r: its horizontal block edges (the
// one inside the row and the one with the row below), then its vertical ones. Row by row this
// keeps SMPTE 421M's order of every horizontal edge before every vertical one, as no edge of a
// later row reads a pixel that the vertical edges of this row change. In I and B pictures every
// edge is filtered; in P pictures an edge between two inter blocks with the same vector only
// when one of them has coded coefficients (edges of intra blocks always).
void Vc1PictureCoder::LoopFilterRow(EncodeFrame* f, int32_t r) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t pq = state_.pquant;
  const bool all = state_.type != 2;
  auto mbAt = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * mbWidth_ + x; };
  // Whether the edge between luma blocks (ax, ay) and (bx, by) is filtered.
  auto lumaEdge = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    if (all) return true;
    const size_t a = mbAt(ax / 2, ay / 2), b = mbAt(bx / 2, by / 2);
    if (mbIntra_[a] || mbIntra_[b]) return true;
    if (f->macroblocks[a].forwardVector != f->macroblocks[b].forwardVector) return true;
    const int32_t codedA = (mbPattern_[a] >> (5 - (2 * (ay & 1) + (ax & 1)))) & 1;
    const int32_t codedB = (mbPattern_[b] >> (5 - (2 * (by & 1) + (bx & 1)))) & 1;
    return (codedA | codedB) != 0;
  };
  // Chroma edges compare the chroma vectors (before the FASTUVMC rounding): two quarter-sample
  // luma vectors can share one.
  auto chromaVector = [&](size_t m) {
    const int32_t v = f->macroblocks[m].forwardVector;
    if (!state_.quarterPel) return v;
    return PackVector(ChromaVectorComponent(VectorX(v)), ChromaVectorComponent(VectorY(v)));
  };
  // The chroma components (2 Cb, 1 Cr) filtered across the edge between macroblocks a and b.
  auto chromaEdge = [&](size_t a, size_t b) {
    if (all || mbIntra_[a] || mbIntra_[b] || chromaVector(a) != chromaVector(b)) return 3;
    return (mbPattern_[a] | mbPattern_[b]) & 3;
  };
  const int32_t blockRows = 2 * mbHeight_;
  for (int32_t by = 2 * r + 1; by <= 2 * r + 2 && by < blockRows; ++by) {
    uint8_t* row = f->reconLuma + static_cast<size_t>(8 * by) * pitch_;
    for (int32_t bx = 0; bx < 2 * mbWidth_; ++bx) {
      if (lumaEdge(bx, by - 1, bx, by)) t->Vc1LoopFilterA(kernels_, row + 8 * bx, pitch_, pq, 2);
    }
  }
  if (r + 1 < mbHeight_) {
    uint8_t* row = f->reconChroma + static_cast<size_t>(8 * (r + 1)) * pitch_;
    for (int32_t x = 0; x < mbWidth_; ++x) {
      const int32_t components = chromaEdge(mbAt(x, r), mbAt(x, r + 1));
      if (components) t->Vc1LoopFilterB(kernels_, row + 16 * x, pitch_, pq, components, 2);
    }
  }
  for (int32_t by = 2 * r; by <= 2 * r + 1; ++by) {
    uint8_t* row = f->reconLuma + static_cast<size_t>(8 * by) * pitch_;
    for (int32_t bx = 1; bx < 2 * mbWidth_; ++bx) {
      if (lumaEdge(bx - 1, by, bx, by)) t->Vc1LoopFilterC(kernels_, row + 8 * bx - 4, pitch_, pq, 2);
    }
  }
  uint8_t* row = f->reconChroma + static_cast<size_t>(8 * r) * pitch_;
  for (int32_t x = 1; x < mbWidth_; ++x) {
    const int32_t components = chromaEdge(mbAt(x - 1, r), mbAt(x, r));
    if (components) t->Vc1LoopFilterD(kernels_, row + 16 * x - 8, pitch_, pq, components, 2);
  }
}

// The in-loop filter of interlaced-frame I and P pictures for macroblock row r, each field on
// its own (every other line) and every block edge of the field: the edge inside a
// frame-transformed macroblock (the field blocks of a field-transformed one span the whole
// macroblock), the edge with the row below, then the vertical edges over the row's lines.
void Vc1PictureCoder::LoopFilterInterlacedRow(EncodeFrame* f, int32_t r) {
  const BlockKernelsTable* t = kernels_->table;
  const int32_t pq = state_.pquant;
  const int32_t stride = 2 * pitch_;
  const int32_t width = 16 * mbWidth_;
  const MacroblockRecord* row = f->macroblocks + static_cast<size_t>(r) * mbWidth_;
  uint8_t* luma = f->reconLuma + static_cast<size_t>(16 * r) * pitch_;
  uint8_t* chroma = f->reconChroma + static_cast<size_t>(8 * r) * pitch_;
  for (int32_t field = 0; field < 2; ++field) {
    uint8_t* y = luma + field * pitch_;
    for (int32_t x = 0; x < mbWidth_; ++x) {
      if (!(row[x].flags & kMbFieldDct)) t->Vc1LoopFilterA(kernels_, y + 8 * pitch_ + 16 * x, stride, pq, 4);
    }
    if (r + 1 < mbHeight_) {
      t->Vc1LoopFilterA(kernels_, y + 16 * pitch_, stride, pq, width / 4);
      t->Vc1LoopFilterB(kernels_, chroma + field * pitch_ + 8 * pitch_, stride, pq, 3, width / 8);
    }
  }
  for (int32_t field = 0; field < 2; ++field) {
    uint8_t* y = luma + field * pitch_;
    for (int32_t bx = 1; bx < 2 * mbWidth_; ++bx) t->Vc1LoopFilterC(kernels_, y + 8 * bx - 4, stride, pq, 2);
    uint8_t* c = chroma + field * pitch_;
    for (int32_t x = 1; x < mbWidth_; ++x) t->Vc1LoopFilterD(kernels_, c + 16 * x - 8, stride, pq, 3, 1);
  }
}

void Vc1PictureCoder::PadReferenceRowByField(EncodeFrame* f, int32_t y) {
  const BlockKernelsTable* t = kernels_->table;
  const EncoderDerivedParams& d = params_->derived;
  uint8_t* luma = f->reconLuma + static_cast<size_t>(16 * y) * pitch_;
  uint8_t* chroma = f->reconChroma + static_cast<size_t>(8 * y) * pitch_;
  t->PadEdgesLuma(kernels_, luma, codedWidth_, pitch_, 16);
  t->PadEdgesChroma(kernels_, chroma, codedWidth_, pitch_, 8);
  const int32_t width = codedWidth_ + 64;
  const int32_t skip = 2 * pitch_ - width;  // every other line
  const int32_t lumaRows[2] = {d.padV, codedHeight_}, chromaRows[2] = {d.padV / 2, codedHeight_ / 2};
  for (int32_t field = 0; field < 2; ++field) {
    // Line -2 of the picture (and every other one above it) belongs to the top field.
    if (y == 0) {
      t->ReplicateRows(kernels_, f->reconLuma - static_cast<ptrdiff_t>(lumaRows[0] - field) * pitch_ - 32,
                       f->reconLuma + static_cast<ptrdiff_t>(field) * pitch_ - 32, width, lumaRows[0] / 2, skip);
      t->ReplicateRows(kernels_, f->reconChroma - static_cast<ptrdiff_t>(chromaRows[0] - field) * pitch_ - 32,
                       f->reconChroma + static_cast<ptrdiff_t>(field) * pitch_ - 32, width, chromaRows[0] / 2, skip);
    }
    if (y == mbHeight_ - 1) {
      const ptrdiff_t lumaEnd = lumaRows[1], chromaEnd = chromaRows[1];
      t->ReplicateRows(kernels_, f->reconLuma + (lumaEnd + field) * pitch_ - 32,
                       f->reconLuma + (lumaEnd - 2 + field) * pitch_ - 32, width, d.padV / 2, skip);
      t->ReplicateRows(kernels_, f->reconChroma + (chromaEnd + field) * pitch_ - 32,
                       f->reconChroma + (chromaEnd - 2 + field) * pitch_ - 32, width, d.padV / 4, skip);
    }
  }
}

// Called after macroblock row y has been coded and reconstructed: the rows that are now final
// are smoothed, written, filtered and padded; after the last row, all that remain.
void Vc1PictureCoder::FinishReconstructedRows(EncodeFrame* f, int32_t y) {
  const bool overlap = state_.overlap, filter = state_.loopFilter;
  const bool last = y == mbHeight_ - 1;
  // Rows whose pixels are complete: with overlap smoothing a row is written once the row below
  // has smoothed their common edge.
  int32_t complete = y;
  if (overlap) {
    SmoothIntraRow(y);
    if (y > 0) WriteIntraRow(f, y - 1);
    if (last) WriteIntraRow(f, y);
    if (!last) complete = y - 1;
  }
  // Rows whose filtering is done: the filter of a row reads the first lines of the row below.
  const int32_t first = finishedRows_;
  const int32_t end = last ? mbHeight_ : complete;  // rows first .. end - 1 can be finished
  for (int32_t r = first; r < end; ++r) {
    if (filter) {
      if (state_.interlacedFrame) {
        LoopFilterInterlacedRow(f, r);
      } else {
        LoopFilterRow(f, r);
      }
    }
    if (state_.interlacedFrame) {
      PadReferenceRowByField(f, r);
    } else {
      PadReferenceRow(f, r);
    }
  }
  if (end > finishedRows_) finishedRows_ = end;
}
