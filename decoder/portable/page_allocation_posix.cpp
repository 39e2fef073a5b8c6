/*
 * Serves pages from private anonymous mappings and turns MAP_FAILED into the null the interface
 * promises; release needs the block's mapped size.
 */
#include <sys/mman.h>

#include "decoder/portable/page_allocation.h"

namespace {
void* Commit(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void Release(void* block, size_t bytes) { munmap(block, bytes); }
const PageAllocator kSystem{Commit, Release};
}  // namespace

const PageAllocator& SystemPageAllocator() { return kSystem; }
