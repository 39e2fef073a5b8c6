// Callbacks through which a row sink takes a picture's rows while it is decoded.
// PictureRecord is what the picture decoder knows of the picture it begins; the filter turns it
// into the row sink's own frame description.
#pragma once
#include <cstdint>

struct PictureRecord {
  int32_t progressiveFrame;
  int32_t topFieldFirst;
  int32_t repeatFirstField;
  int32_t stride;
  int32_t rowsAvailable;  // macroblock rows ready before decoding starts
  uint8_t* luma;
  uint8_t* chroma;
};

class PictureCallbacks {
 public:
  virtual ~PictureCallbacks() = default;
  // False drops the callbacks for this picture; the sink may clear *bandMode.
  virtual bool BeginFrame(const PictureRecord& frame, int32_t* bandMode) = 0;
  virtual void RowsDone(int32_t firstRow, int32_t rowCount) = 0;
  virtual void EndFrame() = 0;
};
