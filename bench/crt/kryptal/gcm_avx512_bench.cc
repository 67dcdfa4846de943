// AES-256-GCM through EVP_aes_256_gcm on the wide-vector (AVX-512) path against the AES-NI
// path, both forced in this process through the capability words, and against the openssl
// command in the same run.
//
// Two shapes: TLS-like messages (new 12-byte IV, 13 bytes of AAD, the data, the tag) of 16
// to 256 bytes, and 64-byte updates of one long message. At 64 bytes the baselines are
// `openssl speed -aead -evp aes-256-gcm -bytes 64` (messages) and `openssl speed -evp
// aes-256-gcm -bytes 64` (updates), run with OPENSSL_ia32cap removed from their
// environment: openssl reads that variable in a syntax of its own. The summary compares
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

void BM_Messages(benchmark::State &state, Setting setting) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(setting);
  std::vector<uint8_t> in(len, 0x5a), out(len + 16);
  uint8_t iv[12] = {0}, tag[16];
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, iv, 1);
  int n = 0;
  uint64_t seq = 0;
  for (auto _ : state) {
    std::memcpy(iv + 4, &seq, 8);
    seq++;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, 1);
    EVP_CipherUpdate(ctx, nullptr, &n, kAad, sizeof(kAad));
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    EVP_CipherFinal_ex(ctx, out.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  Force(kAesNi);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_Updates(benchmark::State &state, Setting setting) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(setting);
  std::vector<uint8_t> in(len, 0x5a), out(len + 16);
  const uint8_t iv[12] = {0};
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, iv, 1);
  int n = 0;
  uint64_t total = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(out.data());
    // One message may hold at most 2^36 - 32 bytes: start a new one well before.
    total += len;
    if (total > (uint64_t{1} << 35)) {
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, 1);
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
  const std::vector<int64_t> sizes = {16, 64, 128, 256};
  for (Setting s : {kAvx512, kAesNi}) {
    benchmark::RegisterBenchmark((std::string("messages/") + SettingName(s)).c_str(),
                                 BM_Messages, s)
        ->Arg(16)->Arg(64)->Arg(128)->Arg(256)->MinTime(0.3);
    benchmark::RegisterBenchmark((std::string("updates/") + SettingName(s)).c_str(), BM_Updates,
                                 s)
        ->Arg(64)->MinTime(0.3);
  }
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The openssl baselines, best of three, after our runs in the same process run.
  double ossl_msg = 0, ossl_upd = 0;
  for (int i = 0; i < 3; i++) {
    ossl_msg = std::max(ossl_msg, kryptal_bench::OpensslBytesPerSecond(
                                      "-u OPENSSL_ia32cap", "-aead -evp aes-256-gcm -bytes 64"));
    ossl_upd = std::max(ossl_upd, kryptal_bench::OpensslBytesPerSecond(
                                      "-u OPENSSL_ia32cap", "-evp aes-256-gcm -bytes 64"));
  }

  auto best = [&](const char *shape, Setting s, int64_t len) {
    return reporter.Best(std::string(shape) + "/" + SettingName(s) + "/" + std::to_string(len) +
                         "/min_time:0.300");
  };
  std::printf("\n%-9s %6s %12s %12s %7s %12s %7s\n", "shape", "bytes", "avx512 MB/s",
              "aes-ni MB/s", "ratio", "openssl MB/s", "ratio");
  for (int64_t len : sizes) {
    const double a = best("messages", kAvx512, len), b = best("messages", kAesNi, len);
    if (a == 0) continue;  // filtered out
    std::printf("%-9s %6" PRId64 " %12.0f %12.0f %7.2f", "messages", len, a / 1e6, b / 1e6,
                b > 0 ? a / b : 0.0);
    if (len == 64) {
      std::printf(" %12.0f %7.2f", ossl_msg / 1e6, ossl_msg > 0 ? a / ossl_msg : 0.0);
    }
    std::printf("\n");
  }
  const double a = best("updates", kAvx512, 64), b = best("updates", kAesNi, 64);
  if (a > 0) {
    std::printf("%-9s %6d %12.0f %12.0f %7.2f %12.0f %7.2f\n", "updates", 64, a / 1e6, b / 1e6,
                b > 0 ? a / b : 0.0, ossl_upd / 1e6, ossl_upd > 0 ? a / ossl_upd : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
