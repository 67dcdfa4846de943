// Constant-time modular exponentiation, and a whole RSA-2048 private operation, against GMP's
// mpz_powm_sec on the same operands, measured in the same run, with each kernel path forced
// in turn through the capability words. "vs_gmp" is GMP's time per operation divided by
// kryptal's (1.0 = as fast). At 1,024 bits the settings without all of BMI1, BMI2 and ADX
// take the AVX2 route.
// The BM_MontKernel rows time one bn_mul_mont product or squaring on each tile form (MULX with
// ADX, MULX alone, plain) in time-stamp-counter ticks, and "vs_mulx_bound" sets the word
// products it needs, at one MULX's full-throughput cost, against that time (1.0 = the
// multiplier busy every cycle); the avx2 row is the 1,024-bit AVX2 squaring in the same ticks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmp.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <x86intrin.h>

#include "fipsmodule/bn/internal.h"

namespace {

uint32_t g_caps[4];

struct Path {
  const char *name;
  uint32_t clear, set;  // applied to word 2, as OPENSSL_ia32cap=:~clear or :|set
};

const Path kPaths[] = {
    {"mulx", 0, 0},
    {"no_bmi1", 0x8, 0},
    {"no_adx", 0x80000, 0},
    {"no_bmi2", 0x100, 0},
    {"no_bmi2_adx", 0x80100, 0},
    {"plain", 0x80120, 0},
    {"ifma", 0, 0x10000},
};

// Forces a path; false when the processor cannot run it.
bool UsePath(const Path &p) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (p.set != 0) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512ifma") || !__builtin_cpu_supports("avx512vl")) {
      return false;
    }
  }
  OPENSSL_ia32cap_P[2] = (OPENSSL_ia32cap_P[2] & ~p.clear) | p.set;
  return true;
}

std::vector<uint8_t> RandomBytes(size_t len, uint64_t seed, bool odd) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out(len);
  for (auto &b : out) {
    b = static_cast<uint8_t>(rng());
  }
  out[0] |= 0x80;
  if (odd) {
    out.back() |= 1;
  }
  return out;
}

// Nanoseconds per call, over at least a quarter of a second.
double NanosPerOp(const std::function<void()> &op) {
  using clock = std::chrono::steady_clock;
  op();
  long n = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    op();
    n++;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(250));
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(n);
}

// One exponentiation's operands in both libraries: base below m, full-width exponent.
struct Exp {
  BIGNUM *m, *a, *p;
  BN_MONT_CTX *mont;
  mpz_t gm, ga, gp, gr;

  Exp(size_t bits, uint64_t seed, BN_CTX *ctx) {
    const auto mb = RandomBytes(bits / 8, seed, true);
    auto ab = RandomBytes(bits / 8, seed + 1, false);
    ab[0] &= 0x7f;  // below m, whose top bit is set
    const auto pb = RandomBytes(bits / 8, seed + 2, false);
    m = BN_bin2bn(mb.data(), mb.size(), nullptr);
    a = BN_bin2bn(ab.data(), ab.size(), nullptr);
    p = BN_bin2bn(pb.data(), pb.size(), nullptr);
    mont = BN_MONT_CTX_new_consttime(m, ctx);
    mpz_inits(gm, ga, gp, gr, nullptr);
    mpz_import(gm, mb.size(), 1, 1, 1, 0, mb.data());
    mpz_import(ga, ab.size(), 1, 1, 1, 0, ab.data());
    mpz_import(gp, pb.size(), 1, 1, 1, 0, pb.data());
  }
  ~Exp() {
    BN_free(m);
    BN_free(a);
    BN_free(p);
    BN_MONT_CTX_free(mont);
    mpz_clears(gm, ga, gp, gr, nullptr);
  }
};

void Report(benchmark::State &state, double gmp_ns, const std::function<void()> &ours) {
  const double ours_ns = NanosPerOp(ours);
  for (auto _ : state) {
    ours();
  }
  state.counters["gmp_ns"] = gmp_ns;
  state.counters["vs_gmp"] = gmp_ns / ours_ns;
}

