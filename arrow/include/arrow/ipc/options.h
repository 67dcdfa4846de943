#pragma once

#include <cstdint>
#include <vector>

#include "arrow/memory_pool.h"

namespace arrow {
namespace ipc {

constexpr int kMaxNestingDepth = 64;

struct IpcReadOptions {
  // Deepest nesting of types accepted in a schema.
  int max_recursion_depth = kMaxNestingDepth;
  MemoryPool* memory_pool = default_memory_pool();
  // Top-level field indices to read; empty reads every field.
  std::vector<int> included_fields;
  bool use_threads = true;
  bool ensure_native_endian = true;

  static IpcReadOptions Defaults() { return IpcReadOptions(); }
};

}  // namespace ipc
}  // namespace arrow
