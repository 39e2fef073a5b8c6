// Chain choice, stage set-up and the strip driver of the staged scaling engine.
#include <cstdlib>
#include <cstring>

#include "filters/video_transform/engine/scaler_engine.h"
#include "filters/video_transform/engine/scaler_stages.h"

// The work block that comes from allocate is released with std::free, so a replacement put in here
// must return memory that free accepts, or null.
ScalerEngine::ScalerEngine(VideoProcKernels* k) : kernels(k), allocate(std::malloc) {}

ScalerEngine::~ScalerEngine() {
  std::free(lumaTable.entries);
  std::free(fieldLumaTable.entries);
  std::free(chromaTable.entries);
  std::free(horizontal.block);
  std::free(workBlock);
}

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

bool SameGeometry(const PictureDesc& a, const PictureDesc& b) {
  return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight &&
         a.sourceStride == b.sourceStride && a.destinationWidth == b.destinationWidth &&
         a.destinationHeight == b.destinationHeight &&
         a.destinationStride == b.destinationStride && a.fieldMode == b.fieldMode &&
         a.sourceFormat == b.sourceFormat && a.destinationFormat == b.destinationFormat;
}

// The middle stages for a source of width w and height h (one field when field-wise).
int32_t MiddleStages(const PictureDesc& d, int32_t h, int32_t mode, int32_t kinds[2]) {
  const int32_t w = d.sourceWidth, dw = d.destinationWidth, dh = d.destinationHeight;
  // Steps are source samples per output sample in 16.16, rounded down; 720 to 1280 gives 36864
  // (0.5625). The 64-bit shift keeps sizes of 32768 and more from overflowing. Both destination
  // sizes must be nonzero.
  const int32_t X = static_cast<int32_t>((static_cast<int64_t>(w) << 16) / dw);
  const int32_t Y = static_cast<int32_t>((static_cast<int64_t>(h) << 16) / dh);
  const int32_t x = X >> 16, y = Y >> 16;
  // Sizes within 3% across and 3.5% down are not filtered: 720 to 704 gives 1600 < 2112. An NV12
  // pair then needs the copy stage, since the input stage writes nothing for NV12; any other pair
  // has a converting stage at one end that moves the rows.
  if (100 * Abs(dw - w) < 3 * dw && 200 * Abs(dh - h) < 7 * dh) {
    if (d.sourceFormat == kFormatNv12 && d.destinationFormat == kFormatNv12) {
      kinds[0] = kStageCopy;
      return 1;
    }
    return 0;
  }
  // Enlarging takes the 4-tap stages, whose tables centre each output on its source position
  // ((i + 0.5) x step - 0.5). The bilinear stage samples from position 0 in both directions and
  // so shifts the picture by half of (1 - step) source pixels up and to the left (0.22 pixels
  // across from 720 to 1280 wide), 4.4 dB below a centred bilinear scale.
  if (dw >= w && dh >= h && mode != 1) {
    if (y == 1) return kinds[0] = kStageHorizontal, 1;
    if (x == 1) return kinds[0] = kStageVertical, 1;
    kinds[0] = kStageHorizontal;
    kinds[1] = kStageVertical;
    return 2;
  }
  // Exact ratios up to 3 take a box mean, such as 1440x960 to 720x480 (2 and 2); 1441 to 720
  // leaves a fraction of 91 and goes on to the 4-tap stages. Mode 1 does so too, where the
  // vertical stage steps over every other row.
  if ((X & 0xFFFF) == 0 && (Y & 0xFFFF) == 0 && x <= 3 && y <= 3 && mode != 1) {
    if (x == 2 && y == 2) return kinds[0] = kStageBox2x2, 1;
    if (x == 3 && y == 2) return kinds[0] = kStageBox3x2, 1;
    if (x == 2 && y == 3) return kinds[0] = kStageBox2x3, 1;
    if (x == 3 && y == 3) return kinds[0] = kStageBox3x3, 1;
    if (y == 1) return kinds[0] = kStageHorizontal, 1;
    if (x == 1) return kinds[0] = kStageVertical, 1;
  }
  if (Y == 0x10000) return kinds[0] = kStageHorizontal, 1;
  if (X == 0x10000) return kinds[0] = kStageVertical, 1;
  kinds[0] = kStageHorizontal;
  kinds[1] = kStageVertical;
  return 2;
}

