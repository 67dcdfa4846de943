/*
 * Makes the PKCE pair: GenerateCodeVerifier turns secure random bytes into URL-safe text and
 * GenerateCodeChallenge hashes that text, so the challenge can appear in the browser's URL while
 * the verifier is held back until the code is redeemed.
 */
#include "auth/oidc_util.h"

#include <nvx/core/utils/crypto/Factories.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "auth/sha256_digest.h"
#include "utils.h"

namespace {

// 96 bytes encode to 96 / 3 * 4 = 128 Base64 characters without padding, the longest verifier PKCE
// allows.
constexpr std::size_t VERIFIER_BYTES = 96;

// The volatile pointer keeps the compiler from dropping these writes as dead stores before the
// memory is freed.
void Wipe(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Random bytes, and the text copy the encoder reads them from, wiped whatever
// way the function is left.
struct WipedBytes {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(VERIFIER_BYTES);
  std::string text;
  ~WipedBytes() {
    Wipe(bytes.data(), bytes.size());
    Wipe(text.data(), text.size());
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
  // Without this check a failed read could leave the zero-filled buffer as a predictable verifier.
  if (!*source) throw std::runtime_error("Failed to generate secure random bytes for code verifier");
  random.text.assign(reinterpret_cast<const char*>(random.bytes.data()), random.bytes.size());
  return ToUrlSafe(EncodeStringBase64(random.text));
}

std::string OidcUtil::GenerateCodeChallenge(const std::string& verifier) {
  const std::string_view characters(verifier.c_str(), std::strlen(verifier.c_str()));
  return ToUrlSafe(EncodeStringBase64(ombrel::auth::Sha256Digest(characters)));
}
