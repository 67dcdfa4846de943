// Runs the constant-time exponentiation and its table readers with the exponent (or the
// table index) marked undefined for valgrind's memcheck: a branch or an address that depends
// on it is reported as a use of an uninitialised value. Results are marked defined before
// they are compared. The kernel paths are chosen by setting the capability words in-process
// (valgrind's own processor hides ADX but runs it: the argument "mulx" says that the real
// processor has BMI1, BMI2 and ADX). With the argument "control" it runs the variable-time
// exponentiation on a secret exponent, which must be reported.

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <valgrind/memcheck.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>

#include "fipsmodule/bn/internal.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char *what, int bits) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s (%d bits)\n", what, bits);
    g_failures++;
  }
}

BIGNUM *Random(std::mt19937_64 &rng, int bits, bool odd) {
  std::vector<uint8_t> bytes(static_cast<size_t>(bits) / 8);
  for (auto &b : bytes) {
    b = static_cast<uint8_t>(rng());
  }
  bytes[0] |= 0x80;
  if (odd) {
    bytes.back() |= 1;
  }
  return BN_bin2bn(bytes.data(), bytes.size(), nullptr);
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// a^p mod m with p's words undefined, compared with the variable-time result.
// r = a^p mod m by `secret_exp` with p's words marked secret, checked against the public
// exponentiation; frees the numbers.
template <typename Exp>
void CheckSecretExponent(BN_CTX *ctx, BIGNUM *m, BIGNUM *a, BIGNUM *p, const char *path,
                         int bits, Exp secret_exp) {
  BIGNUM *r = BN_new(), *want = BN_new();
  BN_mod_exp_mont(want, a, p, m, ctx, nullptr);
  VALGRIND_MAKE_MEM_UNDEFINED(p->words, sizeof(BN_ULONG) * static_cast<size_t>(p->width));
  const int ok = secret_exp(r);
  VALGRIND_MAKE_MEM_DEFINED(p->words, sizeof(BN_ULONG) * static_cast<size_t>(p->width));
  VALGRIND_MAKE_MEM_DEFINED(r->words, sizeof(BN_ULONG) * static_cast<size_t>(r->width));
  Check(ok && BN_cmp(r, want) == 0, path, bits);
  BN_free(m);
  BN_free(a);
  BN_free(p);
  BN_free(r);
  BN_free(want);
}

void Exponentiation(BN_CTX *ctx, std::mt19937_64 &rng, const char *path,
                    std::initializer_list<int> sizes) {
  for (int bits : sizes) {
    BIGNUM *m = Random(rng, bits, true), *a = Random(rng, bits, false);
    BIGNUM *p = Random(rng, bits, false);
    BN_nnmod(a, a, m, ctx);
    CheckSecretExponent(ctx, m, a, p, path, bits, [&](BIGNUM *r) {
      return BN_mod_exp_mont_consttime(r, a, p, m, ctx, nullptr);
    });
  }
}

// The same with the exponent's public bit bound: a secret exponent below 2^bound, stored a
// word wider than it needs.
void BoundedExponentiation(BN_CTX *ctx, std::mt19937_64 &rng, const char *path,
                           std::initializer_list<int> sizes) {
  for (int bits : sizes) {
    for (int bound : {160, 161, 224}) {
      BIGNUM *m = Random(rng, bits, true), *a = Random(rng, bits, false);
      BIGNUM *p = Random(rng, 256, false);
      BN_nnmod(a, a, m, ctx);
      BN_mask_bits(p, bound);
      bn_resize_words(p, 5);
      CheckSecretExponent(ctx, m, a, p, path, bits, [&](BIGNUM *r) {
        return bn_mod_exp_mont_consttime_bits(r, a, p, static_cast<unsigned>(bound), m, ctx,
                                              nullptr);
      });
    }
  }
}

// A DH public value from a secret private value, which the exponentiation scans to its public
// bound (priv_length here): at the bound, and past it (the whole-width scan).
void DhPrivateExponent(BN_CTX *ctx, std::mt19937_64 &rng, const char *path) {
  for (int top : {224, 300}) {
    DH *dh = DH_get_rfc7919_2048();
    BN_free(dh->q);
    dh->q = nullptr;
    DH_set_length(dh, 225);
    BIGNUM *priv = Random(rng, 320, false), *want = BN_new();
    BN_mask_bits(priv, top + 1);
    BN_set_bit(priv, top);
    BN_mod_exp_mont(want, DH_get0_g(dh), priv, DH_get0_p(dh), ctx, nullptr);
    DH_set0_key(dh, nullptr, priv);
    VALGRIND_MAKE_MEM_UNDEFINED(priv->words, sizeof(BN_ULONG) * static_cast<size_t>(priv->width));
    const int ok = DH_generate_key(dh);
    VALGRIND_MAKE_MEM_DEFINED(priv->words, sizeof(BN_ULONG) * static_cast<size_t>(priv->width));
    const BIGNUM *pub = DH_get0_pub_key(dh);
    if (pub != nullptr) {
      VALGRIND_MAKE_MEM_DEFINED(pub->words, sizeof(BN_ULONG) * static_cast<size_t>(pub->width));
    }
    Check(ok && pub != nullptr && BN_cmp(pub, want) == 0, path, top + 1);
    BN_free(want);
    DH_free(dh);
  }
}

void TableReaders(std::mt19937_64 &rng) {
  const size_t num = 9;
  alignas(64) BN_ULONG table[32 * num];
  std::vector<BN_ULONG> flat(32 * num);
  for (size_t i = 0; i < 32 * num; i++) {
    table[i] = flat[i] = rng();
  }
  BN_ULONG out[num];
  size_t idx = 19;
  VALGRIND_MAKE_MEM_UNDEFINED(&idx, sizeof(idx));
  bn_gather5(out, num, table, idx);
  VALGRIND_MAKE_MEM_DEFINED(out, sizeof(out));
  Check(out[0] == table[19] && out[8] == table[32 * 8 + 19], "bn_gather5", 0);

  BIGNUM *b = BN_new();
  int sidx = 7;
  VALGRIND_MAKE_MEM_UNDEFINED(&sidx, sizeof(sidx));
  const int ok = copy_from_prebuf(b, static_cast<int>(num), flat.data(), sidx);
  VALGRIND_MAKE_MEM_DEFINED(b->words, sizeof(BN_ULONG) * num);
  Check(ok && b->words[0] == flat[7 * num] && b->words[8] == flat[7 * num + 8],
        "copy_from_prebuf", 0);
  BN_free(b);
}

// The variable-time exponentiation scans the exponent's bits with branches.
void Control(BN_CTX *ctx, std::mt19937_64 &rng) {
  BIGNUM *m = Random(rng, 256, true), *a = BN_new(), *p = Random(rng, 256, false);
  BIGNUM *r = BN_new();
  BN_set_word(a, 3);
  VALGRIND_MAKE_MEM_UNDEFINED(p->words, sizeof(BN_ULONG) * static_cast<size_t>(p->width));
  BN_mod_exp_mont(r, a, p, m, ctx, nullptr);
  VALGRIND_MAKE_MEM_DEFINED(r->words, sizeof(BN_ULONG) * static_cast<size_t>(r->width));
  std::printf("control done\n");
  BN_free(m);
  BN_free(a);
  BN_free(p);
  BN_free(r);
}

}  // namespace

