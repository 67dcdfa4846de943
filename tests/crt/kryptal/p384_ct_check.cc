// Runs P-384's constant-time kernels and method operations with their secret inputs marked
// undefined for valgrind's memcheck, on the plain forms (BMI2 and ADX hidden; valgrind does not
// emulate ADX): the field operations, the doubling and the ladder's addition, the ladder itself,
// the generator multiplication and the affine conversion. A branch or an address that depends
// on a secret is reported as a use of an uninitialised value. With the argument "control-public"
// it runs the variable-time two-scalar multiplication on a secret, which must be reported.

#include <cstdio>
#include <cstring>
#include <random>

#include <valgrind/memcheck.h>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "../vrix-bignum/p384/p384.h"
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
  for (int i = 0; i < 6; i++) s.words[i] = rng();
  s.words[5] >>= 1;
  return s;
}

void Field(std::mt19937_64 &rng) {
  uint64_t a[6], b[6], r[6], want[6];
  for (int i = 0; i < 6; i++) {
    a[i] = rng();
    b[i] = rng();
  }
  a[5] >>= 1;
  b[5] >>= 1;
  bignum_montmul_p384_alt(want, a, b);
  Secret(a, sizeof(a));
  Secret(b, sizeof(b));
  bignum_montmul_p384_alt(r, a, b);
  Public(r, sizeof(r));
  Check(memcmp(r, want, sizeof(r)) == 0, "montmul");
  bignum_montsqr_p384_alt(r, a);
  bignum_tomont_p384_alt(r, r);
  bignum_deamont_p384_alt(r, r);
  bignum_add_p384(r, r, b);
  bignum_sub_p384(r, r, a);
  bignum_neg_p384(r, r);
  uint64_t nz = bignum_nonzero_6(r);
  Public(&nz, sizeof(nz));
  Public(a, sizeof(a));
  Public(b, sizeof(b));
}

void Points(const EC_GROUP *g, std::mt19937_64 &rng) {
  EC_SCALAR k = Random(rng), k2 = Random(rng);
  EC_JACOBIAN P, want, got;
  g->meth->mul_base(g, &P, &k2);
  g->meth->mul(g, &want, &P, &k);

  EC_SCALAR sk = k;
  Secret(&sk, sizeof(sk));
  g->meth->mul(g, &got, &P, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "ladder");

  g->meth->mul_base(g, &want, &k);
  sk = k;
  Secret(&sk, sizeof(sk));
  g->meth->mul_base(g, &got, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "generator");

  // The kernels' doubling and addition on a secret point.
  uint64_t p18[18], q18[18], d[18], s[18];
  memcpy(p18, P.X.words, 48);
  memcpy(p18 + 6, P.Y.words, 48);
  memcpy(p18 + 12, P.Z.words, 48);
  memcpy(q18, want.X.words, 48);
  memcpy(q18 + 6, want.Y.words, 48);
  memcpy(q18 + 12, want.Z.words, 48);
  Secret(p18, sizeof(p18));
  Secret(q18, sizeof(q18));
  p384_montjdouble_alt(d, p18);
  p384_montjscalarmul_alt_montjadd(s, d, q18);
  Public(s, sizeof(s));

  // The affine conversion of a point whose coordinates are secret.
  EC_JACOBIAN secret_point = want;
  EC_FELEM x, y, wx, wy;
  Check(g->meth->point_get_affine_coordinates(g, &want, &wx, &wy) == 1, "affine");
  Secret(&secret_point, sizeof(secret_point));
  const int ok = g->meth->point_get_affine_coordinates(g, &secret_point, &x, &y);
  Public(&x, sizeof(x));
  Public(&y, sizeof(y));
  Check(ok == 1 && memcmp(x.words, wx.words, 48) == 0 && memcmp(y.words, wy.words, 48) == 0,
        "secret affine");
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(3841);
  const EC_GROUP *g = EC_group_p384();
  if (g->meth != EC_GFp_nistp384_method()) {
    std::fprintf(stderr, "P-384 is not on its own method\n");
    return 2;
  }
  // The plain forms: valgrind runs them as the processors without BMI2 and ADX do.
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  if (argc > 1 && std::strcmp(argv[1], "control-public") == 0) {
    EC_SCALAR k = Random(rng), k2 = Random(rng);
    EC_JACOBIAN r;
    Secret(&k, sizeof(k));
    g->meth->mul_public(g, &r, &k, &g->generator.jacobian, &k2);
    return 0;
  }
  Field(rng);
  Points(g, rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
