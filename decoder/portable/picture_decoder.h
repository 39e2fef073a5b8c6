// The root of every picture decoder: the bit reader, the kernel object of the processor's
// level, the stream and picture fields the headers fill, the pictures of the decode in progress
// and the row output into the caller's buffer (NV12, YV12, I420, YUY2) or to a row sink.
#pragma once
#include <cstdint>

#include "decoder/kernels/decoder_kernels.h"
#include "decoder/portable/bit_reader.h"
#include "decoder/portable/frame_store.h"
#include "decoder/portable/picture_callbacks.h"

struct StartCodeUnit;

// Output formats of the destination.
enum OutputFormat : int32_t { kOutputYuy2 = 0, kOutputYv12 = 1, kOutputNv12 = 2, kOutputI420 = 3 };
// A destination that decodes without writing anything.
inline uint8_t* const kNoOutputDestination = reinterpret_cast<uint8_t*>(~uintptr_t{0});

class PictureDecoder {
 public:
  // featureWord selects the kernel level (GetCpuFeatureFlags by default).
  explicit PictureDecoder(uint32_t featureWord);
  virtual ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  virtual void Init();
  virtual void Free() {}
  virtual bool DecodePicture(const uint32_t* ring, const StartCodeUnit* first,
                             PictureBuffer* current, PictureBuffer* output,
                             PictureBuffer* postFilter, const uint8_t* refIndexTable) = 0;
  virtual bool BeginSequence();
  virtual void EndSequence() {}
  virtual bool BeginPicture(bool bandModeAllowed);
  virtual void EndPicture();
  virtual int32_t GetSideInfoSize() const { return 0; }

  // Output up to luma row y (exclusive of the band at y).
  void EmitRowsUpTo(int32_t y);
  void EmitRow(int32_t y);
  void OutputRow(const uint8_t* luma, const uint8_t* chroma, int32_t y);

  void SetDestination(uint8_t* destination, int32_t stride, int32_t format, int32_t keepFields) {
    this->destination = destination;
    destinationStride = stride;
    outputFormat = format;
    keepFieldFlags = keepFields;
  }

  DecoderKernels* kernels = nullptr;
  BitReader reader;
  int32_t widthMbs = 0, heightMbs = 0;
  int32_t displayWidth = 0, displayHeight = 0;
  int32_t cropLeft = 0, cropTop = 0;
  int32_t codedWidth = 0, codedHeight = 0;
  int32_t stride = 0, paddedHeight = 0;
  int32_t colourMatrix = 1;
  int32_t bitRate = 0;
  int32_t streamKind = -1;
  int32_t codingType = 0;
  int32_t pictureStructure = 3;
  int32_t temporalReference = 0;
  int32_t progressiveSequence = 1, progressiveFrame = 1, topFieldFirst = 0,
          repeatFirstField = 0;
  int32_t decodedMbCount = 0;
  int32_t postFilterMask = 0, rowWorkerSwitch = 0;
  int32_t aspectX = 0, aspectY = 0;
  int32_t frameDuration = 333667;
  int32_t profileLevel = 0, chromaFormat = 1;
  PictureBuffer* currentPicture = nullptr;
  PictureBuffer* outputPicture = nullptr;
  PictureBuffer* postFilterPicture = nullptr;
  const uint8_t* refIndexTable = nullptr;
  int32_t rowsEmitted = 0;
  PlaneSet backwardPlanes{}, forwardPlanes{}, currentPlanes{}, outputPlanes{}, postFilterPlanes{};
  uint8_t* destination = nullptr;
  int32_t destinationStride = 0;
  int32_t outputFormat = kOutputNv12;
  int32_t keepFieldFlags = 0;
  int32_t combFilterOutput = 0;
  int32_t secondField = 0;
  int32_t bandMode = 0;
  PictureCallbacks* pictureCallbacks = nullptr;
  PictureCallbacks* activeCallbacks = nullptr;  // this picture's, null once dropped
  uint8_t* scratch = nullptr;
};
