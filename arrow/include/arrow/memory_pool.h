#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "arrow/status.h"

namespace arrow {

constexpr int64_t kDefaultBufferAlignment = 64;

// The source of the memory of buffers. Allocations are 64-byte aligned and
// refuse sizes that cannot be real with OutOfMemory instead of aborting.
class MemoryPool {
 public:
  virtual ~MemoryPool() = default;

  Status Allocate(int64_t size, uint8_t** out) { return Allocate(size, kDefaultBufferAlignment, out); }
  virtual Status Allocate(int64_t size, int64_t alignment, uint8_t** out) = 0;
  Status Reallocate(int64_t old_size, int64_t new_size, uint8_t** ptr) {
    return Reallocate(old_size, new_size, kDefaultBufferAlignment, ptr);
  }
  virtual Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) = 0;
  void Free(uint8_t* buffer, int64_t size) { Free(buffer, size, kDefaultBufferAlignment); }
  virtual void Free(uint8_t* buffer, int64_t size, int64_t alignment) = 0;

  virtual int64_t bytes_allocated() const = 0;
  virtual int64_t max_memory() const = 0;
  virtual int64_t total_bytes_allocated() const = 0;
  virtual int64_t num_allocations() const = 0;
  virtual std::string backend_name() const = 0;
};

MemoryPool* default_memory_pool();
MemoryPool* system_memory_pool();

// The largest single allocation a pool accepts.
constexpr int64_t kMaxAllocationSize = int64_t{1} << 40;

}  // namespace arrow
