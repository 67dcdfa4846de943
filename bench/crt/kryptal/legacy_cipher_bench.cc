// AES-256-XTS data units (default AES-NI kernels and the AVX-512 kernels), AES-128-CCM,
// DES-EDE3-CBC, RC4 and the stitched AES-128-CBC-HMAC-SHA1/-SHA256 TLS 1.2 records (on each
// kernel variant, forced through the capability words beside openssl under the matching
// OPENSSL_ia32cap) through the cipher context at 1 KiB and 16 KiB, against
// `openssl speed -evp` (the legacy provider for DES and RC4) run before and after ours in
// the same process run. "ratio" is ours over openssl's, best repetition of each side.

#include <benchmark/benchmark.h>

#include <algorithm>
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

struct Case {
  const char *name;
  const EVP_CIPHER *(*cipher)();
  bool avx512;
  const char *openssl_args;
  // Stitched records: bits set in word 0 and cleared in words 0 and 2, and openssl's setting.
  uint32_t set0 = 0, clear0 = 0, clear2 = 0;
  const char *openssl_env = "-u OPENSSL_ia32cap";
};

const Case kCases[] = {
    {"aes-256-xts/aes-ni", EVP_aes_256_xts, false, "-evp aes-256-xts"},
    {"aes-256-xts/avx512", EVP_aes_256_xts, true, "-evp aes-256-xts"},
    {"aes-128-ccm", EVP_aes_128_ccm, false, "-evp aes-128-ccm"},
    {"des-ede3-cbc", EVP_des_ede3_cbc, false,
     "-provider legacy -provider default -evp des-ede3-cbc"},
    {"rc4", EVP_rc4, false, "-provider legacy -provider default -evp rc4"},
    {"aes-128-cbc-hmac-sha1/shaext", EVP_aes_128_cbc_hmac_sha1, false,
     "-evp aes-128-cbc-hmac-sha1"},
    {"aes-128-cbc-hmac-sha1/avx", EVP_aes_128_cbc_hmac_sha1, false, "-evp aes-128-cbc-hmac-sha1",
     1u << 30, 0, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha1/unstitched", EVP_aes_128_cbc_hmac_sha1, false,
     "-evp aes-128-cbc-hmac-sha1", 0, 1u << 30, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha256/shaext", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256"},
    {"aes-128-cbc-hmac-sha256/avx2", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 1u << 30, 0, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha256/avx", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 1u << 30, 0, (1u << 29) | (1u << 8),
     "OPENSSL_ia32cap=':~0x20000100'"},
    {"aes-128-cbc-hmac-sha256/unstitched", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 0, 1u << 30, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
};

bool CpuHasAvx512Xts() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("avx512vbmi2");
}

const uint8_t kKey[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
const uint8_t kIv[16] = {9, 8, 7};

void BM_Cipher(benchmark::State &state, const Case *c) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (c->avx512) {
    OPENSSL_ia32cap_P[2] |= (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    OPENSSL_ia32cap_P[3] |= (1u << 9) | (1u << 6) | (1u << 10);
  }
  OPENSSL_ia32cap_P[0] = (OPENSSL_ia32cap_P[0] | c->set0) & ~c->clear0;
  OPENSSL_ia32cap_P[2] &= ~c->clear2;
  const EVP_CIPHER *cipher = c->cipher();
  if (cipher == nullptr) {
    std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
    state.SkipWithError("absent on this processor");
    return;
  }
  const bool stitched = (EVP_CIPHER_flags(cipher) & EVP_CIPHER_FLAG_AEAD) != 0 &&
                        EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CBC;
  const bool ccm = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CCM;
  const bool xts = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_XTS;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> in(len, 0x5a), out(len + 64);
  int n = 0;
  bool ok = true;
  uint8_t tag[16];
  if (stitched) {
    // TLS 1.2 records of |len| payload bytes (explicit IV included), MAC and padding after.
    uint8_t mac_key[32] = {7};
    const int mac = c->cipher == EVP_aes_128_cbc_hmac_sha1 ? 20 : 32;
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_MAC_KEY, mac, mac_key);
    const size_t record = (len + mac + 16) & ~size_t{15};
    in.resize(record, 0x5a);
    out.resize(record);
    for (auto _ : state) {
      uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3,
                            static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
      ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header) > 0;
      ok &= EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(record)) == 1;
      benchmark::DoNotOptimize(out.data());
    }
  } else {
    for (auto _ : state) {
      if (ccm || xts) {
        // One message or data unit per IV.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
      }
      if (ccm) {
        EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(len));
      }
      ok &= EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len)) == 1;
      if (ccm) {
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 14, tag);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (!ok) {
    state.SkipWithError("encryption failed");
  }
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  const bool avx512 = CpuHasAvx512Xts();
  for (const Case &c : kCases) {
    if (c.avx512 && !avx512) {
      std::printf("%s: skipped, the processor lacks AVX-512 VAES, VPCLMULQDQ and VBMI2\n",
                  c.name);
      continue;
    }
    benchmark::RegisterBenchmark(c.name, BM_Cipher, &c)->Arg(1024)->Arg(16384)->MinTime(0.2);
  }
  std::map<std::string, double> theirs;
  auto measure_openssl = [&]() {
    for (const Case &c : kCases) {
      for (int len : {1024, 16384}) {
        double &best = theirs[std::string(c.name) + "/" + std::to_string(len)];
        best = std::max(best, kryptal_bench::OpensslBytesPerSecond(
                                  c.openssl_env,
                                  std::string(c.openssl_args) + " -bytes " + std::to_string(len)));
      }
    }
  };
  measure_openssl();
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  measure_openssl();

  std::printf("\n%-36s %6s %10s %12s %7s\n", "cipher", "bytes", "ours MB/s", "openssl MB/s",
              "ratio");
  for (const Case &c : kCases) {
    for (int len : {1024, 16384}) {
      const std::string name = std::string(c.name) + "/" + std::to_string(len);
      const double ours = reporter.Best(name + "/min_time:0.200");
      if (ours == 0) continue;
      const double base = theirs[name];
      std::printf("%-36s %6d %10.0f %12.0f %7.2f\n", c.name, len, ours / 1e6, base / 1e6,
                  base > 0 ? ours / base : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
