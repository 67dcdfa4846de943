// Big-number products and division against GMP on the same operands, measured in the same
// run. Each benchmark times GMP's routine right before its own loop and reports "vs_gmp":
// GMP's time per operation divided by kryptal's (1.0 = as fast, 0.5 = twice as slow).

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include <gmp.h>

#include <openssl/bn.h>

namespace {

std::vector<uint8_t> RandomBytes(size_t len, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out(len);
  for (auto &b : out) {
    b = static_cast<uint8_t>(rng());
  }
  out[0] |= 0x80;  // full bit length
  return out;
}

// Nanoseconds per call of |op|, over at least a fifth of a second.
double NanosPerOp(const std::function<void()> &op) {
  using clock = std::chrono::steady_clock;
  for (int i = 0; i < 100; i++) {
    op();
  }
  long iterations = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 100; i++) {
      op();
    }
    iterations += 100;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(200));
  return std::chrono::duration<double, std::nano>(now - start).count() /
         static_cast<double>(iterations);
}

// The same operands for both libraries.
struct Operands {
  BIGNUM *a, *b;
  mpz_t ga, gb;

  Operands(size_t a_bits, size_t b_bits) {
    const auto ab = RandomBytes(a_bits / 8, 1);
    const auto bb = RandomBytes(b_bits / 8, 2);
    a = BN_bin2bn(ab.data(), ab.size(), nullptr);
    b = BN_bin2bn(bb.data(), bb.size(), nullptr);
    mpz_init(ga);
    mpz_init(gb);
    mpz_import(ga, ab.size(), 1, 1, 1, 0, ab.data());
    mpz_import(gb, bb.size(), 1, 1, 1, 0, bb.data());
  }
  ~Operands() {
    BN_free(a);
    BN_free(b);
    mpz_clear(ga);
    mpz_clear(gb);
  }
};

void Finish(benchmark::State &state, double gmp_ns, double ours_ns) {
  state.counters["gmp_ns"] = gmp_ns;
  state.counters["vs_gmp"] = gmp_ns / ours_ns;
}

void BM_Mul(benchmark::State &state) {
  const size_t bits = static_cast<size_t>(state.range(0));
  Operands op(bits, bits);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *r = BN_new();
  mpz_t gr;
  mpz_init(gr);
  const double gmp_ns = NanosPerOp([&] { mpz_mul(gr, op.ga, op.gb); });
  const double ours_ns = NanosPerOp([&] { BN_mul(r, op.a, op.b, ctx); });
  for (auto _ : state) {
    BN_mul(r, op.a, op.b, ctx);
    benchmark::DoNotOptimize(r->words);
  }
  Finish(state, gmp_ns, ours_ns);
  mpz_clear(gr);
  BN_free(r);
  BN_CTX_free(ctx);
}

void BM_Sqr(benchmark::State &state) {
  const size_t bits = static_cast<size_t>(state.range(0));
  Operands op(bits, bits);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *r = BN_new();
  mpz_t gr;
  mpz_init(gr);
  const double gmp_ns = NanosPerOp([&] { mpz_mul(gr, op.ga, op.ga); });
  const double ours_ns = NanosPerOp([&] { BN_sqr(r, op.a, ctx); });
  for (auto _ : state) {
    BN_sqr(r, op.a, ctx);
    benchmark::DoNotOptimize(r->words);
  }
  Finish(state, gmp_ns, ours_ns);
  mpz_clear(gr);
  BN_free(r);
  BN_CTX_free(ctx);
}

void BM_Div(benchmark::State &state) {
  Operands op(4096, 2048);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *q = BN_new(), *r = BN_new();
  mpz_t gq, gr;
  mpz_init(gq);
  mpz_init(gr);
  const double gmp_ns = NanosPerOp([&] { mpz_tdiv_qr(gq, gr, op.ga, op.gb); });
  const double ours_ns = NanosPerOp([&] { BN_div(q, r, op.a, op.b, ctx); });
  for (auto _ : state) {
    BN_div(q, r, op.a, op.b, ctx);
    benchmark::DoNotOptimize(q->words);
  }
  Finish(state, gmp_ns, ours_ns);
  mpz_clear(gq);
  mpz_clear(gr);
  BN_free(q);
  BN_free(r);
  BN_CTX_free(ctx);
}

BENCHMARK(BM_Mul)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Sqr)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Div);

}  // namespace

BENCHMARK_MAIN();
