// libFuzzer target for the DSA key, parameter and signature parsers and the DH parameter
// parser. The first byte picks the parser; what parses must be written back to the bytes it
// consumed (DER has one encoding) and survive a bounded operation.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/mem.h>

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

template <typename T>
void RequireSameBytes(int (*i2d)(const T *, uint8_t **), const T *obj, const uint8_t *data,
                      size_t len) {
  uint8_t *der = nullptr;
  const int der_len = i2d(obj, &der);
  Require(der_len > 0 && static_cast<size_t>(der_len) == len &&
          std::memcmp(der, data, len) == 0);
  OPENSSL_free(der);
}

void DsaKey(DSA *(*d2i)(DSA **, const uint8_t **, long), int (*i2d)(const DSA *, uint8_t **),
            const uint8_t *data, size_t len) {
  const uint8_t *in = data;
  DSA *dsa = d2i(nullptr, &in, static_cast<long>(len));
  if (dsa == nullptr) {
    return;
  }
  RequireSameBytes(i2d, static_cast<const DSA *>(dsa), data, static_cast<size_t>(in - data));
  // Verification of a fixed signature ends cleanly on any key that parsed (the exponentiation
  // is bounded by the size checks; very large moduli are skipped to keep each input cheap).
  if (DSA_get0_pub_key(dsa) != nullptr && DSA_bits(dsa) <= 3072) {
    static const uint8_t kSig[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    const uint8_t digest[32] = {1};
    Require(DSA_verify(0, digest, sizeof(digest), kSig, sizeof(kSig), dsa) != 1);
  }
  DSA_free(dsa);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len == 0) {
    return 0;
  }
  const uint8_t which = data[0] % 5;
  data++;
  len--;
  switch (which) {
    case 0:
      DsaKey(d2i_DSAPrivateKey, i2d_DSAPrivateKey, data, len);
      break;
    case 1:
      DsaKey(d2i_DSAPublicKey, i2d_DSAPublicKey, data, len);
      break;
    case 2:
      DsaKey(d2i_DSAparams, i2d_DSAparams, data, len);
      break;
    case 3: {
      const uint8_t *in = data;
      DSA_SIG *sig = d2i_DSA_SIG(nullptr, &in, static_cast<long>(len));
      if (sig != nullptr) {
        RequireSameBytes(i2d_DSA_SIG, static_cast<const DSA_SIG *>(sig), data,
                         static_cast<size_t>(in - data));
        DSA_SIG_free(sig);
      }
      break;
    }
    case 4: {
      const uint8_t *in = data;
      DH *dh = d2i_DHparams(nullptr, &in, static_cast<long>(len));
      if (dh != nullptr) {
        RequireSameBytes(i2d_DHparams, static_cast<const DH *>(dh), data,
                         static_cast<size_t>(in - data));
        int flags;
        BIGNUM *two = BN_new();
        Require(two != nullptr && BN_set_word(two, 2));
        if (DH_bits(dh) <= 3072) {
          DH_check_pub_key(dh, two, &flags);
        }
        BN_free(two);
        DH_free(dh);
      }
      break;
    }
  }
  ERR_clear_error();
  return 0;
}
