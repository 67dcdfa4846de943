// Runs P-521's constant-time operations on the plain (non-MULX) form with their secret inputs
// marked undefined for valgrind's memcheck: a branch or an address that depends on them is
// reported as a use of an uninitialised value. Results are marked defined before they are
// compared. With the argument "control" it runs the variable-time public multiplication on a
// secret scalar, which must be reported.

#include <cstdio>
#include <cstring>
#include <random>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "../vrix-bignum/p521/p521.h"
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

EC_SCALAR Random(const EC_GROUP *g, std::mt19937_64 &rng) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  for (int i = 0; i < 9; i++) s.words[i] = rng();
  s.words[8] &= g->order.N.words[8] >> 1;
  return s;
}

void Field(std::mt19937_64 &rng) {
  uint64_t a[9], b[9], z[9], w[9];
  for (int i = 0; i < 9; i++) {
    a[i] = rng();
    b[i] = rng();
  }
  a[8] &= 0x1ff;
  b[8] &= 0x1ff;
  bignum_mul_p521_alt(w, a, b);
  Secret(a, sizeof(a));
  Secret(b, sizeof(b));
  bignum_add_p521(z, a, b);
  bignum_sub_p521(z, z, b);
  bignum_neg_p521(z, z);
  bignum_neg_p521(z, z);
  bignum_sqr_p521_alt(z, z);
  bignum_mul_p521_alt(z, a, b);
  uint64_t pt[27], out[27];
  memcpy(pt, a, sizeof(a));
  memcpy(pt + 9, b, sizeof(b));
  memcpy(pt + 18, a, sizeof(a));
  p521_jdouble_alt(out, pt);
  Public(z, sizeof(z));
  Check(memcmp(z, w, sizeof(z)) == 0, "field operations");
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(5210);
  const EC_GROUP *g = EC_group_p521();
  // Valgrind cannot run ADX: the MULX forms are compared by results in the unit tests.
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    EC_SCALAR k = Random(g, rng), zero;
    memset(&zero, 0, sizeof(zero));
    EC_JACOBIAN r;
    Secret(&k, sizeof(k));
    g->meth->mul_public(g, &r, &zero, &g->generator.jacobian, &k);
    return 0;
  }
  EC_SCALAR k = Random(g, rng), k2 = Random(g, rng), sk;
  EC_JACOBIAN P, want, got;
  g->meth->mul_base(g, &P, &k2);
  g->meth->mul(g, &want, &P, &k);

  sk = k;
  Secret(&sk, sizeof(sk));
  g->meth->mul(g, &got, &P, &sk);
  // The affine conversion of a secret-derived point.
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

  // The kernel itself on a scalar of the full nine words.
  uint64_t s[9], pt[27], out[27], ref[27];
  for (int i = 0; i < 9; i++) s[i] = rng();
  memcpy(pt, P.X.words, 72);
  memcpy(pt + 9, P.Y.words, 72);
  memcpy(pt + 18, P.Z.words, 72);
  p521_jscalarmul_alt(ref, s, pt);
  Secret(s, sizeof(s));
  Secret(pt, sizeof(pt));
  p521_jscalarmul_alt(out, s, pt);
  Public(out, sizeof(out));
  Check(memcmp(out, ref, sizeof(out)) == 0, "ladder kernel");

  Field(rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
