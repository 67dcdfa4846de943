// Runs the base-instruction forms of the Curve25519 kernels (the forms valgrind can follow:
// the processor's BMI2 and ADX are hidden from the library) with their secret inputs marked
// undefined for valgrind's memcheck: a branch or an address that depends on them is reported as
// a use of an uninitialised value. Outputs are marked defined before they are compared. With the
// argument "control" it runs the variable-time portable verification on a secret S, which must
// be reported.

#include <openssl/crypto.h>
#include <openssl/curve25519.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "../vrix-bignum/curve25519/curve25519_vrix.h"
#include "fipsmodule/curve25519/internal.h"

namespace {

int g_failures = 0;

void Secret(void *p, size_t len) { VALGRIND_MAKE_MEM_UNDEFINED(p, len); }
void Public(void *p, size_t len) { VALGRIND_MAKE_MEM_DEFINED(p, len); }

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    g_failures++;
  }
}

struct W4 {
  uint64_t w[4];
};

W4 Random(std::mt19937_64 &rng) { return {{rng(), rng(), rng(), rng()}}; }

void Kernels(std::mt19937_64 &rng) {
  const W4 k = Random(rng), u = Random(rng), c = Random(rng), y = Random(rng);
  uint64_t want[8], got[8];

  curve25519_x25519_alt(want, k.w, u.w);
  W4 s = k;
  Secret(s.w, 32);
  curve25519_x25519_alt(got, s.w, u.w);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "curve25519_x25519_alt");

  curve25519_x25519base_alt(want, k.w);
  s = k;
  Secret(s.w, 32);
  curve25519_x25519base_alt(got, s.w);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "curve25519_x25519base_alt");

  edwards25519_affine a, b;
  edwards25519_scalarmulbase_alt(&a, k.w);
  s = k;
  Secret(s.w, 32);
  edwards25519_scalarmulbase_alt(&b, s.w);
  Public(&b, sizeof(b));
  Check(std::memcmp(&a, &b, sizeof(a)) == 0, "edwards25519_scalarmulbase_alt");

  bignum_madd_n25519_alt(want, k.w, y.w, c.w);
  W4 x1 = k, y1 = y, c1 = c;
  Secret(x1.w, 32);
  Secret(y1.w, 32);
  Secret(c1.w, 32);
  bignum_madd_n25519_alt(got, x1.w, y1.w, c1.w);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "bignum_madd_n25519_alt");

  // The reduction of a secret 64-byte hash (the nonce) and the inversion of a secret value.
  uint64_t wide[8];
  std::memcpy(wide, k.w, 32);
  std::memcpy(wide + 4, u.w, 32);
  bignum_mod_n25519(want, 8, wide);
  Secret(wide, 64);
  bignum_mod_n25519(got, 8, wide);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "bignum_mod_n25519");

  bignum_inv_p25519(want, u.w);
  s = u;
  Secret(s.w, 32);
  bignum_inv_p25519(got, s.w);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "bignum_inv_p25519");
}

// The exports on the _alt forms: X25519 and Ed25519 key derivation and signing from secrets.
void Exports(std::mt19937_64 &rng) {
  const W4 k = Random(rng), peer = Random(rng);
  uint8_t key[32], want[32], got[32];
  std::memcpy(key, k.w, 32);
  X25519(want, key, reinterpret_cast<const uint8_t *>(peer.w));
  Secret(key, 32);
  X25519(got, key, reinterpret_cast<const uint8_t *>(peer.w));
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "X25519");
  std::memcpy(key, k.w, 32);
  X25519_public_from_private(want, key);
  Secret(key, 32);
  X25519_public_from_private(got, key);
  Public(got, 32);
  Check(std::memcmp(want, got, 32) == 0, "X25519_public_from_private");

  const uint8_t msg[77] = {1, 2, 3};
  uint8_t seed[32], pub[32], priv[64], sig[64], pub2[32], priv2[64], sig2[64];
  std::memcpy(seed, peer.w, 32);
  ED25519_keypair_from_seed(pub, priv, seed);
  ED25519_sign(sig, msg, sizeof(msg), priv);
  Secret(seed, 32);
  ED25519_keypair_from_seed(pub2, priv2, seed);
  Public(pub2, 32);
  Check(std::memcmp(pub, pub2, 32) == 0, "ED25519_keypair_from_seed");
  Secret(priv2, 32);
  ED25519_sign(sig2, msg, sizeof(msg), priv2);
  Public(sig2, 64);
  Check(std::memcmp(sig, sig2, 64) == 0, "ED25519_sign");
}

// The portable verification is variable time: a secret S must be reported.
void Control(std::mt19937_64 &rng) {
  const W4 seed = Random(rng);
  uint8_t pub[32], priv[64], sig[64], R[32];
  ED25519_keypair_from_seed(pub, priv, reinterpret_cast<const uint8_t *>(seed.w));
  const uint8_t msg[5] = {1, 2, 3, 4, 5};
  ED25519_sign(sig, msg, 5, priv);
  uint8_t S[32];
  std::memcpy(S, sig + 32, 32);
  Secret(S, 32);
  ed25519_verify_nohw(R, pub, sig, S, msg, 5, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(21);
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    Control(rng);
    return 0;
  }
  if ((OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u) {
    std::fprintf(stderr, "run with BMI2 and ADX hidden (OPENSSL_ia32cap=:~0x80100)\n");
    return 3;
  }
  for (int i = 0; i < 2; i++) {
    Kernels(rng);
    Exports(rng);
  }
  if (g_failures != 0) return 2;
  std::printf("CONSTTIME OK\n");
  return 0;
}
