/*
 * Carries a picture from its buffers to the caller's destination or row sink. BeginSequence
 * derives the coded geometry from the display size, and BeginPicture then settles the planes, the
 * references and the output mode. While decoding, EmitRowsUpTo passes finished rows through
 * EmitRow to OutputRow, and EndPicture flushes the rest. rowsEmitted records how far output has
 * come, and bandMode decides whether rows are found at their own position or always at the start
 * of the planes.
 */
#include "decoder/portable/picture_decoder.h"

#include "module/portable/cpu_features.h"

PictureDecoder::PictureDecoder(uint32_t featureWord)
    : kernels(CreateDecoderKernels(featureWord)) {}

PictureDecoder::~PictureDecoder() { delete kernels; }

void PictureDecoder::Init() {
  widthMbs = heightMbs = displayWidth = displayHeight = cropLeft = cropTop = 0;
  codedWidth = codedHeight = stride = paddedHeight = 0;
  streamKind = -1;
  progressiveSequence = progressiveFrame = 1;
  codingType = 0;
  pictureStructure = 3;
  temporalReference = topFieldFirst = repeatFirstField = 0;
  bitRate = 0;
  frameDuration = 333667;
  aspectX = aspectY = 0;
  colourMatrix = 1;
  // Until SetDestination supplies a buffer and a stride, BeginPicture drops the output picture.
  destination = nullptr;
  destinationStride = 0;
  outputFormat = kOutputNv12;
  secondField = 0;
  reader.Init(nullptr, 0);
}

bool PictureDecoder::BeginSequence() {
  widthMbs = (displayWidth + 15) / 16;
  // Sizes round up to whole macroblocks. For 240 lines a progressive sequence has 15 rows, but an
  // interlaced one of kind below 3 has 2 * (271 / 32) = 16, so that each field gets 8.
  if (progressiveSequence || streamKind >= 3) {
    heightMbs = (displayHeight + 15) / 16;
  } else {
    heightMbs = 2 * ((displayHeight + 31) / 32);  // whole macroblock rows in each field
  }
  codedWidth = 16 * widthMbs;
  codedHeight = 16 * heightMbs;
  if (streamKind >= 3) {
    stride = codedWidth + 32;
    paddedHeight = codedHeight + 32;
  } else {
    stride = codedWidth;
    paddedHeight = codedHeight;
    postFilterMask = 0;
  }
  kernels->SetMvBounds(codedWidth, codedHeight, paddedHeight > codedHeight, scratch);
  return true;
}

namespace {
// 0xFF stands for no reference; otherwise half the byte is the picture number, so 6 and 7 both
// name picture 3.
PictureBuffer* Reference(const PictureBuffer* current, uint8_t byte) {
  if (byte == 0xFF || !current->owner) return nullptr;
  return current->owner->GetPicture(byte / 2);
}
}  // namespace

// Returns false when there is nothing to decode into or output. Call it after the headers are
// parsed, since pictureStructure decides the field handling and the plane offsets.
bool PictureDecoder::BeginPicture(bool bandModeAllowed) {
  decodedMbCount = 0;
  if (!destination || !destinationStride) outputPicture = nullptr;
  if (currentPicture) {
    secondField = pictureStructure != 3 && !currentPicture->secondFieldAwaited;
    if (currentPicture->state == 0 && !outputPicture &&
        (pictureStructure == 3 || secondField)) {
      return false;
    }
    currentPicture->GetPlanes(&currentPlanes);
    // A missing backward reference falls back to the current picture and a missing forward one to
    // the backward planes, so prediction never uses planes left from an earlier picture.
    const PictureBuffer* backward = refIndexTable ? Reference(currentPicture, refIndexTable[1]) : nullptr;
    const PictureBuffer* forward = refIndexTable ? Reference(currentPicture, refIndexTable[0]) : nullptr;
    if (backward) {
      backward->GetPlanes(&backwardPlanes);
    } else {
      backwardPlanes = currentPlanes;
    }
    if (forward) {
      forward->GetPlanes(&forwardPlanes);
    } else {
      forwardPlanes = backwardPlanes;
    }
  } else if (outputPicture) {
    currentPlanes = backwardPlanes = forwardPlanes = PlaneSet{nullptr, nullptr};
  } else {
    return false;
  }
  if (!postFilterMask || !outputPicture || (postFilterPicture && !postFilterPicture->luma)) {
    postFilterPicture = nullptr;
  }
  outputPlanes = PlaneSet{nullptr, nullptr};
  combFilterOutput = 0;
  if (outputPicture) {
    combFilterOutput = !outputPicture->progressiveFrame && !keepFieldFlags;
    outputPicture->GetPlanes(&outputPlanes);
  }
  // One reused band is enough only if the picture being decoded is the one shown, as a whole
  // frame, with no post filter needing the full planes.
  bandMode = bandModeAllowed && outputPicture && outputPicture == currentPicture &&
             pictureStructure == 3 && !postFilterPicture && destination != kNoOutputDestination;
  activeCallbacks = nullptr;
  // A field pair is announced to the sink once, with its second field, because the first field
  // outputs no rows.
  const bool firstField = currentPicture && currentPicture->secondFieldAwaited;
  if (pictureCallbacks && !firstField && outputPicture) {
    PictureRecord frame{};
    frame.progressiveFrame = static_cast<int32_t>(outputPicture->progressiveFrame);
    frame.topFieldFirst = outputPicture->topFieldFirst ? 1 : 0;
    frame.repeatFirstField = outputPicture->repeatFirstField ? 1 : 0;
    frame.stride = stride;
    // A shown picture other than the one being decoded is already complete, so all its rows are
    // available at once unless a post filter still has to run.
    frame.rowsAvailable = (outputPicture != currentPicture && !postFilterPicture) ? heightMbs : 0;
    const PictureBuffer* shown = postFilterPicture ? postFilterPicture : outputPicture;
    frame.luma = shown->luma;
    frame.chroma = shown->chroma;
    if (pictureCallbacks->BeginFrame(frame, &bandMode)) activeCallbacks = pictureCallbacks;
  }
  // A bottom field starts on the second line. Only the current planes move; the reference and
  // output planes keep their frame origin.
  if (pictureStructure == 2 && currentPlanes.luma) {
    currentPlanes.luma += stride;
    currentPlanes.chroma += stride;
  }
  rowsEmitted = 0;
  return true;
}

