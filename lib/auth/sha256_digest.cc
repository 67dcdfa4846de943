#include "auth/sha256_digest.h"

#include <openssl/sha.h>

namespace ombrel::auth {

std::string Sha256Digest(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

}  // namespace ombrel::auth
