#pragma once

#include <cstddef>

namespace Nvx {
namespace Endpoint {

// The partitions every endpoint engine of the build is given: one compact JSON text ending in a NUL.
struct NVXPartitions {
  static const char* GetPartitionsBlob();
  // Without and with the final NUL.
  static const size_t PartitionsBlobStrLen;
  static const size_t PartitionsBlobSize;
};

}  // namespace Endpoint
}  // namespace Nvx
