// The decoded pictures of one stream: 17 descriptors and one block of pages carved into their
// planes (8-bit luma and interleaved Cb/Cr at half height, one stride for both).
#pragma once
#include <cstdint>

#include "encoder/kernels/kernel_object.h"

// Captions of one picture: type 0 Line-21 byte pairs, 2 ATSC cc_data from "GA94" user data.
struct CaptionBlock {
  uint32_t type;
  uint32_t length;  // valid bytes of data; 0 = no captions
  uint8_t data[128];
};

class FrameStore;

struct PictureBuffer {
  uint32_t timeFlag;
  int64_t startTime;
  // 0 non-reference, 1 reference, 2 reference I picture opening a closed GOP, 3 unusable.
  uint32_t state;
  uint32_t progressiveFrame;
  uint32_t secondFieldAwaited;
  uint32_t topFieldFirst;
  uint32_t repeatFirstField;
  int32_t decodedMbCount;
  int32_t orderKey;
  int32_t value4;
  int32_t value5;
  uint32_t awaitingOutput;
  CaptionBlock captions;
  FrameStore* owner;
  int32_t index;
  uint8_t* luma;
  uint8_t* chroma;
  uint8_t* sideInfo;

  void GetPlanes(PlaneSet* planes) const {
    planes->luma = luma;
    planes->chroma = chroma;
  }
};

// H.264 keeps up to 16 reference frames while it decodes one more picture (C.4).
constexpr int32_t kFrameStorePictures = 17;

class FrameStore {
 public:
  FrameStore();
  ~FrameStore();
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // n pictures of visible size w x h in planes of stride s and padded height H, and 17
  // side-information blocks of z bytes.
  bool Allocate(int32_t n, int32_t w, int32_t h, int32_t s, int32_t H, int32_t z);
  bool Release();
  PictureBuffer* GetPicture(int32_t index) const;

  const uint8_t* block() const { return block_; }
  int32_t size() const { return size_; }

 private:
  uint8_t* block_ = nullptr;
  int32_t size_ = 0;
  PictureBuffer* pictures_[kFrameStorePictures];
};
