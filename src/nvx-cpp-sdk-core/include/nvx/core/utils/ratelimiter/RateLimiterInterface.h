#pragma once

#include <chrono>
#include <cstdint>

namespace Nvx {
namespace Utils {
namespace RateLimits {

// Throttles a byte stream: the transport charges every byte count it sends or receives.
class RateLimiterInterface {
 public:
  using DelayType = std::chrono::milliseconds;

  virtual ~RateLimiterInterface() = default;
  // Charges the cost and returns how long the caller should wait before going on.
  virtual DelayType ApplyCost(int64_t cost) = 0;
  // Charges the cost and waits as long as the limit asks.
  virtual void ApplyAndPayForCost(int64_t cost) = 0;
  virtual void SetRate(int64_t rate, bool resetAccumulator = false) = 0;
};

}  // namespace RateLimits
}  // namespace Utils
}  // namespace Nvx
