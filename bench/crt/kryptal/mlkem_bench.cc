// ML-KEM key generation, encapsulation and decapsulation per second for the three sets, on
// the AVX2 kernels (the default where the processor has AVX2 and BMI2) beside the portable
// code (OPENSSL_ia32cap=:~0x100, BMI2 off), each path forced in a process of its own started
// by this program in the same run. The openssl command has no ML-KEM, so the portable path is
// the baseline; the summary gives AVX2 over portable ("ratio"), with a target of 1.5 for each
// ML-KEM-768 operation. The machine may be shared, so the two paths take turns over a few
// rounds and each keeps its best median.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/mlkem.h>

#include "bench_util.h"

namespace {

struct Set {
  const char *name;
  size_t pk, sk, ct;
  int (*keypair)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
};

const Set kSets[] = {
    {"512", MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES, MLKEM512_CIPHERTEXT_BYTES,
     ml_kem_512_keypair_deterministic, ml_kem_512_encapsulate_deterministic,
     ml_kem_512_decapsulate},
    {"768", MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES, MLKEM768_CIPHERTEXT_BYTES,
     ml_kem_768_keypair_deterministic, ml_kem_768_encapsulate_deterministic,
     ml_kem_768_decapsulate},
    {"1024", MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES, MLKEM1024_CIPHERTEXT_BYTES,
     ml_kem_1024_keypair_deterministic, ml_kem_1024_encapsulate_deterministic,
     ml_kem_1024_decapsulate},
};

struct Keys {
  std::vector<uint8_t> pk, sk, ct, ss, seed, m;
  explicit Keys(const Set &s)
      : pk(s.pk), sk(s.sk), ct(s.ct), ss(32), seed(64, 0x42), m(32, 0x17) {
    size_t pl = s.pk, sl = s.sk, cl = s.ct, kl = 32;
    s.keypair(pk.data(), &pl, sk.data(), &sl, seed.data());
    s.encaps(ct.data(), &cl, ss.data(), &kl, pk.data(), m.data());
  }
};

void BM_Keygen(benchmark::State &state, const Set *s) {
  Keys k(*s);
  for (auto _ : state) {
    size_t pl = s->pk, sl = s->sk;
    k.seed[0]++;
    benchmark::DoNotOptimize(s->keypair(k.pk.data(), &pl, k.sk.data(), &sl, k.seed.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Encaps(benchmark::State &state, const Set *s) {
  Keys k(*s);
  for (auto _ : state) {
    size_t cl = s->ct, kl = 32;
    k.m[0]++;
    benchmark::DoNotOptimize(
        s->encaps(k.ct.data(), &cl, k.ss.data(), &kl, k.pk.data(), k.m.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Decaps(benchmark::State &state, const Set *s) {
  Keys k(*s);
  for (auto _ : state) {
    size_t kl = 32;
    benchmark::DoNotOptimize(s->decaps(k.ss.data(), &kl, k.ct.data(), k.sk.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  bool child = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--child") == 0) {
      child = true;
      for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  }
  for (const auto &s : kSets) {
    benchmark::RegisterBenchmark((std::string("keygen/") + s.name).c_str(), BM_Keygen, &s);
    benchmark::RegisterBenchmark((std::string("encaps/") + s.name).c_str(), BM_Encaps, &s);
    benchmark::RegisterBenchmark((std::string("decaps/") + s.name).c_str(), BM_Decaps, &s);
  }
  if (child) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) {
    std::printf("this processor lacks AVX2 or BMI2: only the portable path exists here\n");
  }
  std::map<std::string, double> avx2, portable;
  auto keep_best = [](std::map<std::string, double> *best, const std::map<std::string, double> &run) {
    for (const auto &[name, ns] : run) {
      auto it = best->find(name);
      if (it == best->end() || ns < it->second) {
        (*best)[name] = ns;
      }
    }
  };
  for (int round = 0; round < 3; round++) {
    keep_best(&avx2, kryptal_bench::RunBenchChild(argv[0], nullptr));
    keep_best(&portable, kryptal_bench::RunBenchChild(argv[0], ":~0x100"));
  }
  std::printf("%-14s %14s %14s %8s\n", "operation", "avx2 ops/s", "portable ops/s", "ratio");
  for (const auto &s : kSets) {
    for (const char *op : {"keygen", "encaps", "decaps"}) {
      const std::string name = std::string(op) + "/" + s.name;
      const auto a = avx2.find(name), p = portable.find(name);
      if (a == avx2.end() || p == portable.end() || a->second <= 0 || p->second <= 0) {
        std::printf("%-14s missing\n", name.c_str());
        continue;
      }
      const double ratio = p->second / a->second;
      std::printf("%-14s %14.0f %14.0f %8.2f%s\n", name.c_str(), 1e9 / a->second,
                  1e9 / p->second, ratio,
                  std::strcmp(s.name, "768") == 0 ? (ratio >= 1.5 ? "  (target 1.5: met)"
                                                                  : "  (target 1.5: missed)")
                                                  : "");
    }
  }
  return 0;
}
