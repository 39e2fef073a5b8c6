#include <sys/mman.h>

#include "decoder/portable/page_allocation.h"

namespace {
void* Commit(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // A picture store spans megabytes: in huge pages its first writes take a few hundred page
  // faults instead of thousands, and motion compensation across the references misses the
  // address translation cache less. Only advice: where the system declines, nothing changes.
  if (bytes >= (size_t{2} << 20)) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}
void Release(void* block, size_t bytes) { munmap(block, bytes); }
const PageAllocator kSystem{Commit, Release};
}  // namespace

const PageAllocator& SystemPageAllocator() { return kSystem; }
