// The pictures a DirectX VA 1 accelerator with off-host IDCT makes, rebuilt from the submitted
// buffers alone: the picture parameters name the target and reference surfaces, and each
// macroblock-control record with its residual entries is decoded by inverse scan (MBscanMethod),
// the runs of either residual form, the IDCT of the decoder kernels' slot 0 at a chosen level
// (so that the comparison with the software decoder can be exact) and the motion compensation of
// ISO/IEC 13818-2 7.6 (frame, field, 16x8, dual prime, skipped macroblocks). Shared by the test
// accelerators: the native model behind AcceleratorCallbacks and the renderer double.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/kernels/decoder_kernels.h"
#include "decoder/portable/accelerator_callbacks.h"

class DxvaPictureRebuilder {
 public:
  DxvaPictureRebuilder(bool fourGroups, uint32_t featureWord, int32_t surfaceCount = 16);
  ~DxvaPictureRebuilder();
  DxvaPictureRebuilder(const DxvaPictureRebuilder&) = delete;
  DxvaPictureRebuilder& operator=(const DxvaPictureRebuilder&) = delete;

  void SetFourGroups(bool fourGroups) { fourGroups_ = fourGroups; }
  // The 44-byte picture parameters; false when a surface they name does not exist.
  bool BeginPicture(const uint8_t* parameters);
  // Rebuilds `mbCount` records of the picture; false on a record or residual it cannot take.
  bool Rebuild(const uint8_t* control, uint32_t controlBytes, uint32_t mbCount, const uint8_t* residual,
               uint32_t residualBytes);
  // Record size of the current picture (16 bytes in I pictures, else 32).
  uint32_t RecordBytes() const;
  // A surface as I420 at the coded size (empty for a surface that does not exist).
  std::vector<uint8_t> SurfaceI420(int32_t index) const;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  uint32_t largestMbResidual = 0;  // bytes, over all macroblocks

 private:
  struct Surface {
    std::vector<uint8_t> y, cb, cr;
  };
  bool RebuildMacroblock(const uint8_t* record, const uint8_t* residual, uint32_t residualBytes);
  void Predict(const uint8_t* record, uint16_t type, uint8_t* predY, uint8_t* predC);
  void PredictField(const Surface& ref, int32_t refField, int32_t x, int32_t y, int32_t rows,
                    int32_t mvx, int32_t mvy, int32_t dstField, bool frameLines, uint8_t* predY,
                    uint8_t* predC, bool average);
  const Surface& Reference(bool forward, int32_t refField) const;
  int32_t DecodeBlock(const uint8_t* residual, uint32_t residualBytes, uint32_t* offset,
                      int32_t count, int32_t scanMethod, int16_t* block, uint32_t* mask);

  bool fourGroups_;
  DecoderKernels* kernels_;
  std::vector<Surface> surfaces_;
  int32_t width_ = 0, height_ = 0;
  // The picture being rebuilt.
  int32_t target_ = 0, forward_ = -1, backward_ = -1, structure_ = 3, secondField_ = 0,
          intra_ = 0, bPicture_ = 0, widthMbs_ = 0;
};