int main(int argc, char **argv) {
  std::mt19937_64 rng(26125);
  BN_CTX *ctx = BN_CTX_new();
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    Control(ctx, rng);
    BN_CTX_free(ctx);
    return 0;
  }
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  // Plain kernels: no BMI1/BMI2/ADX, no AVX2.
  OPENSSL_ia32cap_P[2] = saved & ~0x80128u;
  Exponentiation(ctx, rng, "plain", {64, 640, 1024, 1280, 2048, 4096});
  BoundedExponentiation(ctx, rng, "plain, bounded exponent", {64, 1280, 2048});
  DhPrivateExponent(ctx, rng, "plain, DH private value");
  if (argc > 1 && std::strcmp(argv[1], "mulx") == 0) {
    OPENSSL_ia32cap_P[2] = (saved & ~0x20u) | 0x80108u;
    Exponentiation(ctx, rng, "MULX", {640, 1024, 2048, 4096});
    BoundedExponentiation(ctx, rng, "MULX, bounded exponent", {1280, 2048});
    DhPrivateExponent(ctx, rng, "MULX, DH private value");
    // MULX without ADX: the four-way kernels' BMI2 tiles.
    OPENSSL_ia32cap_P[2] = (saved & ~0x80020u) | 0x108u;
    Exponentiation(ctx, rng, "BMI2", {640, 1024, 2048});
    BoundedExponentiation(ctx, rng, "BMI2, bounded exponent", {2048});
  } else {
    std::printf("MULX kernels not checked: this processor lacks BMI1/BMI2/ADX\n");
  }
  if (CpuHasAvx2()) {
    // The 1024-bit AVX2 route of the exponentiation, taken when BMI1, BMI2 or ADX is missing,
    // with full and bounded exponents; other sizes stay on the word kernels.
    OPENSSL_ia32cap_P[2] = (saved & ~0x80000u) | 0x20u;
    Exponentiation(ctx, rng, "AVX2 route (no ADX)", {1024, 2048});
    BoundedExponentiation(ctx, rng, "AVX2 route (no ADX), bounded exponent", {1024});
    OPENSSL_ia32cap_P[2] = (saved & ~0x80100u) | 0x20u;
    Exponentiation(ctx, rng, "AVX2 route (no BMI2 or ADX)", {1024});
    OPENSSL_ia32cap_P[2] = saved;
    // The driver called directly.
    BIGNUM *m = Random(rng, 1024, true), *a = Random(rng, 1024, false);
    BIGNUM *p = Random(rng, 1024, false);
    BN_nnmod(a, a, m, ctx);
    bn_resize_words(a, 16);
    BN_MONT_CTX *mont = BN_MONT_CTX_new_consttime(m, ctx);
    CheckSecretExponent(ctx, m, a, p, "AVX2 driver", 1024, [&](BIGNUM *r) {
      alignas(64) BN_ULONG storage[696];
      if (mont == nullptr || !bn_wexpand(r, 16)) return 0;
      RSAZ_1024_mod_exp_avx2(r->words, a->words, p->words, m->words, mont->RR.words,
                             mont->n0[0], storage);
      r->width = 16;
      r->negative = 0;
      return 1;
    });
    BN_MONT_CTX_free(mont);
  } else {
    std::printf("AVX2 driver not checked: this processor lacks AVX2\n");
  }
  OPENSSL_ia32cap_P[2] = saved;
  TableReaders(rng);
  BN_CTX_free(ctx);
  if (g_failures == 0) {
    std::printf("CONSTTIME OK\n");
  }
  return g_failures == 0 ? 0 : 2;
}
