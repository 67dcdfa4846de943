// libFuzzer target for the key envelopes: SubjectPublicKeyInfo, PKCS#8 and the
// guessing private-key reader. The first byte picks the reader; a key that
// parses must be written and read back to an equal key.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

bool Marshal(const EVP_PKEY *key, int (*marshal)(CBB *, const EVP_PKEY *),
             uint8_t **der, size_t *der_len) {
  CBB cbb;
  Require(CBB_init(&cbb, 0));
  if (!marshal(&cbb, key) || !CBB_finish(&cbb, der, der_len)) {
    CBB_cleanup(&cbb);
    ERR_clear_error();
    return false;
  }
  return true;
}

// Writes |key| with |marshal| and parses it back with |parse|: the result is of
// the same type and writes the same bytes. A public key must also compare
// equal. (A traditional private key may carry a public value its private value
// does not give; PKCS#8 keeps only the private one.) A type without that form
// is left alone.
void RoundTrip(const EVP_PKEY *key, int (*marshal)(CBB *, const EVP_PKEY *),
               EVP_PKEY *(*parse)(CBS *), bool compare) {
  uint8_t *der = nullptr;
  size_t der_len = 0;
  if (!Marshal(key, marshal, &der, &der_len)) {
    return;
  }
  CBS cbs;
  CBS_init(&cbs, der, der_len);
  EVP_PKEY *again = parse(&cbs);
  Require(again != nullptr && CBS_len(&cbs) == 0);
  Require(EVP_PKEY_id(again) == EVP_PKEY_id(key));
  if (compare) {
    Require(EVP_PKEY_cmp(again, key) == 1);
  }
  uint8_t *der2 = nullptr;
  size_t der2_len = 0;
  Require(Marshal(again, marshal, &der2, &der2_len));
  Require(der2_len == der_len && std::memcmp(der, der2, der_len) == 0);
  OPENSSL_free(der2);
  EVP_PKEY_free(again);
  OPENSSL_free(der);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t which = data[0] % 3;
  const uint8_t *in = data + 1;
  const size_t len = size - 1;
  EVP_PKEY *key = nullptr;
  if (which == 0) {
    CBS cbs;
    CBS_init(&cbs, in, len);
    key = EVP_parse_public_key(&cbs);
  } else if (which == 1) {
    CBS cbs;
    CBS_init(&cbs, in, len);
    key = EVP_parse_private_key(&cbs);
  } else {
    const uint8_t *p = in;
    key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(len));
    Require(key == nullptr || (p > in && p <= in + len));
  }
  if (key != nullptr) {
    RoundTrip(key, EVP_marshal_public_key, EVP_parse_public_key, true);
    if (which != 0) {
      RoundTrip(key, EVP_marshal_private_key, EVP_parse_private_key, false);
    }
    EVP_PKEY_free(key);
  }
  ERR_clear_error();
  return 0;
}
