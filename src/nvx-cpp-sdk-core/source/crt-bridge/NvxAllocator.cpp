#include <nvx/core/utils/memory/NvxMemory.h>

#include <nvx/common/allocator.h>

namespace Nvx {

nvx_allocator* get_nvx_allocator() {
  // Built once, thread-safely, and kept for the life of the process.
  static nvx_allocator* allocator = new nvx_allocator{&MemAcquire, &MemRelease, nullptr, nullptr, nullptr};
  return allocator;
}

}  // namespace Nvx
