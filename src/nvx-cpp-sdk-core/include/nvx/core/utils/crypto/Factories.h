#pragma once

#include <nvx/core/utils/crypto/SecureRandom.h>

#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {

// Replaces the process-wide secure random factory (null empties the slot); the previous factory is
// released once nobody else holds it.
void SetSecureRandomFactory(const std::shared_ptr<SecureRandomFactory>& factory);

// A new secure random source from the installed factory; null while no factory is installed.
std::shared_ptr<SecureRandomBytes> CreateSecureRandomBytesImplementation();

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