void BM_ModExpConsttime(benchmark::State &state, size_t bits, Path path) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *r = BN_new();
  {
    Exp e(bits, 7, ctx);
    if (!UsePath(path)) {
      state.SkipWithError("this processor lacks the path's features");
    } else {
      const double gmp_ns = NanosPerOp([&] { mpz_powm_sec(e.gr, e.ga, e.gp, e.gm); });
      Report(state, gmp_ns, [&] { BN_mod_exp_mont_consttime(r, e.a, e.p, e.m, ctx, e.mont); });
    }
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  BN_free(r);
  BN_CTX_free(ctx);
}

// The two halves of an RSA private-key operation: one _x2 call against two mpz_powm_sec.
void BM_CrtPair(benchmark::State &state, size_t bits, Path path) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *r1 = BN_new(), *r2 = BN_new();
  {
    Exp e1(bits, 11, ctx), e2(bits, 21, ctx);
    if (!UsePath(path)) {
      state.SkipWithError("this processor lacks the path's features");
    } else {
      const double gmp_ns = NanosPerOp([&] {
        mpz_powm_sec(e1.gr, e1.ga, e1.gp, e1.gm);
        mpz_powm_sec(e2.gr, e2.ga, e2.gp, e2.gm);
      });
      Report(state, gmp_ns, [&] {
        BN_mod_exp_mont_consttime_x2(r1, e1.a, e1.p, e1.m, e1.mont, r2, e2.a, e2.p, e2.m,
                                     e2.mont, ctx);
      });
    }
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  BN_free(r1);
  BN_free(r2);
  BN_CTX_free(ctx);
}

void ToMpz(mpz_t out, const BIGNUM *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn));
  BN_bn2bin(bn, bytes.data());
  mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
}

// A whole RSA-2048 private operation (blinded, CRT, the result checked with e) through
// RSA_sign_raw, against the same CRT computed with GMP's mpz_powm_sec and recombined.
void BM_RsaPrivate2048(benchmark::State &state, Path path) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p = BN_new(), *q = BN_new(), *e = BN_new(), *d = BN_new(), *n = BN_new();
  BIGNUM *pm1 = BN_new(), *qm1 = BN_new(), *phi = BN_new(), *dmp1 = BN_new(),
         *dmq1 = BN_new(), *iqmp = BN_new();
  BN_set_word(e, 65537);
  do {
    BN_generate_prime_ex(p, 1024, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q, 1024, 0, nullptr, nullptr, nullptr);
    BN_sub(pm1, p, BN_value_one());
    BN_sub(qm1, q, BN_value_one());
    BN_mul(phi, pm1, qm1, ctx);
  } while (BN_cmp(p, q) == 0 || BN_mod_inverse(d, e, phi, ctx) == nullptr);
  BN_mul(n, p, q, ctx);
  BN_nnmod(dmp1, d, pm1, ctx);
  BN_nnmod(dmq1, d, qm1, ctx);
  BN_mod_inverse(iqmp, q, p, ctx);
  RSA *rsa = RSA_new_private_key(n, e, d, p, q, dmp1, dmq1, iqmp);
  const size_t k = 256;
  const auto in = RandomBytes(k, 99, false);
  std::vector<uint8_t> block(in), out(k);
  block[0] &= 0x3f;  // below n, whose top two bits are set
  mpz_t gp, gq, gdp, gdq, gqinv, gc, m1, m2, h;
  mpz_inits(gp, gq, gdp, gdq, gqinv, gc, m1, m2, h, nullptr);
  ToMpz(gp, p);
  ToMpz(gq, q);
  ToMpz(gdp, dmp1);
  ToMpz(gdq, dmq1);
  ToMpz(gqinv, iqmp);
  mpz_import(gc, k, 1, 1, 1, 0, block.data());
  if (rsa == nullptr || !UsePath(path)) {
    state.SkipWithError(rsa == nullptr ? "the key failed its check"
                                       : "this processor lacks the path's features");
  } else {
    const double gmp_ns = NanosPerOp([&] {
      mpz_powm_sec(m1, gc, gdp, gp);
      mpz_powm_sec(m2, gc, gdq, gq);
      mpz_sub(h, m1, m2);
      mpz_mul(h, h, gqinv);
      mpz_mod(h, h, gp);
      mpz_mul(h, h, gq);
      mpz_add(h, h, m2);
    });
    size_t out_len = 0;
    Report(state, gmp_ns, [&] {
      RSA_sign_raw(rsa, &out_len, out.data(), k, block.data(), k, RSA_NO_PADDING);
    });
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  mpz_clears(gp, gq, gdp, gdq, gqinv, gc, m1, m2, h, nullptr);
  RSA_free(rsa);
  for (BIGNUM *bn : {p, q, e, d, n, pm1, qm1, phi, dmp1, dmq1, iqmp}) {
    BN_free(bn);
  }
  BN_CTX_free(ctx);
}

