/*
 * Carves one page block into 64-byte-aligned luma and chroma planes for the first n pictures,
 * followed by optional side information for all descriptors. The descriptors live as long as the
 * store, but Allocate rewrites their plane pointers and Release clears them, so a plane pointer
 * must not be kept across either call.
 */
#include "decoder/portable/frame_store.h"

#include <cstring>

#include "decoder/portable/page_allocation.h"

namespace {
uint8_t* AlignUp64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}
}  // namespace

FrameStore::FrameStore() {
  for (int32_t i = 0; i < kFrameStorePictures; ++i) {
    pictures_[i] = new PictureBuffer();
    std::memset(pictures_[i], 0, sizeof(PictureBuffer));
    pictures_[i]->owner = this;
    pictures_[i]->index = i;
  }
}

FrameStore::~FrameStore() {
  Release();
  for (PictureBuffer* p : pictures_) delete p;
}

bool FrameStore::Allocate(int32_t n, int32_t w, int32_t h, int32_t s, int32_t H, int32_t z) {
  // 64-bit arithmetic: a damaged size must fail the check, not wrap into a small block.
  const int64_t perPicture = int64_t{s} * (H + 1) + int64_t{s} * H / 2 + s + 128;
  const int64_t total = n * perPicture + kFrameStorePictures * int64_t{z};
  if (total > 0x7FFFFFFF || total < 0) return false;
  // A block that is already large enough is kept and only laid out again.
  if (total > size_ || !block_) {
    Release();
    if (total > 0) {
      block_ = static_cast<uint8_t*>(CurrentPageAllocator().commit(static_cast<size_t>(total)));
      if (!block_) return false;
      size_ = static_cast<int32_t>(total);
    }
  }
  // Centres the visible area in the padded plane: stride 768 and width 720 give u = 24.
  const int32_t v = (H - h) / 2, u = (s - w) / 2;
  for (int32_t i = 0; i < kFrameStorePictures; ++i) {
    PictureBuffer* p = pictures_[i];
    if (i < n && block_) {
      uint8_t* base = AlignUp64(block_ + i * perPicture);
      p->luma = base + (v + 1) * s + u;
      p->chroma = base + s * (H + 1) + (v / 2 + 1) * s + u;
    } else {
      p->luma = p->chroma = nullptr;
    }
    p->sideInfo = (block_ && z > 0) ? AlignUp64(block_) + n * perPicture + i * z : nullptr;
  }
  return true;
}

bool FrameStore::Release() {
  if (block_) {
    // The pointers go before the pages, so no descriptor refers to released memory; a second call
    // finds block_ null and does nothing.
    for (PictureBuffer* p : pictures_) p->luma = p->chroma = p->sideInfo = nullptr;
    CurrentPageAllocator().release(block_, static_cast<size_t>(size_));
    block_ = nullptr;
    size_ = 0;
  }
  return true;
}

PictureBuffer* FrameStore::GetPicture(int32_t index) const {
  return (index >= 0 && index < kFrameStorePictures) ? pictures_[index] : nullptr;
}
