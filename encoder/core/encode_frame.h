// EncodeFrame, the record of one picture in flight, and EncodeFramePool, which owns the records
// and one block of padded 4:2:0 picture buffers (luma, then interleaved Cb/Cr).
#pragma once
#include <cstdint>

#include "encoder/core/macroblock_record.h"
#include "include/encoder_params.h"

class EncodeFramePool;

// Sums of the picture analysis that rate control plans with.
struct MotionStatistics {
  int32_t intraCostSum = 0;        // S0
  int32_t chosenCostSum = 0;       // S1
  int32_t intraChosenCostSum = 0;  // S2: cost of the macroblocks chosen intra
  int32_t intraCount = 0;          // S3
  int32_t activitySum = 0;         // S4
  int32_t fieldMeasure1 = 0;       // S5
  int32_t fieldMeasure2 = 0;       // S6
  int32_t smallestRowSum1 = 0;     // S7
  int32_t smallestRowSum2 = 0;     // S8
  int32_t estimatorWords[6] = {};  // kept by the motion estimators
};

struct EncodeFrame {
  EncoderParams* params = nullptr;
  uint8_t* sourceLuma = nullptr;  // plane pair 0: the converted source picture
  uint8_t* sourceChroma = nullptr;
  uint8_t* reconLuma = nullptr;   // plane pair 1: the reconstruction
  uint8_t* reconChroma = nullptr;
  EncodeFrame* forwardRef = nullptr;
  EncodeFrame* backwardRef = nullptr;
  MacroblockRecord* macroblocks = nullptr;  // mbWidth x mbHeight, row by row
  int32_t pictureType = 0;                  // 1 I, 2 P, 3 B
  int32_t fCode[2][2] = {{15, 15}, {15, 15}};  // [forward/backward][horizontal/vertical]
  int32_t framePredFrameDct = 1;
  int32_t intraVlcFormat = 0;
  int32_t qScaleType = 0;
  int32_t alternateScan = 0;
  int32_t progressiveFrame = 1;
  int32_t topFieldFirst = 0;
  int32_t repeatFirstField = 0;
  int32_t intraDcPrecision = 0;
  int32_t gopStart = 0;
  int32_t closedGop = 0;
  int32_t temporalReference = 0;
  int32_t timeCode = 0;  // 25-bit GOP time code
  int32_t gopPCount = 0;
  int32_t gopBCount = 0;
  int32_t frameNumber = 0;
  int64_t presentationTime = 0;
  int64_t decodeTime = 0;
  int32_t duplicate = 0;
  int32_t duplicateIndex = 0;
  int32_t duplicatesRemaining = 0;
  int32_t copyMode = 0;  // 0 normal, 1 copy of the forward reference, 2 of the backward one
  EncodeFrame* link = nullptr;
  const uint8_t* inputData = nullptr;
  const uint8_t* inputSecondBuffer = nullptr;
  int32_t fieldSelection = 0;
  int32_t secondBufferFlag = 0;
  int32_t inputPitch = 0;
  int32_t inputHeight = 0;
  uint32_t inputLayout = 0;
  int32_t captionCount = 0;
  uint8_t captions[4][2] = {};
  const OverlayDescription* overlay = nullptr;
  int32_t sourceBuffer = -1;
  int32_t reconBuffer = -1;
  MotionStatistics motion;
  CodingStatistics coding;
  int32_t useCount = 0;
  EncodeFramePool* pool = nullptr;

  void AddRef() { ++useCount; }
  void Release();
  void SetLink(EncodeFrame* other);
  void AttachField0(int32_t bufferIndex);
  void AttachField1(int32_t bufferIndex);
};

struct PicturePlanes {
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
};

// Picture buffer layout of a pool, from the derived words.
struct PictureBufferLayout {
  int32_t pitch = 0;
  int32_t lumaOriginOffset = 0;    // from the buffer start
  int32_t chromaOriginOffset = 0;  // from the luma origin
  int32_t bufferSize = 0;          // S0
  int32_t stride = 0;              // S: never a multiple of 32 KB apart
};
PictureBufferLayout ComputePictureBufferLayout(const EncoderParams& params);

class EncodeFramePool {
 public:
  static constexpr int32_t kMaxRecords = 30;
  static constexpr int32_t kMaxBuffers = 8;

  EncodeFramePool() = default;
  ~EncodeFramePool() { Free(); }
  EncodeFramePool(const EncodeFramePool&) = delete;
  EncodeFramePool& operator=(const EncodeFramePool&) = delete;

  bool Alloc(EncoderParams* params, int32_t bufferCount);
  void Free();
  bool Get(EncodeFrame** out);
  bool Put(EncodeFrame* frame);
  PicturePlanes GetPlanes(int32_t index) const;

  int32_t recordCount() const { return recordCount_; }
  int32_t bufferCount() const { return bufferCount_; }
  const uint8_t* pictureBlock() const { return block_; }
  const PictureBufferLayout& layout() const { return layout_; }

 private:
  int32_t recordCount_ = 0;
  int32_t bufferCount_ = 0;
  EncoderParams* params_ = nullptr;
  uint8_t* block_ = nullptr;
  EncodeFrame* slots_[kMaxRecords] = {};
  uint8_t* buffers_[kMaxBuffers] = {};
  // Every record the pool made, so that Free reclaims those still out.
  EncodeFrame* created_[kMaxRecords] = {};
  PictureBufferLayout layout_;
};