// The last stage's planes in the destination buffer (inside the pads).
void DestinationPlanes(const PictureDesc& d, uint8_t* planes[3]) {
  const ptrdiff_t s = d.destinationStride;
  uint8_t* luma = d.destination + d.destinationY * s + d.destinationX;
  planes[0] = luma;
  // The luma area has destinationHeight + 2 x destinationY rows. From the first picture row it is
  // height + destinationY rows to the chroma plane, plus half a pad inside it: height 464 and pad
  // 8 give 464 + 8 + 4 = 476 rows. destinationX is carried over unhalved, as a Cb/Cr pair takes
  // two bytes.
  planes[1] = luma + (d.destinationHeight + d.destinationY + d.destinationY / 2) * s;
  planes[2] = nullptr;
}

// Band mode: rows of the area addressed from the top of the band.
void MarkBand(ScalerEngine* e, PictureDesc* d) {
  ScalerStage& first = e->stages[0];
  first.flags &= ~kStageBand;
  e->stages[1].flags &= ~kStageBand;
  const int32_t second = e->stageCount > 1 ? e->stages[1].kind : -1;
  // These kinds read their source rows in step with the rows they write, so one offset can move
  // them into the band. Vertical and box stages address rows by position in the whole picture and
  // look back over earlier strips.
  if ((d->flags & 2) != 0 &&
      (second == kStageCopy || second == kStageHorizontal || second == kStageOutput)) {
    first.flags |= kStageBand;
    if (d->sourceFormat == kFormatNv12) e->stages[1].flags |= kStageBand;
    d->sourcePlanes[0] -= static_cast<ptrdiff_t>(d->sourceY) * d->sourceStride;
    d->sourcePlanes[1] -= static_cast<ptrdiff_t>(d->sourceY / 2) * d->sourceStride;
  } else {
    d->flags &= ~2;
  }
}

void SetupAll(ScalerEngine* e, const PictureDesc* d, bool* ok) {
  // Order matters: each stage's set-up hands its output size to the next, which derives its steps
  // and tables from it. The row counts return to 0 so that the next ScaleRows starts at the top.
  for (int32_t i = 0; i < e->stageCount + e->border; ++i) {
    ScalerStage& s = e->stages[i];
    s.rowsIn = s.rowsOut = 0;
    SetupScalerStage(e, &s, d);
    if ((s.kind == kStageHorizontal && s.horizontal->block == nullptr) ||
        (s.kind == kStageVertical &&
         (s.lumaTable->entries == nullptr || s.chromaTable->entries == nullptr))) {
      *ok = false;
    }
  }
}

void DropChain(ScalerEngine* e) {
  std::free(e->workBlock);
  e->workBlock = nullptr;
  e->stageCount = 0;
  e->border = 0;
}

}  // namespace

