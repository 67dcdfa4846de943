// Runs P-224's constant-time operations with their secret inputs marked undefined for
// valgrind's memcheck: the field product, squaring and inversion, the multiplication of an
// arbitrary point and of the generator, and the affine conversion of a secret-derived point. A
// branch or an address that depends on a secret is reported as a use of an uninitialised value.
// Results are marked defined before they are compared. With the argument "control" it runs the
// variable-time two-scalar multiplication on a secret scalar, which must be reported.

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
  s.words[3] &= 0x7fffffff;
  return s;
}

void Field(const EC_GROUP *g, std::mt19937_64 &rng) {
  EC_FELEM a, b, want_mul, want_sqr, r, s;
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  for (int i = 0; i < 4; i++) {
    a.words[i] = rng();
    b.words[i] = rng();
  }
  a.words[3] &= 0xffffffff;
  b.words[3] &= 0xffffffff;
  ec_GFp_nistp224_felem_mul(g, &want_mul, &a, &b);
  ec_GFp_nistp224_felem_sqr(g, &want_sqr, &a);
  p224_narrow al, inv, want_inv;
  p224_from_generic(al, &a);
  p224_invert(want_inv, al);
  Secret(&a, sizeof(a));
  Secret(&b, sizeof(b));
  ec_GFp_nistp224_felem_mul(g, &r, &a, &b);
  ec_GFp_nistp224_felem_sqr(g, &s, &a);
  p224_from_generic(al, &a);
  p224_invert(inv, al);
  Public(&r, sizeof(r));
  Public(&s, sizeof(s));
  Public(inv, sizeof(inv));
  Check(memcmp(r.words, want_mul.words, 32) == 0, "field product");
  Check(memcmp(s.words, want_sqr.words, 32) == 0, "field square");
  Check(memcmp(inv, want_inv, sizeof(inv)) == 0, "inversion");
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(2240);
  const EC_GROUP *g = EC_group_p224();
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

  Field(g, rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
