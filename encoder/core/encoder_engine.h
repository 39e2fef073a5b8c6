// EncoderEngine: the one object through which the Video Encoder filter drives the encoder. It
// copies and checks the parameter block, builds the objects of a run at Start, turns each input
// into picture records and hands them on, ends the stream at Flush and frees the run at Stop.
// Coded bytes leave only through the parameter block's EncoderOutputSink.
#pragma once
#include <cstdint>

#include "encoder/core/encode_frame.h"
#include "encoder/core/picture_coder.h"
#include "encoder/core/rate_controller.h"
#include "encoder/core/stream_geometry.h"
#include "include/encoder_params.h"

// The stages after the engine: the motion estimator, which places each picture in its group
// of pictures, and the input stage, which converts and codes it. They plug in here.
class EncoderPictureStages {
 public:
  virtual ~EncoderPictureStages() = default;
  // At Start, after the coder is initialised.
  virtual bool Init(EncoderParams* params, PictureCoder* coder) = 0;
  virtual void PlaceInGop(EncodeFrame* frame, int32_t last) = 0;
  virtual void EncodeWholePicture(EncodeFrame* frame) = 0;
  virtual void EncodeRowInterleaved(EncodeFrame* frame) = 0;
  // At Stop: release the input stage and drop the pictures the estimator holds.
  virtual void Release() = 0;
};

enum EncodeFrameResult : int32_t {
  kEncodeFailed = 0,
  kEncodeDone = 1,
  kEncodeBWaiting = 3,
  kEncodeBWaitingAnchorCoded = 4,
};

class EncoderEngine {
 public:
  // Operations in table order.
  virtual void Destroy();
  virtual bool Init(const EncoderParams* params);
  virtual bool Start();
  virtual int32_t EncodeFrame(const EncoderInputPicture* input);
  virtual bool Flush();
  virtual bool Stop();
  virtual void ComputeGeometry(int32_t width, int32_t height, bool fieldsInterleaved, int32_t subMode,
                               double cropPercentH, double cropPercentV, int32_t decimateH,
                               int32_t decimateV, int32_t* codedWidth, int32_t* codedHeight,
                               int32_t* offsetX, int32_t* offsetY, int32_t* endX, int32_t* endY,
                               int32_t* borderX, int32_t* borderY, int32_t* rateIndex);
  virtual void GetCodedSize(int32_t* width, int32_t* height);
  virtual int32_t* GetRateStatistics(int32_t out[4]);
  virtual void SetFilterLevels(const int32_t levels[3]);
  virtual void ComputeAspectCode(int32_t x, int32_t y);
  virtual void SetBitRate(int32_t bitsPerSecond);
  virtual int32_t GetCodecPrivateData(const EncoderParams* params, uint8_t* out);

  // The stages of the next steps; the engine owns them from here on. Call before Start.
  void AttachStages(EncoderPictureStages* stages);

  // For the picture driver of the tests and the stages.
  EncoderParams* params() { return &params_; }
  EncodeFramePool* pool() { return pool_; }
  PictureCoder* coder() { return coder_; }
  RateController* rateController() { return rateController_; }

 protected:
  EncoderEngine() = default;
  virtual ~EncoderEngine();
  friend bool CreateEncoderEngine(EncoderEngine** out);

 private:
  bool CreateObjects();
  void ReleaseObjects();
  void FillRecord(::EncodeFrame* frame, const EncoderInputPicture& in, int32_t fieldSelection,
                  int32_t duplicate, int32_t index, int32_t remaining, int64_t time, int32_t progressive,
                  int32_t tff, int32_t rff, int32_t secondBuffer);
  void TakeCaptions(::EncodeFrame* frame, int32_t pairs);
  bool Dispatch(::EncodeFrame* frame, bool* anchorCoded);

  EncodeFramePool* pool_ = nullptr;
  ::EncodeFrame* waitingB_[2] = {};
  int32_t waitingCount_ = 0;
  EncoderPictureStages* stages_ = nullptr;
  PictureCoder* coder_ = nullptr;
  RateController* rateController_ = nullptr;
  EncoderParams params_;
  bool initialised_ = false;
  // The caption pairs of the input being encoded.
  int32_t captionsLeft_ = 0;
  const uint8_t* captions_ = nullptr;
};

bool CreateEncoderEngine(EncoderEngine** out);
