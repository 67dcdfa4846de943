// Runs the portable P-256 method's constant-time operations with their secret inputs marked
// undefined for valgrind's memcheck: the field routines, the multiplication of an arbitrary point
// and of the generator, and the affine conversion of a secret-derived point. A branch or an
// address that depends on a secret is reported as a use of an uninitialised value. With the
// argument "control" it runs the variable-time two-scalar multiplication on a secret scalar,
// which must be reported.

#include <cstdio>
#include <cstring>
#include <random>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "fipsmodule/ec/internal.h"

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

void Field(std::mt19937_64 &rng) {
  BN_ULONG a[4], b[4], z[4], w[4];
  for (int i = 0; i < 4; i++) {
    a[i] = rng();
    b[i] = rng();
  }
  a[3] >>= 1;
  b[3] >>= 1;
  fiat_p256_mul(w, a, b);
  fiat_p256_add(w, w, a);
  Secret(a, sizeof(a));
  Secret(b, sizeof(b));
  fiat_p256_add(z, a, b);
  fiat_p256_sub(z, z, b);
  fiat_p256_opp(z, z);
  fiat_p256_opp(z, z);
  fiat_p256_square(z, z);
  fiat_p256_mul(z, a, b);
  fiat_p256_add(z, z, a);
  Public(z, sizeof(z));
  Check(memcmp(z, w, sizeof(z)) == 0, "field operations");
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(2562);
  EC_GROUP portable = *EC_group_p256();
  portable.meth = EC_GFp_nistp256_method();
  portable.generator.group = &portable;
  const EC_GROUP *g = &portable;
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    EC_SCALAR k = Random(rng), zero;
    memset(&zero, 0, sizeof(zero));
    EC_JACOBIAN r;
    Secret(&k, sizeof(k));
    g->meth->mul_public(g, &r, &zero, &g->generator.jacobian, &k);
    return 0;
  }
  EC_SCALAR k = Random(rng), k2 = Random(rng), sk;
  EC_JACOBIAN P, want, got;
  g->meth->mul_base(g, &P, &k2);
  g->meth->mul(g, &want, &P, &k);

  sk = k;
  Secret(&sk, sizeof(sk));
  g->meth->mul(g, &got, &P, &sk);
  EC_FELEM x, y;
  g->meth->point_get_affine_coordinates(g, &got, &x, &y);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "arbitrary point");

  g->meth->mul_base(g, &want, &k);
  sk = k;
  Secret(&sk, sizeof(sk));
  g->meth->mul_base(g, &got, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "generator");

  Field(rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
