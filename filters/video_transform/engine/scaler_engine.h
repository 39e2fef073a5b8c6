// The staged scaling engine of the Video Scaler: a short chain of stages (conversion in, copy,
// bilinear, box means, horizontal and vertical 4-tap filters, borders, conversion out) chosen
// for a picture pair and run over the picture in strips of at most 16 source rows, so that
// rows can be scaled while they are still arriving. The row operations are VideoProcKernels
// slots; the engine owns every table, buffer and position.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filters/video_transform/kernels/video_proc_kernels.h"

enum ScalerStageKind : int32_t {
  kStageInput = 0,
  kStageCopy = 1,
  kStageBilinear = 2,
  kStageBox2x2 = 3,
  kStageBox3x2 = 4,
  kStageBox2x3 = 5,
  kStageBox3x3 = 6,
  kStageHorizontal = 7,
  kStageVertical = 8,
  kStageBorder = 9,
  kStageOutput = 10,
};

// Vertical 4-tap tables: one entry per output row.
struct PolyphaseTable {
  int32_t outputRows = 0, capacity = 0, rowStep = 0, phase = 0, step = 0, modeKey = -1;
  PolyphaseEntry* entries = nullptr;
};

// Horizontal 4-tap tables, laid out for the level by slots 19 and 20 once per build.
struct HorizontalFilterTable {
  int32_t outputWidth = 0, capacity = 0, sourceStride = 0, reserved = 0, step = 0, mode = -1;
  void* block = nullptr;
  int16_t* lumaTaps = nullptr;
  uint16_t* lumaOffsets = nullptr;
  int16_t* chromaTaps = nullptr;
  uint16_t* chromaOffsets = nullptr;
};

struct ScalerStage {
  int32_t kind = 0;
  int32_t rowsIn = 0, rowsOut = 0;
  int32_t inputHeight = 0, outputHeight = 0, inputWidth = 0, outputWidth = 0;
  int32_t format = 0;
  int32_t sourceStride = 0, destinationStride = 0;
  int32_t modeIn = 0, modeOut = 0;
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  // Kind 7: the horizontal table; kind 8: the luma and chroma tables.
  HorizontalFilterTable* horizontal = nullptr;
  PolyphaseTable* lumaTable = nullptr;
  PolyphaseTable* chromaTable = nullptr;
  const uint8_t* sourcePlanes[3] = {};
  uint8_t* destinationPlanes[3] = {};
  uint8_t* workPlanes[2] = {};
  int32_t flags = 0;  // bit 0 last scaling stage, bit 1 field-wise source, bit 2 band mode
  ScalerStage* next = nullptr;
};

constexpr int32_t kStageLast = 1, kStageFieldWise = 2, kStageBand = 4;
constexpr int32_t kMaxScalerStages = 5;

struct ScalerEngine {
  VideoProcKernels* kernels = nullptr;
  PolyphaseTable lumaTable, fieldLumaTable, chromaTable;
  HorizontalFilterTable horizontal;
  PictureDesc chainDesc{};
  ScalerStage stages[kMaxScalerStages];
  int32_t stageCount = 0;
  int32_t border = 0;
  uint8_t* workBlock = nullptr;  // none: no chain built
  // Where tables and work come from; tests put a failing one in.
  void* (*allocate)(size_t bytes) = nullptr;

  explicit ScalerEngine(VideoProcKernels* k);
  ~ScalerEngine();
  ScalerEngine(const ScalerEngine&) = delete;
  ScalerEngine& operator=(const ScalerEngine&) = delete;
};

// Builds the chain for the descriptor, or reuses it when the geometry, formats and field mode
// are those of the last one. May clear flag bit 1 (band mode) and rewrites the field mode (0
// when the first stage works on one field). 1, or 0 when a table or the work block cannot be
// allocated (no chain is left then, and ScaleRows does nothing).
int32_t BuildScalerChain(ScalerEngine* engine, PictureDesc* desc);

// Advances the chain until `available` source rows (of `total`) have passed through, in strips
// of at most 16 rows; the whole picture is ScaleRows(h, h, 0). 1, or 0 without a chain.
int32_t ScaleRows(ScalerEngine* engine, int32_t available, int32_t total, int32_t bandOffset);

void SetupScalerStage(ScalerEngine* engine, ScalerStage* stage, const PictureDesc* desc);

// Both: 1, or 0 when the entries cannot be allocated (the table is then left empty).
int32_t BuildPolyphaseTable(ScalerEngine* engine, PolyphaseTable* table, int32_t width,
                            int32_t inputRows, int32_t outputRows, int32_t rowStep, int32_t modeIn,
                            int32_t modeOut, int32_t phase, int32_t step);
int32_t BuildHorizontalFilterTable(ScalerEngine* engine, HorizontalFilterTable* table,
                                   int32_t sourceWidth, int32_t outputWidth, int32_t sourceStride);