// Cheap to call for every macroblock, as it returns unless y has moved past the rows already sent.
// From rowsEmitted 16 to y = 48 it emits rows 16 and 32; in band mode only one band exists in
// memory, so it emits just that.
void PictureDecoder::EmitRowsUpTo(int32_t y) {
  if (y <= rowsEmitted) return;
  if (bandMode) {
    EmitRow(rowsEmitted);
  } else {
    for (int32_t row = rowsEmitted; row < y; row += 16) EmitRow(row);
  }
  rowsEmitted = y;
}

void PictureDecoder::EndPicture() {
  // Macroblocks emit only the rows above their own, so the last row is still pending here. Field
  // pictures count field lines and end at half the height.
  EmitRowsUpTo(currentPicture && pictureStructure != 3 ? codedHeight / 2 : codedHeight);
  if (activeCallbacks) {
    activeCallbacks->EndFrame();
    activeCallbacks = nullptr;
  }
  kernels->table->FinishSimd(kernels);
}

void PictureDecoder::EmitRow(int32_t y) {
  if (!outputPlanes.luma || y < 0 || destination == kNoOutputDestination) return;
  // While a field pair is decoded only its second field outputs, two bands per field band.
  const bool fieldPicture = currentPicture && pictureStructure != 3;
  const uint8_t* luma;
  const uint8_t* chroma;
  if (!fieldPicture) {
    if (y + 16 > codedHeight) return;
    luma = bandMode ? outputPlanes.luma : outputPlanes.luma + y * stride;
    chroma = bandMode ? outputPlanes.chroma : outputPlanes.chroma + (y / 2) * stride;
  } else {
    if (!secondField || 2 * y + 32 > codedHeight) return;
    luma = outputPlanes.luma + 2 * y * stride;
    chroma = outputPlanes.chroma + y * stride;
  }
  const int32_t frameRow = fieldPicture ? 2 * y : y;
  if (frameRow == 0 && combFilterOutput && !activeCallbacks) {
    // The comb filter of the first line reads the line above the planes.
    kernels->table->CopyBytes16(kernels, outputPlanes.luma - stride, outputPlanes.luma, codedWidth);
    kernels->table->CopyBytes16(kernels, outputPlanes.chroma - stride, outputPlanes.chroma,
                                codedWidth);
  }
  OutputRow(luma, chroma, frameRow);
  if (fieldPicture) OutputRow(luma + 16 * stride, chroma + 8 * stride, frameRow + 16);
  // The next band overwrites this one, so its last luma and chroma lines are kept above the
  // planes, where the comb filter looks for the preceding line.
  if (bandMode && combFilterOutput) {
    kernels->table->CopyBytes16(kernels, outputPlanes.luma - stride, luma + 15 * stride,
                                codedWidth);
    kernels->table->CopyBytes16(kernels, outputPlanes.chroma - stride, chroma + 7 * stride,
                                codedWidth);
  }
}

void PictureDecoder::OutputRow(const uint8_t* luma, const uint8_t* chroma, int32_t y) {
  if (activeCallbacks) {
    // Rows available: all rows up to this band in a frame picture (the sink scales up to
    // there), the whole picture once a field pair's second field is being output.
    const bool frameRows = pictureStructure == 3;
    activeCallbacks->RowsDone(y / 16, frameRows ? y / 16 + 1 : heightMbs);
    return;
  }
  const DecoderKernelsTable& t = *kernels->table;
  const int32_t ds = destinationStride;
  if (outputFormat == kOutputYuy2) {
    uint8_t* dst = destination + int64_t{y} * ds * 2;
    if (combFilterOutput) {
      t.PackYuy2RowsCombFiltered(kernels, dst, luma, chroma, codedWidth, 2 * ds, stride);
    } else {
      t.PackYuy2Rows(kernels, dst, luma, chroma, codedWidth, 2 * ds, stride, 16);
    }
    return;
  }
  auto copy = combFilterOutput ? t.CopyPlaneCombFiltered : t.CopyPlane;
  copy(kernels, destination + int64_t{y} * ds, luma, codedWidth, ds, stride, 16);
  if (outputFormat == kOutputNv12) {
    copy(kernels, destination + int64_t{codedHeight + y / 2} * ds, chroma, codedWidth, ds, stride,
         8);
    return;
  }
  // Each planar chroma plane has codedHeight / 2 lines of ds / 2 bytes, which equals codedHeight /
  // 4 full lines. YV12 puts V first and I420 puts U first.
  uint8_t* first = destination + int64_t{codedHeight} * ds;
  uint8_t* second = first + int64_t{codedHeight / 4} * ds;
  uint8_t* u = outputFormat == kOutputYv12 ? second : first;
  uint8_t* v = outputFormat == kOutputYv12 ? first : second;
  const int64_t offset = int64_t{y / 2} * (ds / 2);
  t.SplitChromaPlanes(kernels, u + offset, v + offset, chroma, codedWidth, ds / 2, stride, 8);
}
