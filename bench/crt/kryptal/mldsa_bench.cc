// ML-DSA key generation, hedged signing of 1 KiB and verification for the three sets, on the
// AVX2 kernels and on the portable code, both forced in this process through the capability
// words (as OPENSSL_ia32cap=:~0x20 does for the portable side), alternating in every
// iteration so that a busy machine slows both alike. "ratio" is the portable time over the
// AVX2 time (target 2 for signing and verification; key generation is reported).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
  int (*sign)(const uint8_t *, size_t, uint8_t *, size_t *, const uint8_t *, size_t,
              const uint8_t *, size_t);
  int (*verify)(const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *, size_t,
                const uint8_t *, size_t);
};

const Set kSets[] = {
    {"mldsa44", &mldsa44_params, ml_dsa_44_keypair, ml_dsa_44_sign, ml_dsa_44_verify},
    {"mldsa65", &mldsa65_params, ml_dsa_65_keypair, ml_dsa_65_sign, ml_dsa_65_verify},
    {"mldsa87", &mldsa87_params, ml_dsa_87_keypair, ml_dsa_87_sign, ml_dsa_87_verify},
};

enum Op { kKeygen, kSign, kVerify };
const char *OpName(Op op) { return op == kKeygen ? "keygen" : op == kSign ? "sign" : "verify"; }

// One set's keys, signature and 1 KiB message, prepared once per benchmark.
struct Fixture {
  explicit Fixture(const Set *s)
      : set(s),
        pk(s->p->public_key_len),
        sk(s->p->private_key_len),
        seed(32),
        sig(s->p->signature_len),
        msg(1024, 0x3c) {
    set->keypair(pk.data(), sk.data(), seed.data());
    size_t len = sig.size();
    set->sign(sk.data(), sk.size(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
  }
  bool Run(Op op) {
    size_t len = sig.size();
    switch (op) {
      case kKeygen:
        return set->keypair(pk.data(), sk.data(), seed.data()) == 1;
      case kSign:
        return set->sign(sk.data(), sk.size(), sig.data(), &len, msg.data(), msg.size(), nullptr,
                         0) == 1;
      case kVerify:
        return set->verify(pk.data(), pk.size(), sig.data(), sig.size(), msg.data(), msg.size(),
                           nullptr, 0) == 1;
    }
    return false;
  }
  const Set *set;
  std::vector<uint8_t> pk, sk, seed, sig, msg;
};

void BM_MlDsa(benchmark::State &state, const Set *set, Op op, bool have_avx2) {
  Fixture f(set);
  constexpr int kBatch = 8;
  double seconds[2] = {0, 0};
  int64_t ops = 0;
  for (auto _ : state) {
    for (int path = 0; path < (have_avx2 ? 2 : 1); path++) {
      Force(path == 1);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; i++) {
        if (!f.Run(op)) {
          state.SkipWithError("operation failed");
        }
      }
      seconds[path] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ops += kBatch;
  }
  Force(true);
  const double portable_us = 1e6 * seconds[0] / static_cast<double>(ops);
  state.counters["portable_us"] = portable_us;
  if (have_avx2) {
    const double avx2_us = 1e6 * seconds[1] / static_cast<double>(ops);
    state.counters["avx2_us"] = avx2_us;
    state.counters["ratio"] = portable_us / avx2_us;
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  const bool have_avx2 = (g_caps[2] & (1u << 5)) != 0;
  if (!have_avx2) {
    std::fprintf(stderr, "no AVX2 in the capability words: only the portable path is measured\n");
  }
  for (const Set &s : kSets) {
    for (Op op : {kKeygen, kSign, kVerify}) {
      benchmark::RegisterBenchmark((std::string(s.name) + "/" + OpName(op)).c_str(), BM_MlDsa,
                                   &s, op, have_avx2)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(1.0);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
