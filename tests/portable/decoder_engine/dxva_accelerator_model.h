// A DirectX VA 1 accelerator for native tests, behind AcceleratorCallbacks: it records every
// picture-parameters block, submission and picture end, and rebuilds each picture from the
// submitted buffers alone (inverse scan by MBscanMethod, runs of both residual forms, the IDCT of
// the decoder kernels' slot 0 at a chosen level, motion compensation of ISO/IEC 13818-2 7.6) into
// its own surfaces, so that the shown surfaces can be compared with the software decoder's
// pictures.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/kernels/decoder_kernels.h"
#include "decoder/portable/accelerator_callbacks.h"

struct ModelSubmission {
  uint32_t firstMb, mbCount;
  std::vector<uint8_t> control, residual;
};

struct ModelPicture {
  std::vector<uint8_t> parameters;  // 44 bytes
  std::vector<ModelSubmission> submissions;
  AcceleratorPictureEnd end{};
};

class DxvaAcceleratorModel : public AcceleratorCallbacks {
 public:
  // Surfaces of the coded size; buffers of the given sizes, each followed by guard bytes.
  DxvaAcceleratorModel(int32_t width, int32_t height, bool fourGroups, uint32_t featureWord,
                       uint32_t controlBytes = 64 * 1024, uint32_t residualBytes = 256 * 1024);
  ~DxvaAcceleratorModel() override;

  bool BeginPicture(const uint8_t* parameters) override;
  bool GetBuffer(uint8_t** control, uint32_t* controlSize, uint8_t** residual,
                 uint32_t* residualSize) override;
  bool Submit(uint32_t firstMbAddress, uint32_t mbCount, uint32_t controlBytes,
              uint32_t residualBytes) override;
  bool EndPicture(const AcceleratorPictureEnd& end) override;
  int32_t QueryAccelerator(const void*, void**) override { return -1; }

  AcceleratorConfig Config();

  std::vector<ModelPicture> pictures;      // in decoding order (ends without a decode included)
  std::vector<std::vector<uint8_t>> shown;  // I420 of each shown surface, coded size
  // Failures to script: BeginPicture refused, GetBuffer refused from this lock on (counted from 0).
  bool refuseBeginPicture = false;
  int32_t refuseLocksFrom = -1;

  bool guardsIntact = true;
  uint32_t largestMbResidual = 0;           // bytes, over all macroblocks
  int32_t locks = 0, submits = 0;

 private:
  struct Surface {
    std::vector<uint8_t> y, cb, cr;
  };
  void RebuildMacroblock(const uint8_t* record, uint32_t recordBytes, const uint8_t* residual,
                         uint32_t residualBytes);
  void Predict(const uint8_t* record, uint16_t type, uint8_t* predY, uint8_t* predC);
  void PredictField(const Surface& ref, int32_t refField, int32_t x, int32_t y, int32_t rows,
                    int32_t mvx, int32_t mvy, int32_t dstField, bool frameLines, uint8_t* predY,
                    uint8_t* predC, bool average);
  const Surface& Reference(bool forward, int32_t refField) const;
  int32_t DecodeBlock(const uint8_t* residual, uint32_t residualBytes, uint32_t* offset,
                      int32_t count, int32_t scanMethod, int16_t* block, uint32_t* mask);

  int32_t width_, height_;
  bool fourGroups_;
  DecoderKernels* kernels_;
  uint32_t controlBytes_, residualBytes_;
  std::vector<uint8_t> control_, residual_;
  std::vector<Surface> surfaces_;
  // The picture being decoded.
  int32_t target_ = 0, forward_ = -1, backward_ = -1, structure_ = 3, secondField_ = 0,
          intra_ = 0, bPicture_ = 0, widthMbs_ = 0;
  bool locked_ = false;
};
