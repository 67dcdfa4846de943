// Runs ML-DSA's secret-handling routines on values that valgrind's memcheck is told are
// undefined: a branch or a memory index that depends on them is reported as a use of an
// uninitialised value. Results are marked defined before they are checked. Run once with the
// capability words as probed and once with OPENSSL_ia32cap=:~0x20, so both paths are seen.
// With the argument "control" it runs the secret-key sampler, which does branch on its bytes
// (it samples from a seed), and must be reported.

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <valgrind/memcheck.h>

#include "fipsmodule/ml_dsa/internal.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    g_failures++;
  }
}

template <typename T>
void Secret(T *p, size_t n = sizeof(T)) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
template <typename T>
void Public(T *p, size_t n = sizeof(T)) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

mldsa_poly RandomPoly(std::mt19937 &rng, int32_t lo, int32_t hi) {
  mldsa_poly a;
  for (auto &c : a.coeffs) c = lo + static_cast<int32_t>(rng() % uint32_t(hi - lo + 1));
  return a;
}

void Arithmetic() {
  std::mt19937 rng(1);
  mldsa_poly a = RandomPoly(rng, -(MLDSA_Q - 1), MLDSA_Q - 1);
  mldsa_poly b = RandomPoly(rng, -2, 2);
  Secret(&a);
  Secret(&b);
  mldsa_poly_ntt(&a);
  mldsa_poly_ntt(&b);
  mldsa_poly_pointwise(&a, &b);
  mldsa_poly_invntt_tomont(&a);
  mldsa_poly_reduce(&a);
  mldsa_poly_caddq(&a);
  mldsa_poly hi, t1;
  for (int32_t g2 : {MLDSA_GAMMA2_32, MLDSA_GAMMA2_88}) {
    mldsa_poly lo = a;
    mldsa_poly_decompose(&hi, &lo, g2);
    unsigned hints = 0;
    for (int i = 0; i < MLDSA_N; i++) hints += mldsa_make_hint(lo.coeffs[i], hi.coeffs[i], g2);
    Public(&hints);
    int32_t norm = mldsa_poly_chknorm(&lo, g2 - 78);
    Public(&norm);
    Check(norm == 0 || norm == -1, "norm mask");
  }
  mldsa_poly t = a;
  mldsa_poly_power2round(&t, &t1);
  uint8_t packed[640];
  mldsa_polyt0_pack(packed, &t);
  mldsa_polyt0_unpack(&t, packed);
  mldsa_polyz_pack(packed, &b, 19);
  mldsa_polyeta_pack(packed, &b, 2);
  mldsa_polyeta_unpack(&b, packed, 2);
  Public(&a);
  Check(a.coeffs[0] >= 0 && a.coeffs[0] < MLDSA_Q, "caddq range");
}

// The public key recomputed from a private key whose secret parts are undefined.
void PublicKeyFromPrivateKey(const mldsa_params *p,
                             void (*keypair)(uint8_t *, uint8_t *, const uint8_t *),
                             int (*pack)(uint8_t *, size_t, const uint8_t *, size_t)) {
  std::vector<uint8_t> pk(p->public_key_len), sk(p->private_key_len), seed(32, 7);
  std::vector<uint8_t> out(p->public_key_len);
  keypair(pk.data(), sk.data(), seed.data());
  Secret(sk.data() + 32, sk.size() - 32);
  int ok = pack(out.data(), out.size(), sk.data(), sk.size());
  Public(&ok);
  Public(out.data(), out.size());
  Check(ok == 1 && out == pk, "recomputed public key");
  sk[40] ^= 1;  // K is not checked, only t0 and tr: a changed t0 byte fails
  sk[sk.size() - 1] ^= 1;
  ok = pack(out.data(), out.size(), sk.data(), sk.size());
  Public(&ok);
  Public(out.data(), out.size());
  Check(ok == 0 && out == std::vector<uint8_t>(p->public_key_len, 0), "rejected key wiped");
}

void Control() {
  std::vector<uint8_t> buf(136, 0x5a);
  mldsa_poly r;
  Secret(buf.data(), buf.size());
  unsigned n = mldsa_rej_eta(r.coeffs, 0, buf.data(), buf.size(), 2);
  Public(&n);
  std::printf("control sampled %u\n", n);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    Control();
    return 0;
  }
  Arithmetic();
  PublicKeyFromPrivateKey(&mldsa44_params, mldsa44_keypair_internal, ml_dsa_44_pack_pk_from_sk);
  PublicKeyFromPrivateKey(&mldsa65_params, mldsa65_keypair_internal, ml_dsa_65_pack_pk_from_sk);
  PublicKeyFromPrivateKey(&mldsa87_params, mldsa87_keypair_internal, ml_dsa_87_pack_pk_from_sk);
  if (g_failures != 0) {
    return 2;
  }
  std::printf("CONSTTIME OK avx2=%d\n", mldsa_use_avx2());
  return 0;
}
