#pragma once

#include "arrow/array.h"
#include "arrow/status.h"

namespace arrow {
namespace internal {

struct ValidateOptions {
  // Check that text columns hold valid UTF-8.
  bool check_utf8 = false;
  // The deepest nesting accepted.
  int max_depth = 64;
};

// Checks the structure of an array: lengths and offsets against its buffers,
// every list and binary offset monotonic and within its data, child lengths,
// and nesting depth. Dictionary index ranges, union type codes and dense
// union offsets are the cell readers' to check.
Status ValidateArrayData(const ArrayData& data, const ValidateOptions& options, int depth = 0);

}  // namespace internal
}  // namespace arrow
