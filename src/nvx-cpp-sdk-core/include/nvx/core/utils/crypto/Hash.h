#pragma once

#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/Outcome.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace Nvx {
namespace Utils {
namespace Crypto {

// Digest bytes, or failure (no bytes, false success flag).
using HashResult = Nvx::Utils::Outcome<Nvx::Utils::Array<unsigned char>, bool>;

// One digest computation; an implementation yields one digest.
class Hash {
 public:
  Hash() = default;
  virtual ~Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  virtual HashResult Calculate(const std::string& str) = 0;
  virtual HashResult Calculate(std::istream& stream) = 0;
  virtual void Update(unsigned char* buffer, std::size_t bufferSize) = 0;
  virtual HashResult GetHash() = 0;
};

class HashFactory {
 public:
  virtual ~HashFactory() = default;
  virtual std::shared_ptr<Hash> CreateImplementation() const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
