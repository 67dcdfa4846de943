// CRYPTO_poly1305_init, _update (one call) and _finish at 256 B, 1 KiB, 16 KiB and 1 MiB on each
// path, forced in this process through the capability words: the scalar code (AVX2 cleared, as
// OPENSSL_ia32cap=:~0x20 does), the four-lane AVX2 code (the default without AVX-512F), and the
// eight-lane AVX-512 code (AVX-512F set, as OPENSSL_ia32cap=:|0x10000 does), in the same run; the
// scalar code is the baseline (openssl's speed command has no Poly1305 of its own). A path is
// only measured where the processor has it. The summary compares the best of the repetitions:
// each "ratio" is that path over scalar.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/poly1305.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];
const int kLengths[] = {64, 128, 256, 512, 1024, 16384};

enum Kind { kScalar, kFourLane, kEightLane };
const char *const kNames[] = {"poly1305/scalar", "poly1305/avx2", "poly1305/avx512"};

void BM_Poly1305(benchmark::State &state, Kind kind) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (kind == kScalar) OPENSSL_ia32cap_P[2] &= ~((1u << 5) | (1u << 16));
  if (kind == kFourLane) OPENSSL_ia32cap_P[2] &= ~(1u << 16);
  if (kind == kEightLane) OPENSSL_ia32cap_P[2] |= 1u << 16;
  std::vector<uint8_t> msg(len, 0x5a);
  uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, tag[16];
  for (auto _ : state) {
    poly1305_mac_state st;
    CRYPTO_poly1305_init(&st, key);
    CRYPTO_poly1305_update(&st, msg.data(), len);
    CRYPTO_poly1305_finish(&st, tag);
    benchmark::DoNotOptimize(tag);
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
  for (Kind kind : {kScalar, kFourLane, kEightLane}) {
    if ((kind == kFourLane && !avx2) || (kind == kEightLane && !avx512)) continue;
    auto *b = benchmark::RegisterBenchmark(kNames[kind], BM_Poly1305, kind);
    for (int len : kLengths) b->Arg(len);
    b->MinTime(0.2);
  }
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%8s %12s %12s %7s %12s %7s\n", "bytes", "scalar MB/s", "avx2 MB/s", "ratio",
              "avx512 MB/s", "ratio");
  for (int len : kLengths) {
    std::string suffix = "/";
    suffix += std::to_string(len);
    suffix += "/min_time:0.200";
    const double scalar = reporter.Best(kNames[kScalar] + suffix);
    const double four = reporter.Best(kNames[kFourLane] + suffix);
    const double eight = reporter.Best(kNames[kEightLane] + suffix);
    if (scalar == 0) continue;  // filtered out
    std::printf("%8d %12.0f %12.0f %7.2f %12.0f %7.2f\n", len, scalar / 1e6, four / 1e6,
                four / scalar, eight / 1e6, eight / scalar);
  }
  benchmark::Shutdown();
  return 0;
}