int32_t BuildScalerChain(ScalerEngine* e, PictureDesc* d) {
  if (e->workBlock != nullptr && SameGeometry(*d, e->chainDesc)) {
    const int32_t mode = e->stages[0].modeOut;
    MarkBand(e, d);
    ScalerStage& first = e->stages[0];
    for (int i = 0; i < 3; ++i) first.sourcePlanes[i] = d->sourcePlanes[i];
    if (d->sourceFormat == kFormatNv12) {
      for (int i = 0; i < 3; ++i) first.destinationPlanes[i] = const_cast<uint8_t*>(d->sourcePlanes[i]);
    }
    ScalerStage& last = e->stages[e->stageCount - 1];
    if (last.kind != kStageOutput && &last != &first) DestinationPlanes(*d, last.destinationPlanes);
    // Each later stage reads what the one before writes: the source planes (NV12 passes through
    // the first stage) and the destination buffer move with every picture.
    for (int32_t i = 1; i < e->stageCount + e->border; ++i)
      for (int j = 0; j < 3; ++j) e->stages[i].sourcePlanes[j] = e->stages[i - 1].destinationPlanes[j];
    bool ok = true;
    // Set-up runs for a kept chain as well, since it rewinds the row counts and the running
    // position of the box stages, and takes the planes of the output and border stages from the
    // new destination.
    SetupAll(e, d, &ok);
    if (!ok) {
      DropChain(e);
      return 0;
    }
    d->fieldMode = mode;
    return 1;
  }
  DropChain(e);
  for (ScalerStage& s : e->stages) s = ScalerStage{};
  e->stageCount = 1;
  int32_t h = d->sourceHeight, stride = d->sourceStride, mode = d->fieldMode;
  ScalerStage& first = e->stages[0];
  // A reduction to two thirds or less can work on every second row. 480 rows to 240 become h = 240
  // with the stride doubled, after which the height already fits and no vertical stage is needed.
  if (mode == 1 && 3 * d->destinationHeight <= 2 * d->sourceHeight &&
      (d->destinationHeight <= 288 || (d->flags & 1) != 0)) {
    first.flags |= kStageFieldWise;
    h = d->sourceHeight / 2;
    stride = 2 * d->sourceStride;
    mode = 0;
  }
  int32_t kinds[2];
  const int32_t middle = MiddleStages(*d, h, mode, kinds);
  for (int32_t i = 0; i < middle; ++i) e->stages[e->stageCount++].kind = kinds[i];
  if (d->destinationFormat != kFormatNv12) e->stages[e->stageCount++].kind = kStageOutput;
  // The border stage is not counted in stageCount, so loops that include it run to stageCount +
  // border. Input, two middle stages, output and border fill the five slots of kMaxScalerStages.
  e->border = d->destinationX != 0 || d->destinationY != 0;
  MarkBand(e, d);

  // Work planes: every stage but the last writes its own; the first with the source stride.
  const int32_t W = d->sourceStride >= d->destinationWidth ? (d->sourceStride + 15) & ~15
                                                           : d->destinationWidth;
  const int32_t H = h > d->destinationHeight ? h : d->destinationHeight;
  const int32_t rowsH = H + H / 2;
  size_t bytes = 128;
  for (int32_t i = 0; i + 1 < e->stageCount; ++i) {
    const int32_t s = i == 0 && stride > W ? stride : W;
    // Each size is rounded up to a multiple of 128 with at least 128 bytes to spare: 518400
    // becomes 518528. The sizes must match those handed out below. With a single stage the sum
    // stays 128, so the block is still non-null and marks a built chain.
    bytes += (static_cast<size_t>(rowsH) * s + 255) & ~size_t{127};
  }
  e->workBlock = static_cast<uint8_t*>(e->allocate(bytes));
  if (e->workBlock == nullptr) {
    DropChain(e);
    return 0;
  }
  // Kept before fieldMode is rewritten at the end, so that the next request is compared with what
  // was asked for, not with the mode chosen.
  e->chainDesc = *d;
  uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(e->workBlock) + 127) &
                                           ~uintptr_t{127});
  const int32_t fieldMode = d->fieldMode;
  for (int32_t i = 0; i < e->stageCount; ++i) {
    ScalerStage& s = e->stages[i];
    s.next = i + 1 < e->stageCount + e->border ? &e->stages[i + 1] : nullptr;
    if (i == 0) {
      s.kind = kStageInput;
      for (int j = 0; j < 3; ++j) s.sourcePlanes[j] = d->sourcePlanes[j];
      s.sourceStride = stride;
      s.inputHeight = h;
      s.inputWidth = d->sourceWidth;
      s.modeIn = fieldMode;
      s.modeOut = mode;
    } else {
      const ScalerStage& previous = e->stages[i - 1];
      for (int j = 0; j < 3; ++j) s.sourcePlanes[j] = previous.destinationPlanes[j];
      s.sourceStride = previous.destinationStride;
      s.modeIn = s.modeOut = mode;
    }
    if (i + 1 == e->stageCount) {
      DestinationPlanes(*d, s.destinationPlanes);
      s.destinationStride = d->destinationStride;
      s.flags |= kStageLast;
    } else if (i == 0 && d->sourceFormat == kFormatNv12) {
      for (int j = 0; j < 3; ++j) s.destinationPlanes[j] = const_cast<uint8_t*>(d->sourcePlanes[j]);
      s.destinationStride = stride;
    } else {
      const int32_t ws = i == 0 && stride > W ? stride : W;
      s.destinationStride = ws;
      s.workPlanes[0] = s.destinationPlanes[0] = at;
      // Field-wise conversion writes whole frames: its field rows are `stride` apart.
      s.workPlanes[1] = s.destinationPlanes[1] = at + static_cast<size_t>(H) * ws;
      at += (static_cast<size_t>(rowsH) * ws + 255) & ~size_t{127};
    }
  }
  if (e->border) {
    ScalerStage& b = e->stages[e->stageCount];
    ScalerStage& last = e->stages[e->stageCount - 1];
    b.kind = kStageBorder;
    for (int j = 0; j < 3; ++j) b.sourcePlanes[j] = last.destinationPlanes[j];
    b.sourceStride = b.destinationStride = d->destinationStride;
    b.modeIn = b.modeOut = mode;
  }
  bool ok = true;
  SetupAll(e, d, &ok);
  if (!ok) {
    DropChain(e);
    return 0;
  }
  d->fieldMode = mode;
  return 1;
}

