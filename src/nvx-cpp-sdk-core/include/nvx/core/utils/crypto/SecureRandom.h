#pragma once

#include <cstddef>
#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {

// A source of cryptographically secure random bytes.
class SecureRandomBytes {
 public:
  SecureRandomBytes() = default;
  virtual ~SecureRandomBytes() = default;

  // Fills the buffer; an implementation that cannot sets its failure flag.
  virtual void GetBytes(unsigned char* buffer, std::size_t bufferSize) = 0;

  // False once an implementation has failed to deliver bytes.
  explicit operator bool() const { return !m_failure; }

 protected:
  bool m_failure = false;
};

// Makes the secure random sources handed out by CreateSecureRandomBytesImplementation.
class SecureRandomFactory {
 public:
  virtual ~SecureRandomFactory() = default;
  virtual std::shared_ptr<SecureRandomBytes> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
