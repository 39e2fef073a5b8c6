// MPEG-1/2 decoding through a DirectX VA 1 accelerator with off-host IDCT: the slices are parsed
// by the software decoder's loops, but instead of reconstructing macroblocks this decoder sends
// picture parameters, one macroblock-control record per macroblock and the dequantised
// coefficients of every coded block through AcceleratorCallbacks. The picture store has no
// planes here: picture indexes are the accelerator's surface indexes.
#pragma once
#include <cstdint>

#include "decoder/portable/accelerator_callbacks.h"
#include "decoder/portable/mpeg_picture_decoder.h"

class Mpeg2DxvaPictureDecoder : public MpegPictureDecoder {
 public:
  Mpeg2DxvaPictureDecoder(uint32_t featureWord, int32_t acceleratorMode,
                          const AcceleratorConfig* config);

  bool BeginPicture(bool bandModeAllowed) override;
  void EndPicture() override;

  // Room for one more record and the worst-case residual of a macroblock in the agreed form;
  // otherwise what was written is submitted and new buffers are locked.
  bool ReserveBufferSpace(uint32_t controlBytes);

  int32_t acceleratorMode() const { return acceleratorMode_; }

  // The result of the last AcceleratorCallbacks::EndPicture (true when none was called).
  bool lastEndPictureResult = true;

 protected:
  bool WriteMacroblockControl(Macroblock& mb, int32_t x, int32_t y) override;
  bool WriteIntraResidual(Macroblock& mb, int32_t x, int32_t y) override;
  bool WriteInterResidual(Macroblock& mb, int32_t x, int32_t y, int32_t pattern) override;

 private:
  bool FourGroups() const { return config_.config.bConfig4GroupedCoefs != 0; }
  uint32_t ResidualReserve() const { return FourGroups() ? kMaxMbResidual4Group : kMaxMbResidualSingle; }
  void BuildPictureParameters(uint8_t* parameters, int32_t forward, int32_t backward) const;
  void WriteVectors(const Macroblock& mb, uint8_t* record, uint16_t* type) const;
  bool WriteInterRecord(Macroblock& mb, int32_t x, int32_t y, int32_t pattern);
  void WriteBlockEntries(const CoefficientEntries& entries);
  bool LockBuffers();
  void SubmitWritten();

  int32_t acceleratorMode_;
  AcceleratorConfig config_;
  uint8_t* control_ = nullptr;
  uint32_t controlSize_ = 0, controlUsed_ = 0;
  uint8_t* residual_ = nullptr;
  uint32_t residualSize_ = 0, residualUsed_ = 0;
  uint32_t firstMb_ = 0, mbCount_ = 0;
  bool buffersLocked_ = false;
};

// The two residual forms of DirectX VA 1 off-host IDCT; each returns the bytes written.
// DXVA_TCoefSingle: per entry the run << 1 (bit 0 on the block's last entry), then the value.
uint32_t WriteTCoefSingle(const MpegPictureDecoder::CoefficientEntries& entries, uint8_t* out);
// DXVA_TCoef4Group: groups of four runs then four values, the group's first entry in element 3;
// a short last group padded with run 63 and its last value.
uint32_t WriteTCoef4Group(const MpegPictureDecoder::CoefficientEntries& entries, uint8_t* out);