void SetupScalerStage(ScalerEngine* e, ScalerStage* s, const PictureDesc* d) {
  SetupStageParameters(e, s, d);
  if (s->next != nullptr) {
    s->next->inputHeight = s->outputHeight;
    s->next->inputWidth = s->outputWidth;
  }
}

namespace {

void RunScalerChain(ScalerEngine* e, ScalerStage* stage, int32_t bandOffset) {
  // One pass per strip: a stage may hold back rows that lack neighbours and deliver them in a
  // later pass, as rowsIn and rowsOut persist between passes.
  for (ScalerStage* s = stage; s != nullptr; s = s->next) {
    if (s->sourcePlanes[0] == s->destinationPlanes[0] &&
        s->sourcePlanes[1] == s->destinationPlanes[1]) {
      s->rowsOut = s->rowsIn;
      s->outputWidth = s->inputWidth;
    } else {
      const ptrdiff_t d = s->destinationStride;
      uint8_t* rows[3] = {s->destinationPlanes[0] + s->rowsOut * d,
                          s->destinationPlanes[1] + (s->rowsOut / 2) * d, nullptr};
      const uint8_t* source[3] = {s->sourcePlanes[0], s->sourcePlanes[1], s->sourcePlanes[2]};
      if (s->flags & kStageBand) {
        // The stage adds rowsOut to the source itself; taking it off here leaves bandOffset as the
        // row where this strip starts. The chroma halves are taken separately so that they cancel
        // the stage's own rowsOut / 2 exactly.
        source[0] += static_cast<ptrdiff_t>(bandOffset - s->rowsOut) * s->sourceStride;
        source[1] += static_cast<ptrdiff_t>(bandOffset / 2 - s->rowsOut / 2) * s->sourceStride;
      }
      s->rowsOut += RunStage(e, s, source, rows);
    }
    if (s->next != nullptr) {
      s->next->rowsIn = s->rowsOut;
      s->next->inputWidth = s->outputWidth;
    }
  }
}

}  // namespace

int32_t ScaleRows(ScalerEngine* e, int32_t available, int32_t total, int32_t bandOffset) {
  if (e->workBlock == nullptr || e->stageCount == 0) return 0;
  ScalerStage& first = e->stages[0];
  if (first.flags & kStageFieldWise) {
    available /= 2;
    total /= 2;
    bandOffset /= 2;
    if (total > first.inputHeight) total = first.inputHeight;
  }
  const int32_t target = available < total ? available : total;
  // available is a running total, not an increment, so a call with no new rows does nothing. 40
  // rows from the start pass as strips of 16, 16 and 8.
  while (first.rowsIn < target) {
    const int32_t strip = target - first.rowsIn < 16 ? target - first.rowsIn : 16;
    first.rowsIn += strip;
    RunScalerChain(e, &first, bandOffset);
  }
  return 1;
}
