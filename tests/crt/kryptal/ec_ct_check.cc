// Runs the constant-time curve multiplications and scalar operations with the scalar words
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

#include "ec_nistp_record.h"
#include "fipsmodule/ec/internal.h"

namespace {

int g_failures = 0;

EC_SCALAR Random(const EC_GROUP *g, std::mt19937_64 &rng) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  size_t w = ec_order_width(g);
  for (size_t i = 0; i < w; i++) s.words[i] = rng();
  s.words[w - 1] &= g->order.N.words[w - 1] >> 1;
  return s;
}

void Secret(EC_SCALAR *s) { VALGRIND_MAKE_MEM_UNDEFINED(s, sizeof(*s)); }
void Public(void *p, size_t len) { VALGRIND_MAKE_MEM_DEFINED(p, len); }

void Check(bool ok, const char *what, int nid) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s (curve %d)\n", what, nid);
    g_failures++;
  }
}

// The generic batch and comb multiplications serve any group over Montgomery-form elements: the
// ones a curve's own method leaves empty are checked on it through the generic method.
const EC_GROUP *MontGroup(const EC_GROUP *g) {
  if (g->meth->mul_batch != nullptr) return g;
  // A shallow copy on the generic method: it shares the built-in group's words.
  static EC_GROUP view;
  view = *g;
  view.meth = EC_GFp_mont_method();
  view.generator.group = &view;
  return &view;
}

void Curve(const EC_GROUP *g, std::mt19937_64 &rng) {
  const EC_GROUP *mg = MontGroup(g);
  const int nid = g->curve_name;
  EC_SCALAR k = Random(g, rng), k2 = Random(g, rng), r;
  EC_JACOBIAN want, got, P;
  g->meth->mul_base(g, &P, &k2);
  g->meth->mul(g, &want, &P, &k);

  EC_SCALAR sk = k;
  Secret(&sk);
  g->meth->mul(g, &got, &P, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "fixed windows", nid);

  sk = k;
  Secret(&sk);
  g->meth->mul_base(g, &got, &sk);
  Public(&got, sizeof(got));

  // P-521's plain elements cannot be read by the generic Montgomery method.
  if (g->meth == EC_GFp_nistp521_method()) mg = nullptr;
  EC_SCALAR zero;
  memset(&zero, 0, sizeof(zero));
  sk = k;
  Secret(&sk);
  if (mg != nullptr) {
    mg->meth->mul_batch(mg, &got, &P, &sk, &g->generator.jacobian, &zero, nullptr, nullptr);
    Public(&got, sizeof(got));
    Check(ec_GFp_simple_points_equal(g, &got, &want), "batch", nid);

    EC_PRECOMP comb;
    mg->meth->init_precomp(mg, &comb, &P);
    sk = k;
    Secret(&sk);
    mg->meth->mul_precomp(mg, &got, &comb, &sk, nullptr, nullptr, nullptr, nullptr);
    Public(&got, sizeof(got));
    Check(ec_GFp_simple_points_equal(g, &got, &want), "comb", nid);
  }

  EC_SCALAR a = k, b = k2;
  Secret(&a);
  Secret(&b);
  ec_scalar_add(g, &r, &a, &b);
  ec_scalar_sub(g, &r, &r, &b);
  ec_scalar_neg(g, &r, &r);
  ec_scalar_neg(g, &r, &r);
  ec_scalar_to_montgomery(g, &r, &r);
  ec_scalar_inv0_montgomery(g, &r, &r);
  ec_scalar_inv0_montgomery(g, &r, &r);
  ec_scalar_from_montgomery(g, &r, &r);
  Public(&r, sizeof(r));
  Check(ec_scalar_equal_vartime(g, &r, &k), "scalar operations", nid);
}

// The shared NIST-curve multiplications on a record of the curve's generic field operations.
void Nistp(const EC_GROUP *g, const ec_nistp_meth *ctx, std::mt19937_64 &rng) {
  const int nid = g->curve_name;
  EC_SCALAR k = Random(g, rng), sk;
  EC_JACOBIAN want, got;
  memset(&got, 0, sizeof(got));
  const EC_JACOBIAN &G = g->generator.jacobian;
  g->meth->mul_base(g, &want, &k);
  sk = k;
  Secret(&sk);
  ec_nistp_scalar_mul(ctx, got.X.words, got.Y.words, got.Z.words, G.X.words, G.Y.words,
                      G.Z.words, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "shared NIST arbitrary point", nid);
  sk = k;
  Secret(&sk);
  ec_nistp_scalar_mul_base(ctx, got.X.words, got.Y.words, got.Z.words, &sk);
  Public(&got, sizeof(got));
  Check(ec_GFp_simple_points_equal(g, &got, &want), "shared NIST generator", nid);
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(27124);
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    const EC_GROUP *g = EC_group_secp256k1();
    EC_SCALAR k = Random(g, rng);
    EC_JACOBIAN r;
    Secret(&k);
    ec_GFp_mont_mul_public_batch(g, &r, &k, nullptr, nullptr, 0);
    return 0;
  }
  for (const EC_GROUP *g : {EC_group_p256(), EC_group_secp256k1(), EC_group_brainpoolP256r1(),
                            EC_group_brainpoolP512r1(), EC_group_p521()}) {
    Curve(g, rng);
  }
  // The plain unrolled rows at six and eight words, with BMI2 and ADX hidden.
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  Curve(EC_group_brainpoolP384r1(), rng);
  Curve(EC_group_brainpoolP512r1(), rng);
  OPENSSL_ia32cap_P[2] = saved;
  std::printf("MULX AND ADX %s\n", (saved & 0x80100u) == 0x80100u ? "used" : "absent");
  Nistp(EC_group_p256(), kryptal_ec_test::Record<0>::Init(EC_group_p256()), rng);
  Nistp(EC_group_p384(), kryptal_ec_test::Record<1>::Init(EC_group_p384()), rng);
  Nistp(EC_group_p521(), p521_methods(), rng);
  if (g_failures == 0) std::printf("CONSTTIME OK\n");
  return g_failures == 0 ? 0 : 2;
}
