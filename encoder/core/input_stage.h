// InputStage: turns an input picture in any capture layout (UYVY, YUY2, YV12, I420/IYUV, NV12)
// into the encoder's padded 4:2:0 form (luma plane, interleaved Cb/Cr plane of half height):
// the coded area is cut out and centred, blanked borders are set to black, fields are taken
// apart or selected, and decimation halves the picture. Every pixel operation is a PictureKernels
// slot; this class decides which slot runs on which rows.
#pragma once
#include <cstdint>

#include "encoder/core/encode_frame.h"
#include "encoder/kernels/picture_kernels.h"
#include "include/encoder_params.h"

class MotionEstimator;

constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kFourCcUyvy = MakeFourCc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourCcYuy2 = MakeFourCc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCcYv12 = MakeFourCc('Y', 'V', '1', '2');
inline constexpr uint32_t kFourCcNv12 = MakeFourCc('N', 'V', '1', '2');
inline constexpr uint32_t kFourCcI420 = MakeFourCc('I', '4', '2', '0');
inline constexpr uint32_t kFourCcIyuv = MakeFourCc('I', 'Y', 'U', 'V');

// What one picture's conversion reads, worked out per picture.
struct InputDescription {
  bool packed = false;
  uint32_t layout = 0;
  bool twoBuffers = false;
  int32_t inputPitch = 0;
  int32_t inputHeight = 0;
  int32_t fieldMode = 0;
  int32_t savedFieldMode = 0;
  int32_t decimateH = 0;
  int32_t decimateV = 0;
  int32_t chromaModeA = 2;
  int32_t chromaModeB = 2;
  const uint8_t* luma = nullptr;  // first sample of the coded area
  const uint8_t* cb = nullptr;    // planar layouts; NV12: the interleaved plane
  const uint8_t* cr = nullptr;
  const uint8_t* secondLuma = nullptr;
  const uint8_t* secondCb = nullptr;
  const uint8_t* secondCr = nullptr;
  int32_t lumaSourcePitch = 0;
  int32_t chromaSourcePitch = 0;
  int32_t lumaStep = 16;
  int32_t chromaStep = 8;
  int32_t horizontalSampling = 16;
  int32_t verticalSampling = 16;
  int32_t xStart = 0, yStart = 0, xEnd = 0, yEnd = 0;
  // Where the sources point, in input coordinates.
  int32_t originX = 0, originY = 0;
};

class InputStage {
 public:
  InputStage() = default;
  ~InputStage() { Release(); }
  InputStage(const InputStage&) = delete;
  InputStage& operator=(const InputStage&) = delete;

  bool Init(EncoderParams* params, MotionEstimator* estimator);
  void Release();

  void DescribeInput(InputDescription* d, const EncodeFrame* frame, int32_t offsetX,
                     int32_t offsetY) const;
  // Converts the input area x..x+width, y..y+rows into rows of pitch bytes at planes, advancing
  // the plane pointers past the columns done. 1 when the whole area was blank.
  int32_t ConvertPicture(const InputDescription& d, PlaneSet* planes, int32_t x, int32_t y,
                         int32_t width, int32_t rows, int32_t pitch);
  // Halving and de-interlacing from the row buffers into the destination.
  void PostProcess(const InputDescription& d, uint8_t* luma, uint8_t* chroma, int32_t width,
                   int32_t rows, int32_t destinationExtra, int32_t x, int32_t rowIndex);
  void BlendOverlay(uint8_t* luma, uint8_t* chroma, int32_t x, int32_t y, int32_t width,
                    int32_t rows, int32_t pitch, const OverlayDescription& overlay);

  PictureKernels* kernels() { return kernels_; }
  MotionEstimator* estimator() { return estimator_; }
  uint8_t* lumaRowBuffer() { return lumaRows_; }
  uint8_t* chromaRowBuffer() { return chromaRows_; }
  uint8_t* savedLumaLine() { return savedLuma_; }
  uint8_t* savedChromaLine() { return savedChroma_; }
  int32_t rowBufferWidth() const { return rowWidth_; }

  // Pre-filter state of the picture driver.
  double noiseScale = 100.0;
  double gainA = 4.0;
  double gainB = 4.0;
  int32_t lastNoiseEstimateFrame = 0;
  int32_t previousSourceBuffer = -1;

 private:
  bool AllocArrays(EncoderParams* params);
  void Fill(uint8_t* luma, uint8_t* chroma, int32_t width, int32_t rows, int32_t pitch);

  PictureKernels* kernels_ = nullptr;
  MotionEstimator* estimator_ = nullptr;
  EncoderParams* params_ = nullptr;
  uint8_t* allocation_ = nullptr;
  uint8_t* lumaRows_ = nullptr;
  uint8_t* chromaRows_ = nullptr;
  uint8_t* savedLuma_ = nullptr;
  uint8_t* savedChroma_ = nullptr;
  int32_t rowWidth_ = 0;
};
