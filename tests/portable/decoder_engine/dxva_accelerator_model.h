// A DirectX VA 1 accelerator for native tests, behind AcceleratorCallbacks: it records every
// picture-parameters block, submission and picture end, and rebuilds each picture from the
// submitted buffers alone (DxvaPictureRebuilder) into its own surfaces, so that the shown
// surfaces can be compared with the software decoder's pictures.
#pragma once
#include <cstdint>
#include <vector>

#include "decoder/portable/accelerator_callbacks.h"
#include "tests/portable/decoder_engine/dxva_picture_rebuilder.h"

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
  uint32_t LargestMbResidual() const { return rebuilder_.largestMbResidual; }
  int32_t locks = 0, submits = 0;

 private:
  bool fourGroups_;
  DxvaPictureRebuilder rebuilder_;
  uint32_t controlBytes_, residualBytes_;
  std::vector<uint8_t> control_, residual_;
  bool locked_ = false;
};
