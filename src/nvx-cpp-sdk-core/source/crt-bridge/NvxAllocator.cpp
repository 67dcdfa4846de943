#include <nvx/core/utils/memory/NvxMemory.h>

#include <nvx/common/allocator.h>

namespace Nvx {

nvx_allocator* get_nvx_allocator() {
  // A constant: nothing to build, so nothing that can fail, and nothing destroyed at exit that the
  // runtime could still be using.
  static constinit nvx_allocator allocator{&MemAcquire, &MemRelease, nullptr, nullptr, nullptr};
  return &allocator;
}

}  // namespace Nvx
