#include <nvx/core/utils/memory/MemorySystemInterface.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/platform/Security.h>

#include <cstdlib>
#include <string.h>

namespace Nvx {

void* Malloc(const char* /*allocationTag*/, size_t allocationSize) { return std::malloc(allocationSize); }

void Free(void* memoryPtr) {
  if (memoryPtr != nullptr) {
    std::free(memoryPtr);
  }
}

void* MemAcquire(nvx_allocator* /*allocator*/, size_t size) { return std::malloc(size); }

void MemRelease(nvx_allocator* /*allocator*/, void* block) {
  if (block != nullptr) {
    std::free(block);
  }
}

namespace Utils {
namespace Memory {

void* NvxDefaultMemorySystem::AllocateMemory(std::size_t blockSize, std::size_t alignment, const char*) {
  if (alignment == 1) {
    return std::malloc(blockSize);
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  std::size_t rounded = alignment == 0 ? blockSize : (blockSize + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void NvxDefaultMemorySystem::FreeMemory(void* memoryPtr) { std::free(memoryPtr); }

void InitializeNVXMemorySystem(MemorySystemInterface&) {}
void ShutdownNVXMemorySystem() {}
MemorySystemInterface* GetMemorySystem() { return nullptr; }

MemorySystemInterface* GetDefaultMemorySystem() {
  static NvxDefaultMemorySystem defaultMemorySystem;
  return &defaultMemorySystem;
}

}  // namespace Memory
}  // namespace Utils

namespace Security {

void SecureMemClear(unsigned char* data, std::size_t length) {
  if (data != nullptr && length > 0) {
    explicit_bzero(data, length);
  }
}

}  // namespace Security
}  // namespace Nvx
