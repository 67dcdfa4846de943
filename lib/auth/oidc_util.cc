#include "auth/oidc_util.h"

#include <nvx/core/utils/crypto/Factories.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "auth/sha256_digest.h"
#include "utils.h"

namespace {

constexpr std::size_t VERIFIER_BYTES = 96;

// Random bytes that are wiped whatever way the function is left.
struct WipedBytes {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(VERIFIER_BYTES);
  ~WipedBytes() {
    volatile unsigned char* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
};

}  // namespace

std::string OidcUtil::ToUrlSafe(std::string base64) {
  std::replace(base64.begin(), base64.end(), '+', '-');
  std::replace(base64.begin(), base64.end(), '/', '_');
  base64.erase(std::remove(base64.begin(), base64.end(), '='), base64.end());
  return base64;
}

std::string OidcUtil::GenerateCodeVerifier() {
  WipedBytes random;
  const auto source = Nvx::Utils::Crypto::CreateSecureRandomBytesImplementation();
  if (!source) throw std::runtime_error("Failed to initialize secure random number generator");
  source->GetBytes(random.bytes.data(), random.bytes.size());
  if (!*source) throw std::runtime_error("Failed to generate secure random bytes for code verifier");
  return ToUrlSafe(EncodeStringBase64(
      std::string(reinterpret_cast<const char*>(random.bytes.data()), random.bytes.size())));
}

std::string OidcUtil::GenerateCodeChallenge(const std::string& verifier) {
  const std::string_view characters(verifier.c_str(), std::strlen(verifier.c_str()));
  return ToUrlSafe(EncodeStringBase64(ombrel::auth::Sha256Digest(characters)));
}
