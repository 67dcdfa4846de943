// libFuzzer target for the PKCS #1 key parsers and the RSASSA-PSS parameter parser. The first
// byte picks the parser; a key that parses must pass its check, be written back to the same
// bytes (DER has one encoding) unless it was a stripped key, and survive a public operation.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

void Key(const uint8_t *data, size_t len, bool is_private) {
  RSA *rsa = is_private ? RSA_private_key_from_bytes(data, len)
                        : RSA_public_key_from_bytes(data, len);
  if (rsa == nullptr) {
    return;
  }
  Require(RSA_check_key(rsa));
  uint8_t *der = nullptr;
  size_t der_len = 0;
  const bool stripped = (RSA_flags(rsa) & RSA_FLAG_NO_PUBLIC_EXPONENT) != 0;
  const int written = is_private ? RSA_private_key_to_bytes(&der, &der_len, rsa)
                                 : RSA_public_key_to_bytes(&der, &der_len, rsa);
  Require(written == !stripped);
  if (written) {
    Require(der_len == len && std::memcmp(der, data, len) == 0);
  }
  OPENSSL_free(der);
  if (!stripped && RSA_bits(rsa) <= 4096) {
    // A public operation on any parsed key ends cleanly, verified or not.
    std::vector<uint8_t> sig(RSA_size(rsa), 0x5a);
    uint8_t digest[32] = {0};
    RSA_verify(NID_sha256, digest, sizeof(digest), sig.data(), sig.size(), rsa);
  }
  RSA_free(rsa);
}

void PssParams(const uint8_t *data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  RSASSA_PSS_PARAMS *params = nullptr;
  if (RSASSA_PSS_parse_params(&cbs, &params) && params != nullptr) {
    const EVP_MD *md = nullptr, *mgf1 = nullptr;
    int salt = -1;
    if (RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt)) {
      Require(md != nullptr && mgf1 != nullptr && salt >= 0);
    }
  }
  RSASSA_PSS_PARAMS_free(params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  switch (data[0] % 3) {
    case 0:
      Key(data + 1, size - 1, true);
      break;
    case 1:
      Key(data + 1, size - 1, false);
      break;
    default:
      PssParams(data + 1, size - 1);
      break;
  }
  ERR_clear_error();
  return 0;
}
