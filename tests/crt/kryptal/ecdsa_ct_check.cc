// Key generation, ECDSA signing and ECDH with the private scalar and the nonce marked
// undefined for valgrind's memcheck: a branch or an address that depends on them is reported
// as a use of an uninitialised value. Fresh scalars from the generator are marked undefined
// by the library's own checking build; results are marked defined before they are compared.
// With the argument "control" it verifies a signature whose s is marked undefined: the
// variable-time inverse and multiplication of verification must be reported.

#include <cstdio>
#include <cstring>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include "fipsmodule/ec/internal.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char *what, int nid) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s (curve %d)\n", what, nid);
    g_failures++;
  }
}

void Public(const void *p, size_t len) { VALGRIND_MAKE_MEM_DEFINED(p, len); }
void SecretKey(EC_KEY *key) {
  VALGRIND_MAKE_MEM_UNDEFINED(&key->private_key->scalar, sizeof(key->private_key->scalar));
}
void PublicKey(EC_KEY *key) {
  Public(&key->private_key->scalar, sizeof(key->private_key->scalar));
  Public(&key->public_key->jacobian, sizeof(key->public_key->jacobian));
}

void Curve(int nid) {
  EC_KEY *key = EC_KEY_new_by_curve_name(nid);
  EC_KEY *peer = EC_KEY_new_by_curve_name(nid);
  Check(EC_KEY_generate_key_fips(key) == 1, "key generation", nid);
  Check(EC_KEY_generate_key(peer) == 1, "key generation", nid);
  PublicKey(key);
  PublicKey(peer);

  uint8_t digest[64];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(i * 7);
  SecretKey(key);
  ECDSA_SIG *sig = ECDSA_do_sign(digest, 32, key);
  PublicKey(key);
  Check(sig != nullptr && ECDSA_do_verify(digest, 32, sig, key) == 1, "signing", nid);
  ECDSA_SIG_free(sig);

  // The fixed nonce of the known-answer tests.
  const EC_GROUP *g = EC_KEY_get0_group(key);
  std::vector<uint8_t> nonce(BN_num_bytes(EC_GROUP_get0_order(g)), 0x35);
  nonce[0] = 0;  // below every order
  SecretKey(key);
  VALGRIND_MAKE_MEM_UNDEFINED(nonce.data(), nonce.size());
  sig = ECDSA_sign_with_nonce_and_leak_private_key_for_testing(digest, 64, key, nonce.data(),
                                                               nonce.size());
  PublicKey(key);
  Check(sig != nullptr && ECDSA_do_verify(digest, 64, sig, key) == 1, "fixed-nonce signing",
        nid);
  ECDSA_SIG_free(sig);

  uint8_t a[EC_MAX_BYTES], b[EC_MAX_BYTES];
  size_t a_len = sizeof(a), b_len = sizeof(b);
  SecretKey(key);
  const int ok = ECDH_compute_shared_secret(a, &a_len, EC_KEY_get0_public_key(peer), key);
  PublicKey(key);
  Public(a, sizeof(a));
  Check(ok == 1 && ECDH_compute_shared_secret(b, &b_len, EC_KEY_get0_public_key(key), peer) &&
            a_len == b_len && std::memcmp(a, b, a_len) == 0,
        "ECDH", nid);
  EC_KEY_free(key);
  EC_KEY_free(peer);
  ERR_clear_error();
}

void AllCurves() {
  for (int nid : {NID_secp224r1, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1,
                  NID_secp256k1, NID_brainpoolP256r1, NID_brainpoolP512r1}) {
    Curve(nid);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(key);
    PublicKey(key);
    uint8_t digest[32] = {1};
    ECDSA_SIG *sig = ECDSA_do_sign(digest, 32, key);
    VALGRIND_MAKE_MEM_UNDEFINED(sig->s->words, sizeof(BN_ULONG) * sig->s->width);
    ECDSA_do_verify(digest, 32, sig, key);
    return 0;
  }
  AllCurves();
  // The portable kernels, with BMI2 and ADX hidden.
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  AllCurves();
  OPENSSL_ia32cap_P[2] = saved;
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
