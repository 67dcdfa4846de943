// k P with the affine x of the result (the work of one ECDH) per second on the brainpool
// curves, against `openssl speed ecdhbrp<bits>r1` run in the same process run; the same with
// BMI2 and ADX hidden (OPENSSL_ia32cap=:~0x80100 for openssl), the NIST curves on the generic
// method until their own tables arrive, and g G + s P as signature verification computes it.
// "ratio" is ours over openssl's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include "bench_util.h"
#include "fipsmodule/ec/internal.h"

namespace {

EC_SCALAR Scalar(const EC_GROUP *g, uint64_t seed) {
  EC_SCALAR s;
  memset(&s, 0, sizeof(s));
  const size_t w = ec_order_width(g);
  for (size_t i = 0; i < w; i++) s.words[i] = seed * 0x9E3779B97F4A7C15ull + i * 0x12345;
  s.words[w - 1] &= g->order.N.words[w - 1] >> 1;
  return s;
}

void Ecdh(benchmark::State &state, const EC_GROUP *g, bool portable) {
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  if (portable) OPENSSL_ia32cap_P[2] &= ~0x80100u;
  EC_SCALAR k = Scalar(g, 1), k2 = Scalar(g, 2);
  EC_JACOBIAN peer, r;
  g->meth->mul_base(g, &peer, &k2);
  EC_FELEM x;
  for (auto _ : state) {
    g->meth->mul(g, &r, &peer, &k);
    g->meth->point_get_affine_coordinates(g, &r, &x, nullptr);
    benchmark::DoNotOptimize(x);
  }
  OPENSSL_ia32cap_P[2] = saved;
  state.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Verify(benchmark::State &state, const EC_GROUP *g) {
  EC_SCALAR k = Scalar(g, 3), s = Scalar(g, 4);
  EC_JACOBIAN peer, r;
  g->meth->mul_base(g, &peer, &k);
  for (auto _ : state) {
    g->meth->mul_public_batch(g, &r, &k, &peer, &s, 1);
    benchmark::DoNotOptimize(r);
  }
  state.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Operations per second of one `openssl speed -mr` ECDH run.
double OpensslEcdhOnce(const std::string &env, const std::string &curve) {
  const std::string cmd = "env " + env + " openssl speed -mr -seconds 1 ecdh" + curve + " 2>/dev/null";
  double result = 0;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) {
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
      if (std::strncmp(line, "+F5:", 4) == 0) {
        // +F5:index:bits:ops per second:seconds per op
        const char *p = line;
        for (int i = 0; i < 3 && p != nullptr; i++) p = std::strchr(p + 1, ':');
        if (p != nullptr) result = std::strtod(p + 1, nullptr);
      }
    }
    pclose(pipe);
  }
  return result;
}

// The best of three runs, as our side keeps the best of its repetitions: on a loaded machine
// a single one-second run of either side can lose a third of its speed.
double OpensslEcdh(const std::string &env, const std::string &curve) {
  double best = 0;
  for (int i = 0; i < 3; i++) best = std::max(best, OpensslEcdhOnce(env, curve));
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  struct Curve {
    const char *name, *openssl;
    const EC_GROUP *(*group)(void);
  } kCurves[] = {
      {"brainpoolP256r1", "brp256r1", EC_group_brainpoolP256r1},
      {"brainpoolP384r1", "brp384r1", EC_group_brainpoolP384r1},
      {"brainpoolP512r1", "brp512r1", EC_group_brainpoolP512r1},
      {"P-256 (generic)", "p256", EC_group_p256},
      {"P-384 (generic)", "p384", EC_group_p384},
      {"P-521 (generic)", "p521", EC_group_p521},
  };
  for (const Curve &c : kCurves) {
    benchmark::RegisterBenchmark((std::string("ecdh/") + c.name).c_str(), Ecdh, c.group(), false);
    benchmark::RegisterBenchmark((std::string("ecdh_portable/") + c.name).c_str(), Ecdh, c.group(),
                                 true);
    benchmark::RegisterBenchmark((std::string("verify_gG_sP/") + c.name).c_str(), Verify,
                                 c.group());
  }
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  kryptal_bench::SummaryReporter reporter("ops_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Curve &c : kCurves) {
    const double ours = reporter.Best(std::string("ecdh/") + c.name);
    const double ours_portable = reporter.Best(std::string("ecdh_portable/") + c.name);
    if (ours == 0 && ours_portable == 0) continue;  // filtered out
    const double theirs = OpensslEcdh("-u OPENSSL_ia32cap", c.openssl);
    const double theirs_portable = OpensslEcdh("OPENSSL_ia32cap=':~0x80100'", c.openssl);
    std::printf("%-16s ecdh %.0f/s vs openssl %.0f/s: ratio %.2f; with :~0x80100 %.0f/s vs "
                "%.0f/s: ratio %.2f\n",
                c.name, ours, theirs, theirs > 0 ? ours / theirs : 0.0, ours_portable,
                theirs_portable, theirs_portable > 0 ? ours_portable / theirs_portable : 0.0);
  }
  return 0;
}
