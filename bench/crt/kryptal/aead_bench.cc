// EVP_AEAD_CTX_seal and _open with AES-128-GCM and AES-256-GCM at 1 KiB and 16 KiB, on every
// kernel path forced in this process through the capability words, against `openssl speed
// -aead -evp aes-<bits>-gcm` (with -decrypt for open) run in the same process run with the
// same OPENSSL_ia32cap, before and after ours. The summary compares the best of the
// repetitions of each side: "ratio" is ours over openssl's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/aead.h>
#include <openssl/crypto.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];

// A capability setting: the OPENSSL_ia32cap text and the bits it clears.
struct Path {
  const char *name;
  const char *env;
  uint64_t clear01, clear23;
};

const Path kPaths[] = {
    {"aesni-avx-fused", ":~0x600C0030000", 0, 0x600C0030000},
    {"aesni-clmul", "~0x40000000000000:~0x600C0030000", 0x40000000000000, 0x600C0030000},
    {"aesni-ssse3", "~0x200000000:~0x600C0030000", 0x200000000, 0x600C0030000},
    {"aesni-portable", "~0x20200000000:~0x600C0030000", 0x20200000000, 0x600C0030000},
    {"vpaes", "~0x200000000000000:~0x600C0030000", 0x200000000000000, 0x600C0030000},
};

void Force(const Path &p) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  OPENSSL_ia32cap_P[0] &= ~static_cast<uint32_t>(p.clear01);
  OPENSSL_ia32cap_P[1] &= ~static_cast<uint32_t>(p.clear01 >> 32);
  OPENSSL_ia32cap_P[2] &= ~static_cast<uint32_t>(p.clear23);
  OPENSSL_ia32cap_P[3] &= ~static_cast<uint32_t>(p.clear23 >> 32);
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kAd[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 64};

void BM_Aead(benchmark::State &state, const Path *path, int bits, bool open) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(*path);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  EVP_AEAD_CTX_init(&ctx, bits == 128 ? EVP_aead_aes_128_gcm() : EVP_aead_aes_256_gcm(), kKey,
                    static_cast<size_t>(bits / 8), 0, nullptr);
  std::vector<uint8_t> plain(len, 0x5a), sealed(len + 16), out(len + 16);
  uint8_t nonce[12] = {0};
  size_t out_len = 0;
  EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), nonce, 12, plain.data(), len,
                    kAd, sizeof(kAd));
  for (auto _ : state) {
    if (open) {
      EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce, 12, sealed.data(),
                        sealed.size(), kAd, sizeof(kAd));
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce, 12, plain.data(), len,
                        kAd, sizeof(kAd));
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out_len == 0) {
    state.SkipWithError("seal or open failed");
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}


std::string Name(const Path &p, int bits, bool open) {
  return std::string(open ? "open/" : "seal/") + std::to_string(bits) + "/" + p.name;
}

}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  for (const Path &p : kPaths) {
    for (int bits : {128, 256}) {
      for (bool open : {false, true}) {
        benchmark::RegisterBenchmark(Name(p, bits, open).c_str(), BM_Aead, &p, bits, open)
            ->Arg(1024)
            ->Arg(16384)
            ->MinTime(0.2);
      }
    }
  }
  // The openssl baseline is taken once before and once after our runs, best of the two,
  // so that a busy spell on a shared machine does not favour either side.
  std::map<std::string, double> theirs;
  auto measure_openssl = [&]() {
    for (const Path &p : kPaths) {
      for (int bits : {128, 256}) {
        for (bool open : {false, true}) {
          for (int len : {1024, 16384}) {
            const std::string name = Name(p, bits, open) + "/" + std::to_string(len);
            double &best = theirs[name];
            best = std::max(
                best, kryptal_bench::OpensslBytesPerSecond(
                          std::string("OPENSSL_ia32cap='") + p.env + "'",
                          std::string(open ? "-decrypt " : "") + "-aead -evp aes-" +
                              std::to_string(bits) + "-gcm -bytes " + std::to_string(len)));
          }
        }
      }
    }
  };
  measure_openssl();
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  measure_openssl();

  std::printf("\n%-16s %-5s %4s %6s %10s %12s %7s\n", "path", "op", "bits", "bytes", "ours MB/s",
              "openssl MB/s", "ratio");
  for (const Path &p : kPaths) {
    for (int bits : {128, 256}) {
      for (bool open : {false, true}) {
        for (int len : {1024, 16384}) {
          const std::string name = Name(p, bits, open) + "/" + std::to_string(len);
          const double ours = reporter.Best(name + "/min_time:0.200");
          if (ours == 0) continue;  // filtered out
          const double base = theirs[name];
          std::printf("%-16s %-5s %4d %6d %10.0f %12.0f %7.2f\n", p.name, open ? "open" : "seal",
                      bits, len, ours / 1e6, base / 1e6, base > 0 ? ours / base : 0.0);
        }
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
