// CRYPTO_chacha_20 (the plain stream cipher) at 1 KiB and 16 KiB on each kernel path, forced in
// this process through the capability words, against `openssl speed -evp chacha20` run before
// and after ours with the same OPENSSL_ia32cap. The summary compares the best repetitions of
// each side: "ratio" is ours over openssl's. The AVX-512 path is measured only where the
// processor and the operating system have it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/chacha.h>
#include <openssl/crypto.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];

// A capability setting: the word-2 bits it clears and sets for us, and the OPENSSL_ia32cap
// that puts openssl on its matching path. openssl takes AVX-512F by default and reads a word
// without "~" as a replacement, so its AVX-512 run leaves the variable unset and the others
// clear AVX-512F (bit 16) along with what they turn off.
struct Path {
  const char *name;
  uint32_t clear2, set2;
  const char *openssl_env;
};

const Path kPaths[] = {
    {"avx512", 0, 0x10000, ""},
    {"avx2", 0x10000, 0, ":~0x10000"},
    {"ssse3", 0x10020, 0, ":~0x10020"},
};

void Force(const Path &p) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  OPENSSL_ia32cap_P[2] = (OPENSSL_ia32cap_P[2] & ~p.clear2) | p.set2;
}

bool Available(const Path &p) {
  __builtin_cpu_init();
  return p.set2 == 0 || __builtin_cpu_supports("avx512f");
}

void BM_Chacha(benchmark::State &state, const Path *path) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(*path);
  std::vector<uint8_t> buf(len, 0x5a);
  const uint8_t key[32] = {1, 2, 3}, nonce[12] = {4};
  for (auto _ : state) {
    CRYPTO_chacha_20(buf.data(), buf.data(), len, key, nonce, 0);
    benchmark::DoNotOptimize(buf.data());
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

const int kLengths[] = {1024, 16384};

}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  for (const Path &p : kPaths) {
    if (!Available(p)) {
      std::printf("skipping the %s path: this processor lacks it\n", p.name);
      continue;
    }
    auto *b = benchmark::RegisterBenchmark((std::string("chacha20/") + p.name).c_str(), BM_Chacha,
                                           &p);
    for (int len : kLengths) b->Arg(len);
    b->MinTime(0.2);
  }
  std::map<std::string, double> theirs;
  auto measure_openssl = [&]() {
    for (const Path &p : kPaths) {
      if (!Available(p)) continue;
      for (int len : kLengths) {
        double &best = theirs[std::string(p.name) + "/" + std::to_string(len)];
        best = std::max(best, kryptal_bench::OpensslBytesPerSecond(
                                  // An empty OPENSSL_ia32cap would clear every bit: leave it unset.
                                  *p.openssl_env == 0
                                      ? std::string("-u OPENSSL_ia32cap")
                                      : std::string("OPENSSL_ia32cap='") + p.openssl_env + "'",
                                  "-evp chacha20 -bytes " + std::to_string(len)));
      }
    }
  };
  measure_openssl();
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  measure_openssl();

  std::printf("\n%-8s %6s %10s %12s %7s\n", "path", "bytes", "ours MB/s", "openssl MB/s", "ratio");
  for (const Path &p : kPaths) {
    for (int len : kLengths) {
      const std::string key = std::string(p.name) + "/" + std::to_string(len);
      const double ours = reporter.Best("chacha20/" + key + "/min_time:0.200");
      if (ours == 0) continue;
      const double base = theirs[key];
      std::printf("%-8s %6d %10.0f %12.0f %7.2f\n", p.name, len, ours / 1e6, base / 1e6,
                  base > 0 ? ours / base : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
