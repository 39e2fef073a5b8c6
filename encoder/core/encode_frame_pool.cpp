/*
 * Hands out picture records and the frame buffers they point into, and takes a record back when
 * its last reference goes. Alloc builds the records and one aligned block cut into equal buffers;
 * Get gives a record with one reference, and Release returns it through Put. Buffers are not tied
 * to records: AttachField0 and AttachField1 only look up planes by index, so the caller decides
 * when an index may be reused.
 */
#include "encoder/core/encode_frame.h"

#include <algorithm>
#include <new>

void EncodeFrame::Release() {
  if (--useCount > 0) return;
  useCount = 0;
  // The link is detached before it is released, so this record goes back to the pool holding no
  // reference to another.
  EncodeFrame* linked = link;
  link = nullptr;
  if (linked) linked->Release();
  if (pool) pool->Put(this);
}

void EncodeFrame::SetLink(EncodeFrame* other) {
  EncodeFrame* old = link;
  link = nullptr;
  if (old) old->Release();
  link = other;
  if (other) other->AddRef();
}

void EncodeFrame::AttachField0(int32_t index) {
  const PicturePlanes planes = pool ? pool->GetPlanes(index) : PicturePlanes{};
  sourceBuffer = index;
  sourceLuma = planes.luma;
  sourceChroma = planes.chroma;
}

// PlaceInGop passes -1 for a B picture that keeps no reconstruction; GetPlanes then returns empty
// planes.
void EncodeFrame::AttachField1(int32_t index) {
  const PicturePlanes planes = pool ? pool->GetPlanes(index) : PicturePlanes{};
  reconBuffer = index;
  reconLuma = planes.luma;
  reconChroma = planes.chroma;
}

PictureBufferLayout ComputePictureBufferLayout(const EncoderParams& params) {
  const EncoderDerivedParams& d = params.derived;
  PictureBufferLayout l;
  l.pitch = d.pitch;
  const int32_t rows = d.codedHeight + 2 * d.padV;
  l.lumaOriginOffset = d.padV * d.pitch + d.padH;
  // Measured from the luma origin, not from the buffer start, so half the chroma padding is added:
  // codedHeight 576, padV 16 and pitch 784 give 600 * 784 = 470400.
  l.chromaOriginOffset = (d.codedHeight + d.padV + d.padV / 2) * d.pitch;
  l.bufferSize = ((rows + rows / 2) * d.pitch + 127) & ~127;
  const int32_t remainder = l.bufferSize % 32768;
  // Keeps the stride at least 2048 bytes past a multiple of 32768, so that equal positions in
  // neighbouring buffers do not share the same offset. A size of 65664 leaves 128 and becomes
  // 67584, still a multiple of 128.
  l.stride = remainder < 2048 ? l.bufferSize - remainder + 2048 : l.bufferSize;
  return l;
}

bool EncodeFramePool::Alloc(EncoderParams* params, int32_t bufferCount) {
  Free();
  params_ = params;
  const int32_t m = std::min(std::max(params->anchorDistance, 0), 3);
  recordCount_ = 2 * m + 4;
  bufferCount_ = std::min(std::max(bufferCount, 0), kMaxBuffers);
  const int32_t macroblocks = params->derived.mbWidth * params->derived.mbHeight;
  for (int32_t i = 0; i < recordCount_; ++i) {
    EncodeFrame* f = new (std::nothrow) EncodeFrame;
    if (!f) return false;
    // Stored before the next allocation so that Free finds the record if that one fails. created_
    // owns the records throughout, while slots_ holds just the idle ones.
    created_[i] = f;
    f->macroblocks = new (std::nothrow) MacroblockRecord[macroblocks > 0 ? macroblocks : 1];
    if (!f->macroblocks) return false;
    f->params = params;
    f->pool = this;
    slots_[i] = f;
  }
  layout_ = ComputePictureBufferLayout(*params);
  const size_t bytes = static_cast<size_t>(layout_.stride) * static_cast<size_t>(bufferCount_);
  block_ = static_cast<uint8_t*>(
      ::operator new(bytes > 0 ? bytes : 128, std::align_val_t(128), std::nothrow));
  if (!block_) return false;
  for (int32_t i = 0; i < bufferCount_; ++i) {
    buffers_[i] = block_ + static_cast<size_t>(i) * layout_.stride + layout_.lumaOriginOffset;
  }
  return true;
}

void EncodeFramePool::Free() {
  for (int32_t i = 0; i < kMaxRecords; ++i) {
    if (created_[i]) {
      delete[] created_[i]->macroblocks;
      delete created_[i];
    }
    created_[i] = nullptr;
    slots_[i] = nullptr;
  }
  for (uint8_t*& b : buffers_) b = nullptr;
  if (block_) ::operator delete(block_, std::align_val_t(128));
  block_ = nullptr;
  recordCount_ = 0;
  bufferCount_ = 0;
}

bool EncodeFramePool::Get(EncodeFrame** out) {
  for (int32_t i = 0; i < recordCount_; ++i) {
    EncodeFrame* f = slots_[i];
    if (!f) continue;
    slots_[i] = nullptr;
    f->useCount = 1;
    f->sourceBuffer = -1;
    f->reconBuffer = -1;
    f->sourceLuma = f->sourceChroma = f->reconLuma = f->reconChroma = nullptr;
    f->link = nullptr;
    *out = f;
    return true;
  }
  *out = nullptr;
  return false;
}

bool EncodeFramePool::Put(EncodeFrame* f) {
  f->sourceLuma = f->sourceChroma = f->reconLuma = f->reconChroma = nullptr;
  f->link = nullptr;
  for (int32_t i = 0; i < recordCount_; ++i) {
    if (!slots_[i]) {
      slots_[i] = f;
      return true;
    }
  }
  return false;
}

PicturePlanes EncodeFramePool::GetPlanes(int32_t index) const {
  if (index < 0 || index >= bufferCount_) return {};
  return {buffers_[index], buffers_[index] + layout_.chromaOriginOffset};
}
