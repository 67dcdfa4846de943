// EVP_AEAD_CTX_seal and _open with AES-128-GCM and AES-256-GCM at 1 KiB and 16 KiB, on every
// kernel path forced in this process through the capability words, against `openssl speed
// -aead -evp aes-<bits>-gcm` (with -decrypt for open) run in the same process run with the
// same OPENSSL_ia32cap. The summary compares the best of the repetitions of each side:
// "ratio" is ours over openssl's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/aead.h>
#include <openssl/crypto.h>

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

// Bytes per second of one `openssl speed` run.
double OpensslBytesPerSecond(const std::string &env, const std::string &args) {
  const std::string cmd = "env OPENSSL_ia32cap='" + env + "' openssl speed -mr -seconds 1 " +
                          args + " 2>/dev/null";
  double result = 0;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe != nullptr) {
    char line[1024];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
      if (std::strncmp(line, "+F:", 3) == 0) {
        result = std::strtod(std::strrchr(line, ':') + 1, nullptr);
      }
    }
    pclose(pipe);
  }
  return result;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        double &best = best_[run.run_name.str()];
        best = std::max(best, static_cast<double>(it->second.value));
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

std::string Name(const Path &p, int bits, bool open) {
  return std::string(open ? "open/" : "seal/") + std::to_string(bits) + "/" + p.name;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char kRepetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, kRepetitions);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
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
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-16s %-5s %4s %6s %10s %12s %7s\n", "path", "op", "bits", "bytes", "ours MB/s",
              "openssl MB/s", "ratio");
  for (const Path &p : kPaths) {
    for (int bits : {128, 256}) {
      for (bool open : {false, true}) {
        for (int len : {1024, 16384}) {
          const double ours =
              reporter.Best(Name(p, bits, open) + "/" + std::to_string(len) + "/min_time:0.200");
          if (ours == 0) continue;  // filtered out
          double theirs = 0;
          for (int i = 0; i < 2; i++) {
            theirs = std::max(
                theirs, OpensslBytesPerSecond(
                            p.env, std::string(open ? "-decrypt " : "") + "-aead -evp aes-" +
                                       std::to_string(bits) + "-gcm -bytes " +
                                       std::to_string(len)));
          }
          std::printf("%-16s %-5s %4d %6d %10.0f %12.0f %7.2f\n", p.name, open ? "open" : "seal",
                      bits, len, ours / 1e6, theirs / 1e6, theirs > 0 ? ours / theirs : 0.0);
        }
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
