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

// Times GMP's and kryptal's operation, then runs kryptal's in the benchmark loop.
void AgainstGmp(benchmark::State &state, const std::function<void()> &gmp,
                const std::function<void()> &ours) {
  const double gmp_ns = NanosPerOp(gmp);
  const double ours_ns = NanosPerOp(ours);
  for (auto _ : state) {
    ours();
  }
  state.counters["gmp_ns"] = gmp_ns;
  state.counters["vs_gmp"] = gmp_ns / ours_ns;
}

// The result records of both libraries and a pool, for one benchmark.
struct Results {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *q = BN_new(), *r = BN_new();
  mpz_t gq, gr;

  Results() {
    mpz_init(gq);
    mpz_init(gr);
  }
  ~Results() {
    mpz_clear(gq);
    mpz_clear(gr);
    BN_free(q);
    BN_free(r);
    BN_CTX_free(ctx);
  }
};

// A product (range 1 = 0) or a square (range 1 = 1) of range(0) bits.
void BM_Product(benchmark::State &state) {
  const size_t bits = static_cast<size_t>(state.range(0));
  const bool square = state.range(1) != 0;
  Operands op(bits, bits);
  Results res;
  const mpz_t &gb = square ? op.ga : op.gb;
  AgainstGmp(
      state, [&] { mpz_mul(res.gr, op.ga, gb); },
      [&] {
        benchmark::DoNotOptimize(square ? BN_sqr(res.r, op.a, res.ctx)
                                        : BN_mul(res.r, op.a, op.b, res.ctx));
      });
}

void BM_Div(benchmark::State &state) {
  Operands op(4096, 2048);
  Results res;
  AgainstGmp(
      state, [&] { mpz_tdiv_qr(res.gq, res.gr, op.ga, op.gb); },
      [&] { benchmark::DoNotOptimize(BN_div(res.q, res.r, op.a, op.b, res.ctx)); });
}

BENCHMARK(BM_Product)->ArgNames({"bits", "square"})->ArgsProduct({{2048, 4096}, {0, 1}});
BENCHMARK(BM_Div);

}  // namespace

BENCHMARK_MAIN();