// Time-stamp-counter ticks of one 64-bit MULX at full throughput (independent products, the
// operands in registers and memory as the tiles have them): the multiplier's bound.
__attribute__((target("bmi2"))) double TicksPerMulx() {
  static const uint64_t words[8] = {3, 5, 7, 11, 13, 17, 19, 23};
  double best = 0;
  for (int round = 0; round < 5; round++) {
    const uint64_t start = __rdtsc();
    for (int i = 0; i < 100000; i++) {
#define KERNEL_BENCH_MULX8                                                         \
  "mulx (%0), %%rax, %%rbx\n\t" "mulx 8(%0), %%rax, %%rbx\n\t"                      \
  "mulx 16(%0), %%rax, %%rbx\n\t" "mulx 24(%0), %%rax, %%rbx\n\t"                   \
  "mulx 32(%0), %%rax, %%rbx\n\t" "mulx 40(%0), %%rax, %%rbx\n\t"                   \
  "mulx 48(%0), %%rax, %%rbx\n\t" "mulx 56(%0), %%rax, %%rbx\n\t"
      __asm__ volatile("mov $3, %%edx\n\t" KERNEL_BENCH_MULX8 KERNEL_BENCH_MULX8
                           KERNEL_BENCH_MULX8 KERNEL_BENCH_MULX8
                       :
                       : "r"(words)
                       : "rax", "rbx", "rdx", "memory");
#undef KERNEL_BENCH_MULX8
    }
    const double ticks = static_cast<double>(__rdtsc() - start) / (100000.0 * 32);
    best = round == 0 ? ticks : std::min(best, ticks);
  }
  return best;
}

// One Montgomery product (distinct operands) or squaring (one operand) of |words| words
// through bn_mul_mont on a path: time-stamp-counter ticks and nanoseconds per call.
void BM_MontKernel(benchmark::State &state, size_t words, bool square, Path path) {
  std::mt19937_64 rng(words);
  std::vector<BN_ULONG> n(words), a(words), b(words), r(words);
  for (size_t i = 0; i < words; i++) {
    n[i] = rng();
    a[i] = rng();
    b[i] = rng();
  }
  n[0] |= 1;
  n[words - 1] |= BN_ULONG{1} << 63;
  a[words - 1] >>= 1;
  b[words - 1] >>= 1;
  BIGNUM *modulus = BN_new();
  if (modulus == nullptr || !bn_set_words(modulus, n.data(), words)) {
    BN_free(modulus);
    state.SkipWithError("out of memory");
    return;
  }
  const BN_ULONG n0[2] = {bn_mont_n0(modulus), 0};
  BN_free(modulus);
  if (!UsePath(path)) {
    state.SkipWithError("this processor lacks the path's features");
    return;
  }
  const BN_ULONG *bp = square ? a.data() : b.data();
  uint64_t ticks = 0, calls = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    for (int k = 0; k < 64; k++) {
      bn_mul_mont(r.data(), a.data(), bp, n.data(), n0, words);
    }
    ticks += __rdtsc() - start;
    calls += 64;
  }
  benchmark::DoNotOptimize(r.data());
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  // The word products the kernel needs (squaring: each a_i a_j once, and the reduction), at
  // the multiplier's bound, over the time taken: 1.0 would be every cycle a product.
  const double w = static_cast<double>(words);
  const double products = square ? w * (w - 1) / 2 + w + w * w : 2 * w * w;
  const double tsc = calls ? static_cast<double>(ticks) / static_cast<double>(calls) : 0;
  state.counters["tsc"] = tsc;
  if (__builtin_cpu_supports("bmi2") && tsc > 0) {
    state.counters["vs_mulx_bound"] = products * TicksPerMulx() / tsc;
  }
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

