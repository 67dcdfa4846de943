// Runs P-256's constant-time kernels with their secret inputs marked undefined for valgrind's
// memcheck, on the plain forms (BMI2 and ADX hidden): the ladder and the generator
// multiplication, the scalar inversion, the three divstep field inversions, both forms of the
// table selections and the affine conversion. A branch or an address that depends on a secret is
// reported as a use of an uninitialised value. With the argument "control-public" or
// "control-beeu" it runs a variable-time routine on a secret, which must be reported.

#include <cstdio>
#include <cstring>
#include <random>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "../vrix-bignum/bignum_inv.h"
#include "fipsmodule/ec/internal.h"
#include "fipsmodule/ec/p256-nistz.h"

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

EC_SCALAR Random(std::mt19937_64 &rng) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  for (int i = 0; i < 4; i++) s.words[i] = rng();
  s.words[3] >>= 1;
  return s;
}

void Run(std::mt19937_64 &rng) {
  const EC_GROUP *g = EC_group_p256();
  const EC_JACOBIAN &G = g->generator.jacobian;
  EC_SCALAR k = Random(rng), sk;
  EC_JACOBIAN P, want, got;
  ecp_nistz256_point_mul_base(g, &P, &k);
  g->meth->dbl(g, &want, &P);  // 2 k G
  EC_SCALAR two;
  memset(&two, 0, sizeof(two));
  two.words[0] = 2;

  sk = k;
  Secret(&sk, sizeof(sk));
  ecp_nistz256_point_mul_base(g, &got, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &P), "generator multiplication");

  EC_JACOBIAN sp = P;
  Secret(&sp, sizeof(sp));
  ecp_nistz256_point_mul(g, &got, &sp, &two);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "multiplication of a secret point");
  sk = two;
  Secret(&sk, sizeof(sk));
  ecp_nistz256_point_mul(g, &got, &P, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "multiplication by a secret scalar");

  // The affine conversion of a secret point (its infinity test is public by design).
  EC_FELEM x, y;
  sp = P;
  Secret(&sp, sizeof(sp));
  const int ok = ecp_nistz256_get_affine(g, &sp, &x, &y);
  Public(&x, sizeof(x));
  Public(&y, sizeof(y));
  Check(ok == 1, "affine conversion");

  // Scalar inversion: x x^-1 = R mod n.
  EC_SCALAR inv, prod, mont = k;
  Secret(&mont, sizeof(mont));
  ecp_nistz256_inv0_mod_ord(g, &inv, &mont);
  Public(&inv, sizeof(inv));
  ecp_nistz256_ord_mul_mont(prod.words, inv.words, k.words);
  Check(prod.words[0] == 0x0c46353d039cdaafull && prod.words[3] == 0x00000000ffffffffull,
        "scalar inversion");

  // The three field inversions on secret inputs.
  uint64_t a4[4], z4[4], a6[6], z6[6], a9[9], z9[9];
  for (auto &w : a4) w = rng();
  for (auto &w : a6) w = rng();
  for (auto &w : a9) w = rng();
  Secret(a4, sizeof(a4));
  Secret(a6, sizeof(a6));
  Secret(a9, sizeof(a9));
  bignum_montinv_p256(z4, a4);
  bignum_montinv_p384(z6, a6);
  bignum_inv_p521(z9, a9);
  Public(z4, sizeof(z4));
  Public(z6, sizeof(z6));
  Public(z9, sizeof(z9));

  // Both selection forms with a secret index.
  alignas(64) P256_POINT t5[16];
  for (auto &e : t5) memset(&e, static_cast<int>(rng()), sizeof(e));
  const P256_POINT_AFFINE *t7 = ecp_nistz256_precomputed_table()[3];
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  for (uint32_t avx2 : {0u, 0x20u}) {
    OPENSSL_ia32cap_P[2] = (saved & ~0x20u) | (saved & avx2);
    int idx = 1 + static_cast<int>(rng() % 16);
    Secret(&idx, sizeof(idx));
    P256_POINT o5;
    ecp_nistz256_select_w5(&o5, t5, idx);
    Public(&o5, sizeof(o5));
    int idx7 = 1 + static_cast<int>(rng() % 64);
    Secret(&idx7, sizeof(idx7));
    P256_POINT_AFFINE o7;
    ecp_nistz256_select_w7(&o7, t7, idx7);
    Public(&o7, sizeof(o7));
  }
  OPENSSL_ia32cap_P[2] = saved;
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(2561);
  const EC_GROUP *g = EC_group_p256();
  if (argc > 1 && std::strcmp(argv[1], "control-public") == 0) {
    EC_SCALAR k = Random(rng), k2 = Random(rng);
    EC_JACOBIAN r;
    Secret(&k, sizeof(k));
    ecp_nistz256_points_mul_public(g, &r, &k, &g->generator.jacobian, &k2);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "control-beeu") == 0) {
    EC_SCALAR k = Random(rng);
    BN_ULONG out[4];
    Secret(&k, sizeof(k));
    int ok = beeu_mod_inverse_vartime(out, k.words, g->order.N.words);
    Public(&ok, sizeof(ok));
    return 0;
  }
  // The plain forms: valgrind runs them as the processors without BMI2 and ADX do.
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  Run(rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
