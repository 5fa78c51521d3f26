// Allocation for the WebAssembly build.
//
// Without exceptions, libc++'s operator new returns null when memory runs out and the engine
// would carry on writing through it. Here a failed allocation traps instead: the trap ends the
// call, the glue answers with an error and starts a fresh instance for the next request. The
// flag survives the trap in linear memory, so the glue can tell running out of memory from
// any other trap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "export.h"

namespace {

bool outOfMemory = false;

[[noreturn]] void failAllocation() {
  outOfMemory = true;
  __builtin_trap();
}

void* allocateOrTrap(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) failAllocation();
  return block;
}

void* allocateAlignedOrTrap(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants the size to be a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (rounded < size) failAllocation();
  void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (block == nullptr) failAllocation();
  return block;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocateOrTrap(size);
}
void* operator new[](std::size_t size) {
  return allocateOrTrap(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrTrap(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrTrap(size, alignment);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

// 1 once an allocation has failed in this instance (read after a trap).
TOLVANE_EXPORT("tv_out_of_memory") int32_t tvOutOfMemory() {
  return outOfMemory ? 1 : 0;
}