// The AVX2 squaring at 1,024 bits (the route of the exponentiation where ADX or BMI2 is
// missing), 64 squarings per call in its 29-bit digits, in time-stamp-counter ticks per
// squaring, beside the tile rows above.
void BM_Avx2Square1024(benchmark::State &state) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this processor lacks AVX2");
    return;
  }
  std::mt19937_64 rng(16);
  BN_ULONG n[16], a[16];
  for (int i = 0; i < 16; i++) {
    n[i] = rng();
    a[i] = rng();
  }
  n[0] |= 1;
  n[15] |= BN_ULONG{1} << 63;
  a[15] >>= 1;
  BIGNUM *modulus = BN_new();
  if (modulus == nullptr || !bn_set_words(modulus, n, 16)) {
    BN_free(modulus);
    state.SkipWithError("out of memory");
    return;
  }
  const BN_ULONG n0 = bn_mont_n0(modulus);
  BN_free(modulus);
  alignas(64) BN_ULONG nr[40], ar[40];
  rsaz_1024_norm2red_avx2(nr, n);
  rsaz_1024_norm2red_avx2(ar, a);
  uint64_t ticks = 0, calls = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    rsaz_1024_sqr_avx2(ar, ar, nr, n0, 64);
    ticks += __rdtsc() - start;
    calls += 64;
  }
  benchmark::DoNotOptimize(ar);
  state.counters["tsc"] = calls ? static_cast<double>(ticks) / static_cast<double>(calls) : 0;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

}  // namespace

int main(int argc, char **argv) {
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  // The kernels alone: one product and one squaring per width, on the three tile forms.
  static const Path kTiles[] = {
      {"mulx_adx", 0, 0},
      {"bmi2(no_adx)", 0x80000, 0},
      {"plain(no_bmi2_adx)", 0x80100, 0},
  };
  for (const auto &path : kTiles) {
    for (size_t words : {16u, 32u, 64u}) {
      for (const bool square : {false, true}) {
        benchmark::RegisterBenchmark(("BM_MontKernel/" + std::to_string(words) +
                                      (square ? "/sqr/" : "/mul/") + path.name)
                                         .c_str(),
                                     BM_MontKernel, words, square, path);
      }
    }
  }
  benchmark::RegisterBenchmark("BM_MontKernel/16/sqr/avx2", BM_Avx2Square1024);
  for (const auto &path : kPaths) {
    for (size_t bits : {2048u, 4096u}) {
      benchmark::RegisterBenchmark(
          ("BM_ModExpConsttime/" + std::to_string(bits) + "/" + path.name).c_str(),
          BM_ModExpConsttime, bits, path)
          ->Unit(benchmark::kMillisecond);
    }
    for (size_t bits : {1024u, 2048u}) {
      benchmark::RegisterBenchmark(
          ("BM_CrtPair/2x" + std::to_string(bits) + "/" + path.name).c_str(), BM_CrtPair, bits,
          path)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const auto &path : kPaths) {
    benchmark::RegisterBenchmark((std::string("BM_RsaPrivate/2048/") + path.name).c_str(),
                                 BM_RsaPrivate2048, path)
        ->Unit(benchmark::kMillisecond);
  }
  // The 1024-bit single exponentiation, each half of an RSA-2048 private operation.
  for (const auto &path : kPaths) {
    benchmark::RegisterBenchmark((std::string("BM_ModExpConsttime/1024/") + path.name).c_str(),
                                 BM_ModExpConsttime, size_t{1024}, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
