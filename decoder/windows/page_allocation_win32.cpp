/*
 * Backs the portable PageAllocator interface with VirtualAlloc and VirtualFree.
 */
#include <windows.h>

#include "decoder/portable/page_allocation.h"

namespace {
void* Commit(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
// MEM_RELEASE requires a size of 0 and frees the whole reservation.
void Release(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }
const PageAllocator kSystem{Commit, Release};
}  // namespace

const PageAllocator& SystemPageAllocator() { return kSystem; }
