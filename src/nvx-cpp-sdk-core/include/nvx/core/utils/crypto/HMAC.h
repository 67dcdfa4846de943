#pragma once

#include <nvx/core/utils/crypto/Hash.h>

#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {

// A keyed digest; one object may be used for any number of calculations.
class HMAC {
 public:
  HMAC() = default;
  virtual ~HMAC() = default;
  HMAC(const HMAC&) = delete;
  HMAC& operator=(const HMAC&) = delete;

  virtual HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) = 0;
};

class HMACFactory {
 public:
  virtual ~HMACFactory() = default;
  virtual std::shared_ptr<HMAC> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
