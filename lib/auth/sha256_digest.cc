#include "auth/sha256_digest.h"

#include <nvx/core/utils/HashingUtils.h>

#include <stdexcept>

namespace ombrel::auth {

std::string Sha256Digest(std::string_view bytes) {
  const auto digest = Nvx::Utils::HashingUtils::CalculateSHA256(std::string(bytes));
  // Without the SDK's crypto set up the digest is empty: never a challenge of nothing.
  if (digest.GetLength() != 32) throw std::runtime_error("SHA-256 is not available");
  return std::string(reinterpret_cast<const char*>(digest.GetUnderlyingData()), digest.GetLength());
}

}  // namespace ombrel::auth
