// ML-DSA key generation, hedged signing of 1 KiB and verification for the three sets, on the
// AVX2 kernels and on the portable code, both forced in this process through the capability
// words (as OPENSSL_ia32cap=:~0x20 does for the portable side). The summary gives each
// operation's portable time over its AVX2 time, best of the repetitions.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "fipsmodule/ml_dsa/internal.h"

namespace {

uint32_t g_caps[4];

void Force(bool avx2) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (!avx2) {
    OPENSSL_ia32cap_P[2] &= ~(1u << 5);
  }
}

struct Set {
  const char *name;
  const mldsa_params *p;
  int (*keypair)(uint8_t *, uint8_t *, uint8_t *);
  int (*sign)(const uint8_t *, uint8_t *, size_t *, const uint8_t *, size_t, const uint8_t *,
              size_t);
  int (*verify)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t,
                const uint8_t *, size_t);
};

const Set kSets[] = {
    {"mldsa44", &mldsa44_params, ml_dsa_44_keypair, ml_dsa_44_sign, ml_dsa_44_verify},
    {"mldsa65", &mldsa65_params, ml_dsa_65_keypair, ml_dsa_65_sign, ml_dsa_65_verify},
    {"mldsa87", &mldsa87_params, ml_dsa_87_keypair, ml_dsa_87_sign, ml_dsa_87_verify},
};

enum Op { kKeygen, kSign, kVerify };
const char *OpName(Op op) { return op == kKeygen ? "keygen" : op == kSign ? "sign" : "verify"; }

void BM_MlDsa(benchmark::State &state, const Set *set, Op op, bool avx2) {
  Force(avx2);
  std::vector<uint8_t> pk(set->p->public_key_len), sk(set->p->private_key_len), seed(32);
  std::vector<uint8_t> sig(set->p->signature_len), msg(1024, 0x3c);
  size_t len = 0;
  set->keypair(pk.data(), sk.data(), seed.data());
  set->sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
  for (auto _ : state) {
    switch (op) {
      case kKeygen:
        set->keypair(pk.data(), sk.data(), seed.data());
        break;
      case kSign:
        set->sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
        break;
      case kVerify:
        if (set->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), nullptr,
                        0) != 1) {
          state.SkipWithError("verification failed");
        }
        break;
    }
    benchmark::ClobberMemory();
  }
  Force(true);
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        double &best = best_[run.run_name.str()];
        const double t = run.GetAdjustedRealTime();
        if (best == 0 || t < best) best = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string &name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

std::string Name(const Set &s, Op op, bool avx2) {
  return std::string(s.name) + "/" + OpName(op) + "/" + (avx2 ? "avx2" : "portable");
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char kRepetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, kRepetitions);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  const bool have_avx2 = (g_caps[2] & (1u << 5)) != 0;
  if (!have_avx2) {
    std::fprintf(stderr, "no AVX2 in the capability words: only the portable path is measured\n");
  }
  for (const Set &s : kSets) {
    for (Op op : {kKeygen, kSign, kVerify}) {
      for (bool avx2 : {true, false}) {
        if (avx2 && !have_avx2) continue;
        benchmark::RegisterBenchmark(Name(s, op, avx2).c_str(), BM_MlDsa, &s, op, avx2)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.3);
      }
    }
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!have_avx2) return 0;
  std::printf("\n%-8s %-7s %12s %14s %7s %s\n", "set", "op", "avx2 us", "portable us", "ratio",
              "target");
  for (const Set &s : kSets) {
    for (Op op : {kKeygen, kSign, kVerify}) {
      const double a = reporter.Best(Name(s, op, true) + "/min_time:0.300");
      const double p = reporter.Best(Name(s, op, false) + "/min_time:0.300");
      if (a == 0 || p == 0) continue;  // filtered out
      std::printf("%-8s %-7s %12.1f %14.1f %7.2f %s\n", s.name, OpName(op), a, p, p / a,
                  op == kKeygen ? "reported" : ">= 2");
    }
  }
  return 0;
}
