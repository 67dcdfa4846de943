// AES-256-GCM through EVP_aes_256_gcm on the wide-vector (AVX-512) path against the AES-NI
// path, both forced in this process through the capability words, and against the openssl
// command in the same run, sealing and opening.
//
// Two kinds of shape: whole messages (new 12-byte IV, 13 bytes of AAD, the data, the tag),
// and in-place updates of one long message. From 64 bytes on the baselines are `openssl
// speed [-aead] [-decrypt] -evp aes-256-gcm -bytes N`, run with OPENSSL_ia32cap removed from
// their environment: openssl reads that variable in a syntax of its own. The summary compares
// the best of the repetitions of each side: "ratio" is the first figure over the second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/cipher.h>
#include <openssl/crypto.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];

enum Setting { kAvx512, kAesNi };
const char *SettingName(Setting s) { return s == kAvx512 ? "avx512" : "aesni"; }

void Force(Setting s) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (s == kAvx512) {
    OPENSSL_ia32cap_P[2] |= 1u << 16;  // as OPENSSL_ia32cap=:|0x10000
  } else {
    OPENSSL_ia32cap_P[2] &= ~(1u << 16);
  }
}

bool CpuHasAvx512Gcm() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq");
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 64};

// Whole messages: sealed (|enc|) or opened; an opened message carries a made-up tag, so its
// final check fails, which costs what a match costs.
void BM_Messages(benchmark::State &state, Setting setting, int enc) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(setting);
  std::vector<uint8_t> in(len, 0x5a), out(len + 16);
  uint8_t iv[12] = {0}, tag[16] = {0};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, iv, enc);
  int n = 0;
  uint64_t seq = 0;
  for (auto _ : state) {
    std::memcpy(iv + 4, &seq, 8);
    seq++;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, enc);
    if (!enc) {
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16, tag);
    }
    EVP_CipherUpdate(ctx, nullptr, &n, kAad, sizeof(kAad));
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(EVP_CipherFinal_ex(ctx, out.data() + n, &n));
    if (enc) {
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag);
    }
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  Force(kAesNi);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_Updates(benchmark::State &state, Setting setting, int enc) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(setting);
  std::vector<uint8_t> in(len, 0x5a), out(len + 16);
  const uint8_t iv[12] = {0};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, iv, enc);
  int n = 0;
  uint64_t total = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx, in.data(), &n, in.data(), static_cast<int>(len));  // in place
    benchmark::DoNotOptimize(in.data());
    // One message may hold at most 2^36 - 32 bytes: a new IV starts the next at the limit.
    total += len;
    if (total + len > (uint64_t{1} << 36) - 32) {
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, enc);
      total = 0;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}


}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  if (!CpuHasAvx512Gcm()) {
    std::fprintf(stderr, "this processor lacks AVX-512 with VAES and VPCLMULQDQ: nothing to "
                         "measure\n");
    return 0;
  }
  // Seals and opens: TLS-like records and whole messages of bulk sizes. Updates: in-place
  // updates of one long message, as `openssl speed -evp` measures.
  struct Shape {
    const char *name;
    bool message, enc;
    std::vector<int64_t> sizes;
  };
  const Shape shapes[] = {
      {"seal", true, true, {16, 64, 128, 256, 1024, 16384, 1048576}},
      {"update", false, true, {64, 1024, 16384, 1048576}},
      {"open", true, false, {16, 64, 128, 256, 1024, 16384, 1048576}},
      {"dec-update", false, false, {64, 1024, 16384, 1048576}},
  };
  for (const Shape &shape : shapes) {
    for (Setting s : {kAvx512, kAesNi}) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string(shape.name) + "/" + SettingName(s)).c_str(),
          shape.message ? BM_Messages : BM_Updates, s, shape.enc ? 1 : 0);
      for (int64_t len : shape.sizes) b->Arg(len);
      b->MinTime(0.3);
    }
  }
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The openssl baselines, best of three, after our runs in the same process run.
  auto baseline = [&](const Shape &shape, int64_t len) {
    const std::string args = std::string(shape.message ? "-aead " : "") +
                             (shape.enc ? "" : "-decrypt ") + "-evp aes-256-gcm -bytes " +
                             std::to_string(len);
    double best = 0;
    for (int i = 0; i < 3; i++) {
      best = std::max(best, kryptal_bench::OpensslBytesPerSecond("-u OPENSSL_ia32cap", args));
    }
    return best;
  };

  auto best = [&](const char *shape, Setting s, int64_t len) {
    return reporter.Best(std::string(shape) + "/" + SettingName(s) + "/" + std::to_string(len) +
                         "/min_time:0.300");
  };
  std::printf("\n%-10s %8s %12s %12s %7s %12s %7s\n", "shape", "bytes", "avx512 MB/s",
              "aes-ni MB/s", "ratio", "openssl MB/s", "ratio");
  for (const Shape &shape : shapes) {
    for (int64_t len : shape.sizes) {
      const double a = best(shape.name, kAvx512, len), b = best(shape.name, kAesNi, len);
      if (a == 0) continue;  // filtered out
      std::printf("%-10s %8" PRId64 " %12.0f %12.0f %7.2f", shape.name, len, a / 1e6, b / 1e6,
                  b > 0 ? a / b : 0.0);
      if (len >= 64) {
        const double o = baseline(shape, len);
        std::printf(" %12.0f %7.2f", o / 1e6, o > 0 ? a / o : 0.0);
      }
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
