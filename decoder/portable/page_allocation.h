// The page-allocation service behind the picture store: whole pages of read-write memory from
// the system (VirtualAlloc under Windows, mmap elsewhere). Tests replace it to put guard pages
// around the block.
#pragma once
#include <cstddef>

struct PageAllocator {
  void* (*commit)(size_t bytes);  // null on failure
  void (*release)(void* block, size_t bytes);
};

// The system's allocator.
const PageAllocator& SystemPageAllocator();
// The allocator in use (the system's unless a test installed another); returns the previous one.
const PageAllocator& CurrentPageAllocator();
const PageAllocator* InstallPageAllocator(const PageAllocator* allocator);
