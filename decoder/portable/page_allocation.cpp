/*
 * Holds one global override for the page allocator; while it is null, callers get the system's, so
 * installing null restores the default.
 */
#include "decoder/portable/page_allocation.h"

namespace {
const PageAllocator* installed = nullptr;
}

const PageAllocator& CurrentPageAllocator() {
  return installed ? *installed : SystemPageAllocator();
}

const PageAllocator* InstallPageAllocator(const PageAllocator* allocator) {
  const PageAllocator* previous = installed;
  installed = allocator;
  return previous;
}
